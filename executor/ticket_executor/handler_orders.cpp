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
#include "executor/api_module/order_lookup.hpp"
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
    // Another executor of this daemon trades the same account: its orders are its own. One
    // without a client order id was placed by hand (this system names every order): it cannot
    // be canceled by its id, and what it trades is the account's, not a ticket's.
    if (order.client_order_id.empty() || exec.api.placed_elsewhere(order.client_order_id)) return;
    // Ended, it works nowhere: there is nothing to cancel.
    if (order.status.ended()) return;
    exec.orders.track_zombie(order, order_manager::clock_ms());
    if (exec.paused) return;
    log::warn(kHandlerLogTarget, "zombie order detected, tracking", {{"order", order_field(order)}});
    (void)exec.api.submit_cancel(order.symbol, order.client_order_id);
}

// The venue's word on an order the table does not hold (`ours`: one this executor sent, which the
// table dropped, left unacknowledged): a trade it brings counts for its ticket, and one still
// working is its ticket's child again, or adopted and canceled like any order the table does not
// know. One the venue says ended is left alone.
void on_untracked_order(TicketExecutor& exec, bool ours, const Order& order, std::int64_t now_ms) {
    if (!ours) {
        count_trade_not_ours(exec, order, Road::Pushed, now_ms);
        return adopt_zombie(exec, order);
    }
    // Its record is gone when the venue's word was that it ended untraded.
    if (const sent_orders::SentOrder* sent = exec.sent.find(order.client_order_id))
        count_trade(exec, trade_of_sent(exec, *sent, order), Road::Pushed, now_ms);
    if (order.status.ended()) return;
    adopt_found(exec, order);
}

bool working(const Order& order) {
    return order.status == OrderStatus::New || order.status == OrderStatus::PartiallyFilled;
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

// A query the venue did not answer. A rate limit holds the venue's host, every request to it and
// every placement, for as long as the venue said and no longer, and the query that met it holds
// the symbols it was to cover: neither holds the entry's other symbols. A venue that says it is
// unavailable holds the entry's requests for its wait.
void on_query_error(TicketExecutor& exec, const ev::RestQueryError& e, std::int64_t now_ms) {
    if (e.error.kind() == ApiError::ServiceUnavailable) backoff(exec, e.error, now_ms);
    // A lookup tells its own refusals, naming the order.
    if (e.operation == api_module::kOpLookUpOrder) {
        log::debug(kHandlerLogTarget, "order lookup refused", {{"error", error_field(e.error)}});
        return;
    }
    log::warn(kHandlerLogTarget, "rest query failed", {{"error", error_field(e.error)}, {"operation", e.operation}});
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
                    close_ticket(exec, std::move(*closed), ticket_manager::CancelReason::InsufficientMargin, now_ms);
                break;
            }
            [[fallthrough]];
        default:
            log::warn(kHandlerLogTarget, "place order error", {{"client_order_id", coid}, {"error", error_field(e.error)}});
            break;
    }
    if (below_venue_minimum(exec.exchange, e.error)) exec.orders.note_below_minimum(coid);
    if (e.error.is_unknown_outcome() && !e.unsent) {
        // A placement that timed out or lost its connection may be working at the venue all the
        // same, have traded, or be booked still: it stays working for the strategies, and its
        // request having ended, the venue is asked now. One whose fate is known by now (found
        // working, or told) is asked nothing more. One that never left the process was not placed.
        const order_manager::TrackedOrder* tracked = exec.orders.find(coid);
        if (tracked == nullptr || tracked->state != order_manager::OrderState::OnFly) return;
        const auto fate = exec.unknown_fate.find(coid);
        if (fate == exec.unknown_fate.end() || fate->second.stage == FateStage::Unanswered)
            note_unknown_fate(exec, coid, tracked->request.symbol, now_ms);
        return;
    }
    exec.orders.mark_rejected(coid, order_manager::clock_ms());
    exec.sent.note_refused(coid);
    note_fate_known(exec, coid);
    exec.api.order_ended(coid, now_ms);
}

// A cancel or amend the venue answers with "no such order" often met an order that had just
// filled, whose push may come later, or never (the private stream away): the venue is asked what
// it traded, and meanwhile the strategies count its open size as filled rather than place it again.
void note_gone(TicketExecutor& exec, std::string_view client_order_id, const ApiError& error, std::int64_t now_ms) {
    if (error.kind() != ApiError::OrderNotFound) return;
    const order_manager::TrackedOrder* tracked = exec.orders.find(client_order_id);
    if (tracked == nullptr || !tracked->live()) return;
    // An amend refused so was never applied: the size the venue last confirmed is what could fill.
    const double size = tracked->exchange_order ? tracked->exchange_order->size : tracked->request.size;
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol,
                                   tracked->request.side == primitives::Side::Sell, size, 0, order_manager::clock_ms(),
                                   true);
    note_unknown_fate(exec, client_order_id, tracked->request.symbol, now_ms);
}

