// Every move of an order whose fate the venue has not told, from one stage to the next (the stages
// are described in order_fate.hpp). While the private stream cannot speak, the venue is asked,
// never a timer: the order's lookup or the open-order list, and the fill read-back of its symbol.
#include "executor/ticket_executor/order_fate.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor {

std::string_view fate_stage_name(FateStage stage) {
    switch (stage) {
        case FateStage::Unanswered: return "unanswered";
        case FateStage::Asked: return "asked";
        case FateStage::NotOpen: return "not open";
        case FateStage::Told: return "told";
        case FateStage::NotYet: return "not yet";
        case FateStage::AskedAgain: return "asked again";
        case FateStage::NotKnownAgain: return "not known again";
    }
    return "?";
}

}  // namespace corvanite::ticket_executor

namespace corvanite::ticket_executor::handler {

namespace {

namespace ev = events::ev;
using primitives::Order;
using primitives::OrderStatus;
using primitives::Symbol;
using order_manager::MonoMs;

// A lookup's "not known" lags the venue's matching engine: one a little after the last chance the
// venue had to book the order is what ends it.
constexpr std::int64_t kRecheckGapMs = 1000;
// While a placement's request is open, its lookup is asked this often; each "not known" means
// "not yet".
constexpr std::int64_t kEarlyLookupGapMs = 10'000;
// How long after an order ended "not known" a move of its symbol's position that no counted trade
// explains sends for the symbol's fills first.
constexpr std::int64_t kNotKnownWatchMs = 5 * 60'000;

// The venue has not confirmed the order: its placement's answer never came (or came as a
// time-out or a lost connection), and no word of the venue on it since.
bool unconfirmed(const TicketExecutor& exec, std::string_view client_order_id) {
    const order_manager::TrackedOrder* tracked = exec.orders.find(client_order_id);
    return tracked != nullptr && tracked->state == order_manager::OrderState::OnFly;
}

// Stages in which the venue's word is still to come on whether it holds the order at all.
bool unconfirmed_stage(FateStage stage) {
    return stage == FateStage::Unanswered || stage == FateStage::NotYet || stage == FateStage::AskedAgain ||
           stage == FateStage::NotKnownAgain;
}

// One open-order list asked for at a time: one received after the ask answers every order
// asked about meanwhile.
void ask_open_orders(TicketExecutor& exec) {
    if (exec.open_orders_asked == exec.open_order_lists) return;
    exec.open_orders_asked = exec.open_order_lists;
    exec.api.refresh_open_orders();
}

// The venue's lookup, unless it gave up on the order: true while it is asked.
bool ask_lookup(TicketExecutor& exec, const std::string& coid, OrderFate& fate) {
    if (fate.road == FateRoad::ListForGood) return false;
    if (fate.lookup_since) return true;
    if (!exec.api.look_up_order(fate.symbol, coid)) return false;
    fate.lookup_since = order_manager::clock_ms();
    return true;
}

// Puts the question of `stage` to the venue: its lookup, else its open-order list.
void put_question(TicketExecutor& exec, const std::string& coid, OrderFate& fate, FateStage stage) {
    fate.stage = stage;
    fate.asked_at = order_manager::clock_ms();
    fate.after_ask = exec.read_backs.asked;
    if (ask_lookup(exec, coid, fate)) {
        fate.road = FateRoad::Lookup;
        return;
    }
    if (fate.road == FateRoad::Lookup) fate.road = FateRoad::List;
    fate.listed_after = exec.open_order_lists;
    ask_open_orders(exec);
}

void forget_old_not_known_ends(TicketExecutor& exec, std::int64_t now_ms) {
    std::erase_if(exec.not_known_ends, [&](const NotKnownEnd& e) { return e.ended_ms < now_ms - kNotKnownWatchMs; });
}

void note_not_known_end(TicketExecutor& exec, std::string_view coid, const Symbol& symbol, std::int64_t now_ms) {
    forget_old_not_known_ends(exec, now_ms);
    const sent_orders::SentOrder* sent = exec.sent.find(coid);
    exec.not_known_ends.push_back({symbol, sent != nullptr ? sent->sent_ms : now_ms, now_ms});
}

// The symbol's fills since before its orders of unknown fate, and those ended "not known"
// lately, were sent.
void read_fills_of(TicketExecutor& exec, const Symbol& symbol, std::int64_t now_ms) {
    std::int64_t since = missed_since(exec, now_ms);
    if (exec.sent.has_unconfirmed(symbol))
        since = std::min(since, exec.sent.unconfirmed_since(symbol) - fill_ledger::kSinceMarginMs);
    for (const NotKnownEnd& e : exec.not_known_ends)
        if (e.symbol == symbol) since = std::min(since, e.sent_ms - fill_ledger::kSinceMarginMs);
    want_read_back(exec, since, false, now_ms);
}

// The order ends: the venue does not know it, or does not list it, and the read-back asked after
// then has told what it traded.
void end_order(TicketExecutor& exec, const std::string& coid, const OrderFate& fate, std::int64_t now_ms) {
    exec.unsettled.on_order_ended(coid);
    // Its record stays while ended orders are kept: a trade of it that comes after all is its ticket's.
    exec.sent.note_not_known(coid, now_ms);
    const bool looked_up = fate.road == FateRoad::Lookup;
    if (unconfirmed(exec, coid)) {
        // As far as the venue can tell, it was never placed.
        exec.orders.mark_rejected(coid, order_manager::clock_ms());
        exec.api.order_ended(coid, now_ms);
        note_not_known_end(exec, coid, fate.symbol, now_ms);
        log::info(kHandlerLogTarget, "the venue does not know the order and can no longer book it, ended untraded",
                  {{"client_order_id", coid}, {"looked_up", looked_up}});
        return;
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
              {{"client_order_id", coid}, {"looked_up", looked_up}});
}

bool not_known_lately(TicketExecutor& exec, const Symbol& symbol, std::int64_t now_ms) {
    forget_old_not_known_ends(exec, now_ms);
    return std::any_of(exec.not_known_ends.begin(), exec.not_known_ends.end(),
                       [&](const NotKnownEnd& e) { return e.symbol == symbol; });
}

// The stage the read-back asked after the question leads to: true when the order is done with.
bool tell(TicketExecutor& exec, const std::string& coid, OrderFate& fate, std::int64_t now_ms) {
    if (fate.after_ask >= exec.read_backs.answered) return false;
    if (fate.stage == FateStage::Told) return true;
    if (fate.stage != FateStage::NotOpen && fate.stage != FateStage::NotKnownAgain) return false;
    // A trade of the symbol whose order the venue is still to name may be this order's.
    for (const TradeOfUnknownId& t : exec.trades_of_unknown_ids)
        if (t.trade.symbol == fate.symbol) return false;
    // A trade of it the venue dates after it said it did not know it: booked since, so that word
    // tells nothing now. It is asked again.
    if (fate.stage == FateStage::NotOpen && fate.not_open_ms > 0 &&
        fate.traded_ms > fate.not_open_ms + unsettled_fills::kClockMarginMs) {
        log::info(kHandlerLogTarget, "the order traded after the venue did not know it, asking again",
                  {{"client_order_id", coid}});
        put_question(exec, coid, fate, FateStage::Asked);
        return false;
    }
    if (fate.stage == FateStage::NotOpen && unconfirmed(exec, coid)) {
        // It may still be booked: it stays its ticket's, working for the strategies, its symbol free.
        const MonoMs mono = order_manager::clock_ms();
        fate.stage = FateStage::NotYet;
        fate.recheck_at = std::max(fate.asked_at + exec.api.booking_window_ms(), mono + kRecheckGapMs);
        log::info(kHandlerLogTarget,
                  "the venue does not know the order yet, it stays working until it can no longer be booked",
                  {{"client_order_id", coid},
                   {"looked_up", fate.road == FateRoad::Lookup},
                   {"asked_again_in_ms", fate.recheck_at - mono}});
        return false;
    }
    end_order(exec, coid, fate, now_ms);
    return true;
}

// Past the time the venue could book it, an order it did not know is asked about again.
void ask_again(TicketExecutor& exec, const std::string& coid, OrderFate& fate) {
    // A lookup still running was asked before then: the next second asks again.
    if (fate.lookup_since) return;
    log::info(kHandlerLogTarget, "asking again about the order the venue did not know",
              {{"client_order_id", coid}, {"gave_up", fate.road == FateRoad::ListForGood}});
    put_question(exec, coid, fate, FateStage::AskedAgain);
}

}  // namespace

void ask_held_ids(TicketExecutor& exec) {
    auto& held = exec.trades_of_unknown_ids;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i].asked) continue;
        const std::string& id = held[i].trade.order_id;
        const bool asked = std::any_of(held.begin(), held.end(),
                                       [&](const TradeOfUnknownId& t) { return t.asked && t.trade.order_id == id; });
        if (!asked && !exec.api.look_up_order_id(held[i].trade.symbol, id)) return;
        log::info(kHandlerLogTarget, "a lookup slot is free, asking the venue whose the held trade is",
                  {{"order_id", id}, {"trade_id", held[i].trade.trade_id}});
        for (TradeOfUnknownId& t : held)
            if (t.trade.order_id == id) t.asked = true;
    }
}

