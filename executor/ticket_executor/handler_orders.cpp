// Order answers, order errors, order updates and fills. The order table's own stamps are on
// its runtime clock; the frame's wall-clock time goes to tickets, TCA and the back-off.
#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

namespace ev = events::ev;
using primitives::ApiError;
using primitives::Order;
using primitives::OrderStatus;

log::Lazy order_field(const Order& o) {
    return log::Lazy(&o, [](const void* p) { return primitives::debug_text(*static_cast<const Order*>(p)); });
}
log::Lazy error_field(const ApiError& e) {
    return log::Lazy(&e, [](const void* p) { return primitives::debug_text(*static_cast<const ApiError*>(p)); });
}

// An order the table does not know: adopted with its cancel marked sent, and canceled at
// once unless paused (then the stale-cancel sweep sends it later).
void adopt_zombie(TicketExecutor& exec, const Order& order) {
    // Another executor of this daemon trades the same account: its orders are its own.
    if (exec.api.placed_elsewhere(order.client_order_id)) return;
    exec.orders.track_zombie(order, order_manager::clock_ms());
    if (exec.paused) return;
    log::warn(kHandlerLogTarget, "zombie order detected, tracking", {{"order", order_field(order)}});
    (void)exec.api.submit_cancel(order.symbol, order.client_order_id);
}

void fill_tca(TicketExecutor& exec, const Order& fill, std::int64_t now_ms) {
    if (auto result = exec.tca.on_fill(fill, exec.market)) finish_tca(exec, *result, now_ms);
}

// True when the error was a back-off (applied here).
bool backoff(TicketExecutor& exec, const ApiError& error, std::int64_t now_ms) {
    if (!error.is_backoff()) return false;
    apply_rate_limit_backoff(exec.api, error.retry_after_ms(), now_ms);
    return true;
}

void on_place_error(TicketExecutor& exec, const ev::PlaceOrderError& e, std::int64_t now_ms) {
    const std::string& coid = e.client_order_id;
    switch (e.error.kind()) {
        case ApiError::RateLimited:
        case ApiError::ServiceUnavailable: backoff(exec, e.error, now_ms); break;
        case ApiError::TooManyOrders:
            log::warn(kHandlerLogTarget, "too many orders, saturating order usage", {{"client_order_id", coid}});
            exec.api.exhaust_rate_windows();
            break;
        case ApiError::InsufficientMargin:
            if (const auto* tracked = exec.orders.find(coid)) {
                const primitives::Symbol symbol = tracked->request.symbol;
                log::warn(kHandlerLogTarget, "insufficient margin, canceling ticket",
                          {{"client_order_id", coid},
                           {"symbol", log::lazy([&] { return primitives::debug_text(symbol); })}});
                if (auto closed = exec.tickets.cancel_symbol(symbol, exec.positions, now_ms)) {
                    auto ctx = exec.steps();
                    cancel_ticket(ctx, std::move(*closed), ticket_manager::CancelReason::InsufficientMargin, now_ms);
                }
                break;
            }
            [[fallthrough]];
        default:
            log::warn(kHandlerLogTarget, "place order error", {{"client_order_id", coid}, {"error", error_field(e.error)}});
            break;
    }
    exec.orders.mark_rejected(coid, order_manager::clock_ms());
    exec.api.order_ended(coid, now_ms);
}

// A holding or position moves only with the balance or position push that follows, a separate
// frame that may come a while later: until then the strategies must count what the order has
// filled, whichever road reported it.
void note_filled(TicketExecutor& exec, const order_manager::TrackedOrder* tracked, std::string_view order_id = {}) {
    if (tracked == nullptr) return;
    double filled = 0.0;
    if (tracked->exchange_order) {
        filled = tracked->exchange_order->filled_size;
        if (!tracked->exchange_order->order_id.empty()) order_id = tracked->exchange_order->order_id;
    }
    if (!order_id.empty()) filled = std::max(filled, exec.fills.counted(order_id));
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol,
                                   tracked->request.side == primitives::Side::Sell, filled, order_manager::clock_ms());
}

// A cancel or amend the venue answers with "no such order" often met an order that had just
// filled, whose push may come later: until it does (or the settle window passes), the
// strategies count the order's open size as filled rather than place its size again.
void note_gone(TicketExecutor& exec, std::string_view client_order_id, const ApiError& error) {
    if (error.kind() != ApiError::OrderNotFound) return;
    const order_manager::TrackedOrder* tracked = exec.orders.find(client_order_id);
    if (tracked == nullptr || !tracked->live()) return;
    // An amend refused so was never applied: the size the venue last confirmed is what could fill.
    const double size = tracked->exchange_order ? tracked->exchange_order->size : tracked->request.size;
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol,
                                   tracked->request.side == primitives::Side::Sell, size, order_manager::clock_ms());
}

}  // namespace

