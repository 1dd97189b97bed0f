#include "executor/strategy/signal_v20/signal_modifiers/modifiers.hpp"

#include <algorithm>
#include <cmath>

namespace corvanite::strategy::signal_v20::signal_modifiers {

namespace {

constexpr double kEps = 1e-8;
// The largest move of the lag and participation corrections (20 basis points).
constexpr double kMaxLean = 0.002;
constexpr double kExpiryPush = 0.01;

// The clock of the ticket behind the newest target: its allowed time (the fallback when it
// has none) and the time since it started.
struct Schedule {
    double allowed_ms;
    double elapsed_ms;
};
Schedule schedule_of(const TargetEntry& e, std::int64_t fallback_s, std::int64_t now_ms) {
    const double allowed = e.time_constraint_ms ? static_cast<double>(*e.time_constraint_ms)
                                                : static_cast<double>(fallback_s) * 1000.0;
    return {allowed, static_cast<double>(now_ms - e.start_time_ms)};
}

// Composite over reference volatility, each held in [1e-6, 1], the ratio in [0.1, 10]; 1
// without a reference.
double volatility_ratio(const SignalCopy& s) {
    if (s.reference_volatility <= 0) return 1.0;
    const double c1 = s.composite_volatility > 0 ? s.composite_volatility : s.reference_volatility;
    const double rho = std::clamp(c1, 1e-6, 1.0) / std::clamp(s.reference_volatility, 1e-6, 1.0);
    return std::min(10.0, std::max(0.1, rho));
}

double expiry_push(const ExpiryPush& m, const StrategyInput& in, const TargetHistory& h, double x) {
    const TargetEntry* e = h.newest();
    if (e == nullptr || in.done) return 0.0;
    const Schedule s = schedule_of(*e, m.fallback_s, in.now_ms);
    if (!(s.elapsed_ms > 0.96 * s.allowed_ms + 1000.0)) return 0.0;
    return (in.remaining >= 0 ? kExpiryPush : -kExpiryPush) - x;
}

double schedule_lag(const ScheduleLag& m, const StrategyInput& in, const TargetHistory& h) {
    const double d = std::abs(in.remaining);
    if (d < kEps) return 0.0;
    double lag = 0.0;
    const TargetEntry* e = h.newest();
    // An entry made at the target has no schedule to lag behind.
    if (e != nullptr && e->size > 0) {
        const Schedule s = schedule_of(*e, m.fallback_s, in.now_ms);
        const double left = std::max(0.0, 1.0 - s.elapsed_ms / s.allowed_ms);
        const double w = e->size;
        const double root = std::sqrt(left + 0.1) * w;
        const double y = std::max(0.0, d - left * left * w) / root / (std::sqrt(left * w / root) + 1.0);
        lag = std::max(y, 0.0);
    }
    return std::clamp(m.weight_bp * 1e-4 * in.sgn() * lag, -kMaxLean, kMaxLean);
}

double volatility_tilt(const VolatilityTilt& m, const StrategyInput& in) {
    if (std::abs(in.remaining) < kEps) return 0.0;
    const double rho = volatility_ratio(in.signal);
    const double sign = std::signbit(in.remaining) ? -1.0 : 1.0;
    return -m.weight_bp * 1e-4 * (std::sqrt(std::min(5.0, std::max(0.5, rho))) - 1.0) * sign;
}

double participation_urgency(const ParticipationUrgency& m, const StrategyInput& in, const TargetHistory& h) {
    const SignalCopy& s = in.signal;
    if (s.reference_volatility <= 0 || s.metadata.price <= 0 || in.remaining == 0 || m.horizon_s < 1) return 0.0;
    const double per_min = s.metadata.trade_volume_per_min / s.metadata.price;
    if (!(per_min > 0)) return 0.0;
    double left = static_cast<double>(m.horizon_s) * 1000.0;
    if (const TargetEntry* e = h.newest()) {
        if (e->time_constraint_ms) left = static_cast<double>(*e->time_constraint_ms);
        left -= std::max(0.0, static_cast<double>(in.now_ms - e->start_time_ms));
    }
    const double d = std::abs(in.remaining);
    const double lean = std::sqrt(d / (std::max(left, 10000.0) / 60000.0 * per_min)) * m.weight * s.reference_volatility;
    return in.sgn() * std::clamp(lean, -kMaxLean, kMaxLean);
}

double time_left_tilt(const TimeLeftTilt& m, const StrategyInput& in, const TargetHistory& h) {
    const TargetEntry* e = h.newest();
    const double sigma = in.signal.reference_volatility;
    if (e == nullptr || sigma <= 0 || std::abs(in.remaining) < kEps || !e->time_constraint_ms) return 0.0;
    const double allowed = static_cast<double>(*e->time_constraint_ms);
    const double left = allowed + static_cast<double>(e->start_time_ms - in.now_ms);
    if (!(allowed >= 1 && left > 0)) return 0.0;
    return in.sgn() * (std::sqrt(left / 60000.0) - 1.0) * (-sigma) * m.weight;
}

}  // namespace

double correction(Modifier& modifier, const StrategyInput& input, const TargetHistory& history, double x) {
    return std::visit(
        [&](auto& m) -> double {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ScaleV1>) return m.apply(input, x) - x;
            if constexpr (std::is_same_v<M, ExpiryPush>) return expiry_push(m, input, history, x);
            if constexpr (std::is_same_v<M, ScheduleLag>) return schedule_lag(m, input, history);
            if constexpr (std::is_same_v<M, VolatilityTilt>) return volatility_tilt(m, input);
            if constexpr (std::is_same_v<M, ParticipationUrgency>) return participation_urgency(m, input, history);
            if constexpr (std::is_same_v<M, TimeLeftTilt>) return time_left_tilt(m, input, history);
        },
        modifier);
}

double apply_all(std::vector<Modifier>& modifiers, const StrategyInput& input, const TargetHistory& history,
                 double x) {
    double sum = 0.0;
    for (Modifier& m : modifiers) sum += correction(m, input, history, x);
    return x + sum;
}

void update_scales(std::vector<Modifier>& modifiers, std::int64_t now_ms, double bid, double ask) {
    for (Modifier& m : modifiers)
        if (auto* s = std::get_if<ScaleV1>(&m)) s->update(now_ms, bid, ask);
}

}  // namespace corvanite::strategy::signal_v20::signal_modifiers
