#pragma once
// Takes with immediate-or-cancel orders when the edge beats the far touch by a threshold,
// sized by how far it beats it.
#include <optional>

#include "executor/strategy/context.hpp"
#include "executor/strategy/signal_v20/substrategies/common.hpp"

namespace corvanite::strategy::signal_v20::substrategies {

struct SignalTakerParams {
    double edge_threshold_bp = 0.0;
    double signal_weight = 0.0;  // share of the edge (against the raw signal) in the blended edge
    std::optional<double> max_notional;
};

class SignalTaker {
public:
    SignalTaker(EdgeCache edge, SignalTakerParams params) : edge_(std::move(edge)), params_(params) {}

    StepResult step(const StrategyInput& input, StrategyContext& ctx, const Symbol& symbol);

    EdgeCache& edge() { return edge_; }
    const EdgeCache& edge() const { return edge_; }

private:
    EdgeCache edge_;
    SignalTakerParams params_;
};

}  // namespace corvanite::strategy::signal_v20::substrategies