void tell_fates(TicketExecutor& exec, std::int64_t now_ms) {
    for (auto it = exec.unknown_fate.begin(); it != exec.unknown_fate.end();) {
        if (tell(exec, it->first, it->second, now_ms)) {
            it = exec.unknown_fate.erase(it);
        } else {
            ++it;
        }
    }
}

bool fate_holds_symbol(const OrderFate& fate) {
    // One the venue did not know counts as working: the strategies place only the rest of the gap.
    return fate.stage != FateStage::NotYet && fate.stage != FateStage::AskedAgain &&
           fate.stage != FateStage::NotKnownAgain;
}

void note_unknown_fate(TicketExecutor& exec, std::string_view client_order_id, const Symbol& symbol,
                       std::int64_t now_ms) {
    if (!exec.live) return;
    const std::string coid(client_order_id);
    OrderFate& fate = exec.unknown_fate[coid];
    fate.symbol = symbol;
    // Never confirmed: a trade listed under a venue id not known may be its.
    if (unconfirmed(exec, client_order_id)) exec.sent.note_unconfirmed(client_order_id);
    // Asked again when it is noted again: the answers must come after what made it unknown.
    put_question(exec, coid, fate, FateStage::Asked);
    const std::int64_t since = trades_since(exec, client_order_id, now_ms);
    log::info(kHandlerLogTarget, "order's fate unknown, asking the venue about it",
              {{"client_order_id", client_order_id},
               {"looked_up", fate.road == FateRoad::Lookup},
               {"since_ms", since}});
    want_read_back(exec, since, false, now_ms);
}

