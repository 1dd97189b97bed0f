#include "executor/strategy/signal_twap.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "executor/lots.hpp"
#include "executor/signal_manager/signal_manager.hpp"

namespace corvanite::strategy::signal_twap {

namespace {

constexpr double kEps = 1e-8;

enum class Reaction { None, Sync, Tick, Fill, Signal };

Reaction reaction_to(const events::ExecutorEvent& event) {
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            namespace ev = events::ev;
            if constexpr (std::is_same_v<E, ev::TimeTick>) {
                if (e.level == events::TickLevel::Ms10) return Reaction::None;
                if (e.level == events::TickLevel::Seconds5 || e.level == events::TickLevel::Seconds30)
                    return Reaction::Sync;
                return Reaction::Tick;
            } else if constexpr (std::is_same_v<E, ev::PlaceOrderError> || std::is_same_v<E, ev::CancelOrderError> ||
                                 std::is_same_v<E, ev::ModifyOrderError> || std::is_same_v<E, ev::PositionUpdate> ||
                                 std::is_same_v<E, ev::PositionSnapshot> || std::is_same_v<E, ev::NewTicket> ||
                                 std::is_same_v<E, ev::CancelTicket> || std::is_same_v<E, ev::TicketSnapshot> ||
                                 std::is_same_v<E, ev::RpcRequest>) {
                return Reaction::Sync;
            } else if constexpr (std::is_same_v<E, ev::OrderUpdate>) {
                return Reaction::Fill;
            } else if constexpr (std::is_same_v<E, ev::Signal>) {
                return Reaction::Signal;
            } else {
                return Reaction::None;
            }
        },
        event);
}

std::uint64_t constraint_of(const primitives::IncomingTicket& t, const TwapParams& params) {
    if (!t.time_constraint_ms) return params.default_time_constraint_ms;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*t.time_constraint_ms, 0));
}

}  // namespace

void SignalTwap::on_event(StrategyContext& ctx, const events::ExecutorEvent& event) {
    switch (reaction_to(event)) {
        case Reaction::None: return;
        case Reaction::Sync: return sync_records(ctx);
        case Reaction::Fill: {
            const auto& order = std::get<events::ev::OrderUpdate>(event).order;
            if (!order || !(order->filled_size > 0)) return;
            auto rec = symbols_.find(order->symbol);
            if (rec != symbols_.end())
                rec->second.next_order_ms =
                    std::max(rec->second.next_order_ms, ctx.now_ms + static_cast<std::int64_t>(params_.fill_interval));
            return;
        }
        case Reaction::Signal: {
            const events::Signal& signal = std::get<events::ev::Signal>(event).signal;
            auto t = ctx.tickets.find(signal.symbol);
            if (t == ctx.tickets.end() || t->second.ticket.strategy == Strategy::SignalTwap)
                step(ctx, signal.symbol, signal.y_pred);
            return;
        }
        case Reaction::Tick:
            for (const auto& [symbol, ticket] : ctx.tickets) {
                if (!is_live(ticket, Strategy::SignalTwap)) continue;
                // A symbol with a live signal source moves only on its signals.
                if (ctx.signals != nullptr && ctx.signals->is_symbol_live(symbol)) continue;
                step(ctx, symbol, std::nullopt);
            }
            return;
    }
}

void SignalTwap::sync_records(const StrategyContext& ctx) {
    for (auto it = symbols_.begin(); it != symbols_.end();) {
        auto t = ctx.tickets.find(it->first);
        it = (t == ctx.tickets.end() || !t->second.is_open()) ? symbols_.erase(it) : std::next(it);
    }
    for (const auto& [symbol, managed] : ctx.tickets) {
        if (!is_live(managed, Strategy::SignalTwap)) continue;
        const std::uint64_t limit = constraint_of(managed.ticket, params_);
        auto rec = symbols_.find(symbol);
        if (rec == symbols_.end())
            symbols_.emplace(symbol, TwapSymbolState{managed.ticket.ticket_id, limit, 0});
        else if (rec->second.ticket_id != managed.ticket.ticket_id)
            rec->second.time_constraint_ms = limit;
    }
}

double SignalTwap::own_outstanding(const StrategyContext& ctx, const Symbol& symbol, double position) {
    auto it = settling_.find(symbol);
    if (it == settling_.end()) return 0.0;
    Settling& s = it->second;
    const order_manager::OrderManager& table = ctx.orders.orders();
    double left = 0.0;    // what its live orders may still trade
    double filled = 0.0;  // what its orders reported traded, which the position it is given holds
    bool live = false;
    for (Sent& o : s.sent) {
        if (const order_manager::TrackedOrder* t = table.find(o.client_order_id)) {
            const double size = t->exchange_order ? t->exchange_order->size : 0.0;
            o.filled = t->exchange_order ? t->exchange_order->filled_size : 0.0;
            if (t->live()) left += (o.is_sell ? -1.0 : 1.0) * (std::max(t->request.size, size) - o.filled);
            live = live || t->live();
        }
        // One the table let go counts what it last showed (dropped unacknowledged: nothing).
        filled += o.is_sell ? -o.filled : o.filled;
    }
    // Done: the position it is given counts every reported fill until the venue's word holds it.
    if (!live) {
        settling_.erase(it);
        return 0.0;
    }
    // What the position moved beyond the reported fills is a fill of a live order the position
    // showed first, or a trade not ours. Up to what the orders have left, it is taken off them;
    // the rest (the other way, or past them) cannot be theirs: the base takes it, so that it
    // is never taken for one of their fills later.
    const double unreported = position - s.base_position - filled;
    const double shown = std::clamp(unreported, std::min(0.0, left), std::max(0.0, left));
    s.base_position += unreported - shown;
    return left - shown;
}

