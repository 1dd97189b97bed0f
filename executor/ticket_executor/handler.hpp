#pragma once
// The executor's event handler: every event but the daemon's requests runs through one
// frame (risk checks on the raw event, the event's branch, one strategy run, risk checks on
// the updated state, a timing check), and the daemon's requests are answered here too.
// Event-loop thread only; nothing here waits on the network.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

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
// How long a done ticket waits for the push of a closed order's last trades before it asks the
// venue for them (the private stream may be away).
inline constexpr std::int64_t kClosingWaitMs = 3000;
// How often a ticket still waiting for the venue's word on its orders says so.
inline constexpr std::int64_t kClosingWarnMs = 60'000;
// A ticket the manager has closed (`reason` none: completed), at once or at the end of its
// time (pause mode, a margin refusal, a cancel): its live orders are canceled, and its status,
// report and TCA wait until the venue has said how each of its orders ended (its push, a
// cancel's answer, the open-order list or the fill read-back) and every fill they made is
// counted, and until the older tickets of its symbol are reported. Its executed size is what its
// own orders traded.
void close_ticket(TicketExecutor& exec, ClosedTicket closed, std::optional<CancelReason> reason, std::int64_t now_ms);
// Reports the waiting tickets whose orders are done; asks the venue about their orders closed
// without its word on what they traded.
void settle_closings(TicketExecutor& exec, std::int64_t now_ms);
// A fill about to be counted in TCA and in the executed size of the ticket whose order it fills
// (one still waiting for its orders, else the symbol's running ticket).
void fill_tca(TicketExecutor& exec, const primitives::Order& fill, std::int64_t now_ms);
// Reports every waiting ticket now (the executor stops).
void finish_closings(TicketExecutor& exec, std::int64_t now_ms);

// ---- what the venue traded, by any road (handler_fills.cpp) ---------------------------------------
// The private stream (re)connected: a read-back is wanted of the fills since the stream was last
// known complete (its last connect, or the last fill seen), over every symbol where an order of
// this executor could have filled meanwhile, whether the order table still holds it or not.
void on_private_stream_connected(TicketExecutor& exec, std::int64_t now_ms);
// A read-back of the fills since `since` is wanted; `settle`: the stream has just subscribed.
// Nothing new is placed on the symbols it covers until it has answered.
void want_read_back(TicketExecutor& exec, std::int64_t since, bool settle, std::int64_t now_ms);
// The read-back that would list an order's trades: from before it was sent, or from when the
// stream was last known complete.
std::int64_t trades_since(const TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms);
// The stream was complete from its last connect until it dropped, and up to the last fill seen:
// what it missed came after the later of the two, less a margin.
std::int64_t missed_since(const TicketExecutor& exec, std::int64_t now_ms);
// The longest the order-entry layer takes to answer a placement it could not serve (its reply
// time-out, swept every 10 s, after a connect and a log-in). Some venues' replies to an accepted
// placement carry nothing we see: past this, such a placement's request has surely ended.
inline constexpr std::int64_t kPlacementAnswerDueMs = 60'000;

// ---- orders whose fate the venue has not told (order_fate.cpp) ------------------------------
// A ticket's end: trades booked at the account's rate (their push named no fee) are read back
// once, so the copies that name their fees replace the rate.
void read_back_fees_at_rate(TicketExecutor& exec, std::int64_t now_ms);
// An order whose fate the venue has not told: it is asked about at once (the venue's lookup by
// client id, else its open-order list) and what it traded is read back; nothing new is placed on
// the symbol until the venue has answered.
void note_unknown_fate(TicketExecutor& exec, std::string_view client_order_id, const primitives::Symbol& symbol,
                       std::int64_t now_ms);
// The venue does not know the order, or its open-order list leaves it out: the next stage of the
// order's fate (order_fate.hpp).
void note_not_open(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms);
// A placement unanswered for a while: its request may still be on its way to the venue. Its
// symbol waits; the venue's lookup may be asked, and its "not known" means "not yet".
void note_unanswered(TicketExecutor& exec, std::string_view client_order_id, const primitives::Symbol& symbol);
// Each second: placements unanswered past order_manager::kUnackedTimeoutMs wait (and are looked up
// now and then), and are asked about once their request has surely ended; orders the venue did not
// know are asked again once it can no longer book them; held trades are asked about when a lookup
// is free.
void watch_unconfirmed(TicketExecutor& exec, std::int64_t now_ms);
// The venue's lookup answered about an order of unknown fate: true when the answer carries the
// order (its word on it, taken by the caller); a "not known" or a giving up is taken here.
bool fate_answered(TicketExecutor& exec, const events::ev::OrderLookedUp& answer, std::int64_t now_ms);
// The venue's lookup refused the same way three times: the open-order list and the fill read-back
// tell instead.
void ask_without_lookup(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms);
// An open-order list asked at `asked_ms` (0: not known) leaves out the orders of unknown fate that
// are not `listed`: it answers those whose question was put before it was asked.
void judge_by_list(TicketExecutor& exec, const std::unordered_set<std::string_view>& listed, std::int64_t asked_ms,
                   std::int64_t now_ms);
