// What the venue traded, by whatever road it reaches the executor: pushed by the private stream,
// carried by an order's answer or update, or read back over REST after the stream was away.
// Each trade counts once, in one step, whichever road brings it first. While the stream cannot
// speak, the venue is asked, never a timer: an order whose fate is unknown is asked of the venue
// at once, and nothing new is placed on its symbol until the venue has answered.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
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

void add_symbol(std::vector<Symbol>& into, const Symbol& symbol) {
    if (std::find(into.begin(), into.end(), symbol) == into.end()) into.push_back(symbol);
}

// The symbols whose fills a read-back from `since` reads: of every order of ours sent, or not
// ended, since then, whether the table holds it or not, and of every live order of the table.
std::vector<Symbol> read_back_symbols(const TicketExecutor& exec, std::int64_t since) {
    std::vector<Symbol> out = exec.sent.symbols_since(since);
    for (const auto& [coid, tracked] : exec.orders.live()) add_symbol(out, tracked.request.symbol);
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

// ---- asking the venue ----------------------------------------------------------------------------

void on_private_stream_connected(TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t since = missed_since(exec, now_ms);
    exec.stream_connected_ms = now_ms;
    if (!exec.live || read_back_symbols(exec, since).empty()) {
        log::debug(kHandlerLogTarget, "private stream connected, no order could have filled unseen");
        return;
    }
    log::info(kHandlerLogTarget, "private stream connected, reading back fills", {{"since_ms", since}});
    exec.fills.hold_tca_until(now_ms + fill_ledger::kHoldTcaMs);
    want_read_back(exec, since, true, now_ms);
}

std::int64_t missed_since(const TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t last_fill = exec.fills.last_fill_ms();
    const std::int64_t known = std::max(last_fill, exec.stream_connected_ms.value_or(last_fill));
    return std::max(known - fill_ledger::kSinceMarginMs, now_ms - fill_ledger::kLongestLookbackMs);
}

void want_read_back(TicketExecutor& exec, std::int64_t since, bool settle, std::int64_t now_ms) {
    auto& rb = exec.read_backs;
    exec.fills.want_recovery(since);
    rb.settle = rb.settle || settle;
    if (!rb.since) rb.since = order_manager::clock_ms();
    for (const Symbol& s : read_back_symbols(exec, since)) add_symbol(rb.symbols, s);
    send_wanted_recovery(exec, now_ms);
    hold_placements(exec);
}

void read_back_fees_at_rate(TicketExecutor& exec, std::int64_t now_ms) {
    const std::optional<std::int64_t> at = exec.fills.take_fee_read_back();
    if (!at || !exec.live) return;
    const std::int64_t since =
        std::max(*at - fill_ledger::kSinceMarginMs, now_ms - fill_ledger::kLongestLookbackMs);
    log::info(kHandlerLogTarget, "reading back trades booked at the account's rate", {{"since_ms", since}});
    want_read_back(exec, since, false, now_ms);
}

std::int64_t trades_since(const TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    std::int64_t since = missed_since(exec, now_ms);
    if (const sent_orders::SentOrder* sent = exec.sent.find(client_order_id))
        since = std::min(since, sent->sent_ms - fill_ledger::kSinceMarginMs);
    return since;
}

void send_wanted_recovery(TicketExecutor& exec, std::int64_t now_ms) {
    if (!exec.fills.recovery_wanted()) return;
    if (exec.api.admission().blocked(now_ms)) return;
    const std::optional<std::int64_t> since = exec.fills.take_recovery();
    if (!since) return;
    std::vector<Symbol> symbols = read_back_symbols(exec, *since);
    for (const auto& [coid, unknown] : exec.unknown_fate) add_symbol(symbols, unknown.symbol);
    auto& rb = exec.read_backs;
    const bool settle = std::exchange(rb.settle, false);
    if (symbols.empty()) return;
    for (const Symbol& s : symbols) add_symbol(rb.symbols, s);
    exec.api.recover_fills(std::move(symbols), *since, settle);
    ++rb.asked;
    exec.fills.hold_tca_until(now_ms + fill_ledger::kHoldTcaMs);
}

bool read_back_pending(const TicketExecutor& exec) {
    return exec.fills.recovery_wanted() || exec.read_backs.asked > exec.read_backs.answered;
}

void on_read_back_done(TicketExecutor& exec, const ev::FillReadBackDone& done, std::int64_t now_ms) {
    auto& rb = exec.read_backs;
    rb.answered = std::max(rb.answered, std::min(done.asks, rb.asked));
    // A list of fills tells what traded, never that an order is not open: only an order the
    // venue does not know, or does not list as open, ends here.
    tell_fates(exec, now_ms);
    if (!read_back_pending(exec)) {
        rb.symbols.clear();
        rb.since.reset();
        rb.warned.reset();
    }
    hold_placements(exec);
    send_wanted_recovery(exec, now_ms);
    settle_closings(exec, now_ms);
}

void hold_placements(TicketExecutor& exec) {
    const bool pending = read_back_pending(exec);
    if (!pending && exec.unknown_fate.empty() && exec.trades_of_unknown_ids.empty()) {
        if (!exec.orders.held_placements().empty()) exec.orders.hold_placements({});
        return;
    }
    std::vector<Symbol> held = pending ? exec.read_backs.symbols : std::vector<Symbol>{};
    // One the venue did not know counts as working: the strategies place only the rest of the gap.
    for (const auto& [coid, unknown] : exec.unknown_fate)
        if (fate_holds_symbol(unknown)) add_symbol(held, unknown.symbol);
    for (const TradeOfUnknownId& t : exec.trades_of_unknown_ids) add_symbol(held, t.trade.symbol);
    exec.orders.hold_placements(std::move(held));
    auto& rb = exec.read_backs;
    if (!pending || !rb.since) return;
    const order_manager::MonoMs mono = order_manager::clock_ms();
    if (mono - rb.warned.value_or(*rb.since) < kClosingWarnMs) return;
    rb.warned = mono;
    log::warn(kHandlerLogTarget, "the venue has not answered the fills read-back yet, placements held",
              {{"symbols", static_cast<unsigned long long>(exec.orders.held_placements().size())},
               {"waited_ms", mono - *rb.since}});
}

// ---- counting a trade --------------------------------------------------------------------------

double holding_move(const TicketExecutor& exec, const Order& fill) {
    const double size = fill.side == primitives::Side::Sell ? -fill.last_executed_size : fill.last_executed_size;
    // A spot holding is the balance of the base coin, which also pays a fee charged in it (a
    // rebate, negative, adds to it); a derivative position moves by the size alone.
    if (!exec.api.is_spot() || !fill.commission_asset || !(*fill.commission_asset == fill.symbol.base)) return size;
    return utils::round_1e8(size - fill.commission_size);
}

void note_filled(TicketExecutor& exec, const order_manager::TrackedOrder* tracked, std::int64_t venue_ms,
                 double last, std::string_view trade_id) {
    if (tracked == nullptr) return;
    double filled = 0.0;
    if (tracked->exchange_order) {
        filled = tracked->exchange_order->filled_size;
        if (!tracked->exchange_order->order_id.empty())
            filled = std::max(filled, exec.fills.counted(tracked->exchange_order->order_id));
    }
    const bool sell = tracked->request.side == primitives::Side::Sell;
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol, sell, filled, venue_ms,
                                   order_manager::clock_ms(), false, last, trade_id, tracked->sent_ts_ms);
    // The venue's word on how the order ended withdraws a guess that it filled.
    if (tracked->exchange_order && !tracked->live() && tracked->exchange_order->status.ended())
        exec.unsettled.on_order_ended(tracked->request.client_order_id);
}

