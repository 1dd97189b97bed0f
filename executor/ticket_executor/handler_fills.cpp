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

// The stream was complete from its last connect until it dropped, and up to the last fill seen:
// what it missed came after the later of the two.
std::int64_t missed_since(const TicketExecutor& exec, std::int64_t now_ms) {
    const std::int64_t last_fill = exec.fills.last_fill_ms();
    const std::int64_t known = std::max(last_fill, exec.stream_connected_ms.value_or(last_fill));
    return std::max(known - fill_ledger::kSinceMarginMs, now_ms - fill_ledger::kLongestLookbackMs);
}

// A read-back of the fills since `since` is wanted; `settle`: the stream has just subscribed.
void want_read_back(TicketExecutor& exec, std::int64_t since, bool settle, std::int64_t now_ms) {
    auto& rb = exec.read_backs;
    exec.fills.want_recovery(since);
    rb.settle = rb.settle || settle;
    if (!rb.since) rb.since = order_manager::clock_ms();
    for (const Symbol& s : read_back_symbols(exec, since)) add_symbol(rb.symbols, s);
    send_wanted_recovery(exec, now_ms);
    hold_placements(exec);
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

namespace {

// The read-back that would list an order's trades: from before it was sent, or from when the
// stream was last known complete.
std::int64_t trades_since(const TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    std::int64_t since = missed_since(exec, now_ms);
    if (const sent_orders::SentOrder* sent = exec.sent.find(client_order_id))
        since = std::min(since, sent->sent_ms - fill_ledger::kSinceMarginMs);
    return since;
}

// One open-order list asked for at a time: one received after the ask answers every order
// asked about meanwhile.
void ask_open_orders(TicketExecutor& exec) {
    if (exec.open_orders_asked == exec.open_order_lists) return;
    exec.open_orders_asked = exec.open_order_lists;
    exec.api.refresh_open_orders();
}

// A lookup's "not known" lags the venue's matching engine: one a little after the last chance the
// venue had to book the order is what ends it.
constexpr std::int64_t kRecheckGapMs = 1000;

// The venue has not confirmed the order: its placement's answer never came (or came as a
// time-out or a lost connection), and no word of the venue on it since.
bool unconfirmed(const TicketExecutor& exec, std::string_view client_order_id) {
    const order_manager::TrackedOrder* tracked = exec.orders.find(client_order_id);
    return tracked != nullptr && tracked->state == order_manager::OrderState::OnFly;
}

// The venue does not know the order, or does not list it as open, and the read-back asked
// after it became unknown has told what it traded: it ended with that. One the venue never
// confirmed may still be booked: it stays its ticket's, working for the strategies, its symbol
// free, until it is asked again past that time. True when it is done with.
bool tell_ended(TicketExecutor& exec, const std::string& coid, TicketExecutor::UnknownFate& fate, std::int64_t now_ms) {
    if (fate.after_ask >= exec.read_backs.answered) return false;
    if (fate.told) return true;
    if (!fate.not_open) return false;
    // A trade of the symbol whose order the venue is still to name may be this order's.
    for (const Order& t : exec.trades_of_unknown_ids)
        if (t.symbol == fate.symbol) return false;
    const bool never_confirmed = unconfirmed(exec, coid);
    if (never_confirmed && !fate.rechecking) {
        const order_manager::MonoMs mono = order_manager::clock_ms();
        fate.not_open = false;
        fate.not_known_yet = true;
        fate.recheck_at = std::max(fate.asked_at + exec.api.booking_window_ms(), mono + kRecheckGapMs);
        log::info(kHandlerLogTarget,
                  "the venue does not know the order yet, it stays working until it can no longer be booked",
                  {{"client_order_id", coid},
                   {"looked_up", fate.looked_up},
                   {"asked_again_in_ms", fate.recheck_at - mono}});
        return false;
    }
    exec.unsettled.on_order_ended(coid);
    // Its record stays while ended orders are kept: a trade of it that comes after all is its ticket's.
    exec.sent.note_not_known(coid, now_ms);
    if (never_confirmed) {
        // As far as the venue can tell, it was never placed.
        exec.orders.mark_rejected(coid, order_manager::clock_ms());
        exec.api.order_ended(coid, now_ms);
        log::info(kHandlerLogTarget, "the venue does not know the order and can no longer book it, ended untraded",
                  {{"client_order_id", coid}, {"looked_up", fate.looked_up}});
        return true;
    }
    // One the table holds working is not working.
    if (const order_manager::TrackedOrder* tracked = exec.orders.find(coid); tracked != nullptr && tracked->live()) {
        Order ended = last_known(*tracked);
        if (!ended.order_id.empty())
            ended.filled_size = std::max(ended.filled_size, exec.fills.counted(ended.order_id));
        ended.status = OrderStatus::Canceled;
        ended.info_source = primitives::InfoSource::QueryOrderApi;
        exec.orders.on_order_update(ended, order_manager::clock_ms());
        exec.api.order_ended(coid, now_ms);
    }
    log::info(kHandlerLogTarget, "order not open at the venue, ended with the trades it listed",
              {{"client_order_id", coid}, {"looked_up", fate.looked_up}});
    return true;
}

// Ends the orders whose fate is now told.
void tell_fates(TicketExecutor& exec, std::int64_t now_ms) {
    for (auto it = exec.unknown_fate.begin(); it != exec.unknown_fate.end();) {
        if (tell_ended(exec, it->first, it->second, now_ms)) {
            it = exec.unknown_fate.erase(it);
        } else {
            ++it;
        }
    }
}

// Asks the open-order list and the fill read-back whether the order works and what it traded.
void ask_list_and_fills(TicketExecutor& exec, const std::string& coid, TicketExecutor::UnknownFate& fate,
                        std::int64_t now_ms) {
    fate.looked_up = false;
    fate.asking = false;
    fate.after_ask = exec.read_backs.asked;
    fate.listed_after = exec.open_order_lists;
    ask_open_orders(exec);
    want_read_back(exec, trades_since(exec, coid, now_ms), false, now_ms);
}

// Past the time the venue could book it, an order it did not know is asked about again: a
// second "not known" ends it for good.
void ask_again(TicketExecutor& exec, const std::string& coid, TicketExecutor::UnknownFate& fate, std::int64_t now_ms) {
    // A lookup still running was asked before then: the next second asks again.
    if (fate.asking) return;
    fate.rechecking = true;
    fate.not_open = false;
    log::info(kHandlerLogTarget, "asking again about the order the venue did not know",
              {{"client_order_id", coid}, {"gave_up", fate.gave_up}});
    if (!fate.gave_up && exec.api.look_up_order(fate.symbol, coid)) {
        fate.looked_up = true;
        fate.asking = true;
        return;
    }
    ask_list_and_fills(exec, coid, fate, now_ms);
}

}  // namespace

void note_unknown_fate(TicketExecutor& exec, std::string_view client_order_id, const Symbol& symbol,
                       std::int64_t now_ms) {
    if (!exec.live) return;
    TicketExecutor::UnknownFate& fate = exec.unknown_fate[std::string(client_order_id)];
    // Asked again when it is noted again: the answers must come after what made it unknown.
    fate.symbol = symbol;
    fate.after_ask = exec.read_backs.asked;
    fate.not_open = false;
    fate.told = false;
    fate.awaiting_answer = false;
    fate.not_known_yet = false;
    fate.rechecking = false;
    fate.asked_at = order_manager::clock_ms();
    // Never confirmed: a trade listed under a venue id not known may be its.
    if (unconfirmed(exec, client_order_id)) exec.sent.note_unconfirmed(client_order_id);
    if (fate.gave_up) {
        fate.looked_up = false;
    } else if (!fate.asking) {
        fate.looked_up = exec.api.look_up_order(symbol, std::string(client_order_id));
        fate.asking = fate.looked_up;
    }
    if (!fate.looked_up) {
        fate.listed_after = exec.open_order_lists;
        ask_open_orders(exec);
    }
    const std::int64_t since = trades_since(exec, client_order_id, now_ms);
    log::info(kHandlerLogTarget, "order's fate unknown, asking the venue about it",
              {{"client_order_id", client_order_id}, {"looked_up", fate.looked_up}, {"since_ms", since}});
    want_read_back(exec, since, false, now_ms);
}

void note_not_open(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    const auto it = exec.unknown_fate.find(std::string(client_order_id));
    if (it == exec.unknown_fate.end()) return;
    // Not asked yet, or not due to be asked again: a list that leaves it out says nothing.
    if (it->second.awaiting_answer || (it->second.not_known_yet && !it->second.rechecking)) return;
    it->second.asking = false;
    it->second.not_open = true;
    if (tell_ended(exec, it->first, it->second, now_ms)) exec.unknown_fate.erase(it);
    hold_placements(exec);
    settle_closings(exec, now_ms);
}

void note_unanswered(TicketExecutor& exec, std::string_view client_order_id, const Symbol& symbol) {
    if (!exec.live) return;
    const auto [it, fresh] = exec.unknown_fate.try_emplace(std::string(client_order_id));
    if (!fresh) return;
    it->second.symbol = symbol;
    it->second.awaiting_answer = true;
    // A change of its position that nothing reported may be its trade: read back first.
    exec.sent.note_unconfirmed(client_order_id);
    log::info(kHandlerLogTarget, "placement unanswered, its symbol waits for the answer",
              {{"client_order_id", client_order_id}});
    hold_placements(exec);
}

void watch_unconfirmed(TicketExecutor& exec, std::int64_t now_ms) {
    if (!exec.live) return;
    const order_manager::MonoMs mono = order_manager::clock_ms();
    std::vector<std::pair<std::string, Symbol>> unanswered;
    std::vector<std::pair<std::string, Symbol>> overdue;
    for (const auto& [coid, t] : exec.orders.live()) {
        if (t.state != order_manager::OrderState::OnFly || mono - t.sent_ts_ms <= order_manager::kUnackedTimeoutMs)
            continue;
        const auto fate = exec.unknown_fate.find(coid);
        const bool waiting = fate == exec.unknown_fate.end() || fate->second.awaiting_answer;
        if (waiting && mono - t.sent_ts_ms > kPlacementAnswerDueMs) {
            overdue.emplace_back(coid, t.request.symbol);
        } else if (fate == exec.unknown_fate.end()) {
            unanswered.emplace_back(coid, t.request.symbol);
        }
    }
    for (const auto& [coid, symbol] : unanswered) note_unanswered(exec, coid, symbol);
    // Accepted without a word we see (some order-entry replies carry none), its push lost: the
    // request has surely ended by now.
    for (const auto& [coid, symbol] : overdue) {
        log::warn(kHandlerLogTarget, "placement unanswered past its answer's time, asking the venue",
                  {{"client_order_id", coid}});
        note_unknown_fate(exec, coid, symbol, now_ms);
    }
    std::vector<std::string> due;
    for (const auto& [coid, fate] : exec.unknown_fate)
        if (fate.not_known_yet && !fate.rechecking && mono >= fate.recheck_at) due.push_back(coid);
    for (const std::string& coid : due) {
        const auto it = exec.unknown_fate.find(coid);
        if (it != exec.unknown_fate.end()) ask_again(exec, it->first, it->second, now_ms);
    }
}

void ask_without_lookup(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    const auto it = exec.unknown_fate.find(std::string(client_order_id));
    if (it == exec.unknown_fate.end()) return;
    it->second.gave_up = true;
    it->second.not_open = false;
    log::warn(kHandlerLogTarget, "the venue's lookup keeps refusing, asking its open-order list and its fills instead",
              {{"client_order_id", client_order_id}});
    ask_list_and_fills(exec, it->first, it->second, now_ms);
    hold_placements(exec);
}

bool not_known_for_good(const TicketExecutor& exec, std::string_view client_order_id) {
    const sent_orders::SentOrder* sent = exec.sent.find(client_order_id);
    return sent != nullptr && sent->not_known;
}

void want_trades_of(TicketExecutor& exec, const Order& word, std::int64_t now_ms) {
    if (!(word.filled_size > 0.0) || !exec.live) return;
    const double counted = word.order_id.empty() ? 0.0 : exec.fills.counted(word.order_id);
    if (word.filled_size <= counted + order_manager::kPriceSizeEps) return;
    log::info(kHandlerLogTarget, "the venue's filled size exceeds the trades counted, reading them back",
              {{"client_order_id", word.client_order_id}, {"filled", word.filled_size}, {"counted", counted}});
    // Kept until the read-back asked now has answered, so it is not asked about again meanwhile.
    TicketExecutor::UnknownFate& fate = exec.unknown_fate[word.client_order_id];
    // A lookup still running keeps its place: one at a time per order.
    const bool asking = fate.asking;
    fate = TicketExecutor::UnknownFate{
        .symbol = word.symbol, .after_ask = exec.read_backs.asked, .looked_up = true, .asking = asking, .told = true};
    want_read_back(exec, trades_since(exec, word.client_order_id, now_ms), false, now_ms);
}

void note_fate_known(TicketExecutor& exec, std::string_view client_order_id) {
    if (exec.unknown_fate.empty()) return;
    const auto it = exec.unknown_fate.find(std::string(client_order_id));
    if (it == exec.unknown_fate.end()) return;
    exec.unknown_fate.erase(it);
    // Told by one road, it is asked of the venue by no other.
    exec.api.end_questions(client_order_id);
    hold_placements(exec);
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
        if (!unknown.not_known_yet) add_symbol(held, unknown.symbol);
    for (const Order& t : exec.trades_of_unknown_ids) add_symbol(held, t.symbol);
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

void note_filled(TicketExecutor& exec, const order_manager::TrackedOrder* tracked, std::int64_t venue_ms) {
    if (tracked == nullptr) return;
    double filled = 0.0;
    if (tracked->exchange_order) {
        filled = tracked->exchange_order->filled_size;
        if (!tracked->exchange_order->order_id.empty())
            filled = std::max(filled, exec.fills.counted(tracked->exchange_order->order_id));
    }
    const bool sell = tracked->request.side == primitives::Side::Sell;
    exec.unsettled.on_order_filled(tracked->request.client_order_id, tracked->request.symbol, sell, filled, venue_ms,
                                   order_manager::clock_ms());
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
    const double counted = trade.order_id.empty() ? 0.0 : exec.fills.counted(trade.order_id);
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
    const sent_orders::SentOrder* sent = exec.sent.find(copy.client_order_id);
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

void count_trade(TicketExecutor& exec, const Order& trade, Road road, std::int64_t now_ms) {
    if (!(trade.last_executed_size > 0.0)) return;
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
        const auto fate = exec.unknown_fate.find(trade.client_order_id);
        if (fate != exec.unknown_fate.end() && (fate->second.awaiting_answer || fate->second.not_known_yet) &&
            !unconfirmed(exec, trade.client_order_id))
            note_fate_known(exec, trade.client_order_id);
    }
    fill_tca(exec, trade, now_ms);
    if (recovered) {
        // No push of it will come: the held position moves by it now, unless the venue's word
        // holds it already, and a later read-back of it must not move it again.
        (void)exec.fills.first_position_move(trade.order_id, trade.trade_id);
        move_position_by_trade(exec, trade, now_ms);
        return;
    }
    // The position moves with its own push, which may come before or after: until the venue's
    // word holds the trade, the strategies count it.
    const order_manager::MonoMs mono = order_manager::clock_ms();
    const std::int64_t venue_ms = trade.last_update_ts_ms;
    if ((tracked = exec.orders.find(trade.client_order_id)) != nullptr) {
        note_filled(exec, tracked, venue_ms);
    } else {
        const double filled = trade.order_id.empty() ? trade.last_executed_size : exec.fills.counted(trade.order_id);
        exec.unsettled.on_order_filled(trade.client_order_id, trade.symbol, trade.side == primitives::Side::Sell,
                                       filled, venue_ms, mono);
    }
    const double signed_size = trade.side == primitives::Side::Sell ? -trade.last_executed_size : trade.last_executed_size;
    const double fee = utils::round_1e8(signed_size - holding_move(exec, trade));
    exec.unsettled.on_holding_fee(trade.client_order_id, trade.symbol, fee, venue_ms, mono);
    move_holding_by_pushed_trade(exec, trade, now_ms);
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
    if (!exec.sent.has_unconfirmed(fill.symbol)) {
        log::debug(kHandlerLogTarget, "read-back fill of an order this executor does not hold",
                   {{"order_id", fill.order_id}, {"trade_id", fill.trade_id}});
        return;
    }
    // An order of ours the venue never confirmed has no venue id known to us: the trade may be its
    // (some venues' trade lists name only their own id). The venue is asked whose it is.
    const bool asked = std::any_of(exec.trades_of_unknown_ids.begin(), exec.trades_of_unknown_ids.end(),
                                   [&](const Order& t) { return t.order_id == fill.order_id; });
    if (!fill.order_id.empty() && exec.live && (asked || exec.api.look_up_order_id(fill.symbol, fill.order_id))) {
        log::info(kHandlerLogTarget, "read-back fill under a venue order id not known, asking the venue whose it is",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(fill.symbol); })},
                   {"order_id", fill.order_id},
                   {"trade_id", fill.trade_id}});
        exec.trades_of_unknown_ids.push_back(fill);
        hold_placements(exec);
        return;
    }
    log::warn(kHandlerLogTarget,
              "read-back fill of an order this executor does not hold, on a symbol with an order the venue never "
              "confirmed",
              {{"symbol", log::lazy([&] { return primitives::debug_text(fill.symbol); })},
               {"order_id", fill.order_id},
               {"trade_id", fill.trade_id}});
}

