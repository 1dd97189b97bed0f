// Order answers, order errors, order updates and fills. The order table's own stamps are on
// its runtime clock; the frame's wall-clock time goes to tickets, TCA and the back-off.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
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

// An order of ours the table dropped (left unacknowledged): a trade its update brings counts for
// its ticket, and one still working is adopted and canceled like any order the table does not
// know. One the venue says ended is left alone.
void on_dropped_order(TicketExecutor& exec, const Order& order, std::int64_t now_ms) {
    if (order.last_executed_size > 0.0 && count_once(exec, order)) fill_tca(exec, order, now_ms);
    const auto k = order.status.kind();
    if (k == OrderStatus::Filled || k == OrderStatus::Canceled || k == OrderStatus::Expired) return;
    adopt_zombie(exec, order);
}

// The venue's refusal of an order below its minimum value: the same order would be refused again.
bool below_venue_minimum(primitives::Exchange venue, const ApiError& error) {
    if (error.kind() != ApiError::Api) return false;
    switch (venue) {
        case primitives::Exchange::Orderly: return error.code() == -1102;
        default: return false;
    }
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
                if (auto closed = exec.tickets.cancel_symbol(symbol, now_ms))
                    cancel_ticket_at_once(exec, std::move(*closed), ticket_manager::CancelReason::InsufficientMargin,
                                          now_ms);
                break;
            }
            [[fallthrough]];
        default:
            log::warn(kHandlerLogTarget, "place order error", {{"client_order_id", coid}, {"error", error_field(e.error)}});
            break;
    }
    if (below_venue_minimum(exec.exchange, e.error)) exec.orders.note_below_minimum(coid);
    exec.orders.mark_rejected(coid, order_manager::clock_ms());
    // A placement that timed out or lost its connection may be working at the venue all the same.
    if (!e.error.is_unknown_outcome()) exec.sent.note_refused(coid);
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
    const bool sell = tracked->request.side == primitives::Side::Sell;
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol, sell, filled,
                                   order_manager::clock_ms());
    // The venue's word on how the order ended withdraws a guess that it filled.
    if (tracked->exchange_order && !tracked->live()) {
        const auto kind = tracked->exchange_order->status.kind();
        if (kind == OrderStatus::Canceled || kind == OrderStatus::Expired)
            exec.unsettled.on_order_ended(tracked->request.client_order_id, tracked->request.symbol, sell, filled,
                                          order_manager::clock_ms());
    }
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
                                   tracked->request.side == primitives::Side::Sell, size, order_manager::clock_ms(),
                                   true);
}

// The order table learns from a fill what the fill tells of its order: the venue's order id
// (later fills may name the order by it alone) and the size filled so far, so an order filled
// at once (an IOC whose closing notice never comes) does not stay open.
void learn_from_fill(TicketExecutor& exec, const order_manager::TrackedOrder& tracked, const Order& fill,
                     std::int64_t now_ms) {
    Order u = last_known(tracked);
    u.client_order_id = tracked.request.client_order_id;
    bool changed = false;
    if (u.order_id.empty() && !fill.order_id.empty()) {
        u.order_id = fill.order_id;
        changed = true;
    }
    const double size = u.size > 0.0 ? u.size : tracked.request.size;
    // Without the venue's order id the fills of one order cannot be summed: the size is left to updates.
    const double counted = fill.order_id.empty() ? 0.0 : exec.fills.counted(fill.order_id);
    const double filled = std::min(size, std::max(u.filled_size, counted));
    if (filled > u.filled_size + order_manager::kPriceSizeEps) {
        u.filled_size = filled;
        u.last_executed_size = fill.last_executed_size;
        u.last_executed_price = fill.last_executed_price;
        u.status = filled + order_manager::kPriceSizeEps >= size ? OrderStatus(OrderStatus::Filled)
                                                                : OrderStatus(OrderStatus::PartiallyFilled);
        changed = true;
    }
    exec.sent.note_order_id(u.client_order_id, u.order_id);
    if (!changed) return;
    // The stamp stays the table's own: the venue's next update of the order, which may carry an
    // earlier time than the fill, must still be taken.
    if (!tracked.exchange_order) u.last_update_ts_ms = 0;
    exec.orders.on_order_update(u, order_manager::clock_ms());
    if (u.status == OrderStatus::Filled) exec.api.order_ended(u.client_order_id, now_ms);
    if (const auto* now_tracked = exec.orders.find(u.client_order_id); now_tracked != nullptr &&
        now_tracked->exchange_order && now_tracked->exchange_order->order_id.empty()) {
        // Only the id was new: on_order_update takes no update that changes nothing else.
        exec.orders.note_order_id(u.client_order_id, u.order_id);
    }
}

// A fill of a tracked order, counted once: the order table, the unsettled fills and TCA.
void count_fill(TicketExecutor& exec, const order_manager::TrackedOrder& tracked, Order fill, std::int64_t now_ms) {
    if (!count_once(exec, fill)) {
        log::debug(kHandlerLogTarget, "fill counted already", {{"trade_id", fill.trade_id}});
        return;
    }
    const std::string coid = tracked.request.client_order_id;
    const primitives::TimeInForce tif = tracked.request.time_in_force;
    learn_from_fill(exec, tracked, fill, now_ms);
    note_filled(exec, exec.orders.find(coid), fill.order_id);
    // TCA buckets a fill by the time in force the order was sent with.
    fill.time_in_force = tif;
    fill.client_order_id = coid;
    fill_tca(exec, fill, now_ms);
}