namespace {

// The order table learns from a trade what it tells of its order: the venue's order id (later
// fills may name the order by it alone) and the size filled so far, so an order filled at once
// (an IOC whose closing notice never comes) does not stay open.
void learn_from_trade(TicketExecutor& exec, const order_manager::TrackedOrder& tracked, const Order& trade,
                      std::int64_t now_ms) {
    Order u = last_known(tracked);
    u.client_order_id = tracked.request.client_order_id;
    bool changed = false;
    if (u.order_id.empty() && !trade.order_id.empty()) {
        u.order_id = trade.order_id;
        changed = true;
    }
    const double size = u.size > 0.0 ? u.size : tracked.request.size;
    // Without the venue's order id the fills of one order cannot be summed: the size is left to updates.
    // The trade's word on the order's filled size counts too: a trade between two reported ones
    // may have been reported by neither.
    const double counted =
        trade.order_id.empty() ? 0.0 : std::max(exec.fills.counted(trade.order_id), trade.filled_size);
    const double filled = std::min(size, std::max(u.filled_size, counted));
    if (filled > u.filled_size + order_manager::kPriceSizeEps) {
        u.avg_price = (u.avg_price * u.filled_size + trade.last_executed_price * (filled - u.filled_size)) / filled;
        u.filled_size = filled;
        u.last_executed_size = trade.last_executed_size;
        u.last_executed_price = trade.last_executed_price;
        u.status = filled + order_manager::kPriceSizeEps >= size ? OrderStatus(OrderStatus::Filled)
                                                                : OrderStatus(OrderStatus::PartiallyFilled);
        changed = true;
    }
    exec.sent.note_order_id(u.client_order_id, u.order_id);
    if (!changed) return;
    // The stamp stays the table's own: the venue's next update of the order, which may carry an
    // earlier time than the trade, must still be taken.
    if (!tracked.exchange_order) u.last_update_ts_ms = 0;
    exec.orders.on_order_update(u, order_manager::clock_ms());
    if (u.status == OrderStatus::Filled) exec.api.order_ended(u.client_order_id, now_ms);
    if (const auto* now_tracked = exec.orders.find(u.client_order_id); now_tracked != nullptr &&
        now_tracked->exchange_order && now_tracked->exchange_order->order_id.empty()) {
        // Only the id was new: on_order_update takes no update that changes nothing else.
        exec.orders.note_order_id(u.client_order_id, u.order_id);
    }
}

// A copy of a counted trade that carries the fee the first lacked books it, once, on the
// ticket of the trade's order; a ticket that has ended shows and reports its corrected TCA.
void complete_fee(TicketExecutor& exec, const Order& copy, std::int64_t now_ms) {
    const std::optional<bool> rated = exec.fills.completes_fee(copy);
    if (!rated) return;
    // A venue's trade list may name the order by its own id only (Binance's).
    const sent_orders::SentOrder* sent = sent_order_of(exec, copy);
    if (sent == nullptr || sent->ticket_id.empty()) return;
    log::info(kHandlerLogTarget, "fee of a counted trade",
              {{"client_order_id", copy.client_order_id}, {"trade_id", copy.trade_id}, {"fee", copy.commission_size}});
    if (const auto corrected = exec.tca.complete_fee(copy, sent->ticket_id, *rated))
        finish_tca(exec, *corrected, now_ms);
}

// The size of the trade's order: a read-back's trade beyond it cannot be this order's (a push
// without a trade id is not matched by id, and was counted already).
double order_size(const TicketExecutor& exec, const Order& trade) {
    if (const auto* t = exec.orders.find(trade.client_order_id)) {
        return t->exchange_order && t->exchange_order->size > 0.0 ? t->exchange_order->size : t->request.size;
    }
    const sent_orders::SentOrder* sent = exec.sent.find(trade.client_order_id);
    return sent != nullptr ? sent->size : trade.last_executed_size;
}

}  // namespace