// A pushed fill of a tracked order, named as the order was sent.
void count_fill(TicketExecutor& exec, const order_manager::TrackedOrder& tracked, Order fill, std::int64_t now_ms) {
    fill.client_order_id = tracked.request.client_order_id;
    fill.symbol = tracked.request.symbol;
    fill.side = tracked.request.side;
    // TCA buckets a fill by the time in force the order was sent with.
    fill.time_in_force = tracked.request.time_in_force;
    count_trade(exec, fill, Road::Pushed, now_ms);
}

// Orders whose answer has not come: a fill naming no known order may be one of theirs.
bool orders_in_flight(const TicketExecutor& exec) {
    for (const auto& [coid, tracked] : exec.orders.live())
        if (tracked.state == order_manager::OrderState::OnFly) return true;
    return false;
}

void skip_unknown_fill(TicketExecutor& exec, const Order& fill, std::int64_t now_ms) {
    log::debug(kHandlerLogTarget, "OrderFill for an order this run never placed — skipping TCA (cross-run replay)",
               {{"client_order_id", fill.client_order_id}, {"order_id", fill.order_id}});
    // Not this run's trade, but the account's position's all the same.
    count_trade_not_ours(exec, fill, Road::Pushed, now_ms);
}

void on_pushed_fill(TicketExecutor& exec, const Order& fill, std::int64_t now_ms) {
    if (const auto* tracked = order_of_fill(exec, fill)) return count_fill(exec, *tracked, fill, now_ms);
    // An order of ours the table dropped (left unacknowledged) still trades for its ticket.
    if (const sent_orders::SentOrder* sent = sent_order_of(exec, fill))
        return count_trade(exec, trade_of_sent(exec, *sent, fill), Road::Pushed, now_ms);
    // Named by the venue's order id alone, it may be the fill of an order whose answer (which
    // brings that id) is still on its way: some venues push the fill first.
    if (fill.client_order_id.empty() && !fill.order_id.empty() && orders_in_flight(exec)) {
        log::debug(kHandlerLogTarget, "fill of an unknown order held for the orders in flight",
                   {{"order_id", fill.order_id}, {"trade_id", fill.trade_id}});
        exec.held_fills.push_back({fill, order_manager::clock_ms()});
        return;
    }
    skip_unknown_fill(exec, fill, now_ms);
}

void on_order_update(TicketExecutor& exec, const Order& order, std::int64_t now_ms, bool asked = false);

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
            skip_unknown_fill(exec, h.fill, now_ms);
        } else {
            exec.held_fills.push_back(std::move(h));
        }
    }
}

void adopt_found(TicketExecutor& exec, const Order& order) {
    const sent_orders::SentOrder* sent = exec.sent.find(order.client_order_id);
    const ticket_manager::ManagedTicket* running = exec.tickets.find(order.symbol);
    const bool child = !exec.paused && sent != nullptr && !sent->ticket_id.empty() && running != nullptr &&
                       running->is_open() && sent->ticket_id == running->ticket.ticket_id;
    exec.orders.adopt(order, order_manager::clock_ms(), !child);
    if (child) {
        log::info(kHandlerLogTarget, "order found working, its ticket's child again", {{"order", order_field(order)}});
        return;
    }
    // Its ticket has ended, or the executor is paused: nothing of ours works on unknown.
    log::warn(kHandlerLogTarget, "order found working after its ticket ended, canceling",
              {{"order", order_field(order)}});
    (void)exec.api.submit_cancel(order.symbol, order.client_order_id);
}