void on_order_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::OrderResponse>) {
                const Order& order = *e.order;
                log::debug(kHandlerLogTarget, "order response", {{"order", order_field(order)}});
                if (exec.orders.find(order.client_order_id) == nullptr) return adopt_zombie(exec, order);
                exec.orders.on_order_update(order, order_manager::clock_ms());
                note_filled(exec, exec.orders.find(order.client_order_id));
                ++exec.monitor.placed;
            } else if constexpr (std::is_same_v<T, ev::OrderUpdate>) {
                const Order& order = *e.order;
                log::debug(kHandlerLogTarget, "user order update", {{"order", order_field(order)}});
                if (exec.orders.find(order.client_order_id) == nullptr) {
                    // A read-back update of an order swept from the table since: its fill still
                    // counts, and it is no zombie to cancel.
                    if (order.info_source == primitives::InfoSource::QueryOrderApi) return fill_tca(exec, order, now_ms);
                    return adopt_zombie(exec, order);
                }
                exec.orders.on_order_update(order, order_manager::clock_ms());
                note_filled(exec, exec.orders.find(order.client_order_id));
                switch (order.status.kind()) {
                    case OrderStatus::Canceled:
                    case OrderStatus::Expired: ++exec.monitor.canceled; break;
                    case OrderStatus::Filled: ++exec.monitor.filled; break;
                    default: break;
                }
                const auto kind = order.status.kind();
                if (kind == OrderStatus::Canceled || kind == OrderStatus::Expired || kind == OrderStatus::Filled)
                    exec.api.order_ended(order.client_order_id, now_ms);
                if (count_once(exec, order)) {
                    fill_tca(exec, order, now_ms);
                } else {
                    log::debug(kHandlerLogTarget, "fill counted already", {{"trade_id", order.trade_id}});
                }
            } else if constexpr (std::is_same_v<T, ev::OrderFill>) {
                log::debug(kHandlerLogTarget, "user order fill", {{"order", order_field(*e.order)}});
                if (e.order->info_source == primitives::InfoSource::QueryOrderApi) return on_recovered_fill(exec, *e.order);
                Order fill = *e.order;
                const auto* tracked = order_of_fill(exec, fill);
                if (tracked == nullptr) {
                    log::debug(kHandlerLogTarget, "OrderFill for an order this run never placed — skipping TCA (cross-run replay)",
                               {{"client_order_id", fill.client_order_id}});
                    return;
                }
                if (!count_once(exec, fill)) {
                    log::debug(kHandlerLogTarget, "fill counted already", {{"trade_id", fill.trade_id}});
                    return;
                }
                note_filled(exec, tracked, fill.order_id);
                // TCA buckets a fill by the time in force the order was sent with.
                fill.time_in_force = tracked->request.time_in_force;
                fill.client_order_id = tracked->request.client_order_id;
                fill_tca(exec, fill, now_ms);
            } else if constexpr (std::is_same_v<T, ev::PlaceOrderError>) {
                on_place_error(exec, e, now_ms);
            } else if constexpr (std::is_same_v<T, ev::CancelOrderError>) {
                if (!backoff(exec, e.error, now_ms)) {
                    log::warn(kHandlerLogTarget, "cancel order error",
                              {{"client_order_id", e.client_order_id}, {"error", error_field(e.error)}});
                }
                note_gone(exec, e.client_order_id, e.error);
                exec.orders.on_cancel_error(e.client_order_id, e.error, order_manager::clock_ms());
            } else if constexpr (std::is_same_v<T, ev::ModifyOrderError>) {
                if (!backoff(exec, e.error, now_ms)) {
                    log::warn(kHandlerLogTarget, "modify order error",
                              {{"client_order_id", e.client_order_id}, {"error", error_field(e.error)}});
                }
                note_gone(exec, e.client_order_id, e.error);
                exec.orders.on_modify_error(e.client_order_id, e.error, order_manager::clock_ms());
            } else if constexpr (std::is_same_v<T, ev::RestQueryError>) {
                backoff(exec, e.error, now_ms);
                log::warn(kHandlerLogTarget, "rest query failed", {{"error", error_field(e.error)}, {"operation", e.operation}});
            }
        },
        event);
}

}  // namespace corvanite::ticket_executor::handler