// Ended because the venue did not know it, past the time it could book it.
bool not_known_for_good(const TicketExecutor& exec, std::string_view client_order_id);
// The read-backs asked after their questions have answered: the orders whose fate they tell end.
void tell_fates(TicketExecutor& exec, std::int64_t now_ms);
// The order's stage holds its symbol: nothing new is placed on it.
bool fate_holds_symbol(const OrderFate& fate);
// A trade of the order was counted: one the venue had not confirmed is known to it now.
void note_traded(TicketExecutor& exec, std::string_view client_order_id);
// A read-back's trade under a venue order id this executor does not hold, on a symbol where an
// order of ours was never confirmed: it is held, and the venue asked whose it is (when one of its
// lookups is free, if none is now); it is never dropped while the venue can be asked.
void hold_trade_of_unknown_id(TicketExecutor& exec, const primitives::Order& fill);
// The held trades not asked about yet are asked about while the venue's lookups have room.
void ask_held_ids(TicketExecutor& exec);
// The venue's answer naming the order of one of its own order ids: the trades read back under
// that id count for it when it is ours.
void on_order_id_named(TicketExecutor& exec, const events::ev::OrderLookedUp& answer, std::int64_t now_ms);
// An account poll shows a change nothing reported on a symbol where an order of ours was never
// confirmed, or ended "not known" lately: true while the fills of the symbol are read back first
// (`asked` keeps the ask).
bool trades_read_first(TicketExecutor& exec, const primitives::Symbol& symbol, std::optional<std::uint64_t>& asked,
                       std::int64_t now_ms);
// The held positions of the symbols with an order ended "not known" lately (none, nearly always),
// before a word of the venue on positions.
std::vector<WatchedPosition> watch_positions(TicketExecutor& exec, std::int64_t now_ms);
// After that word: a position it moved while no counted fill waited to explain it sends for the
// symbol's fills, so a trade of that order counts for its ticket.
void read_fills_of_unexplained_moves(TicketExecutor& exec, const std::vector<WatchedPosition>& watched,
                                     std::int64_t now_ms);
// The venue's word says the order filled more than its trades counted: they are read back.
void want_trades_of(TicketExecutor& exec, const primitives::Order& word, std::int64_t now_ms);
// The venue's word on an order (an update, a fill, its answer to a request): its fate is known.
void note_fate_known(TicketExecutor& exec, std::string_view client_order_id);

// An order of ours the venue shows working that the table holds closed or not at all: its
// ticket's child again while that ticket runs (and the executor is not paused), else adopted
// and canceled.
void adopt_found(TicketExecutor& exec, const primitives::Order& order);
// Sends the wanted read-back unless the venue's back-off holds it (then a later second does).
void send_wanted_recovery(TicketExecutor& exec, std::int64_t now_ms);
// The adapter has answered the first `done.asks` read-backs: the orders whose fate they were
// asked for are told, the held symbols free.
void on_read_back_done(TicketExecutor& exec, const events::ev::FillReadBackDone& done, std::int64_t now_ms);
// A read-back is wanted, or asked and not answered yet.
bool read_back_pending(const TicketExecutor& exec);
// Puts the symbols whose placements wait for the venue's word on the order table, and says
// once a minute that the venue's answer is still missing.
void hold_placements(TicketExecutor& exec);
// How far a trade moves the held position, signed: its size, less a fee it names in the base
// coin on a spot account.
double holding_move(const TicketExecutor& exec, const primitives::Order& fill);
// How a trade reached the executor.
enum class Road {
    Pushed,    // the private stream, or an order's answer or update that carries the trade
    ReadBack,  // the fill read-back over REST: no push of it will move the held position
};
// A trade of an order of ours (`trade` names its order, symbol, side and time in force),
// whatever road brought it: counted once by trade id for its order's ticket (TCA, executed
// size), and in the position the strategies size from until the venue's word on the position
// holds it; a read-back's trade that no such word holds moves the held position itself, once.
// A later copy of a counted trade completes what the first lacked (its fee), once.
void count_trade(TicketExecutor& exec, const primitives::Order& trade, Road road, std::int64_t now_ms);
// A trade of an order not ours on the account (placed by hand or elsewhere) moves the account's
// position all the same, and counts in it as a trade of ours does (once, by trade id), for no
// ticket: pushed, it waits until the venue's word on the position holds it, so that a word whose
// move it explains is not taken to hold a trade of ours instead; read back, it moves the held
// position unless a word holds it. A read-back lists trades of any age: one from before the
// executor started, or of a symbol it does not follow, moves nothing.
void count_trade_not_ours(TicketExecutor& exec, const primitives::Order& fill, Road road, std::int64_t now_ms);
// A read-back's trade (`trade` names its order), counted now: the held position moves by it,
// unless the venue's word on the position holds it already (handler_account.cpp).
void move_position_by_trade(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms);
// A read-back's copy of a trade a push counted: the held position moves by it while no word on
// the position holds the pushed trade (its position push was lost), and never again.
void move_position_by_copy(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms);
// On a venue whose word on a spot holding names no time while its trades do, a pushed trade
// (ours or one placed elsewhere) of a pair moves its holding at its own venue time, once, held
// before or not (a pair it opens is followed from then on); the untimed word then only checks it
// by the two-snapshot rule.
void move_holding_by_pushed_trade(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms);
// The order table's filled size of an order, as the venue reports it at `venue_ms`, reaches the
// strategies' count of fills the position does not show yet; `last`: the size of the report's own
// trade (0: not known), `trade_id` its id.
void note_filled(TicketExecutor& exec, const order_manager::TrackedOrder* tracked, std::int64_t venue_ms,
                 double last = 0.0,
                 std::string_view trade_id = {});
// A fill read back: of an order in the table, applied to that order and counted; of an order
// of ours the table no longer holds, counted for that order's ticket.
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