void note_not_open(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    const auto it = exec.unknown_fate.find(std::string(client_order_id));
    if (it == exec.unknown_fate.end()) return;
    OrderFate& fate = it->second;
    switch (fate.stage) {
        case FateStage::Unanswered:
            // Its request may still be on its way: "not yet". The lookup is asked again later.
            fate.recheck_at = order_manager::clock_ms() + kEarlyLookupGapMs;
            log::info(kHandlerLogTarget, "the venue does not know the order yet, its placement's request is open",
                      {{"client_order_id", client_order_id}});
            return;
        case FateStage::Asked:
            fate.stage = FateStage::NotOpen;
            fate.not_open_ms = now_ms;
            break;
        case FateStage::AskedAgain:
            // Only a read-back asked now, past the time it could be booked, that lists no trade of it ends it.
            fate.stage = FateStage::NotKnownAgain;
            fate.after_ask = exec.read_backs.asked;
            want_read_back(exec, trades_since(exec, client_order_id, now_ms), false, now_ms);
            break;
        // Not due to be asked, or judged already.
        case FateStage::NotOpen:
        case FateStage::Told:
        case FateStage::NotYet:
        case FateStage::NotKnownAgain: return;
    }
    if (tell(exec, it->first, fate, now_ms)) exec.unknown_fate.erase(it);
    hold_placements(exec);
    settle_closings(exec, now_ms);
}

void note_unanswered(TicketExecutor& exec, std::string_view client_order_id, const Symbol& symbol) {
    if (!exec.live) return;
    const auto [it, fresh] = exec.unknown_fate.try_emplace(std::string(client_order_id));
    if (!fresh) return;
    OrderFate& fate = it->second;
    fate.symbol = symbol;
    fate.stage = FateStage::Unanswered;
    fate.asked_at = order_manager::clock_ms();
    fate.recheck_at = fate.asked_at + kEarlyLookupGapMs;
    // A change of its position that nothing reported may be its trade: read back first.
    exec.sent.note_unconfirmed(client_order_id);
    // Asked while the request is still open: a "not known" then only means "not yet".
    const bool looked_up = ask_lookup(exec, it->first, fate);
    log::info(kHandlerLogTarget, "placement unanswered, its symbol waits for the answer",
              {{"client_order_id", client_order_id}, {"looked_up", looked_up}});
    hold_placements(exec);
}

