#pragma once
#include <cmath>

namespace corvanite::utils {

// x to 8 decimals, halves away from zero: round(x * 1e8) / 1e8 (prices, mids, order sizes).
inline double round_1e8(double x) { return std::round(x * 1e8) / 1e8; }

}  // namespace corvanite::utils
