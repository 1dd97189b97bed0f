// Fills a gap in the private stream hid: on each (re)connect the fills since the stream was last
// known complete are read back over REST, for every order this executor sent whether the order
// table still holds it or not, and each trade counts once whichever road brings it first.
#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

namespace ev = events::ev;
using primitives::Order;
using primitives::OrderRequest;
using primitives::OrderStatus;
using primitives::Symbol;

// The symbols whose fills a read-back from `since` reads: of every order the table holds, and
// of every order of ours sent, or not ended, since then, whether the table holds it or not.
std::vector<Symbol> read_back_symbols(const TicketExecutor& exec, std::int64_t since) {
    std::vector<Symbol> out = exec.sent.symbols_since(since);
    for (const auto& [coid, tracked] : exec.orders.orders()) {
        if (std::find(out.begin(), out.end(), tracked.request.symbol) == out.end()) out.push_back(tracked.request.symbol);
    }
    return out;
}

}  // namespace

const order_manager::TrackedOrder* order_of_fill(const TicketExecutor& exec, const Order& fill) {
    if (!fill.client_order_id.empty()) {
        if (const auto* t = exec.orders.find(fill.client_order_id)) return t;
    }
    // Some venues name a trade by their own order id only (Binance trade lists, Bitget fill pushes).
    return exec.orders.find_by_order_id(fill.order_id);
}

const sent_orders::SentOrder* sent_order_of(const TicketExecutor& exec, const Order& fill) {
    if (const auto* s = exec.sent.find(fill.client_order_id)) return s;
    return exec.sent.find_by_order_id(fill.order_id);
}

void note_sent_orders(TicketExecutor& exec) {
    if (exec.orders.sent_stamp() == exec.sent_noted) return;
    exec.sent_noted = exec.orders.sent_stamp();
    const std::int64_t now_ms = utils::now_ms();
    for (const auto& [coid, tracked] : exec.orders.live()) {
        if (tracked.state != order_manager::OrderState::OnFly || exec.sent.contains(coid)) continue;
        const OrderRequest& r = tracked.request;
        // Strategies place for the ticket working the symbol, and nothing else places.
        const ticket_manager::ManagedTicket* entry = exec.tickets.find(r.symbol);
        const std::string_view ticket_id =
            entry != nullptr && entry->is_open() ? std::string_view(entry->ticket.ticket_id) : std::string_view();
        exec.sent.note_sent({coid, r.symbol, r.side, r.time_in_force.kind(), r.size, ticket_id, now_ms});
    }
    exec.sent.forget_sent_before(now_ms - fill_ledger::kLongestLookbackMs);
}

Order last_known(const order_manager::TrackedOrder& tracked) {
    if (tracked.exchange_order) return *tracked.exchange_order;
    Order u;
    u.symbol = tracked.request.symbol;
    u.side = tracked.request.side;
    u.size = tracked.request.size;
    u.price = tracked.request.price;
    u.time_in_force = tracked.request.time_in_force;
    u.reduce_only = tracked.request.reduce_only;
    u.client_order_id = tracked.request.client_order_id;
    u.status = OrderStatus::New;
    return u;
}

namespace {

// The update a push of this trade would have brought: the order as last known (`posted`, the
// update of an earlier fill still on its way through the loop, when newer than the table's), plus
// the fill.
Order update_with_fill(const order_manager::TrackedOrder& tracked, const Order* posted, const Order& fill) {
    const bool posted_newer =
        posted != nullptr && (!tracked.exchange_order || posted->filled_size >= tracked.exchange_order->filled_size);
    Order u = posted_newer ? *posted : last_known(tracked);
    u.order_id = fill.order_id;
    u.client_order_id = tracked.request.client_order_id;
    u.time_in_force = tracked.request.time_in_force;
    const double size = u.size > 0.0 ? u.size : tracked.request.size;
    const double before = u.filled_size;
    // The table may know part of it already (an order reply's cumulative size): never past the order.
    const double after = std::min(size, before + fill.last_executed_size);
    if (after > before) u.avg_price = (u.avg_price * before + fill.last_executed_price * (after - before)) / after;
    u.filled_size = std::max(before, after);
    u.status = u.filled_size + order_manager::kPriceSizeEps >= size ? OrderStatus(OrderStatus::Filled)
                                                                    : OrderStatus(OrderStatus::PartiallyFilled);
    u.commission_size = fill.commission_size;
    u.commission_asset = fill.commission_asset;
    u.last_executed_size = fill.last_executed_size;
    u.last_executed_price = fill.last_executed_price;
    u.trade_is_maker_side = fill.trade_is_maker_side;
    u.realized_profit = fill.realized_profit;
    // Not older than what the table holds, or the table would keep the order open.
    u.last_update_ts_ms = std::max(u.last_update_ts_ms, fill.last_update_ts_ms);
    u.info_source = primitives::InfoSource::QueryOrderApi;
    u.trade_id = fill.trade_id;
    return u;
}

}  // namespace