void watch_unconfirmed(TicketExecutor& exec, std::int64_t now_ms) {
    if (!exec.live) return;
    const MonoMs mono = order_manager::clock_ms();
    std::vector<std::pair<std::string, Symbol>> unanswered;
    std::vector<std::pair<std::string, Symbol>> overdue;
    for (const auto& [coid, t] : exec.orders.live()) {
        if (t.state != order_manager::OrderState::OnFly || mono - t.sent_ts_ms <= order_manager::kUnackedTimeoutMs)
            continue;
        const auto fate = exec.unknown_fate.find(coid);
        const bool waiting = fate == exec.unknown_fate.end() || fate->second.stage == FateStage::Unanswered;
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
    for (auto& [coid, fate] : exec.unknown_fate) {
        if (mono < fate.recheck_at) continue;
        if (fate.stage == FateStage::Unanswered && !fate.lookup_since) {
            fate.recheck_at = mono + kEarlyLookupGapMs;
            (void)ask_lookup(exec, coid, fate);
        } else if (fate.stage == FateStage::NotYet) {
            ask_again(exec, coid, fate);
        }
    }
    ask_held_ids(exec);
}

bool fate_answered(TicketExecutor& exec, const ev::OrderLookedUp& e, std::int64_t now_ms) {
    const auto fate = exec.unknown_fate.find(e.client_order_id);
    if (fate == exec.unknown_fate.end()) return false;
    fate->second.lookup_since.reset();
    if (e.gave_up) {
        ask_without_lookup(exec, e.client_order_id, now_ms);
        return false;
    }
    if (e.order) return true;
    log::info(kHandlerLogTarget, "the venue does not know the order", {{"client_order_id", e.client_order_id}});
    note_not_open(exec, e.client_order_id, now_ms);
    return false;
}

void ask_without_lookup(TicketExecutor& exec, std::string_view client_order_id, std::int64_t now_ms) {
    const auto it = exec.unknown_fate.find(std::string(client_order_id));
    if (it == exec.unknown_fate.end()) return;
    OrderFate& fate = it->second;
    fate.road = FateRoad::ListForGood;
    if (fate.stage != FateStage::Asked && fate.stage != FateStage::AskedAgain) return;
    log::warn(kHandlerLogTarget, "the venue's lookup keeps refusing, asking its open-order list and its fills instead",
              {{"client_order_id", client_order_id}});
    put_question(exec, it->first, fate, fate.stage);
    want_read_back(exec, trades_since(exec, client_order_id, now_ms), false, now_ms);
    hold_placements(exec);
}

void judge_by_list(TicketExecutor& exec, const std::unordered_set<std::string_view>& listed, std::int64_t asked_ms,
                   std::int64_t now_ms) {
    std::vector<std::string> not_listed;
    bool again = false;
    for (const auto& [coid, fate] : exec.unknown_fate) {
        if (fate.road == FateRoad::Lookup || listed.contains(coid)) continue;
        if (fate.stage != FateStage::Asked && fate.stage != FateStage::AskedAgain) continue;
        // A list asked before the question was put (before the order's window ended, for one
        // asked again) answers nothing about it: a later list is.
        const bool after = asked_ms != 0 ? asked_ms >= fate.asked_at.ms : fate.listed_after < exec.open_order_lists;
        if (after) {
            not_listed.push_back(coid);
        } else {
            again = true;
        }
    }
    for (const std::string& coid : not_listed) note_not_open(exec, coid, now_ms);
    if (again) ask_open_orders(exec);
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
    OrderFate& fate = exec.unknown_fate[word.client_order_id];
    fate.symbol = word.symbol;
    fate.stage = FateStage::Told;
    fate.after_ask = exec.read_backs.asked;
    // A lookup still running keeps its place: one at a time per order.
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

void note_traded(TicketExecutor& exec, std::string_view client_order_id) {
    const auto fate = exec.unknown_fate.find(std::string(client_order_id));
    // A trade of an order the venue had not confirmed is its word that it has it.
    if (fate != exec.unknown_fate.end() && unconfirmed_stage(fate->second.stage) && !unconfirmed(exec, client_order_id))
        note_fate_known(exec, client_order_id);
}

void hold_trade_of_unknown_id(TicketExecutor& exec, const Order& fill) {
    // An order of ours the venue never confirmed has no venue id known to us: the trade may be its
    // (some venues' trade lists name only their own id). The venue is asked whose it is, when one
    // of its lookups is free if none is now.
    if (fill.order_id.empty() || !exec.live || !exec.api.looks_up_order_ids()) {
        log::warn(kHandlerLogTarget,
                  "read-back fill of an order this executor does not hold, on a symbol with an order the venue never "
                  "confirmed",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(fill.symbol); })},
                   {"order_id", fill.order_id},
                   {"trade_id", fill.trade_id}});
        return;
    }
    const auto& held = exec.trades_of_unknown_ids;
    bool asked = std::any_of(held.begin(), held.end(),
                             [&](const TradeOfUnknownId& t) { return t.asked && t.trade.order_id == fill.order_id; });
    if (!asked) asked = exec.api.look_up_order_id(fill.symbol, fill.order_id);
    log::info(kHandlerLogTarget, "read-back fill under a venue order id not known, asking the venue whose it is",
              {{"symbol", log::lazy([&] { return primitives::debug_text(fill.symbol); })},
               {"order_id", fill.order_id},
               {"trade_id", fill.trade_id},
               {"asked", asked}});
    exec.trades_of_unknown_ids.push_back({fill, asked});
    hold_placements(exec);
}

