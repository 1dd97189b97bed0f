#include "executor/strategy/context.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "exchange_lib/primitives/client_order_id.hpp"
#include "exchange_lib/utils/round.hpp"
#include "executor/lots.hpp"

namespace corvanite::strategy {

namespace {

using primitives::InstrumentKind;

constexpr double kEps = 1e-8;

// floor(log10|x|) as a 32-bit integer, saturating; not a number gives 0.
std::int64_t decimal_exponent(double x) {
    const double e = std::floor(std::log10(std::abs(x)));
    if (std::isnan(e)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(e, lo, hi));
}

bool same_sign(double a, double b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// Venues that hold a reduce-only order to the minimum size and notional like any other (Orderly
// refuses it with -1102): there a smaller one is never sent.
bool minima_bind_reduce_only(primitives::Exchange e) { return e == primitives::Exchange::Orderly; }

}  // namespace

bool has_live_ticket(const TicketMap& tickets, Strategy kind) {
    return std::any_of(tickets.begin(), tickets.end(), [&](const auto& kv) { return is_live(kv.second, kind); });
}

double position_size(const PositionMap& positions, const Symbol& symbol) {
    auto it = positions.find(symbol);
    return it == positions.end() ? 0.0 : it->second.size;
}

double price_step(double price, const primitives::InstrumentInfo& info) {
    if (price == 0.0 || !info.price_sig_figs || *info.price_sig_figs == 0) return info.tick_size;
    const std::int64_t e = decimal_exponent(price);
    const double sig = std::pow(10.0, static_cast<double>(e - static_cast<std::int64_t>(*info.price_sig_figs) + 1));
    return std::max(info.tick_size, sig);
}

double round_to_step(double x, double step) { return utils::round_1e8(std::round(x / step) * step); }
double floor_to_step(double x, double step) { return utils::floor_to_grid(x, step); }
double ceil_to_step(double x, double step) { return utils::ceil_to_grid(x, step); }

double slice_taking_rest(double slice, double remainder, double slice_unit_value, double rest_unit_value,
                         const primitives::InstrumentInfo& info) {
    const double lot = info.lot_size;
    const double sent = round_to_step(slice, lot);
    const double rest = round_to_step(remainder - sent, lot);
    // Nothing would be left, or the slice is not sent at all: a later, larger slice takes it up.
    if (!(rest > 0.0) || lots::below_minima(sent, slice_unit_value, info)) return slice;
    return lots::below_minima(rest, rest_unit_value, info) ? remainder : slice;
}

double place_order(StrategyContext& ctx, const Symbol& symbol, TimeInForce tif, bool is_sell, double size,
                   double price, std::string* placed_id) {
    auto ms = ctx.market.find(symbol);
    if (ms == ctx.market.end()) return 0.0;
    const primitives::InstrumentInfo& info = ms->second.instrument_info;
    const double lot = info.lot_size;

    size = round_to_step(size, lot);
    price = round_to_step(price, price_step(price, info));
    // A price or size that is no number, or not above zero, is never an order.
    if (!(price > 0.0) || !std::isfinite(price) || !std::isfinite(size)) return 0.0;

    const double position = position_size(ctx.positions, symbol);
    const double unit_value = price * info.contract_value;
    const bool spot = info.instrument.kind == InstrumentKind::Spot;
    bool reduce_only = false;
    bool check_minima = true;

    if (spot && is_sell) {
        // A spot sale never exceeds the holding.
        size = std::min(floor_to_step(size, lot), floor_to_step(std::max(position, 0.0), lot));
    } else {
        const double after = is_sell ? position - size : position + size;
        reduce_only = !spot && (after == 0.0 || (std::abs(position) > std::abs(after) && same_sign(position, after)));
        if (reduce_only) {
            if (size < kEps) return 0.0;
            check_minima = minima_bind_reduce_only(ctx.exchange);
            if (ctx.exchange == primitives::Exchange::Hyperliquid &&
                lots::notional_short_of(size, unit_value, info.min_notional, lot)) {
                // Below the venue's minimum: only the whole position may still close it.
                if (!lots::notional_short_of(std::abs(position), unit_value, info.min_notional, lot)) return 0.0;
                size = round_to_step(std::abs(position), lot);
            }
        }
    }
    if (check_minima && (lots::notional_short_of(size, unit_value, info.min_notional, lot) ||
                         lots::short_of(size, info.min_order_size, lot)))
        return 0.0;
    if (size < kEps) return 0.0;

    primitives::OrderRequest request{executor::utils::new_client_order_id(ctx.exchange),
                                     symbol,
                                     std::move(tif),
                                     size,
                                     price,
                                     is_sell ? Side::Sell : Side::Buy,
                                     reduce_only};
    if (placed_id != nullptr) *placed_id = request.client_order_id;
    return ctx.orders.place_order(std::move(request)) ? size : 0.0;
}

}  // namespace corvanite::strategy