namespace {

// The stream was complete from its last connect until it dropped, and up to the last fill seen:
// what it missed came after the later of the two.
std::int64_t missed_since(const TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t last_fill = exec.fills.last_fill_ms();
    const std::int64_t known = std::max(last_fill, exec.stream_connected_ms.value_or(last_fill));
    return std::max(known - fill_ledger::kSinceMarginMs, now_ms - fill_ledger::kLongestLookbackMs);
}

}  // namespace

bool read_back_missed(TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t since = missed_since(exec, now_ms);
    if (!exec.live || read_back_symbols(exec, since).empty()) return false;
    log::info(kHandlerLogTarget, "orders closed unseen, reading back fills", {{"since_ms", since}});
    exec.fills.want_recovery(since);
    send_wanted_recovery(exec, now_ms);
    return true;
}

void on_private_stream_connected(TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t since = missed_since(exec, now_ms);
    exec.stream_connected_ms = now_ms;
    if (!exec.live || read_back_symbols(exec, since).empty()) {
        log::debug(kHandlerLogTarget, "private stream connected, no order could have filled unseen");
        return;
    }
    log::info(kHandlerLogTarget, "private stream connected, reading back fills", {{"since_ms", since}});
    exec.fills.want_recovery(since);
    exec.fills.hold_tca_until(now_ms + fill_ledger::kHoldTcaMs);
    send_wanted_recovery(exec, now_ms);
}

void send_wanted_recovery(TicketExecutor& exec, std::int64_t now_ms) {
    if (!exec.fills.recovery_wanted()) return;
    if (!exec.read_back_watch) exec.read_back_watch = TicketExecutor::ReadBackWatch{order_manager::clock_ms(), {}};
    if (exec.api.admission().blocked(now_ms)) return;
    const std::optional<std::int64_t> since = exec.fills.take_recovery();
    if (!since) return;
    std::vector<Symbol> symbols = read_back_symbols(exec, *since);
    if (symbols.empty()) return;
    exec.api.recover_fills(std::move(symbols), *since);
    exec.fills.hold_tca_until(now_ms + fill_ledger::kHoldTcaMs);
}

ReadBackState read_back_state(TicketExecutor& exec) {
    // No lock on the way of a market frame while no read-back was asked.
    if (!exec.read_back_watch) return ReadBackState::None;
    const order_manager::MonoMs mono = order_manager::clock_ms();
    auto& watch = *exec.read_back_watch;
    if (exec.fills.recovery_wanted() || exec.api.read_back_pending()) {
        watch.seen = mono;
        return ReadBackState::Pending;
    }
    if (watch.seen && mono - *watch.seen < kReadBackSettleMs) return ReadBackState::Settling;
    exec.read_back_watch.reset();
    return ReadBackState::None;
}

double holding_move(const TicketExecutor& exec, const Order& fill) {
    const double size = fill.side == primitives::Side::Sell ? -fill.last_executed_size : fill.last_executed_size;
    // A spot holding is the balance of the base coin, which also pays a fee charged in it (a
    // rebate, negative, adds to it); a derivative position moves by the size alone.
    if (!exec.api.is_spot() || !fill.commission_asset || !(*fill.commission_asset == fill.symbol.base)) return size;
    return utils::round_1e8(size - fill.commission_size);
}

namespace {

// The fee a counted trade paid out of the holding it moves.
void note_holding_fee(TicketExecutor& exec, const Order& fill) {
    if (!(fill.last_executed_size > 0.0)) return;
    const double signed_size = fill.side == primitives::Side::Sell ? -fill.last_executed_size : fill.last_executed_size;
    const double fee = utils::round_1e8(signed_size - holding_move(exec, fill));
    if (fee != 0.0) exec.unsettled.on_holding_fee(fill.symbol, fee, order_manager::clock_ms());
}

}  // namespace

