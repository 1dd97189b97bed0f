#pragma once
// Keeps one post-only order at the near touch while the edge beats a threshold towards the
// ticket's side; cancels the symbol's orders otherwise.
#include "executor/strategy/context.hpp"
#include "executor/strategy/signal_v20/substrategies/common.hpp"

namespace corvanite::strategy::signal_v20::substrategies {

struct TouchQuoterParams {
    double edge_threshold_bp = 0.0;
};

class TouchQuoter {
public:
    TouchQuoter(EdgeCache edge, TouchQuoterParams params) : edge_(std::move(edge)), params_(params) {}

    StepResult step(const StrategyInput& input, StrategyContext& ctx, const Symbol& symbol);

    EdgeCache& edge() { return edge_; }
    const EdgeCache& edge() const { return edge_; }

private:
    EdgeCache edge_;
    TouchQuoterParams params_;
};

}  // namespace corvanite::strategy::signal_v20::substrategies