void on_order_id_named(TicketExecutor& exec, const ev::OrderLookedUp& e, std::int64_t now_ms) {
    std::vector<Order> trades;
    for (auto it = exec.trades_of_unknown_ids.begin(); it != exec.trades_of_unknown_ids.end();) {
        if (it->order_id == e.order_id) {
            trades.push_back(std::move(*it));
            it = exec.trades_of_unknown_ids.erase(it);
        } else {
            ++it;
        }
    }
    const sent_orders::SentOrder* sent = e.client_order_id.empty() ? nullptr : exec.sent.find(e.client_order_id);
    if (sent == nullptr) {
        for (const Order& t : trades) {
            log::info(kHandlerLogTarget,
                      "read-back fill of an order this executor does not hold, the venue names no order of ours",
                      {{"symbol", log::lazy([&] { return primitives::debug_text(t.symbol); })},
                       {"order_id", t.order_id},
                       {"client_order_id", e.client_order_id},
                       {"trade_id", t.trade_id}});
        }
    } else {
        log::info(kHandlerLogTarget, "the venue named the order of a venue order id",
                  {{"client_order_id", e.client_order_id}, {"order_id", e.order_id}});
        exec.sent.note_order_id(e.client_order_id, e.order_id);
        for (const Order& t : trades) on_recovered_fill(exec, t, now_ms);
    }
    tell_fates(exec, now_ms);
    hold_placements(exec);
}

bool trades_read_first(TicketExecutor& exec, const Symbol& symbol, std::optional<std::uint64_t>& asked,
                       std::int64_t now_ms) {
    if (!exec.live || !exec.sent.has_unconfirmed(symbol)) return false;
    if (!asked) {
        asked = exec.read_backs.asked;
        log::info(kHandlerLogTarget,
                  "a change nothing reported, on a symbol with an order the venue never confirmed: reading its "
                  "fills first",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(symbol); })}});
        const std::int64_t since = std::min(missed_since(exec, now_ms),
                                            exec.sent.unconfirmed_since(symbol) - fill_ledger::kSinceMarginMs);
        want_read_back(exec, since, false, now_ms);
        return true;
    }
    if (exec.read_backs.answered <= *asked) return true;
    return std::any_of(exec.trades_of_unknown_ids.begin(), exec.trades_of_unknown_ids.end(),
                       [&](const Order& t) { return t.symbol == symbol; });
}

}  // namespace corvanite::ticket_executor::handler
