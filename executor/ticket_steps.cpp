#include "executor/ticket_steps.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "executor/trading_logger/trading_logger.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

constexpr double kSeedMinBalance = 1e-8;

namespace reports = trading_logger::ticket_reporter;

boost::json::value json_number(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

log::Lazy::Fn symbol_log_fn() {
    return [](const void* s) { return primitives::debug_text(*static_cast<const Symbol*>(s)); };
}
log::Lazy symbol_log_field(const Symbol& s) { return log::Lazy(&s, symbol_log_fn()); }

// Logs, stores and reports a finished TCA; dropped without a trading logger.
void finish_ticket_tca(StepContext& ctx, std::optional<ticket_tca::TicketTcaResult> result, std::int64_t now_ms) {
    if (!result || ctx.trading_logger == nullptr) return;
    ctx.trading_logger->log_tca(now_ms, *result);
    log_ticket_tca(ctx.ticket_table, ctx.receiver, *ctx.trading_logger, *result);
}

void start_tca(StepContext& ctx, const ActivatedTicket& t, std::int64_t now_ms) {
    auto m = ctx.market.find(t.symbol);
    if (m == ctx.market.end()) return;
    ctx.tca.start_tracking(t.ticket_id, t.symbol, m->second, now_ms, t.target_position, t.init_position, false);
}

void activate(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms, bool report);

// The report of an end the record kept: the service hears what the record says.
void report_end(StepContext& ctx, std::string_view ticket_id, const RecordEnd& end, double executed_position) {
    if (end.status == "COMPLETE")
        reports::spawn_report_complete(ctx.receiver, ticket_id, executed_position);
    else
        reports::spawn_report_cancel(ctx.receiver, ticket_id, end.cancel_reason, executed_position);
}

}  // namespace

// ---- the shared ticket table -------------------------------------------------------------

