#include "executor/strategy/signal_v20/symbol_strategy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "executor/strategy/signal_v20/utils.hpp"

namespace corvanite::strategy::signal_v20 {

namespace {

constexpr std::string_view kTarget = "executor::strategy::signal_v20";
constexpr double kEps = 1e-8;
constexpr double kMinNotionalMargin = 1.001;
constexpr std::size_t kShortVolatilityBars = 1;
constexpr std::size_t kLongVolatilityBars = 220;

namespace ev = events::ev;

template <class E>
constexpr bool kIsOrderError =
    std::is_same_v<E, ev::PlaceOrderError> || std::is_same_v<E, ev::CancelOrderError> ||
    std::is_same_v<E, ev::ModifyOrderError>;

// The events on which the ticket's target is read again.
bool reads_target(const events::ExecutorEvent& event) {
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::TimeTick>)
                return e.level == events::TickLevel::Seconds5 || e.level == events::TickLevel::Seconds30;
            return kIsOrderError<E> || std::is_same_v<E, ev::PositionUpdate> ||
                   std::is_same_v<E, ev::PositionSnapshot> || std::is_same_v<E, ev::NewTicket> ||
                   std::is_same_v<E, ev::CancelTicket> || std::is_same_v<E, ev::TicketSnapshot> ||
                   std::is_same_v<E, ev::RpcRequest>;
        },
        event);
}

bool same_sign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

double smooth(double stored, double fresh) {
    if (stored <= 0) return fresh;
    return SymbolStrategy::kVolatilitySmoothing * stored + (1.0 - SymbolStrategy::kVolatilitySmoothing) * fresh;
}

}  // namespace

substrategies::EdgeCache& edge_of(SubStrategy& sub) {
    return std::visit([](auto& s) -> substrategies::EdgeCache& { return s.edge(); }, sub);
}
const substrategies::EdgeCache& edge_of(const SubStrategy& sub) {
    return std::visit([](const auto& s) -> const substrategies::EdgeCache& { return s.edge(); }, sub);
}

bool SymbolStrategy::take_signal(const events::Signal& s) {
    SignalCopy incoming = signal_;
    incoming.metadata = s.metadata;
    incoming.mid_price = s.mid_price;
    incoming.y_pred = s.y_pred;
    incoming.smoothed_y_pred = s.smoothed_y_pred;
    incoming.smoothed_y_pred_by_price = s.smoothed_y_pred_by_price;
    incoming.adverse_bp = s.adverse_bp;
    if (s.composite_volatility > 0) incoming.composite_volatility = s.composite_volatility;
    if (s.reference_volatility > 0) incoming.reference_volatility = s.reference_volatility;
    // A prediction that is no number would turn every edge into one: the signal is refused
    // whole rather than half taken. Predictions no sub-strategy reads may be missing.
    for (const SubStrategy& sub : substrategies_) {
        if (std::isfinite(substrategies::prediction_of(edge_of(sub).kind(), incoming))) continue;
        log::warn(kTarget, "signal with a prediction that is not a number ignored",
                  {{"symbol", log::lazy([&] { return primitives::debug_text(symbol_); })},
                   {"source", s.source},
                   {"event_ts_ns", s.event_ts_ns}});
        return false;
    }
    signal_ = incoming;
    return true;
}

void SymbolStrategy::make_own_signal(const StrategyContext& ctx) {
    last_self_signal_ms_ = ctx.now_ms;
    auto ms = ctx.market.find(symbol_);
    if (ms == ctx.market.end()) return;
    if (ms->second.book_ticker) {
        const double mid = utils::round_1e8((ms->second.book_ticker->bid + ms->second.book_ticker->ask) / 2.0);
        signal_.mid_price = mid;
        last_mid_ = mid;
    }
    signal_.y_pred = signal_.smoothed_y_pred = signal_.smoothed_y_pred_by_price = 0.0;
    std::array<primitives::Bar, market_state::BarRing::kCapacity> bars{};
    std::size_t n = 0;
    for (const primitives::Bar& b : ms->second.bars) bars[n++] = b;
    const std::span<const primitives::Bar> held(bars.data(), n);
    signal_.composite_volatility = smooth(signal_.composite_volatility, bar_volatility(held, kShortVolatilityBars));
    signal_.reference_volatility = smooth(signal_.reference_volatility, bar_volatility(held, kLongVolatilityBars));
    updated_ = true;
}

bool SymbolStrategy::is_own_activity(const StrategyContext& ctx, const events::ExecutorEvent& event) const {
    return std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (kIsOrderError<E>) {
                // An error of another symbol's order does not pause this one; an order the
                // table no longer knows counts.
                const auto* t = ctx.orders.orders().find(e.client_order_id);
                return t == nullptr || t->request.symbol == symbol_;
            } else if constexpr (std::is_same_v<E, ev::OrderUpdate>) {
                return e.order && e.order->last_executed_size != 0;
            } else {
                return false;
            }
        },
        event);
}

