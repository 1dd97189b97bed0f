#pragma once
// Corrections a sub-strategy adds to its raw signal before acting on it. Each is computed from
// the same incoming signal and the corrections are summed; they do not chain.
#include <cstdint>
#include <variant>
#include <vector>

#include "executor/strategy/signal_v20/input.hpp"
#include "executor/strategy/signal_v20/signal_modifiers/scale_v1.hpp"
#include "executor/strategy/signal_v20/target_history.hpp"

namespace corvanite::strategy::signal_v20::signal_modifiers {

using scale_v1::ScaleV1;

// Pushes hard towards the ticket's side once 96% of its time (plus a second) has passed.
struct ExpiryPush {
    std::int64_t fallback_s = 0;  // the time allowed a ticket without a time constraint
};
// Leans towards the ticket's side as far as the position lags a square-root schedule.
struct ScheduleLag {
    std::int64_t fallback_s = 0;
    double weight_bp = 0.0;
};
// Leans against the ticket's side while the composite volatility runs above the reference.
struct VolatilityTilt {
    double weight_bp = 0.0;
};
// Leans towards the ticket's side by the square root of its share of the traded volume.
struct ParticipationUrgency {
    double weight = 0.0;
    std::int64_t horizon_s = 0;
};
// Leans by the square root of the minutes left, scaled by the volatility.
struct TimeLeftTilt {
    double weight = 0.0;
};

using Modifier = std::variant<ScaleV1, ExpiryPush, ScheduleLag, VolatilityTilt, ParticipationUrgency, TimeLeftTilt>;

// x plus each modifier's correction of x; an empty list gives x.
double apply_all(std::vector<Modifier>& modifiers, const StrategyInput& input, const TargetHistory& history,
                 double x);

// One modifier's correction of x (its result less x).
double correction(Modifier& modifier, const StrategyInput& input, const TargetHistory& history, double x);

// Tells every ScaleV1 of the list the time and the book.
void update_scales(std::vector<Modifier>& modifiers, std::int64_t now_ms, double bid, double ask);

}  // namespace corvanite::strategy::signal_v20::signal_modifiers
