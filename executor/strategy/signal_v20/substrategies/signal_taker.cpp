#include "executor/strategy/signal_v20/substrategies/signal_taker.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::strategy::signal_v20::substrategies {

namespace {
constexpr double kEps = 1e-8;
// Beyond this excess over the threshold the edge alone decides and the smallest slice is taken.
constexpr double kStrongExcess = 0.0015;
constexpr double kFullExcess = 1e-4;  // the blended excess at which the slice is largest
constexpr double kMinSlice = 0.1;
constexpr double kMaxSlice = 0.75;
constexpr double kOpenWeight = 0.3;
}  // namespace

StepResult SignalTaker::step(const StrategyInput& in, StrategyContext& ctx, const Symbol& symbol) {
    // It acts only when the edge is recomputed.
    const bool fresh = edge_.refresh(in, false);
    if (in.open_taking != 0 || in.done || in.taker_cooling || !fresh) return {};

    const double edge = edge_.edge();
    const bool buy = in.buying();
    const double sgn = in.sgn();
    const double m = in.mid_rounded;
    const double far = buy ? in.book.ask : in.book.bid;
    const double h = params_.edge_threshold_bp * 1e-4;
    if (buy ? !(far <= m * std::exp(edge - h)) : !(far >= m * std::exp(edge + h))) return {};

    const double whole = std::abs(in.remaining);
    double cap = whole;
    if (params_.max_notional) cap = std::min(cap, *params_.max_notional / far / in.info->contract_value);
    const double base = std::max(whole, in.initial_size);

    double slice = kMinSlice;
    double push = kFullExcess;
    if (!(edge * sgn - h > kStrongExcess)) {
        const double s = raw_signal(edge_.kind(), in);
        const double blended = ((1.0 - params_.signal_weight) * s + params_.signal_weight * edge) * sgn - h;
        slice = kMinSlice + (1.0 - kMinSlice) * std::min(1.0, std::max(0.0, blended / kFullExcess));
        push = std::min(blended, kFullExcess);
    }

    double size = std::min({slice * base, kMaxSlice * base, cap});
    size = std::min({size, in.book.bid_size + in.book.ask_size, std::abs(in.remaining - kOpenWeight * in.open_total)});
    const double left = whole - size;
    if (left > kEps && in.short_of(left, in.threshold)) size = whole;
    size = std::max(size, in.threshold);

    const double price = buy ? std::max(in.book.ask, m * std::exp(push)) : std::min(in.book.bid, m * std::exp(-push));
    const double placed = place_order(ctx, symbol, TimeInForce::Ioc, !buy, size, price);
    if (!(placed > 0)) return {};
    return {sgn * placed, std::nullopt};
}

}  // namespace corvanite::strategy::signal_v20::substrategies
