#include "executor/strategy/signal_v20/substrategies/maker_v1.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "exchange_lib/utils/round.hpp"
#include "executor/api_module/api_module.hpp"

namespace corvanite::strategy::signal_v20::substrategies::maker_v1 {

namespace {

constexpr double kEps = 1e-8;
constexpr double kBp = 1e-4;
constexpr double kMinSpacingBp = 0.15;
constexpr double kMinDepthRegime = 0.5;
// A ladder never walks further than this many levels in one step.
constexpr int kMaxLevels = 10000;

// Nearer the book: higher for buys, lower for sells.
bool nearer(Side side, double a, double b) { return side == Side::Buy ? a > b : a < b; }

struct Resting {
    std::string coid;
    double price;
    double open;
    double filled;
};

// Same-side post-only quotes that are not movable and not being canceled.
std::vector<Resting> fixed_quotes(const order_manager::OrderManager::Table& orders, const Symbol& symbol, Side side,
                                  const std::vector<MakerV1::Movable>& movable) {
    std::vector<Resting> out;
    for_each_post_only_quote(orders, symbol, side, [&](std::string_view coid, const auto& t, double open) {
        if (t.cancel_pending()) return;
        for (const auto& m : movable)
            if (m.coid == coid) return;
        const double filled = t.exchange_order ? t.exchange_order->filled_size : 0.0;
        out.push_back({std::string(coid), t.request.price, open, filled});
    });
    return out;
}

double snap_price(double price, const primitives::InstrumentInfo& info) {
    return round_to_step(price, price_step(price, info));
}

}  // namespace

std::vector<std::pair<double, double>> live_post_only_quotes(const order_manager::OrderManager::Table& orders,
                                                             const Symbol& symbol, Side side) {
    std::vector<std::pair<double, double>> out;
    for_each_post_only_quote(orders, symbol, side,
                             [&](std::string_view, const auto& t, double open) { out.emplace_back(t.request.price, open); });
    return out;
}

double stochastic_round(double x, double lot, Xoshiro256pp& rng) {
    const double lo = utils::floor_to_grid(x, lot);
    const double hi = utils::ceil_to_grid(x, lot);
    if (!(hi > lo)) return lo;
    const double p_low = std::clamp((hi - x) / (hi - lo), 0.0, 1.0);
    return uniform01(rng) < p_low ? lo : hi;
}

StepResult MakerV1::step(const StrategyInput& in, StrategyContext& ctx, const Symbol& symbol) {
    edge_.refresh(in, true);
    auto& oc = ctx.orders;
    if (in.done) {
        oc.cancel_symbol_orders(symbol);
        return {};
    }
    const bool buy = in.buying();
    const Side side = buy ? Side::Buy : Side::Sell;
    const double mid = in.mid();
    const double fair = mid * std::exp(edge_.edge());
    const double keep_lo = buy ? mid * std::exp(-params_.mid_offset_bp * kBp)
                               : fair * std::exp(params_.fair_offset_bp * kBp);
    const double keep_hi = buy ? fair * std::exp(-params_.fair_offset_bp * kBp)
                               : mid * std::exp(params_.mid_offset_bp * kBp);

    std::vector<Movable> movable;
    for (const auto& [coid, t] : oc.orders().live()) {
        if (!t.live() || t.request.symbol != symbol || t.cancel_pending() || t.modify_sent_ts_ms) continue;
        // A taking order never rests, so it cannot drift: moving or cancelling it only costs
        // a request.
        if (t.request.time_in_force == TimeInForce::Ioc) continue;
        const double price = t.request.price;
        if (price >= keep_lo && price <= keep_hi) continue;
        const double filled = t.exchange_order ? t.exchange_order->filled_size : 0.0;
        movable.push_back({coid, t.request.side, t.request.time_in_force == TimeInForce::PostOnly, price,
                           t.request.size - filled, filled});
    }
    std::stable_sort(movable.begin(), movable.end(), [](const Movable& a, const Movable& b) { return a.open < b.open; });
    auto cancel_movable = [&] {
        for (const Movable& m : movable) oc.cancel_order(m.coid);
        return StepResult{};
    };

    const double whole = std::abs(in.remaining);
    if (in.reaches(whole, in.threshold)) {
        if (in.open_total != 0 && (in.open_total > 0) != buy) {
            oc.cancel_side_orders(symbol, buy ? Side::Sell : Side::Buy);
            return cancel_movable();
        }
        double rest = 0.0;
        for_each_post_only_quote(oc.orders().orders(), symbol, side, [&](std::string_view, const auto& t, double open) {
            if (!t.modify_sent_ts_ms) rest += open;
        });
        if (rest > 0.5 * in.threshold + whole) {
            // Too much rests: cut the excess, movable orders nearest the book first, then the
            // others farthest from the book first.
            double excess = rest - whole;
            std::vector<Resting> order;
            std::vector<Movable> moving;
            for (const Movable& m : movable)
                if (m.side == side && m.post_only) moving.push_back(m);
            std::stable_sort(moving.begin(), moving.end(),
                             [&](const Movable& a, const Movable& b) { return nearer(side, a.price, b.price); });
            for (const Movable& m : moving) order.push_back({m.coid, m.price, m.open, m.filled});
            auto others = fixed_quotes(oc.orders().orders(), symbol, side, movable);
            std::stable_sort(others.begin(), others.end(),
                             [&](const Resting& a, const Resting& b) { return nearer(side, b.price, a.price); });
            order.insert(order.end(), others.begin(), others.end());
            for (const Resting& r : order) {
                if (excess <= kEps) break;
                oc.cancel_order(r.coid);
                excess -= r.open;
            }
            return cancel_movable();
        }
    }
    if (in.open_taking != 0 || in.maker_cooling) return cancel_movable();
    return quote(in, ctx, symbol, fair, movable);
}

StepResult MakerV1::quote(const StrategyInput& in, StrategyContext& ctx, const Symbol& symbol, double fair,
                          std::vector<Movable>& movable) {
    auto& oc = ctx.orders;
    auto no_quote = [&] {
        for (const Movable& m : movable) oc.cancel_order(m.coid);
        return StepResult{};
    };
    const primitives::InstrumentInfo& info = *in.info;
    const bool buy = in.buying();
    const Side side = buy ? Side::Buy : Side::Sell;
    const double mid = in.mid();
    const double p = params_.quote_offset_bp;
    const double lo = buy ? mid * std::exp((p - params_.mid_offset_bp) * kBp)
                          : fair * std::exp((p + params_.fair_offset_bp) * kBp);
    const double hi = buy ? fair * std::exp(-(p + params_.fair_offset_bp) * kBp)
                          : mid * std::exp((params_.mid_offset_bp - p) * kBp);
    const double ref = in.signal.reference_volatility;
    if (!(lo <= hi) || ref == 0) return no_quote();

    double k = 1.0;
    if (ref > 0) {
        const double s1 = std::clamp(ref, 1e-6, 1.0);
        const double c1 = std::clamp(in.signal.composite_volatility > 0 ? in.signal.composite_volatility : ref, 1e-6, 1.0);
        k = std::min(10.0, std::max(0.1, std::pow(c1 / s1, params_.power)));
    }
    const double whole = std::abs(in.remaining);
    double w = std::max(whole, in.initial_size);
    if (params_.max_notional) w = std::min(w, *params_.max_notional / mid / info.contract_value);
    const double density = w / (ref * std::max(kMinDepthRegime, k) * params_.depth_scale) * kBp;
    // A density that is no number or not above zero (a negative volatility) quotes nothing.
    if (!(w > 0) || !(density > 0) || !std::isfinite(density)) return no_quote();

    const double tick = info.tick_size;
    const double spacing = std::max({tick / (mid * kBp), in.min_qty / density, kMinSpacingBp}) * kBp * mid;
    if (spacing < 0.1 * tick) return no_quote();
    const double level_size = std::min(whole, density * spacing / (mid * kBp));

    double shown = whole;
    const double show = std::max(params_.show_ratio * std::abs(in.initial_size),
                                 std::min(std::abs(in.initial_size), in.min_qty));
    if (in.reaches(whole - show, in.min_qty)) shown = show;
    double movable_open = 0.0;
    for (const Movable& m : movable) movable_open += m.open;
    double to_add = shown - std::max(0.0, std::abs(in.open_resting) - movable_open);
    if (to_add < 0) {
        auto fixed = fixed_quotes(oc.orders().orders(), symbol, side, movable);
        std::stable_sort(fixed.begin(), fixed.end(),
                         [&](const Resting& a, const Resting& b) { return nearer(side, b.price, a.price); });
        double cover = -to_add;
        for (const Resting& r : fixed) {
            if (cover <= 0) break;
            oc.cancel_order(r.coid);
            cover -= r.open;
        }
        to_add = 0;
    }

    const auto fixed = fixed_quotes(oc.orders().orders(), symbol, side, movable);
    auto kept = [&](double level) {
        return std::any_of(fixed.begin(), fixed.end(),
                           [&](const Resting& r) { return std::abs(r.price - level) <= spacing / 2.0; });
    };
    const double start = buy ? std::min(in.book.ask - tick, hi) : std::max(in.book.bid + tick, lo);
    auto inside = [&](double level) { return level >= lo && level <= hi; };
    auto level_at = [&](int i) { return snap_price(buy ? start - i * spacing : start + i * spacing, info); };

    const double lot = info.lot_size;
    double added = 0.0;
    bool sent = false;
    // Moves an order to a level with its open size set to `open`; a size below the minimum
    // cancels it instead. True when the order was moved.
    auto move_to = [&](const std::string& coid, double level, double filled, double open) {
        const double size = utils::round_1e8(filled + open);
        if (in.short_of(size, in.min_qty)) {
            oc.cancel_order(coid);
            return false;
        }
        return oc.modify_order(coid, level, size);
    };

    if (!movable.empty()) {
        std::vector<Movable> pool = movable;
        std::vector<std::string> used;
        for (int i = 0; i < kMaxLevels && !pool.empty(); ++i) {
            const double level = level_at(i);
            if (!inside(level)) break;
            if (kept(level)) continue;
            auto pick = std::find_if(pool.begin(), pool.end(),
                                     [&](const Movable& m) { return m.open >= level_size - kEps; });
            if (pick == pool.end()) pick = std::prev(pool.end());
            const Movable m = *pick;
            pool.erase(pick);
            double open = m.open + (to_add - added);
            if (open > level_size && in.reaches(open - level_size, in.min_qty)) open = level_size;
            open = stochastic_round(open, lot, rng_);
            if (move_to(m.coid, level, m.filled, open)) {
                used.push_back(m.coid);
                added += open - m.open;
                sent = true;
            } else if (in.short_of(utils::round_1e8(m.filled + open), in.min_qty)) {
                used.push_back(m.coid);
            }
        }
        for (const Movable& m : movable)
            if (std::find(used.begin(), used.end(), m.coid) == used.end()) oc.cancel_order(m.coid);
    } else {
        int i = 0;
        while (i < kMaxLevels && inside(level_at(i)) && kept(level_at(i))) ++i;
        if (i < kMaxLevels && inside(level_at(i))) {
            const double level = level_at(i);
            const double x = std::min(to_add, level_size);
            if (x > 0.8 * in.threshold) {
                double size = to_add - x > kEps && in.short_of(to_add - x, in.min_qty) ? to_add : x;
                size = stochastic_round(size, lot, rng_);
                const double placed = place_order(ctx, symbol, TimeInForce::PostOnly, !buy, size, level);
                if (placed > 0) {
                    added += placed;
                    sent = true;
                }
            } else if (!fixed.empty()) {
                // Too little to show a new order: the farthest quote comes up to the level instead.
                const Resting* far = &fixed.front();
                for (const Resting& r : fixed)
                    if (nearer(side, far->price, r.price)) far = &r;
                if (nearer(side, level, far->price)) {
                    const double open = stochastic_round(far->open + to_add, lot, rng_);
                    if (move_to(far->coid, level, far->filled, open)) {
                        added += open - far->open;
                        sent = true;
                    } else if (!oc.api().can_amend() && in.reaches(utils::round_1e8(far->filled + open), in.min_qty)) {
                        // A venue without amend cannot move it: cancelled, the size is shown anew.
                        oc.cancel_order(far->coid);
                        sent = true;
                    }
                }
            }
        }
    }
    if (!sent) return {};
    return {std::nullopt, in.sgn() * added};
}

}  // namespace corvanite::strategy::signal_v20::substrategies::maker_v1
