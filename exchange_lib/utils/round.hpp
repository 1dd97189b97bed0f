#pragma once
#include <cmath>

namespace corvanite::utils {

// x to 8 decimals, halves away from zero: round(x * 1e8) / 1e8 (prices, mids, order sizes).
inline double round_1e8(double x) { return std::round(x * 1e8) / 1e8; }

// A price or size as it leaves for a venue: rounded to 8 decimals, so that binary artefacts
// (65002.799999999996) never reach the wire. From 1e8 on a double holds no 8 decimals to
// round, and scaling it could only move it.
inline double venue_decimal(double x) { return std::fabs(x) < 1e8 ? round_1e8(x) : x; }

}  // namespace corvanite::utils
