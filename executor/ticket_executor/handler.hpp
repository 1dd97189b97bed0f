#pragma once
// The executor's event handler: every event but the daemon's requests runs through one
// frame (risk checks on the raw event, the event's branch, one strategy run, risk checks on
// the updated state, a timing check), and the daemon's requests are answered here too.
// Event-loop thread only; nothing here waits on the network.
#include <cstdint>
#include <optional>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "executor/ticket_executor/executor_state.hpp"

namespace corvanite::ticket_executor::handler {

// Handling above this is reported.
inline constexpr std::int64_t kSlowEventMs = 100;
// A clock stamp older than this when handled is reported.
inline constexpr std::int64_t kLatencyWarnMs = 500;
// Time constraint of a placement that names none usable.
inline constexpr std::int64_t kDefaultTimeConstraintMs = 300'000;

events::RiskAction handle_event(TicketExecutor& exec, const events::ExecutorEvent& event);
void handle_rpc_request(TicketExecutor& exec, events::RpcRequest request, std::int64_t now_ms);

// ---- frame parts -----------------------------------------------------------------------------
events::RiskAction pre_event_risk(TicketExecutor& exec, const events::ExecutorEvent& event);
events::RiskAction post_event_risk(TicketExecutor& exec, const events::ExecutorEvent& event);
void run_strategies(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms);

// ---- branches --------------------------------------------------------------------------------
// Order answers, errors, updates and fills.
void on_order_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms);
// Balances, positions, snapshots, instruments, fees and equity.
void on_account_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms);
// Tickets arriving as events, the pause state and the health notices.
void on_ticket_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms);
// The periodic duties of one tick level and every level below it.
void on_time_tick(TicketExecutor& exec, events::TickLevel level, std::int64_t now_ms);

// ---- tickets that end with orders still out -----------------------------------------------
// Cancels the symbol's live orders (recorded only in dry-run): a ticket that is canceled or
// replaced takes its resting orders with it.
void cancel_ticket_orders(TicketExecutor& exec, const primitives::Symbol& symbol);
// The replaced ticket's orders are canceled at once; the replaced ticket is reported as
// superseded when they are done (handler_closing.cpp), at once when none works, and the new
// ticket's activation is reported after it.
void supersede_replacing_orders(TicketExecutor& exec, StepContext& ctx, ActivatedTicket activated, ClosedTicket old,
                                std::int64_t now_ms);
// A ticket the manager activated: the activation step, or, while an older ticket of the symbol
// still waits for its orders, the same step with its start and report following that one's end.
void start_ticket(TicketExecutor& exec, StepContext& ctx, ActivatedTicket activated, std::int64_t now_ms);
// Spot accounts: the polled balance of each symbol's base coin becomes its position where none
// is held, moved through the same step as any position push.
void seed_spot_holdings(TicketExecutor& exec, const std::vector<primitives::Symbol>& symbols, std::int64_t now_ms);

// ---- tickets done while their orders work (handler_closing.cpp) ------------------------------------
// How long a done ticket waits for its orders to close before it is reported regardless.
inline constexpr std::int64_t kClosingWaitMs = 3000;
// A read-back's last fills are on their way to the loop when it is seen done: a ticket waiting
// for it waits this much more.
inline constexpr std::int64_t kReadBackSettleMs = 1000;
// The longest the strategies wait for one read-back: a venue that keeps refusing the read must
// not stop every ticket for good.
inline constexpr std::int64_t kMostStrategyHoldMs = 30'000;
// A ticket the manager has closed (`reason` none: completed): its live orders are canceled and
// its status, report and TCA wait until they are closed and every fill they made is counted, and
// until the older tickets of its symbol are reported; at once when nothing is left to wait for.
// Its executed size is what its own orders traded.
void close_ticket(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, std::int64_t now_ms);
// A ticket canceled at once (pause mode, a margin refusal): like every ending ticket, its orders
// are canceled and its report waits for them, behind any older ticket of its symbol.
void cancel_ticket_at_once(TicketExecutor& exec, ClosedTicket closed, CancelReason reason, std::int64_t now_ms);
// Reports the waiting tickets whose orders are done, or that waited kClosingWaitMs and no
// read-back may still bring their orders' trades; one whose orders closed unseen asks for one.
void settle_closings(TicketExecutor& exec, std::int64_t now_ms);
// A fill about to be counted in TCA and in the executed size of the ticket whose order it fills
// (one still waiting for its orders, else the symbol's running ticket).
void fill_tca(TicketExecutor& exec, const primitives::Order& fill, std::int64_t now_ms);
// Reports every waiting ticket now (the executor stops).
void finish_closings(TicketExecutor& exec, std::int64_t now_ms);