namespace {

// No push of a read-back's trade will come: the held position moves by it now, unless the
// venue's word holds it already, and a later read-back of it must not move it again.
void move_by_read_back(TicketExecutor& exec, const Order& trade, std::int64_t now_ms) {
    (void)exec.fills.first_position_move(trade.order_id, trade.trade_id);
    move_position_by_trade(exec, trade, now_ms);
}

// A pushed trade's position moves with its own push, which may come before or after: until the
// venue's word holds the trade, the strategies count it (noted by the caller), and the holding
// it moves by less its fee in the base coin.
void await_position_word(TicketExecutor& exec, const Order& trade, std::int64_t now_ms) {
    const double signed_size = trade.side == primitives::Side::Sell ? -trade.last_executed_size : trade.last_executed_size;
    const double fee = utils::round_1e8(signed_size - holding_move(exec, trade));
    exec.unsettled.on_holding_fee(trade.client_order_id, trade.symbol, fee, trade.last_update_ts_ms,
                                  order_manager::clock_ms());
    move_holding_by_pushed_trade(exec, trade, now_ms);
}

}  // namespace

void count_trade(TicketExecutor& exec, const Order& trade, Road road, std::int64_t now_ms) {
    if (!(trade.last_executed_size > 0.0)) return;
    // A trade the venue dates after it said it did not know the order: booked since.
    if (!exec.unknown_fate.empty()) {
        if (auto fate = exec.unknown_fate.find(trade.client_order_id); fate != exec.unknown_fate.end())
            fate->second.traded_ms = std::max(fate->second.traded_ms, trade.last_update_ts_ms);
    }
    const bool recovered = road == Road::ReadBack;
    if (!trade.trade_id.empty() && exec.fills.seen(trade.order_id, trade.trade_id)) {
        log::debug(kHandlerLogTarget, "trade counted already", {{"order_id", trade.order_id}, {"trade_id", trade.trade_id}});
        complete_fee(exec, trade, now_ms);
        // A read-back lists a trade a push counted, whose position push may have been lost in the
        // same gap: the held position moves by it once, unless the venue's word holds it.
        if (recovered && exec.fills.first_position_move(trade.order_id, trade.trade_id))
            move_position_by_copy(exec, trade, now_ms);
        return;
    }
    if (recovered && exec.fills.counted(trade.order_id) + trade.last_executed_size >
                         order_size(exec, trade) + order_manager::kPriceSizeEps) {
        log::warn(kHandlerLogTarget, "read-back fill would overfill its order, skipped",
                  {{"client_order_id", trade.client_order_id}, {"trade_id", trade.trade_id}});
        return;
    }
    (void)exec.fills.record(trade);
    if (recovered) {
        log::info(kHandlerLogTarget, "missed fill recovered",
                  {{"client_order_id", trade.client_order_id},
                   {"trade_id", trade.trade_id},
                   {"size", trade.last_executed_size},
                   {"price", trade.last_executed_price}});
    }
    const order_manager::TrackedOrder* tracked = exec.orders.find(trade.client_order_id);
    if (tracked != nullptr) {
        learn_from_trade(exec, *tracked, trade, now_ms);
        // A trade of an order whose placement's answer is still to come, or that the venue did not
        // know yet, is the venue's word that it has it.
        note_traded(exec, trade.client_order_id);
    }
    fill_tca(exec, trade, now_ms);
    if (recovered) return move_by_read_back(exec, trade, now_ms);
    const std::int64_t venue_ms = trade.last_update_ts_ms;
    if ((tracked = exec.orders.find(trade.client_order_id)) != nullptr) {
        note_filled(exec, tracked, venue_ms, trade.last_executed_size, trade.trade_id);
    } else {
        const double filled = trade.order_id.empty() ? trade.last_executed_size : exec.fills.counted(trade.order_id);
        exec.unsettled.on_order_filled(trade.client_order_id, trade.symbol, trade.side == primitives::Side::Sell,
                                       filled, venue_ms, order_manager::clock_ms());
    }
    await_position_word(exec, trade, now_ms);
}

