#pragma once
// Fees as money paid: a charge is positive and a maker rebate negative, whatever sign the venue
// writes them with. A rebate is money received, so it is never dropped nor turned into a charge.
#include <cmath>
#include <optional>

namespace corvanite::api {

// `negated`: the venue writes a charge as a negative amount (OKX fills, Bitget's classic stream).
// An absent or unreadable amount is no fee; "+ 0.0" turns a negated 0 into 0.
inline double fee_paid(std::optional<double> amount, bool negated = false) {
    if (!amount || !std::isfinite(*amount)) return 0.0;
    return (negated ? -*amount : *amount) + 0.0;
}

}  // namespace corvanite::api
