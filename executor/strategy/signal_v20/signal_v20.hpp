#pragma once
// The signal-driven strategy ("signal_v20"): one symbol strategy per symbol of its tickets,
// each running a list of sub-strategies (taking, near-touch quoting, a resting ladder) on the
// latest trading signal of its symbol.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "executor/strategy/context.hpp"
#include "executor/strategy/signal_v20/symbol_strategy.hpp"

namespace corvanite::strategy::signal_v20 {

// The pacing and the composition every new symbol gets.
struct SignalV20Config {
    SymbolParams pauses;
    std::vector<SubStrategy> substrategies;  // copied, state included, for each new symbol
};

// Pauses after a taking order, a resting order and an order error or fill.
inline constexpr std::int64_t kTakerPauseMs = 1000;
inline constexpr std::int64_t kMakerPauseMs = 1000;
inline constexpr std::int64_t kActivityPauseMs = 500;
// The trailing window of the target histories.
inline constexpr std::int64_t kTargetWindowS = 300;
// The allowed time of a ticket without a time constraint, for the time-based modifiers.
inline constexpr std::int64_t kFallbackTicketS = 300;

// A taker that acts on an edge 5 bp beyond the far touch, then a resting ladder reaching
// 20 bp from the mid; both lean towards the ticket's side as it runs late and push hard near
// its end.
SignalV20Config default_config();

class SignalV20 {
public:
    SignalV20() : SignalV20(default_config()) {}
    explicit SignalV20(SignalV20Config config) : config_(std::move(config)) {}

    void on_event(StrategyContext& ctx, const events::ExecutorEvent& event);

    const std::unordered_map<Symbol, SymbolStrategy>& symbols() const { return symbols_; }
    std::unordered_map<Symbol, SymbolStrategy>& symbols() { return symbols_; }
    const SignalV20Config& config() const { return config_; }

private:
    void sync_symbols(const StrategyContext& ctx);
    void run(StrategyContext& ctx, const Symbol& symbol, const events::ExecutorEvent& event);

    SignalV20Config config_;
    std::unordered_map<Symbol, SymbolStrategy> symbols_;
};

}  // namespace corvanite::strategy::signal_v20
