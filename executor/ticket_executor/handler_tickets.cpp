// Tickets arriving as events, pause mode, and the health notices of the ticket receiver and
// the order-entry connections.
#include <type_traits>
#include <variant>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/rpc_ticket_receiver.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

constexpr std::string_view kSystem = "System";

namespace ev = events::ev;
namespace reports = trading_logger::ticket_reporter;
using ticket_manager::CancelReason;
using ticket_manager::Declined;

}  // namespace

void cancel_ticket_orders(TicketExecutor& exec, const primitives::Symbol& symbol) {
    order_manager::OrderContext(exec.orders, exec.api, !exec.live).cancel_symbol_orders(symbol);
}

namespace {

void on_new_ticket(TicketExecutor& exec, const primitives::IncomingTicket& ticket, std::int64_t now_ms) {
    if (exec.paused) {
        log::info(kHandlerLogTarget, "rejecting ticket while paused", {{"ticket_id", ticket.ticket_id}});
        reports::spawn_report_cancel(exec.receiver, ticket.ticket_id, CancelReason::Paused, 0.0);
        return;
    }
    seed_spot_holdings(exec, {ticket.symbol}, now_ms);
    auto ctx = exec.steps();
    auto outcome = exec.tickets.add_ticket(ticket, exec.positions, exec.market);
    std::visit(
        [&](auto& o) {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, ticket_manager::add::Activate>) {
                start_ticket(exec, ctx, std::move(o.ticket), now_ms);
            } else if constexpr (std::is_same_v<O, ticket_manager::add::Supersede>) {
                supersede_replacing_orders(exec, ctx, std::move(o.ticket), std::move(o.old), now_ms);
            } else {
                log::warn(kHandlerLogTarget, "ticket declined",
                          {{"ticket_id", o.ticket_id}, {"reason", ticket_manager::cancel_reason_name(o.reason)}});
                reports::spawn_report_cancel(exec.receiver, o.ticket_id, o.reason, 0.0);
            }
        },
        outcome);
}

void on_ticket_snapshot(TicketExecutor& exec, const std::vector<primitives::PersistedTicket>& tickets,
                        std::int64_t now_ms) {
    if (exec.paused) {
        for (const auto& t : tickets) {
            reports::spawn_report_cancel(exec.receiver, t.ticket.ticket_id, CancelReason::Paused, 0.0);
        }
        return;
    }
    finish_closings(exec, now_ms);
    std::vector<primitives::Symbol> symbols;
    symbols.reserve(tickets.size());
    for (const auto& t : tickets) symbols.push_back(t.ticket.symbol);
    seed_spot_holdings(exec, symbols, now_ms);
    auto ctx = exec.steps();
    auto outcomes = exec.tickets.load_snapshot(tickets, exec.positions, exec.market, now_ms);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        auto& outcome = outcomes[i];
        std::visit(
            [&](auto& o) {
                using O = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<O, ticket_manager::load::Activated>) {
                    activate_ticket(ctx, std::move(o.ticket), now_ms);
                } else if constexpr (std::is_same_v<O, ticket_manager::load::Resumed>) {
                    const auto& t = o.ticket;
                    log::info(kHandlerLogTarget, "ticket resumed (snapshot)",
                              {{"ticket_id", t.ticket_id},
                               {"symbol", log::lazy([&] { return primitives::debug_text(t.symbol); })}});
                    if (auto m = exec.market.find(t.symbol); m != exec.market.end()) {
                        exec.tca.start_tracking(t.ticket_id, t.symbol, m->second, now_ms, t.target_position,
                                                t.init_position, true);
                    }
                } else if constexpr (std::is_same_v<O, ticket_manager::load::Completed>) {
                    complete_ticket(ctx, std::move(o.ticket), now_ms);
                } else {
                    log::warn(kHandlerLogTarget, "ticket declined (snapshot)",
                              {{"ticket_id", o.ticket_id}, {"reason", ticket_manager::cancel_reason_name(o.reason)}});
                    reports::spawn_report_cancel(exec.receiver, o.ticket_id, o.reason, 0.0);
                }
            },
            outcome);
    }
}

// Cancels every live order, sent even in dry-run mode.
void cancel_every_order(TicketExecutor& exec) {
    order_manager::OrderContext(exec.orders, exec.api, false).cancel_all_orders();
}

}  // namespace

void enter_pause_mode(TicketExecutor& exec) {
    exec.paused = true;
    log::info(kSystem, "entering pause mode");
    cancel_every_order(exec);
    const std::int64_t now_ms = utils::now_ms();
    std::vector<primitives::Symbol> symbols;
    symbols.reserve(exec.tickets.entries().size());
    for (const auto& [symbol, entry] : exec.tickets.entries()) symbols.push_back(symbol);
    for (const auto& symbol : symbols) {
        if (auto closed = exec.tickets.cancel_symbol(symbol, now_ms))
            close_ticket(exec, std::move(*closed), CancelReason::Paused, now_ms);
    }
}

void exit_pause_mode(TicketExecutor& exec) {
    exec.paused = false;
    log::info(kSystem, "exiting pause mode");
    cancel_every_order(exec);
    if (exec.risk_checks) {
        for (auto& check : *exec.risk_checks) {
            if (auto* u = std::get_if<risk_manager::UnauthorizedPosition>(&check)) u->change_times.clear();
        }
    }
    exec.api.refresh_account();
    exec.api.refresh_open_orders();
}

void on_ticket_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::NewTicket>) {
                on_new_ticket(exec, e.ticket, now_ms);
            } else if constexpr (std::is_same_v<T, ev::CancelTicket>) {
                if (auto closed = exec.tickets.cancel_ticket(e.ticket_id, e.symbol, now_ms)) {
                    close_ticket(exec, std::move(*closed), CancelReason::External, now_ms);
                }
            } else if constexpr (std::is_same_v<T, ev::TicketSnapshot>) {
                on_ticket_snapshot(exec, e.tickets, now_ms);
            } else if constexpr (std::is_same_v<T, ev::PauseStateSnapshot>) {
                if (e.paused && !exec.paused) {
                    enter_pause_mode(exec);
                } else if (!e.paused && exec.paused) {
                    exit_pause_mode(exec);
                }
            } else if constexpr (std::is_same_v<T, ev::TicketReceiverUnhealthy>) {
                log::warn(kHandlerLogTarget, "ticket receiver unhealthy, respawning");
                exec.receiver.respawn();
            } else if constexpr (std::is_same_v<T, ev::WsApiDisconnected>) {
                log::warn(kHandlerLogTarget, "ws api connection disconnected",
                          {{"conn_idx", static_cast<unsigned long long>(e.conn_idx)}});
                // A notice from a connection whose slot was refilled since is ignored there.
                exec.api.restart_connection(e.conn_idx, e.generation);
            }
        },
        event);
}

}  // namespace corvanite::ticket_executor::handler