// ---- fills a private-stream gap hid (handler_fills.cpp) -----------------------------------------
// The private stream (re)connected: a read-back is wanted of the fills since the stream was last
// known complete (its last connect, or the last fill seen), over every symbol where an order of
// this executor could have filled meanwhile, whether the order table still holds it or not.
void on_private_stream_connected(TicketExecutor& exec, std::int64_t now_ms);
// Asks a read-back of what the private stream may have missed since it was last known complete,
// whether or not it is back: a ticket's orders closed without the venue's word on what they
// traded. False when there is nothing to read (no symbol, a dry run).
bool read_back_missed(TicketExecutor& exec, std::int64_t now_ms);
// Sends the wanted read-back unless the venue's back-off holds it (then a later second does).
void send_wanted_recovery(TicketExecutor& exec, std::int64_t now_ms);
// Where the read-back asked for last stands: none asked or long done; wanted or under way; or
// seen done less than kReadBackSettleMs ago, its last fills maybe still on their way to the loop.
enum class ReadBackState { None, Pending, Settling };
ReadBackState read_back_state(TicketExecutor& exec);
// A pushed fill about to be counted: false when its trade was counted already. A trade counted
// now has its fee in the base coin of a spot holding noted with the unsettled fills.
bool count_once(TicketExecutor& exec, const primitives::Order& fill);
// How far a trade moves the held position, signed: its size, less a fee it names in the base
// coin on a spot account.
double holding_move(const TicketExecutor& exec, const primitives::Order& fill);
// A read-back fill's order update, its trade counted in TCA: the position moves by the trade now
// (its ticket's executed size and the strategies' position with it), unless a push or an adopted
// snapshot from the trade's time on shows it already. No push of it will come.
void count_recovered_position(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms);
// A fill read back, when it is new: of an order in the table, posted as that order's update,
// built on the update of the order's previous fill when that one is still on its way; of an
// order of ours the table no longer holds, counted at once for that order's ticket.
void on_recovered_fill(TicketExecutor& exec, const primitives::Order& fill, std::int64_t now_ms);
// Notes the orders sent since the last call, each with the ticket working its symbol now.
void note_sent_orders(TicketExecutor& exec);
// A fill of an order of ours the table no longer holds, naming that order (its client and venue
// ids, symbol, side, time in force); the venue's id is noted for it.
primitives::Order trade_of_sent(TicketExecutor& exec, const sent_orders::SentOrder& sent, const primitives::Order& fill);
// The order of ours a fill belongs to, held in the table or not: none when this executor never
// sent it (or sent it longer ago than any read-back looks).
const sent_orders::SentOrder* sent_order_of(const TicketExecutor& exec, const primitives::Order& fill);
// The tracked order a fill belongs to: by client order id, else by the venue's order id (some
// venues' fill pushes carry only the latter). None when this run never placed it.
const order_manager::TrackedOrder* order_of_fill(const TicketExecutor& exec, const primitives::Order& fill);
// The tracked order as the venue last reported it, or as it was sent when nothing came yet.
primitives::Order last_known(const order_manager::TrackedOrder& tracked);

// ---- fills that come before the answer of the order that made them -----------------------------
// A pushed fill that names no order of the table waits while orders are in flight (their answers
// bring the venue's order ids), at most this long.
inline constexpr std::int64_t kFillHoldMs = 5000;
// Counts the held fills whose order is known by now; drops, logged once each, those that can no
// longer match (no order left in flight, or held too long).
void settle_held_fills(TicketExecutor& exec, std::int64_t now_ms);

// ---- pause mode ------------------------------------------------------------------------------
void enter_pause_mode(TicketExecutor& exec);
void exit_pause_mode(TicketExecutor& exec);

// ---- helpers ---------------------------------------------------------------------------------
// Removes the market entries of symbols missing from the instrument list; true when any was.
bool drop_delisted_symbols(TicketExecutor& exec, const events::InstrumentMap& instruments);
// One entry of the positions reply.
boost::json::object position_entry(const TicketExecutor& exec, const primitives::Symbol& symbol,
                                   const primitives::Position& position);
// Sum over the positions of usd x size x (mid - entry) x contract value, derivatives only.
double unrealized_pnl(const ticket_manager::PositionMap& positions, const ticket_manager::MarketStateMap& market);
// Instruments of every market entry, for the market streams.
std::vector<primitives::Instrument> market_instruments(const ticket_manager::MarketStateMap& market);
// Logs, stores and reports a finished TCA; dropped without a trading logger.
void finish_tca(TicketExecutor& exec, const ticket_tca::TicketTcaResult& result, std::int64_t now_ms);

}  // namespace corvanite::ticket_executor::handler
