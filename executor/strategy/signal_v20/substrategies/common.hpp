#pragma once
// What the three sub-strategies share: the raw signal they read, the edge they turn it into
// through their modifiers (cached for a quarter second), their target history and their result.
#include <cstdint>
#include <optional>
#include <vector>

#include "executor/strategy/signal_v20/input.hpp"
#include "executor/strategy/signal_v20/signal_modifiers/modifiers.hpp"
#include "executor/strategy/signal_v20/target_history.hpp"

namespace corvanite::strategy::signal_v20::substrategies {

using signal_modifiers::Modifier;

// Sizes a step sent, signed (positive for buys); absent when it sent nothing of that kind.
struct StepResult {
    std::optional<double> taking;
    std::optional<double> resting;

    friend bool operator==(const StepResult&, const StepResult&) = default;
};

// Which prediction a sub-strategy reads: 0 y_pred, 1 smoothed_y_pred, 2 smoothed_y_pred_by_price;
// 3 to 5 the same rescaled by the book mid over the signal's mid.
enum class SignalKind : std::uint8_t {
    YPred = 0,
    Smoothed = 1,
    SmoothedByPrice = 2,
    YPredRescaled = 3,
    SmoothedRescaled = 4,
    SmoothedByPriceRescaled = 5,
};

// The prediction field a kind reads, without rescaling.
double prediction_of(SignalKind kind, const SignalCopy& signal);
// The raw signal of a kind.
double raw_signal(SignalKind kind, const StrategyInput& input);

class EdgeCache {
public:
    // An edge older than this is recomputed even when nothing changed.
    static constexpr std::int64_t kMaxAgeMs = 250;

    EdgeCache(SignalKind kind, double gain, std::vector<Modifier> modifiers, std::int64_t window_s)
        : kind_(kind), gain_(gain), modifiers_(std::move(modifiers)) {
        history_.window_s = window_s;
    }

    // Recomputes the edge when the input changed or the cached one is stale; true when it did.
    // The resting sub-strategies add the adverse measure towards the ticket's side.
    bool refresh(const StrategyInput& input, bool with_adverse);

    double edge() const { return edge_; }
    SignalKind kind() const { return kind_; }
    TargetHistory& history() { return history_; }
    const TargetHistory& history() const { return history_; }
    std::vector<Modifier>& modifiers() { return modifiers_; }

private:
    SignalKind kind_;
    double gain_;
    std::vector<Modifier> modifiers_;
    TargetHistory history_;
    double edge_ = 0.0;
    std::int64_t edge_ms_ = 0;
};

}  // namespace corvanite::strategy::signal_v20::substrategies