void count_trade_not_ours(TicketExecutor& exec, const Order& fill, Road road, std::int64_t now_ms) {
    if (!(fill.last_executed_size > 0.0) || fill.trade_id.empty() || fill.order_id.empty()) return;
    // Its own name among the fills waiting for a word: no ticket's order, each trade apart.
    Order trade = fill;
    trade.client_order_id = "venue:" + fill.order_id + "/" + fill.trade_id;
    const bool recovered = road == Road::ReadBack;
    if (exec.fills.seen(trade.order_id, trade.trade_id)) {
        // A copy of one pushed: the held position moves by it while no word holds the push's.
        if (recovered && exec.fills.first_position_move(trade.order_id, trade.trade_id))
            move_position_by_copy(exec, trade, now_ms);
        return;
    }
    // A read-back lists trades of any age: one from before the executor first read the account is
    // in what it read, and one on a symbol it does not follow is no position of its own.
    const bool followed = exec.positions.contains(trade.symbol) || exec.tickets.find(trade.symbol) != nullptr;
    if (recovered && (!followed || trade.last_update_ts_ms <= exec.fills.started_ms() + unsettled_fills::kClockMarginMs)) {
        log::debug(kHandlerLogTarget, "read-back fill of an order this executor does not hold",
                   {{"order_id", trade.order_id}, {"trade_id", trade.trade_id}});
        return;
    }
    (void)exec.fills.record(trade);
    log::info(kHandlerLogTarget, "trade of an order not ours on the account",
              {{"sym", symbol_field(trade.symbol)},
               {"order_id", trade.order_id},
               {"trade_id", trade.trade_id},
               {"size", trade.last_executed_size},
               {"read_back", recovered}});
    if (recovered) return move_by_read_back(exec, trade, now_ms);
    exec.unsettled.on_order_filled(trade.client_order_id, trade.symbol, trade.side == primitives::Side::Sell,
                                   trade.last_executed_size, trade.last_update_ts_ms, order_manager::clock_ms(),
                                   false, trade.last_executed_size, trade.trade_id);
    await_position_word(exec, trade, now_ms);
}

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
    if (const order_manager::TrackedOrder* tracked = order_of_fill(exec, fill)) {
        Order trade = fill;
        trade.client_order_id = tracked->request.client_order_id;
        trade.side = tracked->request.side;
        trade.symbol = tracked->request.symbol;
        trade.time_in_force = tracked->request.time_in_force;
        return count_trade(exec, trade, Road::ReadBack, now_ms);
    }
    if (const sent_orders::SentOrder* sent = sent_order_of(exec, fill)) {
        // Of an order the table no longer holds (left unacknowledged, or closed long ago): its
        // trade is its own ticket's all the same.
        return count_trade(exec, trade_of_sent(exec, *sent, fill), Road::ReadBack, now_ms);
    }
    // A trade not ours: one an order of ours the venue never confirmed may have made is asked about.
    if (!exec.sent.has_unconfirmed(fill.symbol) || (!fill.trade_id.empty() && exec.fills.seen(fill.order_id, fill.trade_id)))
        return count_trade_not_ours(exec, fill, Road::ReadBack, now_ms);
    hold_trade_of_unknown_id(exec, fill);
}

}  // namespace corvanite::ticket_executor::handler
