#pragma once
#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvanite::utils {

// x to 8 decimals, halves away from zero: round(x * 1e8) / 1e8 (prices, mids, order sizes).
inline double round_1e8(double x) { return std::round(x * 1e8) / 1e8; }

// A price or size as it leaves for a venue: rounded to 15 significant digits, so binary
// artefacts (65002.799999999996) never reach the wire while micro-priced instruments keep
// every digit (0.0000123456). Not a number and infinities pass unchanged.
inline double venue_decimal(double x) {
    if (!std::isfinite(x) || x == 0.0) return x;
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    double out = x;
    std::from_chars(buf, written.ptr, out);
    return out;
}

// x / step, where a quotient within a billionth of a whole number is that number: a value
// already on the grid must not move a step for a binary artefact (0.3 / 0.1 gives
// 2.9999999999999996, whose floor would drop a whole lot; 1.1 / 0.1 gives
// 11.000000000000002, whose ceil would add one).
inline double grid_quotient(double x, double step) {
    const double q = x / step;
    const double r = std::round(q);
    return std::abs(q - r) <= 1e-9 * std::max(1.0, std::abs(r)) ? r : q;
}

// x put on the grid of `step` below or above it, then to 8 decimals.
inline double floor_to_grid(double x, double step) { return round_1e8(std::floor(grid_quotient(x, step)) * step); }
inline double ceil_to_grid(double x, double step) { return round_1e8(std::ceil(grid_quotient(x, step)) * step); }

}  // namespace corvanite::utils
