#include "executor/strategy/signal_v20/substrategies/touch_quoter.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "executor/strategy/signal_v20/substrategies/maker_v1.hpp"

namespace corvanite::strategy::signal_v20::substrategies {

namespace {
constexpr double kTouchEps = 1e-8;
constexpr double kSamePriceTicks = 0.1;
}  // namespace

StepResult TouchQuoter::step(const StrategyInput& in, StrategyContext& ctx, const Symbol& symbol) {
    edge_.refresh(in, true);
    const double sgn = in.sgn();
    const bool buy = in.buying();
    // Written so that an edge that is no number quotes nothing.
    const bool edge_beats = edge_.edge() * sgn > params_.edge_threshold_bp * 1e-4;
    if (in.done || in.maker_cooling || in.open_taking != 0 || in.short_of(std::abs(in.remaining), in.threshold) ||
        !edge_beats) {
        ctx.orders.cancel_symbol_orders(symbol);
        return {};
    }
    const double diff = in.remaining - in.open_total;
    if (in.short_of(std::abs(diff), in.threshold)) return {};
    if (diff * sgn < kTouchEps) {
        ctx.orders.cancel_symbol_orders(symbol);
        return {};
    }

    const Side side = buy ? Side::Buy : Side::Sell;
    const double quote = buy ? in.book.bid : in.book.ask;
    const double same = kSamePriceTicks * in.info->tick_size;
    const auto resting = maker_v1::live_post_only_quotes(ctx.orders.orders().orders(), symbol, side);
    bool at_quote = false;
    for (const auto& [price, left] : resting) {
        if (std::abs(price - quote) > same)
            ctx.orders.cancel_orders_at_price(symbol, side, price);
        else
            at_quote = true;
    }
    if (at_quote) return {};
    const double placed = place_order(ctx, symbol, TimeInForce::PostOnly, !buy, std::abs(diff), quote);
    if (!(placed > 0)) return {};
    return {std::nullopt, sgn * placed};
}

}  // namespace corvanite::strategy::signal_v20::substrategies