double SignalTwap::projected_position(const StrategyContext& ctx, const Symbol& symbol, double position) {
    auto settling = settling_.find(symbol);
    auto own = [&](std::string_view coid) {
        if (settling == settling_.end()) return false;
        const auto& sent = settling->second.sent;
        return std::any_of(sent.begin(), sent.end(), [&](const Sent& o) { return o.client_order_id == coid; });
    };
    // Other live orders count with what is left of them, unless they are being canceled (a
    // replaced ticket's orders).
    double open = 0.0;
    for (const auto& [coid, t] : ctx.orders.orders().live()) {
        if (!t.live() || t.cancel_pending() || t.request.symbol != symbol || own(coid)) continue;
        const double size = t.exchange_order ? t.exchange_order->size : 0.0;
        const double filled = t.exchange_order ? t.exchange_order->filled_size : 0.0;
        const double left = std::max(t.request.size, size) - filled;
        open += t.request.side == Side::Buy ? left : -left;
    }
    return position + open + own_outstanding(ctx, symbol, position);
}

void SignalTwap::step(StrategyContext& ctx, const Symbol& symbol, std::optional<double> signal_y) {
    auto rec = symbols_.find(symbol);
    if (rec == symbols_.end() || ctx.now_ms < rec->second.next_order_ms) return;
    auto ms = ctx.market.find(symbol);
    if (ms == ctx.market.end() || !ms->second.book_ticker) return;
    auto managed = ctx.tickets.find(symbol);
    if (managed == ctx.tickets.end() || !managed->second.is_open()) return;

    const primitives::IncomingTicket& ticket = managed->second.ticket;
    const primitives::InstrumentInfo& info = ms->second.instrument_info;
    const primitives::BookTicker& book = *ms->second.book_ticker;
    const double lot = info.lot_size;

    const double position = position_size(ctx.positions, symbol);
    const double projected = projected_position(ctx, symbol, position);

    const double remainder = round_to_step(ticket.target_position - projected, lot);
    if (lots::short_of(std::abs(remainder), lot, lot)) return;

    double wanted = 0.0;
    if (signal_y && params_.signal_threshold) {
        const double h = *params_.signal_threshold;
        if ((remainder > 0 && *signal_y > h) || (remainder < 0 && *signal_y < -h)) wanted = remainder;
    }

    const double elapsed = static_cast<double>(ctx.now_ms - ticket.created_ts_ms);
    const double limit = static_cast<double>(rec->second.time_constraint_ms);

    bool is_sell = false;
    double size = 0.0;
    double price = 0.0;
    if (params_.catch_up_ratio && elapsed >= limit * *params_.catch_up_ratio) {
        // The end is near: the whole remainder, half a percent through the book.
        if (std::abs(remainder) < kEps) return;
        size = std::abs(remainder);
        is_sell = remainder < 0;
        const double raw = is_sell ? book.bid * 0.995 : book.ask * 1.005;
        const double step = price_step(raw, info);
        price = is_sell ? floor_to_step(raw, step) : ceil_to_step(raw, step);
    } else {
        if (wanted == 0.0) {
            const double power = signal_y ? params_.schedule_power : 1.0;
            const double share = std::clamp(std::ceil(std::pow(elapsed / limit, power) * 100.0) / 100.0, 0.0, 1.0);
            const double scheduled =
                (ticket.target_position - managed->second.init_position) * share + managed->second.init_position;
            const bool behind = (ticket.target_position > projected && scheduled > projected) ||
                                (ticket.target_position < projected && scheduled < projected);
            wanted = behind ? scheduled - projected : 0.0;
        }
        if (std::abs(wanted) < kEps) return;
        size = std::abs(wanted);
        is_sell = wanted < 0;
        const double best = is_sell ? book.bid : book.ask;
        price = best;
        if (params_.signal_price_coef && *params_.signal_price_coef != 0.0) {
            const double y = signal_y.value_or(0.0);
            const double pushed = best * std::exp(*params_.signal_price_coef * y);
            const double step = price_step(pushed, info);
            const double on_grid = is_sell ? ceil_to_step(pushed, step) : floor_to_step(pushed, step);
            if (!std::isnan(on_grid)) price = is_sell ? std::min(best, on_grid) : std::max(best, on_grid);
        }
        // A slice never leaves behind a rest that no order could trade: it takes the rest along.
        if ((remainder < 0) == is_sell) {
            const double cv = info.contract_value;
            const double mid = (book.bid + book.ask) * 0.5;
            size = slice_taking_rest(size, std::abs(remainder), price * cv, std::min(price, mid) * cv, info);
        }
    }

    std::string coid;
    if (place_order(ctx, symbol, TimeInForce::Ioc, is_sell, size, price, &coid) > 0) {
        rec->second.next_order_ms = ctx.now_ms + static_cast<std::int64_t>(params_.order_interval);
        Settling& s = settling_[symbol];
        if (s.sent.empty()) s.base_position = position;
        s.sent.push_back(Sent{std::move(coid), is_sell});
    }
}

}  // namespace corvanite::strategy::signal_twap