namespace {

// The daemon ended the record (a cancel that met the placement on its way): the executor's cancel
// follows, and until then the record keeps saying what the daemon answered.
bool ended_by_daemon(const boost::json::object& r) {
    const auto* s = r.if_contains("status");
    return s != nullptr && s->is_string() && *s != "NEW" && *s != "OPEN";
}

std::string text_member(const boost::json::object& r, std::string_view key) {
    const auto* v = r.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Writes the executor's status of a ticket, unless the daemon ended the record first: that end is
// what the daemon answered (a cancel counted it), so it stays and is returned. The one end written
// over it is the executor's own word for the daemon's cancel, carried out.
std::optional<RecordEnd> write_end(ticket_table::TicketTable& table, std::string_view ticket_id,
                                   std::string_view status, std::optional<std::string_view> cancel_reason,
                                   double executed_position) {
    std::optional<RecordEnd> kept;
    table.update(ticket_id, [&](boost::json::object& r) {
        if (ended_by_daemon(r)) {
            RecordEnd before{text_member(r, "status"), text_member(r, "cancel_reason")};
            const bool carried_out = status == "CANCEL" && cancel_reason == "external" &&
                                     before.status == "CANCEL" && before.cancel_reason == "external";
            if (!carried_out) kept = std::move(before);
        }
        if (!kept) {
            r["status"] = status;
            if (cancel_reason) r["cancel_reason"] = *cancel_reason;
        }
        r["executed_position"] = json_number(executed_position);
        r["last_update_time_ms"] = utils::now_ms();
    });
    return kept;
}

}  // namespace

std::optional<RecordEnd> publish_ticket_status(ticket_table::TicketTable& table, std::string_view ticket_id,
                                               std::string_view status, double executed_position) {
    return write_end(table, ticket_id, status, std::nullopt, executed_position);
}

void publish_ticket_open(ticket_table::TicketTable& table, std::string_view ticket_id, std::int64_t start_time_ms,
                         double init_position) {
    table.update(ticket_id, [&](boost::json::object& r) {
        if (ended_by_daemon(r)) return;
        r["status"] = "OPEN";
        r["init_position"] = json_number(init_position);
        r["start_time_ms"] = start_time_ms;
        r["last_update_time_ms"] = utils::now_ms();
    });
}

std::optional<RecordEnd> publish_ticket_cancel(ticket_table::TicketTable& table, std::string_view ticket_id,
                                               std::string_view cancel_reason, double executed_position) {
    return write_end(table, ticket_id, "CANCEL", cancel_reason, executed_position);
}

void publish_ticket_init(ticket_table::TicketTable& table, std::string_view ticket_id, double init_position) {
    table.update(ticket_id, [&](boost::json::object& r) {
        r["init_position"] = json_number(init_position);
        r["last_update_time_ms"] = utils::now_ms();
    });
}

void report_ticket_end_again(StepContext& ctx, std::string_view ticket_id, double executed_position) {
    std::optional<RecordEnd> end;
    ctx.ticket_table.inspect(ticket_id, [&](const boost::json::object& r) {
        if (ended_by_daemon(r)) end = RecordEnd{text_member(r, "status"), text_member(r, "cancel_reason")};
    });
    if (end) report_end(ctx, ticket_id, *end, executed_position);
}

bool ticket_ended(const ticket_table::TicketTable& table, std::string_view ticket_id) {
    bool ended = false;
    table.inspect(ticket_id, [&](const boost::json::object& r) { ended = ended_by_daemon(r); });
    return ended;
}

void publish_ticket_executed(ticket_table::TicketTable& table, std::string_view ticket_id, double executed_position) {
    table.update(ticket_id, [&](boost::json::object& r) {
        r["executed_position"] = json_number(executed_position);
        r["last_update_time_ms"] = utils::now_ms();
    });
}

void publish_ticket_remainder(ticket_table::TicketTable& table, std::string_view ticket_id, double remainder_size,
                              std::string_view reason) {
    table.update(ticket_id, [&](boost::json::object& r) {
        r["remainder_size"] = json_number(remainder_size);
        r["remainder_reason"] = reason;
    });
}

void publish_ticket_expired(ticket_table::TicketTable& table, std::string_view ticket_id) {
    table.update(ticket_id, [&](boost::json::object& r) {
        r["is_expired"] = true;
        r["last_update_time_ms"] = utils::now_ms();
    });
}

// ---- steps -------------------------------------------------------------------------------

void cancel_ticket(StepContext& ctx, ClosedTicket ticket, CancelReason reason, std::int64_t now_ms) {
    log::info(kHandlerLogTarget, "ticket canceled",
              {{"info.symbol", symbol_log_field(ticket.symbol)}, {"reason", ticket_manager::cancel_reason_name(reason)}});
    const auto kept = publish_ticket_cancel(ctx.ticket_table, ticket.ticket_id,
                                            ticket_manager::cancel_reason_text(reason), ticket.executed_position);
    if (kept)
        report_end(ctx, ticket.ticket_id, *kept, ticket.executed_position);
    else
        reports::spawn_report_cancel(ctx.receiver, ticket.ticket_id, reason, ticket.executed_position);
    if (auto m = ctx.market.find(ticket.symbol); m != ctx.market.end())
        finish_ticket_tca(ctx, ctx.tca.finalize(ticket.symbol, now_ms, m->second, ticket.ticket_id), now_ms);
    ++ctx.monitor.tickets_canceled;
}

void complete_ticket(StepContext& ctx, ClosedTicket ticket, std::int64_t now_ms) {
    log::info(kHandlerLogTarget, "ticket completed", {{"result.symbol", symbol_log_field(ticket.symbol)}});
    const auto m = ctx.market.find(ticket.symbol);
    const std::optional<double> rest =
        ticket_manager::remainder_size(ticket, m == ctx.market.end() ? 0.0 : m->second.instrument_info.lot_size);
    const std::string_view why = ticket.short_end ? ticket_manager::remainder_reason_text(ticket.short_end->reason)
                                                  : std::string_view();
    if (rest)
        log::warn(kHandlerLogTarget, "ticket completed short of its target: the rest is below the venue's minimum",
                  {{"ticket_id", ticket.ticket_id}, {"remainder_size", *rest}, {"remainder_reason", why}});
    if (const auto kept = publish_ticket_status(ctx.ticket_table, ticket.ticket_id, "COMPLETE",
                                                ticket.executed_position)) {
        report_end(ctx, ticket.ticket_id, *kept, ticket.executed_position);
    } else {
        if (rest) publish_ticket_remainder(ctx.ticket_table, ticket.ticket_id, *rest, why);
        reports::spawn_report_complete(ctx.receiver, ticket.ticket_id, ticket.executed_position);
    }
    if (m != ctx.market.end()) {
        if (rest) ctx.tca.note_remainder(ticket.symbol, ticket.ticket_id, *rest, why);
        finish_ticket_tca(ctx, ctx.tca.finalize_complete(ticket.symbol, now_ms, m->second, ticket.ticket_id),
                          now_ms);
    }
    ++ctx.monitor.completed;
}

void activate_ticket(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms) {
    activate(ctx, std::move(ticket), now_ms, true);
}

void activate_ticket_quietly(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms) {
    activate(ctx, std::move(ticket), now_ms, false);
}

void report_ticket_activated(StepContext& ctx, const ActivatedTicket& ticket, std::string_view replaced) {
    reports::spawn_report_activated_after(ctx.receiver, ticket.ticket_id, ticket.init_position, ticket.start_price,
                                          replaced);
}

namespace {
void activate(StepContext& ctx, ActivatedTicket ticket, std::int64_t now_ms, bool report) {
    publish_ticket_open(ctx.ticket_table, ticket.ticket_id, now_ms, ticket.init_position);
    if (report) report_ticket_activated(ctx, ticket);
    if (ctx.market.find(ticket.symbol) != ctx.market.end()) {
        start_tca(ctx, ticket, now_ms);
        // The adapter variants that have a fee-rate query answer with a FeeRateSnapshot.
        ctx.api.refresh_fee_rates();
    }
    ++ctx.monitor.activated;
    sync_subscriptions(ctx);
}
}  // namespace

void supersede_ticket(StepContext& ctx, ActivatedTicket activated, ClosedTicket old, std::int64_t now_ms) {
    log::info(kHandlerLogTarget, "ticket superseded", {{"activated.symbol", symbol_log_field(activated.symbol)}});
    // The daemon marks the old record when it accepts the new ticket; the executor's own
    // verdict is written too, so a record the daemon did not pair up never stays OPEN.
    const auto kept = publish_ticket_cancel(ctx.ticket_table, old.ticket_id,
                                            ticket_manager::cancel_reason_text(CancelReason::Superseded),
                                            old.executed_position);
    publish_ticket_open(ctx.ticket_table, activated.ticket_id, now_ms, activated.init_position);
    if (kept) {
        // The old ticket's end goes before the new one's activation.
        report_end(ctx, old.ticket_id, *kept, old.executed_position);
        report_ticket_activated(ctx, activated, old.ticket_id);
    } else {
        reports::spawn_report_supersede(ctx.receiver, old.ticket_id, activated.ticket_id, old.executed_position,
                                        activated.init_position, activated.start_price);
    }

    std::optional<ticket_tca::TicketTcaResult> old_tca;
    if (auto m = ctx.market.find(old.symbol); m != ctx.market.end())
        old_tca = ctx.tca.finalize(old.symbol, now_ms, m->second);
    start_tca(ctx, activated, now_ms);
    finish_ticket_tca(ctx, std::move(old_tca), now_ms);

    ++ctx.monitor.tickets_canceled;
    ++ctx.monitor.activated;
    sync_subscriptions(ctx);
}

void sync_subscriptions(StepContext& ctx) {
    // Every kind hears of its tickets' symbols: spot adapters read account and fills by them,
    // and Kraken's bar pollers poll them; an adapter with no use for the list ignores it.
    std::vector<Symbol> symbols;
    symbols.reserve(ctx.tickets.entries().size());
    for (const auto& [symbol, _] : ctx.tickets.entries()) symbols.push_back(symbol);
    if (ctx.api.is_spot()) {
        // A spot holding is read from the account poll alone once its ticket is gone: a pair held
        // or given a ticket in this run stays on the list, or a change at the venue between
        // tickets (a trade elsewhere, a deposit) would never be seen.
        std::vector<Symbol>& followed = ctx.followed_symbols;
        const auto follow = [&](const Symbol& s) {
            if (std::find(followed.begin(), followed.end(), s) == followed.end()) followed.push_back(s);
        };
        for (const Symbol& s : symbols) follow(s);
        for (const auto& [s, _] : ctx.positions) follow(s);
        symbols = followed;
    }
    ctx.api.set_symbols(std::move(symbols));
}

void seed_spot_positions(StepContext& ctx, const std::vector<Symbol>& symbols) {
    if (!ctx.api.is_spot()) return;
    seed_positions_from_balances(ctx.positions, ctx.wallet_balances, symbols);
}

void seed_positions_from_balances(ticket_manager::PositionMap& positions, const BalanceMap& wallet_balances,
                                  const std::vector<Symbol>& symbols) {
    for (const Symbol& symbol : symbols) {
        auto b = wallet_balances.find(symbol.base);
        if (b == wallet_balances.end() || !(std::abs(b->second.amount) > kSeedMinBalance)) continue;
        if (positions.find(symbol) != positions.end()) continue;
        positions.emplace(symbol, primitives::Position{b->second.amount, 0.0, b->second.update_ts_ms});
    }
}

void apply_rate_limit_backoff(api_module::ApiModule& api, std::optional<std::int64_t> retry_after_ms,
                              std::int64_t now_ms) {
    // A negative hint counts as none; a long one is capped at 300000 ms.
    const std::optional<std::int64_t> hint = api::clamp_retry_after_ms(retry_after_ms);
    const std::int64_t backoff_ms = hint ? *hint : primitives::ApiError::kDefaultBackoffMs;
    const std::int64_t backoff_until = now_ms + backoff_ms;
    log::warn(kHandlerLogTarget, "exchange rate limited, backing off",
              {{"backoff_ms", backoff_ms}, {"backoff_until", backoff_until}});
    api.block_until(backoff_until);
}

void log_ticket_tca(ticket_table::TicketTable& table, const rpc_ticket_receiver::RpcTicketReceiver& receiver,
                    const trading_logger::TradingLogger& logger, const ticket_tca::TicketTcaResult& tca) {
    boost::json::object json = tca.to_json();
    table.update(tca.ticket_id, [&](boost::json::object& r) { r["tca"] = json; });
    logger.spawn_report_tca(receiver.runtime(), receiver.report_lanes(), tca.ticket_id, std::move(json));
}

}  // namespace corvanite::ticket_executor::handler