void on_order_id_named(TicketExecutor& exec, const ev::OrderLookedUp& e, std::int64_t now_ms) {
    std::vector<Order> trades;
    for (auto it = exec.trades_of_unknown_ids.begin(); it != exec.trades_of_unknown_ids.end();) {
        if (it->trade.order_id == e.order_id) {
            trades.push_back(std::move(it->trade));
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
    if (!exec.live || !(exec.sent.has_unconfirmed(symbol) || not_known_lately(exec, symbol, now_ms))) return false;
    if (!asked) {
        asked = exec.read_backs.asked;
        log::info(kHandlerLogTarget,
                  "a change nothing reported, on a symbol with an order the venue never confirmed: reading its "
                  "fills first",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(symbol); })}});
        read_fills_of(exec, symbol, now_ms);
        return true;
    }
    if (exec.read_backs.answered <= *asked) return true;
    return std::any_of(exec.trades_of_unknown_ids.begin(), exec.trades_of_unknown_ids.end(),
                       [&](const TradeOfUnknownId& t) { return t.trade.symbol == symbol; });
}

std::vector<WatchedPosition> watch_positions(TicketExecutor& exec, std::int64_t now_ms) {
    std::vector<WatchedPosition> out;
    if (exec.not_known_ends.empty() || !exec.live) return out;
    forget_old_not_known_ends(exec, now_ms);
    for (const NotKnownEnd& e : exec.not_known_ends) {
        if (std::any_of(out.begin(), out.end(), [&](const WatchedPosition& w) { return w.symbol == e.symbol; }))
            continue;
        const auto held = exec.positions.find(e.symbol);
        const double before = held == exec.positions.end() ? 0.0 : held->second.size;
        out.push_back({e.symbol, before, exec.unsettled.lead(e.symbol)});
    }
    return out;
}

void read_fills_of_unexplained_moves(TicketExecutor& exec, const std::vector<WatchedPosition>& watched,
                                     std::int64_t now_ms) {
    for (const WatchedPosition& w : watched) {
        const auto held = exec.positions.find(w.symbol);
        const double after = held == exec.positions.end() ? 0.0 : held->second.size;
        // The move is the venue's word at its time: it stands, and what traded is read back for its ticket.
        if (std::abs(after - w.before) < 1e-12 || w.lead != 0.0) continue;
        log::info(kHandlerLogTarget,
                  "the position moved with no trade counted, on a symbol with an order ended not known: reading its "
                  "fills",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(w.symbol); })},
                   {"old", w.before},
                   {"new", after}});
        read_fills_of(exec, w.symbol, now_ms);
    }
}

}  // namespace corvanite::ticket_executor::handler