bool count_once(TicketExecutor& exec, const Order& fill) {
    // A read-back update's trade was recorded when its fill came in (on_recovered_fill).
    if (fill.info_source != primitives::InfoSource::QueryOrderApi) {
        if (!(fill.last_executed_size > 0.0)) return true;
        if (!exec.fills.record(fill)) return false;
    }
    note_holding_fee(exec, fill);
    return true;
}

namespace {

// A read-back's trade of an order of ours (`trade` names its order, symbol and side): true when
// it is new and counts now, recorded, its move of the position to be made by the caller. One
// counted already moves the position once, unless it shows the trade by now (its push came, its
// position push may have been lost in the same gap); one past the order's size is skipped (a
// push without a trade id cannot be matched by id).
bool admit_recovered(TicketExecutor& exec, const Order& trade, double order_size, std::int64_t now_ms) {
    if (exec.fills.seen(trade.order_id, trade.trade_id)) {
        log::debug(kHandlerLogTarget, "read-back fill counted already",
                   {{"order_id", trade.order_id}, {"trade_id", trade.trade_id}});
        if (exec.fills.first_position_move(trade.order_id, trade.trade_id)) count_recovered_position(exec, trade, now_ms);
        return false;
    }
    if (exec.fills.counted(trade.order_id) + trade.last_executed_size > order_size + order_manager::kPriceSizeEps) {
        log::warn(kHandlerLogTarget, "read-back fill would overfill its order, skipped",
                  {{"client_order_id", trade.client_order_id}, {"trade_id", trade.trade_id}});
        return false;
    }
    (void)exec.fills.record(trade);
    // Its move of the position is made now: a later read-back of it must not make it again.
    (void)exec.fills.first_position_move(trade.order_id, trade.trade_id);
    log::info(kHandlerLogTarget, "missed fill recovered",
              {{"client_order_id", trade.client_order_id},
               {"trade_id", trade.trade_id},
               {"size", trade.last_executed_size},
               {"price", trade.last_executed_price}});
    return true;
}

}  // namespace

Order trade_of_sent(TicketExecutor& exec, const sent_orders::SentOrder& sent, const Order& fill) {
    Order trade = fill;
    trade.client_order_id = sent.client_order_id;
    trade.symbol = sent.symbol;
    trade.side = sent.side;
    trade.time_in_force = sent.time_in_force;
    if (trade.order_id.empty()) trade.order_id = sent.order_id;
    exec.sent.note_order_id(trade.client_order_id, trade.order_id);
    return trade;
}

void on_recovered_fill(TicketExecutor& exec, const Order& fill, std::int64_t now_ms) {
    const order_manager::TrackedOrder* tracked = order_of_fill(exec, fill);
    if (tracked == nullptr) {
        const sent_orders::SentOrder* sent = sent_order_of(exec, fill);
        if (sent == nullptr) {
            log::debug(kHandlerLogTarget, "read-back fill of an order this executor does not hold",
                       {{"order_id", fill.order_id}, {"trade_id", fill.trade_id}});
            return;
        }
        // Of an order the table no longer holds (left unacknowledged, or closed long ago): no update
        // of it can go through the table, so it counts here, once, for the order's own ticket, and
        // moves the position by itself.
        const Order trade = trade_of_sent(exec, *sent, fill);
        if (!admit_recovered(exec, trade, sent->size, now_ms)) return;
        note_holding_fee(exec, trade);
        fill_tca(exec, trade, now_ms);
        count_recovered_position(exec, trade, now_ms);
        return;
    }
    Order trade = fill;
    trade.client_order_id = tracked->request.client_order_id;
    trade.side = tracked->request.side;
    trade.symbol = tracked->request.symbol;
    const double size = tracked->exchange_order && tracked->exchange_order->size > 0.0 ? tracked->exchange_order->size
                                                                                       : tracked->request.size;
    // Its update moves the position (count_recovered_position).
    if (!admit_recovered(exec, trade, size, now_ms)) return;
    const auto posted = exec.read_back_updates.find(tracked->request.client_order_id);
    Order update = update_with_fill(*tracked, posted == exec.read_back_updates.end() ? nullptr : &posted->second, fill);
    // Through the loop like a push, so the order table, TCA and strategies all see it; a second
    // fill of the order read back before this update is applied builds on it.
    exec.read_back_updates.insert_or_assign(update.client_order_id, update);
    exec.event_tx.send(ev::OrderUpdate{std::make_unique<Order>(std::move(update))});
}

}  // namespace corvanite::ticket_executor::handler