void SymbolStrategy::on_event(StrategyContext& ctx, const events::ExecutorEvent& event) {
    updated_ = false;
    if (is_own_activity(ctx, event)) last_activity_ms_ = ctx.now_ms;
    if (const auto* s = std::get_if<ev::Signal>(&event); s && s->signal.symbol == symbol_) {
        if (!take_signal(s->signal)) return;
        updated_ = true;
    }
    const bool source_live = ctx.signals != nullptr && ctx.signals->is_symbol_live(symbol_);
    if (!source_live && ctx.now_ms >= last_self_signal_ms_ + kSelfSignalEveryMs) make_own_signal(ctx);

    auto ms = ctx.market.find(symbol_);
    if (ms == ctx.market.end() || !ms->second.book_ticker) return;
    const primitives::InstrumentInfo& info = ms->second.instrument_info;

    StrategyInput in;
    in.book = *ms->second.book_ticker;
    in.info = &info;
    in.now_ms = ctx.now_ms;
    // A book without prices says nothing: it must not turn into a minimum size of infinity
    // (and so a done ticket whose orders are cancelled).
    if (!(in.book.bid > 0) || !(in.book.ask > 0)) return;
    const double mid_rounded = utils::round_1e8(in.mid());
    in.mid_rounded = mid_rounded;

    auto t = ctx.tickets.find(symbol_);
    in.live = t != ctx.tickets.end() && t->second.is_open();
    in.target = in.live ? t->second.ticket.target_position : 0.0;
    in.position = position_size(ctx.positions, symbol_);
    in.remaining = in.target - in.position;

    const double lot = info.lot_size;
    const double by_notional = info.min_notional / mid_rounded / info.contract_value * kMinNotionalMargin;
    const double floor_size = std::isnan(info.min_order_size) ? by_notional : std::max(info.min_order_size, by_notional);
    in.min_qty = ceil_to_step(floor_size, lot);
    in.reduce_only =
        in.target == 0 || (std::abs(in.position) > std::abs(in.target) && same_sign(in.position, in.target));
    in.threshold = in.reduce_only ? lot : in.min_qty;
    in.done = !in.live || in.short_of(std::abs(in.remaining), in.threshold);

    if (mid_rounded != last_mid_) {
        last_mid_ = mid_rounded;
        updated_ = true;
    }
    if (in.position != last_position_) {
        last_position_ = in.position;
        updated_ = true;
    }
    const std::int64_t now = ctx.now_ms;
    const bool activity_cooling = now < last_activity_ms_ + params_.activity_pause_ms;
    in.taker_cooling = now < last_taker_ms_ + params_.taker_pause_ms || activity_cooling;
    in.maker_cooling = now < last_maker_ms_ + params_.maker_pause_ms || activity_cooling;

    for (const auto& [coid, o] : ctx.orders.orders().live()) {
        if (!o.live() || o.request.symbol != symbol_) continue;
        const double size = o.exchange_order ? o.exchange_order->size : 0.0;
        const double filled = o.exchange_order ? o.exchange_order->filled_size : 0.0;
        double left = std::max(o.request.size, size) - filled;
        if (o.request.side == Side::Sell) left = -left;
        if (o.request.time_in_force == TimeInForce::Ioc)
            in.open_taking += left;
        else if (o.request.time_in_force == TimeInForce::PostOnly)
            in.open_resting += left;
    }
    in.open_total = in.open_taking + in.open_resting;

    if (reads_target(event)) {
        if (in.live && (!current_target_ || std::abs(*current_target_ - in.target) > kEps)) {
            current_target_ = in.target;
            initial_size_ = std::abs(in.remaining);
            const primitives::IncomingTicket& ticket = t->second.ticket;
            const TargetEntry entry{ticket.time_constraint_ms, ticket.created_ts_ms, std::abs(in.remaining),
                                    mid_rounded, in.remaining < 0};
            for (SubStrategy& sub : substrategies_) edge_of(sub).history().entries.push_back(entry);
        } else if (!in.live && current_target_) {
            current_target_.reset();
            initial_size_ = std::abs(in.remaining);
        }
    }
    in.initial_size = initial_size_;
    in.signal = signal_;
    in.updated = updated_;

    const bool tick = std::holds_alternative<ev::TimeTick>(event);
    for (SubStrategy& sub : substrategies_) {
        window_sum(edge_of(sub).history(), now);
        if (tick) signal_modifiers::update_scales(edge_of(sub).modifiers(), now, in.book.bid, in.book.ask);
        const substrategies::StepResult r = std::visit([&](auto& s) { return s.step(in, ctx, symbol_); }, sub);
        if (r.taking) {
            last_taker_ms_ = now;
            in.open_taking += *r.taking;
        }
        if (r.resting) {
            last_maker_ms_ = now;
            in.open_resting += *r.resting;
        }
        in.open_total = in.open_taking + in.open_resting;
    }
    last_input_ = in;
}

}  // namespace corvanite::strategy::signal_v20
