// The periodic duties, hung off the tick levels: each level does its own duties and those of
// every finer level, finer first.
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

using events::TickLevel;

// Ms100: unanswered cancels again, closed orders past their retention, and the completions
// whose TCA was deferred. The sweep runs here rather than each second: a busy maker's second
// of closings reaches a thousand cold records, a pause long enough to hold up a frame.
void every_100ms(TicketExecutor& exec, std::int64_t now_ms) {
    const order_manager::MonoMs mono = order_manager::clock_ms();
    order_manager::OrderContext(exec.orders, exec.api, false).resend_stale_cancels(mono);
    (void)exec.orders.drop_stale(mono);
    settle_held_fills(exec, now_ms);
    settle_closings(exec, now_ms);
    // A read-back under way, or waiting to ask again, may still bring the fills a deferred
    // result waits for.
    if (exec.fills.holds_tca(now_ms, read_back_pending(exec))) return;
    for (const auto& result : exec.tca.flush_expired(now_ms, exec.market)) finish_tca(exec, result, now_ms);
}

void every_second(TicketExecutor& exec, std::int64_t now_ms) {
    if (exec.live) {
        // Never acknowledged is not never placed (its acknowledgement may ride a private stream
        // that is down, or its request still be on its way): it stays working for the strategies
        // until the venue has said what became of it.
        watch_unconfirmed(exec, now_ms);
    } else {
        // A dry run's orders are never answered.
        (void)exec.orders.expire_unacked(order_manager::clock_ms());
    }
    exec.unsettled.forget_orders([&](const std::string& coid) { return exec.orders.find(coid) != nullptr; });
    hold_placements(exec);
    exec.tickets.purge_closed(now_ms);
    if (exec.signals) exec.signals->registry.drop_silent_sources(now_ms);
    for (const auto& [symbol, state] : exec.market) exec.tca.sample_twap(symbol, state);
    send_wanted_recovery(exec, now_ms);
}

void every_5s(TicketExecutor& exec, std::int64_t now_ms) {
    auto ctx = exec.steps();
    sync_subscriptions(ctx);
    exec.api.refresh_account();
    for (const auto& expired : exec.tickets.collect_expired(now_ms)) {
        log::info(kHandlerLogTarget, "ticket expired",
                  {{"result.symbol", log::lazy([&] { return primitives::debug_text(expired.symbol); })}});
        // The status stays: an expired ticket is still worked until it completes or is canceled.
        publish_ticket_expired(*exec.ticket_table, expired.ticket_id);
        trading_logger::ticket_reporter::spawn_report_expired(exec.receiver, expired.ticket_id);
        exec.tca.mark_expired(expired.symbol);
        ++exec.monitor.expired;
    }
}

void every_10s(TicketExecutor& exec) {
    exec.api.reset_window_10s();
    exec.api.reap_finished();
    if (exec.user_streams && exec.user_streams->task_finished()) {
        log::warn(kHandlerLogTarget, "user data stream task died, respawning...");
        exec.user_streams->restart();
    }
    if (exec.receiver.watcher_dead()) {
        log::warn(kHandlerLogTarget, "ticket receiver dead, respawning");
        exec.receiver.respawn();
    }
    if (exec.signals && exec.signals->any_dead && exec.signals->any_dead()) {
        log::warn(kHandlerLogTarget, "signal source(s) dead, respawning...");
        if (exec.signals->respawn_dead) exec.signals->respawn_dead();
    }
}

void every_30s(TicketExecutor& exec, std::int64_t now_ms) {
    log::info(kHandlerLogTarget, "time tick", {{"current_time", now_ms}});
    if (exec.mkt_streams && !exec.mkt_streams->all_tasks_running()) {
        log::warn(kHandlerLogTarget, "mkt stream connection(s) dead, refreshing...");
        exec.mkt_streams->refresh(market_instruments(exec.market));
    }
    exec.api.refresh_open_orders();
    for (auto& closed : exec.tickets.collect_completed(exec.positions, exec.market, now_ms))
        close_ticket(exec, std::move(closed), std::nullopt, now_ms);
}

void every_minute(TicketExecutor& exec, std::int64_t now_ms) {
    exec.api.reset_window_1m();
    const api_module::MsRange range = api_module::previous_minute(now_ms);
    exec.api.refresh_funding_fees(range.start_ms, range.end_ms);
    monitor_logger::write_summary(exec.monitor, exec.positions, exec.tickets, exec.market);
}

void every_hour(TicketExecutor& exec) {
    exec.api.refresh_instruments();
    exec.orders.log_hourly_stats();
}

}  // namespace

void on_time_tick(TicketExecutor& exec, TickLevel level, std::int64_t now_ms) {
    using events::at_least;
    if (!at_least(level, TickLevel::Ms100)) return;
    every_100ms(exec, now_ms);
    if (!at_least(level, TickLevel::Second)) return;
    every_second(exec, now_ms);
    if (!at_least(level, TickLevel::Seconds5)) return;
    every_5s(exec, now_ms);
    if (!at_least(level, TickLevel::Seconds10)) return;
    every_10s(exec);
    if (!at_least(level, TickLevel::Seconds30)) return;
    every_30s(exec, now_ms);
    if (!at_least(level, TickLevel::Minute)) return;
    every_minute(exec, now_ms);
    if (!at_least(level, TickLevel::Hour)) return;
    every_hour(exec);
}

}  // namespace corvanite::ticket_executor::handler
