// The executor's loop over its own record: the hooks of the event loop bound to the handler
// and to the record's order table, tickets, streams and signal sources.
#include "executor/ticket_executor/handler.hpp"

#include <cstdlib>
#include <string>

#include "exchange_lib/log/log.hpp"

namespace corvanite::ticket_executor {

EventLoop bind_loop(TicketExecutor& exec) {
    EventLoop loop;
    loop.event_rx = std::move(exec.event_rx);
    loop.event_tx = exec.event_tx;
    loop.shutdown = &exec.shutdown;
    loop.settings.live = exec.live;
    loop.settings.paused = exec.paused;
    loop.settings.has_trading_logger = exec.trading_logger.has_value();
    const char* spin = std::getenv("CORVANITE_SPIN_US");
    if (auto bound = hot_spin_from_env(spin)) {
        loop.settings.hot_spin = *bound;
    } else {
        log::warn("executor::ticket_executor::run",
                  "CORVANITE_SPIN_US is not a number of microseconds from 0 to 1000000; the default holds",
                  {{"value", std::string(spin)}, {"default_us", kHotSpin.count()}});
    }
    const char* warm = std::getenv("CORVANITE_WARM_US");
    if (auto every = warm_every_from_env(warm)) {
        loop.settings.warm_every = *every;
    } else {
        log::warn("executor::ticket_executor::run",
                  "CORVANITE_WARM_US is not a number of microseconds from 0 to 1000000; the default holds",
                  {{"value", std::string(warm)}, {"default_us", kWarmEvery.count()}});
    }
    loop.hooks.handle_event = [&exec](events::ExecutorEvent& e) { return handler::handle_event(exec, e); };
    loop.hooks.handle_rpc_request = [&exec](events::RpcRequest& r, std::int64_t now_ms) {
        handler::handle_rpc_request(exec, std::move(r), now_ms);
    };
    loop.hooks.cancel_live_orders = [&exec, cancel = ticket_executor::cancel_at_stop(exec.orders, exec.api)] {
        const std::size_t sent = cancel();
        // Nothing answers the cancels any more: the tickets waiting for them are reported now.
        handler::finish_closings(exec, utils::now_ms());
        return sent;
    };
    loop.hooks.cancel_ticket = [&exec](ticket_manager::ClosedTicket t, ticket_manager::CancelReason reason,
                                       std::int64_t now_ms) {
        auto ctx = exec.steps();
        handler::cancel_ticket(ctx, std::move(t), reason, now_ms);
    };
    if (exec.mkt_streams) loop.hooks.shutdown_market_streams = [&exec] { exec.mkt_streams->shutdown(); };
    if (exec.signals && exec.signals->abort_all) loop.hooks.abort_signal_sources = exec.signals->abort_all;
    loop.hooks.has_work = [&exec] {
        return exec.orders.size() != 0 || exec.tickets.open_count() != 0 || !exec.closing.empty();
    };
    loop.hooks.poll_runtime = exec.poll_runtime;
    loop.hooks.keep_warm = exec.keep_warm;
    // Idle work: the lines of orders sent, and room in the order table for the next ones.
    loop.hooks.flush_logs = [&exec] {
        if (exec.orders.has_unlogged()) exec.orders.log_placed();
        exec.orders.keep_room();
    };
    loop.hot = exec.hot;
    loop.tickets = &exec.tickets;
    loop.positions = &exec.positions;
    loop.receiver = &exec.receiver;
    return loop;
}

events::ExitReason run(TicketExecutor& exec) { return run_loop(bind_loop(exec)); }

}  // namespace corvanite::ticket_executor
