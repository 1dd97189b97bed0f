#pragma once
// The ticket steps: every change of a ticket's status inside an executor (activation,
// completion, cancellation, supersession) writes the shared ticket table, posts the report,
// opens or closes the TCA and counts the outcome, in that order. The decisions are taken
// elsewhere; these only carry them out. Also the hand-over of the active symbols to the
// adapter, the seeding of spot positions and the rate-limit back-off.
//
// Event-loop thread only; the table's mutex is the one lock shared with the daemon.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/monitor_logger.hpp"
#include "executor/ticket_manager.hpp"
#include "executor/ticket_table.hpp"
#include "executor/ticket_tca.hpp"

namespace corvanite::api_module {
class ApiModule;
}
namespace corvanite::rpc_ticket_receiver {
class RpcTicketReceiver;
}
namespace corvanite::trading_logger {
class TradingLogger;
}

namespace corvanite::ticket_executor::handler {

using primitives::Symbol;
using ticket_manager::ActivatedTicket;
using ticket_manager::CancelReason;
using ticket_manager::ClosedTicket;

using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;

// The parts of the executor the steps touch; the executor record lends them for one step.
struct StepContext {
    ticket_table::TicketTable& ticket_table;
    ticket_manager::TicketManager& tickets;
    ticket_manager::MarketStateMap& market;
    ticket_manager::PositionMap& positions;
    const BalanceMap& wallet_balances;
    ticket_tca::TicketTca& tca;
    // Without one, finished TCA results are dropped: no log line, no `tca` key, no report.
    const trading_logger::TradingLogger* trading_logger;
    api_module::ApiModule& api;
    monitor_logger::MonitorLogger& monitor;
    // Its runtime and reporter carry the ticket reports.
    const rpc_ticket_receiver::RpcTicketReceiver& receiver;
    // Spot: the pairs the account poll keeps following (see sync_subscriptions).
    std::vector<Symbol>& followed_symbols;
};

// ---- the shared ticket table -------------------------------------------------------------
// Each writes an existing record only (the daemon creates them); last_update_time_ms is the
// wall clock at the write.

// The end a record holds: "COMPLETE" or "CANCEL", and a cancel's reason.
struct RecordEnd {
    std::string status;
    std::string cancel_reason;
};

// A record the daemon ended (a cancel counted the ticket before the executor ended it) keeps its
// status and reason: these write the executed size and time only and return that end, which is
// what the ticket's report must say. The executor's "external" cancel carrying out the daemon's
// "user" one is written over it. Nothing returned: the executor's own end was written.
std::optional<RecordEnd> publish_ticket_status(ticket_table::TicketTable& table, std::string_view ticket_id,
                                               std::string_view status, double executed_position);
void publish_ticket_open(ticket_table::TicketTable& table, std::string_view ticket_id, std::int64_t start_time_ms,
                         double init_position);
std::optional<RecordEnd> publish_ticket_cancel(ticket_table::TicketTable& table, std::string_view ticket_id,
                                               std::string_view cancel_reason, double executed_position);
// The ticket's start position moved after it started.
void publish_ticket_init(ticket_table::TicketTable& table, std::string_view ticket_id, double init_position);
// The size the ticket's orders have traded so far; the status stays (a ticket waiting for the
// venue's word on its orders shows what is counted meanwhile).
void publish_ticket_executed(ticket_table::TicketTable& table, std::string_view ticket_id, double executed_position);
// The ticket completed with this much of its target left that no order could trade, and why
// ("min_notional", "min_order_size").
void publish_ticket_remainder(ticket_table::TicketTable& table, std::string_view ticket_id, double remainder_size,
                              std::string_view reason);
// The ticket's time constraint ran out: is_expired true; the status stays.
void publish_ticket_expired(ticket_table::TicketTable& table, std::string_view ticket_id);
// The record is neither NEW nor OPEN: the daemon ended it (a cancel that met the placement on its
// way), and the executor's OPEN never writes over that.
bool ticket_ended(const ticket_table::TicketTable& table, std::string_view ticket_id);

// ---- steps -------------------------------------------------------------------------------

void cancel_ticket(StepContext& ctx, ClosedTicket ticket, CancelReason reason, std::int64_t now_ms);
void activate_ticket(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms);
// The activation step without its report: the ticket started while an older one on its symbol
// still waits for its orders, and the service hears of it after that one's end.
void activate_ticket_quietly(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms);
// `replaced`: the ticket it follows, whose end is reported first.
void report_ticket_activated(StepContext& ctx, const ActivatedTicket& ticket, std::string_view replaced = {});
void complete_ticket(StepContext& ctx, ClosedTicket ticket, std::int64_t now_ms);
// A trade of an ended ticket's order came after its end was reported: the end its record holds is
// reported again with the corrected executed size.
void report_ticket_end_again(StepContext& ctx, std::string_view ticket_id, double executed_position);
// The new ticket replaces the active one of its symbol; the old one's TCA is finished
// before the new one's starts.
void supersede_ticket(StepContext& ctx, ActivatedTicket activated, ClosedTicket old, std::int64_t now_ms);

// Adapters follow the symbols that have a ticket (open or recently closed); a spot adapter also
// every pair held or given a ticket in this run.
void sync_subscriptions(StepContext& ctx);

// Spot accounts: a position per symbol from the base asset's wallet balance, where none is
// held yet. Existing positions are never changed.
void seed_spot_positions(StepContext& ctx, const std::vector<Symbol>& symbols);
void seed_positions_from_balances(ticket_manager::PositionMap& positions, const BalanceMap& wallet_balances,
                                  const std::vector<Symbol>& symbols);

// Holds the exchange's requests back for the named wait (5000 ms when none); never
// shortens a running back-off.
void apply_rate_limit_backoff(api_module::ApiModule& api, std::optional<std::int64_t> retry_after_ms,
                              std::int64_t now_ms);

// Stores a finished TCA under the ticket's `tca` key and posts the TCA report on the receiver's
// runtime, behind the ticket's earlier reports.
void log_ticket_tca(ticket_table::TicketTable& table, const rpc_ticket_receiver::RpcTicketReceiver& receiver,
                    const trading_logger::TradingLogger& logger, const ticket_tca::TicketTcaResult& tca);

}  // namespace corvanite::ticket_executor::handler