namespace {
// `asked`: the venue's answer to a lookup of an order whose fate was unknown, which may find
// working an order the table closed on a "no such order".
void on_order_update(TicketExecutor& exec, const Order& order, std::int64_t now_ms, bool asked) {
    log::debug(kHandlerLogTarget, "user order update", {{"order", order_field(order)}});
    const bool ours = exec.sent.contains(order.client_order_id);
    exec.sent.note_venue_word(order, now_ms);
    note_fate_known(exec, order.client_order_id);
    const order_manager::TrackedOrder* tracked = exec.orders.find(order.client_order_id);
    if (tracked == nullptr) return on_untracked_order(exec, ours, order, now_ms);
    // A placement reported failed, or an order the table closed on "no such order", is working; or
    // the venue's answer about one whose placement's answer never came finds it working.
    const bool reopened = !tracked->live() && (tracked->state == order_manager::OrderState::Error || asked);
    const bool confirmed = asked && tracked->state == order_manager::OrderState::OnFly;
    if (working(order) && (reopened || confirmed)) {
        adopt_found(exec, order);
        note_filled(exec, exec.orders.find(order.client_order_id), order.last_update_ts_ms);
        return;
    }
    exec.orders.on_order_update(order, order_manager::clock_ms());
    tracked = exec.orders.find(order.client_order_id);
    note_filled(exec, tracked, order.last_update_ts_ms, order.last_executed_size, order.trade_id);
    switch (order.status.kind()) {
        case OrderStatus::Canceled:
        case OrderStatus::Expired: ++exec.monitor.canceled; break;
        case OrderStatus::Filled: ++exec.monitor.filled; break;
        default: break;
    }
    if (order.status.ended()) exec.api.order_ended(order.client_order_id, now_ms);
    // An update that carries its trade (Binance's execution reports) counts it.
    if (tracked != nullptr && order.last_executed_size > 0.0) count_fill(exec, *tracked, order, now_ms);
}
// The venue's word on an order of ours from a lookup: a state, not a trade (its trades come on
// their own roads).
void take_looked_up_word(TicketExecutor& exec, const std::string& coid, const primitives::Symbol& symbol,
                         const Order& held, std::int64_t now_ms) {
    Order word = held;
    word.client_order_id = coid;
    word.symbol = symbol;
    word.last_executed_size = 0.0;
    word.info_source = primitives::InfoSource::QueryOrderApi;
    log::info(kHandlerLogTarget, "the venue told the order's state", {{"order", order_field(word)}});
    on_order_update(exec, word, now_ms, true);
    want_trades_of(exec, word, now_ms);
    hold_placements(exec);
}

// The venue's answer about an order whose fate was unknown: as its word on the order, whose
// trades still come by the read-back or the stream.
void on_order_looked_up(TicketExecutor& exec, const ev::OrderLookedUp& e, std::int64_t now_ms) {
    if (!e.order_id.empty()) {
        // Asked by the venue's own id, for a trade listed under it.
        on_order_id_named(exec, e, now_ms);
        if (e.order && !e.client_order_id.empty() && exec.sent.contains(e.client_order_id))
            take_looked_up_word(exec, e.client_order_id, e.symbol, *e.order, now_ms);
        return;
    }
    if (!exec.unknown_fate.contains(e.client_order_id)) {
        log::debug(kHandlerLogTarget, "lookup answered for an order whose fate is known",
                   {{"client_order_id", e.client_order_id}});
        return;
    }
    if (!fate_answered(exec, e, now_ms)) return;
    take_looked_up_word(exec, e.client_order_id, e.symbol, *e.order, now_ms);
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
                note_fate_known(exec, order.client_order_id);
                if (exec.orders.find(order.client_order_id) == nullptr)
                    return on_untracked_order(exec, ours, order, now_ms);
                exec.orders.on_order_update(order, order_manager::clock_ms());
                note_filled(exec, exec.orders.find(order.client_order_id), order.last_update_ts_ms);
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
                note_gone(exec, e.client_order_id, e.error, now_ms);
                exec.orders.on_cancel_error(e.client_order_id, e.error, order_manager::clock_ms());
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::ModifyOrderError>) {
                if (!backoff(exec, e.error, now_ms)) {
                    log::warn(kHandlerLogTarget, "modify order error",
                              {{"client_order_id", e.client_order_id}, {"error", error_field(e.error)}});
                }
                note_gone(exec, e.client_order_id, e.error, now_ms);
                exec.orders.on_modify_error(e.client_order_id, e.error, order_manager::clock_ms());
            } else if constexpr (std::is_same_v<T, ev::OrderLookedUp>) {
                on_order_looked_up(exec, e, now_ms);
                // Its lookup's place is free: a held trade waiting for one is asked about.
                ask_held_ids(exec);
                settle_held_fills(exec, now_ms);
                settle_closings(exec, now_ms);
            } else if constexpr (std::is_same_v<T, ev::RestQueryError>) {
                on_query_error(exec, e, now_ms);
            }
        },
        event);
}

}  // namespace corvanite::ticket_executor::handler
