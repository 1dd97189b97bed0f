#pragma once
// The one rule by which a size meets a lot, a minimum size or a minimum notional, and the form
// in which a size is shown. A size may fall short of such a minimum by a millionth of the lot:
// a difference worked out in binary (0.03 - 0.029 is 0.000999...97) is a whole lot, so a ticket
// one lot from its target is admitted, traded and not taken as complete. A minimum that is no
// number sets no bound.
#include <algorithm>
#include <cmath>

#include "exchange_lib/primitives/instrument.hpp"

namespace corvanite::lots {

// How far a size may fall short and still count: a millionth of the lot (a billionth of a unit
// for an instrument without a usable lot).
inline double allowance(double lot) { return lot > 0.0 && std::isfinite(lot) ? lot * 1e-6 : 1e-9; }

// `size` falls short of `minimum` (a lot, a minimum size, a strategy's threshold).
inline bool short_of(double size, double minimum, double lot) { return size < minimum - allowance(lot); }
inline bool reaches(double size, double minimum, double lot) { return !short_of(size, minimum, lot); }

// `size` at `unit_value` (the quote value of one unit of size: a price, times the contract value
// where the caller counts it) falls short of `min_notional`; the size is given the same allowance.
inline bool notional_short_of(double size, double unit_value, double min_notional, double lot) {
    return (size + allowance(lot)) * unit_value < min_notional;
}

// Any of an instrument's three minima (notional, size, lot) that `size` misses at `unit_value`.
inline bool below_minima(double size, double unit_value, const primitives::InstrumentInfo& info) {
    return notional_short_of(size, unit_value, info.min_notional, info.lot_size) ||
           short_of(size, info.min_order_size, info.lot_size) || short_of(size, info.lot_size, info.lot_size);
}

// Decimal places of a lot (0.001: 3, 5: 0), at most 12.
inline int lot_decimals(double lot) {
    if (!(lot > 0.0) || !std::isfinite(lot)) return 0;
    for (int d = 0; d < 12; ++d) {
        const double scaled = lot * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * scaled) return d;
    }
    return 12;
}

// A size as a user or a peer sees it: to the lot's decimals, and to no fewer than 8 so that a
// spot holding net of a fee in the base asset keeps its digits; never a binary remainder
// (-0.04000000000000003 is -0.04).
inline double shown_size(double size, double lot) {
    if (!std::isfinite(size)) return size;
    int decimals = std::max(8, lot_decimals(lot));
    double scale = std::pow(10.0, decimals);
    // A large size holds fewer decimals: as many as stay below 2^52 once scaled.
    while (decimals > 0 && std::abs(size) * scale >= 0x1p52) {
        --decimals;
        scale /= 10.0;
    }
    return std::round(size * scale) / scale + 0.0;
}

}  // namespace corvanite::lots