// Orders whose answer has not come: a fill naming no known order may be one of theirs.
bool orders_in_flight(const TicketExecutor& exec) {
    for (const auto& [coid, tracked] : exec.orders.live())
        if (tracked.state == order_manager::OrderState::OnFly) return true;
    return false;
}

void skip_unknown_fill(const Order& fill) {
    log::debug(kHandlerLogTarget, "OrderFill for an order this run never placed — skipping TCA (cross-run replay)",
               {{"client_order_id", fill.client_order_id}, {"order_id", fill.order_id}});
}

void on_pushed_fill(TicketExecutor& exec, const Order& fill, std::int64_t now_ms) {
    if (const auto* tracked = order_of_fill(exec, fill)) return count_fill(exec, *tracked, fill, now_ms);
    // An order of ours the table dropped (left unacknowledged) still trades for its ticket; its
    // position push moves the position.
    if (const sent_orders::SentOrder* sent = sent_order_of(exec, fill)) {
        const Order trade = trade_of_sent(exec, *sent, fill);
        if (count_once(exec, trade)) fill_tca(exec, trade, now_ms);
        return;
    }
    // Named by the venue's order id alone, it may be the fill of an order whose answer (which
    // brings that id) is still on its way: some venues push the fill first.
    if (fill.client_order_id.empty() && !fill.order_id.empty() && orders_in_flight(exec)) {
        log::debug(kHandlerLogTarget, "fill of an unknown order held for the orders in flight",
                   {{"order_id", fill.order_id}, {"trade_id", fill.trade_id}});
        exec.held_fills.push_back({fill, order_manager::clock_ms()});
        return;
    }
    skip_unknown_fill(fill);
}

void on_order_update(TicketExecutor& exec, const Order& order, std::int64_t now_ms);

}  // namespace

void settle_held_fills(TicketExecutor& exec, std::int64_t now_ms) {
    if (exec.held_fills.empty()) return;
    const order_manager::MonoMs mono = order_manager::clock_ms();
    const bool in_flight = orders_in_flight(exec);
    // Taken out first: counting a fill may change the table, never this list.
    std::vector<TicketExecutor::HeldFill> held = std::move(exec.held_fills);
    exec.held_fills.clear();
    for (auto& h : held) {
        if (const auto* tracked = order_of_fill(exec, h.fill)) {
            count_fill(exec, *tracked, std::move(h.fill), now_ms);
        } else if (!in_flight || mono - h.since >= kFillHoldMs) {
            skip_unknown_fill(h.fill);
        } else {
            exec.held_fills.push_back(std::move(h));
        }
    }
}

namespace {
void on_order_update(TicketExecutor& exec, const Order& order, std::int64_t now_ms) {
    log::debug(kHandlerLogTarget, "user order update", {{"order", order_field(order)}});
    const bool ours = exec.sent.contains(order.client_order_id);
    exec.sent.note_venue_word(order, now_ms);
    if (order.info_source == primitives::InfoSource::QueryOrderApi) {
        // The last read-back update posted for this order has arrived: later ones build on the table.
        auto posted = exec.read_back_updates.find(order.client_order_id);
        if (posted != exec.read_back_updates.end() && posted->second.trade_id == order.trade_id)
            exec.read_back_updates.erase(posted);
    }
    if (exec.orders.find(order.client_order_id) == nullptr) {
        // A read-back update of an order swept from the table since: its fill still
        // counts, and it is no zombie to cancel.
        if (order.info_source == primitives::InfoSource::QueryOrderApi) {
            fill_tca(exec, order, now_ms);
            return count_recovered_position(exec, order, now_ms);
        }
        if (ours) return on_dropped_order(exec, order, now_ms);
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
    if (order.info_source == primitives::InfoSource::QueryOrderApi) count_recovered_position(exec, order, now_ms);
}
}  // namespace

void on_order_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::OrderResponse>) {
                const Order& order = *e.order;
                log::debug(kHandlerLogTarget, "order response", {{"order", order_field(order)}});
                const bool ours = exec.sent.contains(order.client_order_id);
                exec.sent.note_venue_word(order, now_ms);
                if (exec.orders.find(order.client_order_id) == nullptr)
                    return ours ? on_dropped_order(exec, order, now_ms) : adopt_zombie(exec, order);
                exec.orders.on_order_update(order, order_manager::clock_ms());
                note_filled(exec, exec.orders.find(order.client_order_id));
                ++exec.monitor.placed;
                settle_held_fills(exec, now_ms);
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::OrderUpdate>) {
                on_order_update(exec, *e.order, now_ms);
                settle_held_fills(exec, now_ms);
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::OrderFill>) {
                log::debug(kHandlerLogTarget, "user order fill", {{"order", order_field(*e.order)}});
                if (e.order->info_source == primitives::InfoSource::QueryOrderApi) {
                    on_recovered_fill(exec, *e.order, now_ms);
                } else {
                    on_pushed_fill(exec, *e.order, now_ms);
                }
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::PlaceOrderError>) {
                on_place_error(exec, e, now_ms);
                settle_held_fills(exec, now_ms);
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::CancelOrderError>) {
                if (!backoff(exec, e.error, now_ms)) {
                    log::warn(kHandlerLogTarget, "cancel order error",
                              {{"client_order_id", e.client_order_id}, {"error", error_field(e.error)}});
                }
                note_gone(exec, e.client_order_id, e.error);
                exec.orders.on_cancel_error(e.client_order_id, e.error, order_manager::clock_ms());
                settle_closings(exec, now_ms);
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
