#pragma once
// One symbol of the signal-driven strategy: gathers the latest signal (or a neutral one of its
// own while no live source feeds the symbol), the book, the position, the ticket's target and
// the open sizes of the symbol's orders into one input, and runs its sub-strategies on it.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "executor/strategy/context.hpp"
#include "executor/strategy/signal_v20/input.hpp"
#include "executor/strategy/signal_v20/substrategies/maker_v1.hpp"
#include "executor/strategy/signal_v20/substrategies/signal_taker.hpp"
#include "executor/strategy/signal_v20/substrategies/touch_quoter.hpp"

namespace corvanite::strategy::signal_v20 {

using SubStrategy = std::variant<substrategies::SignalTaker, substrategies::TouchQuoter, substrategies::MakerV1>;

struct SymbolParams {
    std::int64_t taker_pause_ms = 0;     // after a taking order
    std::int64_t maker_pause_ms = 0;     // after a resting order
    std::int64_t activity_pause_ms = 0;  // after an order error or a fill
};

// The sub-strategy's edge cache, whatever its kind.
substrategies::EdgeCache& edge_of(SubStrategy& sub);
const substrategies::EdgeCache& edge_of(const SubStrategy& sub);

class SymbolStrategy {
public:
    // A neutral signal of its own is made at most this often.
    static constexpr std::int64_t kSelfSignalEveryMs = 5000;
    // Weight of the old value when the own volatilities are smoothed.
    static constexpr double kVolatilitySmoothing = 0.8;

    SymbolStrategy(Symbol symbol, SymbolParams params, std::vector<SubStrategy> substrategies)
        : symbol_(std::move(symbol)), params_(params), substrategies_(std::move(substrategies)) {}

    void on_event(StrategyContext& ctx, const events::ExecutorEvent& event);

    const Symbol& symbol() const { return symbol_; }
    std::optional<double> current_target() const { return current_target_; }
    double initial_size() const { return initial_size_; }
    const SignalCopy& signal() const { return signal_; }
    double last_mid() const { return last_mid_; }
    std::int64_t last_taker_ms() const { return last_taker_ms_; }
    std::int64_t last_maker_ms() const { return last_maker_ms_; }
    std::int64_t last_activity_ms() const { return last_activity_ms_; }
    std::int64_t last_self_signal_ms() const { return last_self_signal_ms_; }
    // The input of the last event that reached the sub-strategies.
    const std::optional<StrategyInput>& last_input() const { return last_input_; }
    std::vector<SubStrategy>& substrategies() { return substrategies_; }
    const std::vector<SubStrategy>& substrategies() const { return substrategies_; }

private:
    // False when the signal was refused.
    bool take_signal(const events::Signal& signal);
    void make_own_signal(const StrategyContext& ctx);
    bool is_own_activity(const StrategyContext& ctx, const events::ExecutorEvent& event) const;

    Symbol symbol_;
    SymbolParams params_;
    std::vector<SubStrategy> substrategies_;
    std::optional<double> current_target_;
    double initial_size_ = 0.0;
    SignalCopy signal_;
    double last_mid_ = 0.0;
    double last_position_ = 0.0;
    std::int64_t last_taker_ms_ = 0;
    std::int64_t last_maker_ms_ = 0;
    std::int64_t last_activity_ms_ = 0;
    std::int64_t last_self_signal_ms_ = 0;
    bool updated_ = false;
    std::optional<StrategyInput> last_input_;
};

}  // namespace corvanite::strategy::signal_v20
