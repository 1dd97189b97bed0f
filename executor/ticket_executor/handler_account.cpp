// Balances, positions and the periodic snapshots: the stream is trusted for what it reports,
// the snapshots reconcile against it.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/ticket_executor/handler_log.hpp"

namespace corvanite::ticket_executor::handler {

namespace {

constexpr double kEps = 1e-8;

namespace ev = events::ev;
using primitives::Position;
using primitives::Symbol;

log::Lazy symbol_field(const Symbol& s) {
    return log::Lazy(&s, [](const void* p) { return primitives::debug_text(*static_cast<const Symbol*>(p)); });
}

using BalanceMismatches = std::unordered_map<primitives::Asset, TicketExecutor::BalanceMismatch>;

// A balance is a holding like a position. A row the venue stamps no time on (a snapshot's or a
// push's) cannot say whether it is older than the balance held, which a push may have moved since
// the read was asked: it replaces a held balance only when two in a row agree on it. `listed`
// false: the snapshot left the held balance out, which is such a row at 0.
void merge_balance(BalanceMap& target, BalanceMismatches& mismatches, const primitives::Asset& asset,
                   const primitives::Balance& balance, bool listed, std::int64_t now_ms) {
    auto held = target.find(asset);
    const bool untimed = balance.update_ts_ms == 0;
    if (held != target.end() && !untimed && held->second.update_ts_ms > balance.update_ts_ms) return;
    const bool doubtful = untimed && held != target.end();
    if (!doubtful || std::abs(held->second.amount - balance.amount) <= kEps) {
        mismatches.erase(asset);
        if (doubtful) return;
        if (listed) {
            target.insert_or_assign(asset, balance);
        } else {
            target.erase(asset);
        }
        return;
    }
    const TicketExecutor::BalanceMismatch seen{balance.amount, held->second, now_ms};
    auto [it, fresh] = mismatches.try_emplace(asset, seen);
    if (fresh) return;
    if (std::abs(it->second.snapshot - balance.amount) > kEps || !(it->second.held == held->second)) {
        it->second = seen;
        return;
    }
    log::warn(kHandlerLogTarget, "balance taken from snapshot",
              {{"asset", std::string_view(asset.text())}, {"old", held->second.amount}, {"new", balance.amount}});
    primitives::Balance adopted = balance;
    adopted.update_ts_ms = std::max(held->second.update_ts_ms, it->second.first_seen_ms);
    mismatches.erase(it);
    if (listed) {
        held->second = adopted;
    } else {
        target.erase(held);
    }
}

void on_balance_update(TicketExecutor& exec, const ev::BalanceUpdate& e, std::int64_t now_ms) {
    if (e.balance.update_ts_ms == 0)
        return merge_balance(exec.wallet_balances, exec.wallet_mismatches, e.asset, e.balance, e.balance.amount != 0.0,
                             now_ms);
    auto held = exec.wallet_balances.find(e.asset);
    if (held != exec.wallet_balances.end() && held->second.update_ts_ms > e.balance.update_ts_ms) return;
    exec.wallet_mismatches.erase(e.asset);
    if (e.balance.amount == 0.0) {
        exec.wallet_balances.erase(e.asset);
    } else {
        exec.wallet_balances.insert_or_assign(e.asset, e.balance);
    }
}

void merge_balances(BalanceMap& target, BalanceMismatches& mismatches, const BalanceMap& snapshot,
                    std::int64_t now_ms) {
    std::erase_if(mismatches, [&](const auto& kv) { return !snapshot.contains(kv.first) && !target.contains(kv.first); });
    std::vector<primitives::Asset> left_out;
    for (const auto& [asset, balance] : target)
        if (!snapshot.contains(asset)) left_out.push_back(asset);
    for (const primitives::Asset& asset : left_out)
        merge_balance(target, mismatches, asset, primitives::Balance{}, false, now_ms);
    for (const auto& [asset, balance] : snapshot) merge_balance(target, mismatches, asset, balance, true, now_ms);
}

// `from_venue`: the venue's word on the position at its time (a push, an adopted snapshot), so
// every trade before then is in it; not so a move the executor counted itself.
void on_position_update(TicketExecutor& exec, const ev::PositionUpdate& e, std::int64_t now_ms,
                        bool from_venue = true) {
    auto held = exec.positions.find(e.symbol);
    if (held != exec.positions.end() && held->second.update_ts_ms > e.position.update_ts_ms) return;
    const double old_size = held == exec.positions.end() ? 0.0 : held->second.size;
    const double new_size = e.position.size;
    if (from_venue) exec.unsettled.position_known_at(e.symbol, e.position.update_ts_ms, old_size, new_size);
    if (new_size == old_size) return;
    if (new_size == 0.0) {
        exec.positions.erase(e.symbol);
        log::info(kHandlerLogTarget, "position closed", {{"symbol", symbol_field(e.symbol)}});
    } else {
        exec.positions.insert_or_assign(e.symbol, e.position);
        log::info(kHandlerLogTarget, "position changed", {{"symbol", symbol_field(e.symbol)}, {"old", old_size}, {"new", new_size}});
    }

    // The ticket's executed size moves with its own trades, not here.
    auto m = exec.market.find(e.symbol);
    if (m == exec.market.end()) return;
    if (auto closed = exec.tickets.check_complete(e.symbol, e.position, m->second, now_ms))
        close_ticket(exec, std::move(*closed), std::nullopt, now_ms);
}

// A snapshot row that differs from the held position and may be older than it: a ticketed
// symbol's (the stream normally keeps it current), or one the venue stamps no time on, which
// cannot say whether it is older than a push. Two snapshots in a row that agree on a size the
// stream never reported mean the stream is not delivering (down, refused at login, a push lost,
// a trade or liquidation it never sent), and the strategies would otherwise keep trading against
// a stale position. `asked`: the word is a read that names no venue time, asked then.
void reconcile_two_snapshots(TicketExecutor& exec, const Symbol& symbol, const Position& snapshot,
                             std::optional<order_manager::MonoMs> asked, std::int64_t now_ms) {
    auto held = exec.positions.find(symbol);
    const Position stored = held == exec.positions.end() ? Position{} : held->second;
    const bool timed = snapshot.update_ts_ms > 0;
    if (std::abs(stored.size - snapshot.size) <= kEps) {
        exec.position_mismatches.erase(symbol);
        // It agrees: the venue said what was held, which shows none of the fills waiting, unless
        // the pushes that led back to it moved both ways.
        if (!timed) exec.unsettled.position_read_at(symbol, asked, stored.size, stored.size, order_manager::clock_ms());
        return;
    }
    const TicketExecutor::SnapshotMismatch seen{snapshot.size, stored, asked};
    auto [it, fresh] = exec.position_mismatches.try_emplace(symbol, seen);
    if (fresh) return;
    // The held position moved between the two reads: they may be older than what moved it, unless
    // what moved it is the read-back they waited for.
    const bool read_back = it->second.trades_asked && exec.read_backs.answered > *it->second.trades_asked;
    if (std::abs(it->second.snapshot - snapshot.size) > kEps || (!(it->second.held == stored) && !read_back)) {
        it->second = seen;
        return;
    }
    // An order of ours the venue never confirmed may have made the change: what it traded is read
    // back first, so it counts for its ticket.
    if (trades_read_first(exec, symbol, it->second.trades_asked, now_ms)) return;
    // Both words hold every fill that had reached the executor when the first read was asked.
    std::optional<order_manager::MonoMs> read = it->second.asked;
    if (asked && (!read || *asked < *read)) read = asked;
    exec.position_mismatches.erase(it);
    log::warn(kHandlerLogTarget, "position taken from snapshot",
              {{"sym", symbol_field(symbol)}, {"old", stored.size}, {"new", snapshot.size}});
    Position adopted = snapshot;
    adopted.update_ts_ms = std::max(snapshot.update_ts_ms, stored.update_ts_ms);
    // A word without a venue time holds nothing by the venue's clock: its move says which fills
    // of ours it holds, those that had reached us when it was read tried first.
    if (!timed) exec.unsettled.position_read_at(symbol, read, stored.size, snapshot.size, order_manager::clock_ms());
    on_position_update(exec, ev::PositionUpdate{symbol, adopted}, now_ms, timed);
}

void on_position_snapshot(TicketExecutor& exec, const ev::PositionSnapshot& snapshot, std::int64_t now_ms) {
    // The account's list may hold other products' positions: none of them is this executor's.
    ev::PositionSnapshot own{snapshot.positions};
    events::keep_own_positions(own.positions, exec.product);
    const ev::PositionSnapshot& e = own;
    const bool spot = exec.api.is_spot();
    std::optional<order_manager::MonoMs> asked;
    if (snapshot.asked_mono_ms) asked = order_manager::MonoMs(*snapshot.asked_mono_ms);
    // An untimed row of a read older than one the held position already follows says nothing new.
    const auto stale = [&](const Symbol& symbol) { return asked && exec.unsettled.older_read(symbol, *asked); };
    // A held row the list leaves out is a row at 0 the venue stamps no time on: a read from before
    // the push that opened it says nothing of it, so it goes by the two-snapshot rule, a ticketed
    // one too. A spot pair whose coin is held stays.
    std::vector<Symbol> left_out;
    for (const auto& [symbol, position] : exec.positions) {
        if (e.positions.contains(symbol) || stale(symbol)) continue;
        if (spot) {
            auto b = exec.wallet_balances.find(symbol.base);
            if (b != exec.wallet_balances.end() && std::abs(b->second.amount) > kEps) continue;
        }
        left_out.push_back(symbol);
    }
    for (const Symbol& symbol : left_out) reconcile_two_snapshots(exec, symbol, Position{}, asked, now_ms);
    for (const auto& [symbol, position] : e.positions) {
        auto held = exec.positions.find(symbol);
        // Time 0: the venue stamped no time on the row, so it says nothing about its age against
        // a held position that has one (a push's, a timed snapshot's).
        const bool untimed = position.update_ts_ms == 0;
        const bool stamped = held != exec.positions.end() && held->second.update_ts_ms > 0;
        if (stamped && !untimed && held->second.update_ts_ms > position.update_ts_ms) continue;
        if (untimed && stale(symbol)) continue;
        const double current = held == exec.positions.end() ? 0.0 : held->second.size;
        if (std::abs(current - position.size) > kEps) {
            log::warn(kHandlerLogTarget, "position mismatch",
                      {{"sym", symbol_field(symbol)}, {"current", current}, {"snapshot", position.size}});
            exec.unsettled.position_seen_at(symbol, position.update_ts_ms, position.size, current);
        } else if (!untimed) {
            // The venue's word at its time agrees with the held position: it holds what came before.
            exec.unsettled.position_known_at(symbol, position.update_ts_ms, current, position.size, asked);
        }
        // An untimed row cannot say whether it is older than what is held (a push may have
        // moved it since the read was asked): it replaces a held row only when two agree.
        if (exec.tickets.find(symbol) != nullptr || (untimed && held != exec.positions.end())) {
            reconcile_two_snapshots(exec, symbol, position, untimed ? asked : std::nullopt, now_ms);
            continue;
        }
        exec.positions.insert_or_assign(symbol, position);
        exec.unsettled.position_known_at(symbol, position.update_ts_ms, current, position.size, asked);
        // An untimed row here is the first word on a row never held.
        if (untimed) exec.unsettled.position_read_at(symbol, asked, current, position.size, order_manager::clock_ms(), true);
    }
}

void on_open_orders(TicketExecutor& exec, const ev::OpenOrdersSnapshot& e, std::int64_t now_ms) {
    log::debug(kHandlerLogTarget, "open orders snapshot", {{"count", static_cast<unsigned long long>(e.orders.size())}});
    ++exec.open_order_lists;
    std::unordered_set<std::string_view> listed;
    listed.reserve(e.orders.size());
    for (const primitives::OpenOrder& o : e.orders) {
        // The account's list may hold other products' orders, and other executors' of this daemon.
        if (!primitives::admits(exec.product, o.product)) continue;
        listed.insert(o.client_order_id);
        const auto* tracked = exec.orders.find(o.client_order_id);
        // Listed working: whether it works is known (one held working stays so).
        if (tracked != nullptr && tracked->live()) note_fate_known(exec, o.client_order_id);
        const sent_orders::SentOrder* sent = exec.sent.find(o.client_order_id);
        // A list asked before the venue's word that the order closed still shows it. One whose
        // placement's answer never came is taken on its word.
        const bool unanswered = tracked != nullptr && tracked->state == order_manager::OrderState::OnFly;
        if (tracked != nullptr && !unanswered &&
            (tracked->live() || !(tracked->state == order_manager::OrderState::Error ||
                                  exec.unknown_fate.contains(o.client_order_id))))
            continue;
        // One of ours working that the table holds closed (a placement reported failed, a cancel
        // answered "no such order") or dropped (left unacknowledged): its ticket's child again, or
        // canceled, even while paused: no order of ours works on unknown. Its trades stay its
        // ticket's.
        if (tracked != nullptr || (sent != nullptr && !sent->ended_ms)) {
            const primitives::Order word = primitives::Order::from_open_order(o, primitives::InfoSource::QueryOrderApi);
            exec.sent.note_venue_word(word, now_ms);
            note_fate_known(exec, o.client_order_id);
            adopt_found(exec, word);
            want_trades_of(exec, word, now_ms);
            continue;
        }
        if (exec.api.placed_elsewhere(o.client_order_id)) continue;
        if (exec.paused && sent == nullptr) continue;
        log::warn(kHandlerLogTarget, "zombie order on exchange",
                  {{"order", log::Lazy(&o, [](const void* p) {
                        return primitives::debug_text(*static_cast<const primitives::OpenOrder*>(p));
                    })}});
        (void)exec.api.submit_cancel(o.symbol, o.client_order_id);
    }
    // Held working but not listed: filled or canceled unseen, or not yet listed; the venue is asked.
    // A list the venue built before the order's acknowledgement reached us says nothing of it.
    std::vector<std::pair<std::string, Symbol>> missing;
    for (const auto& [coid, tracked] : exec.orders.live()) {
        if (tracked.state != order_manager::OrderState::Open || listed.contains(coid)) continue;
        if (e.asked_ms != 0 && !(tracked.acked_ts_ms && tracked.acked_ts_ms->ms < e.asked_ms)) continue;
        log::warn(kHandlerLogTarget, "tracked order missing from snapshot", {{"coid", coid}});
        if (!exec.unknown_fate.contains(coid)) missing.emplace_back(coid, tracked.request.symbol);
    }
    for (const auto& [coid, symbol] : missing) note_unknown_fate(exec, coid, symbol, now_ms);
    // The orders asked of this list before it came: one it leaves out is not open.
    judge_by_list(exec, listed, e.asked_ms, now_ms);
}

void on_instruments(TicketExecutor& exec, const ev::InstrumentInfoSnapshot& e) {
    bool changed = drop_delisted_symbols(exec, e.instruments);
    for (const auto& [symbol, info] : e.instruments) {
        if (auto m = exec.market.find(symbol); m != exec.market.end()) {
            m->second.instrument_info = info;
            continue;
        }
        exec.market.emplace(symbol, market_state::MarketState::create(info));
        log::info(kHandlerLogTarget, "new symbol listed", {{"sym", symbol_field(symbol)}});
        changed = true;
    }
    if (changed && exec.mkt_streams) exec.mkt_streams->refresh(market_instruments(exec.market));
}

void on_funding_fees(const ev::FundingFeeSnapshot& e) {
    for (const primitives::FundingFeeRecord& r : e.fees) {
        log::info(kHandlerLogTarget, "funding fee settled",
                  {{"record.symbol", symbol_field(r.symbol)},
                   {"amount", r.amount},
                   {"record.asset", log::lazy([&] { return primitives::debug_text(r.asset); })},
                   {"ts_ms", r.ts_ms},
                   {"record.tran_id", r.tran_id}});
    }
}

}  // namespace

namespace {

void move_held_position(TicketExecutor& exec, const primitives::Order& trade, double move, std::int64_t now_ms) {
    auto held = exec.positions.find(trade.symbol);
    Position moved = held == exec.positions.end() ? Position{} : held->second;
    moved.size = utils::round_1e8(moved.size + move);
    // A push older than the trade, still on its way, must not take it back out.
    moved.update_ts_ms = std::max(moved.update_ts_ms, trade.last_update_ts_ms);
    on_position_update(exec, ev::PositionUpdate{trade.symbol, moved}, now_ms, false);
}

}  // namespace

namespace {

// The one step by which a trade the executor must place now (a read-back's, a copy of a pushed
// one, a pushed trade that moves a holding whose word names no time) reaches the held position:
// it moves it unless the venue's word shows the trade already. `copy`: the trade was counted on
// another road first, whose report waits for a word still; it is asked of the words by that
// report's time (a read-back may date its copy with a later word's millisecond).
void move_unless_shown(TicketExecutor& exec, const primitives::Order& trade, bool copy, std::int64_t now_ms) {
    const double move = holding_move(exec, trade);
    if (move == 0.0) return;
    const Symbol& symbol = trade.symbol;
    std::int64_t venue_ms = trade.last_update_ts_ms;
    if (copy) {
        // A part dated after the trade is another trade's (a later report of the order).
        const std::optional<std::int64_t> reported =
            exec.unsettled.waiting(trade.client_order_id, move, trade.trade_id, venue_ms);
        if (!reported) {
            log::debug(kHandlerLogTarget, "read-back copy of a trade the position holds already",
                       {{"sym", symbol_field(symbol)}, {"trade_id", trade.trade_id}});
            return;
        }
        venue_ms = *reported;
    }
    // Its count for the strategies ends here either way: the held position shows it now.
    exec.unsettled.settle(trade.client_order_id, move, trade.trade_id);
    const double filled = trade.order_id.empty() ? 0.0 : exec.fills.counted(trade.order_id);
    const order_manager::TrackedOrder* tracked = exec.orders.find(trade.client_order_id);
    const auto sent = tracked != nullptr ? std::optional(tracked->sent_ts_ms) : std::nullopt;
    if (exec.unsettled.position_shows(symbol, trade.client_order_id, venue_ms, move, filled, trade.trade_id, sent)) {
        log::debug(kHandlerLogTarget, "read-back fill shown by the position already",
                   {{"sym", symbol_field(symbol)}, {"trade_id", trade.trade_id}});
        return;
    }
    move_held_position(exec, trade, move, now_ms);
}

}  // namespace

void move_position_by_trade(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms) {
    move_unless_shown(exec, trade, false, now_ms);
}

void move_position_by_copy(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms) {
    move_unless_shown(exec, trade, true, now_ms);
}

void move_holding_by_pushed_trade(TicketExecutor& exec, const primitives::Order& trade, std::int64_t now_ms) {
    if (!exec.api.trades_move_holding() || trade.trade_id.empty() || trade.last_update_ts_ms <= 0) return;
    const Symbol& symbol = trade.symbol;
    if (!exec.fills.first_position_move(trade.order_id, trade.trade_id)) return;
    const bool followed = exec.positions.contains(symbol) || exec.tickets.find(symbol) != nullptr;
    if (!exec.positions.contains(symbol)) seed_spot_holdings(exec, {symbol}, now_ms);
    move_position_by_trade(exec, trade, now_ms);
    if (followed) return;
    // A pair traded elsewhere: the account poll follows its holding from now on.
    auto ctx = exec.steps();
    sync_subscriptions(ctx);
}

void seed_spot_holdings(TicketExecutor& exec, const std::vector<Symbol>& symbols, std::int64_t now_ms) {
    if (!exec.api.is_spot()) return;
    // A held pair with no ticket takes its base balance too: a balance as new as the holding or
    // newer is the venue's later word on it (an older one is ignored by the update).
    std::vector<Symbol> seedable;
    for (const Symbol& s : symbols)
        if (!exec.positions.contains(s) || exec.tickets.find(s) == nullptr) seedable.push_back(s);
    ticket_manager::PositionMap seeded;
    seed_positions_from_balances(seeded, exec.wallet_balances, seedable);
    for (const auto& [symbol, position] : seeded) on_position_update(exec, ev::PositionUpdate{symbol, position}, now_ms);
}

bool drop_delisted_symbols(TicketExecutor& exec, const events::InstrumentMap& instruments) {
    bool dropped = false;
    for (auto it = exec.market.begin(); it != exec.market.end();) {
        if (instruments.contains(it->first)) {
            ++it;
            continue;
        }
        log::info(kHandlerLogTarget, "symbol delisted!", {{"sym", symbol_field(it->first)}});
        it = exec.market.erase(it);
        dropped = true;
    }
    return dropped;
}

void on_account_event(TicketExecutor& exec, const events::ExecutorEvent& event, std::int64_t now_ms) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ev::BalanceUpdate>) {
                on_balance_update(exec, e, now_ms);
            } else if constexpr (std::is_same_v<T, ev::PositionUpdate>) {
                const auto watched = watch_positions(exec, now_ms);
                // A push with no venue time of its own (nor of trades it came with) cannot say
                // whether it is older than what is held: the two-snapshot rule decides.
                if (e.position.update_ts_ms == 0) {
                    const auto held = exec.positions.find(e.symbol);
                    exec.unsettled.position_pushed(e.symbol, held == exec.positions.end() ? 0.0 : held->second.size,
                                                   e.position.size);
                    reconcile_two_snapshots(exec, e.symbol, e.position, std::nullopt, now_ms);
                } else {
                    on_position_update(exec, e, now_ms);
                }
                read_fills_of_unexplained_moves(exec, watched, now_ms);
            } else if constexpr (std::is_same_v<T, ev::BalanceSnapshot>) {
                merge_balances(exec.wallet_balances, exec.wallet_mismatches, e.balances, now_ms);
            } else if constexpr (std::is_same_v<T, ev::MarginBalanceSnapshot>) {
                merge_balances(exec.margin_balances, exec.margin_mismatches, e.balances, now_ms);
            } else if constexpr (std::is_same_v<T, ev::PositionSnapshot>) {
                const auto watched = watch_positions(exec, now_ms);
                on_position_snapshot(exec, e, now_ms);
                read_fills_of_unexplained_moves(exec, watched, now_ms);
            } else if constexpr (std::is_same_v<T, ev::OpenOrdersSnapshot>) {
                on_open_orders(exec, e, now_ms);
            } else if constexpr (std::is_same_v<T, ev::InstrumentInfoSnapshot>) {
                on_instruments(exec, e);
            } else if constexpr (std::is_same_v<T, ev::FundingFeeSnapshot>) {
                on_funding_fees(e);
            } else if constexpr (std::is_same_v<T, ev::FeeRateSnapshot>) {
                exec.tca.set_fee_rates(e.rate);
            } else if constexpr (std::is_same_v<T, ev::TotalEquityUpdate>) {
                exec.total_equity = e.equity_usd;
            }
        },
        event);
}

}  // namespace corvanite::ticket_executor::handler
