#pragma once
// An executor's strategy table: at most one state per strategy kind, made when the first
// ticket of that kind is activated, and run after every event the executor handles.
//
//     strategy::StrategyTable strategies;                       // in the executor
//     if (auto made = strategy::new_strategy_state(strategies, ticket.strategy); !made)
//         ... decline the ticket with made.error() ...
//     ...
//     strategy::StrategyContext ctx{now_ms, signals, positions, market, tickets.entries(),
//                                   order_ctx, exchange};
//     strategy::run_strategies(strategies, ctx, event);         // after each handled event
#include <array>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>

#include "exchange_lib/events/executor_event.hpp"
#include "executor/strategy/context.hpp"
#include "executor/strategy/maker_l2.hpp"
#include "executor/strategy/signal_twap.hpp"

namespace corvanite::strategy {

// The signal-driven kind has no state yet: its tickets are refused at activation.
using StrategyState = std::variant<maker_l2::MakerL2, signal_twap::SignalTwap>;

inline constexpr std::size_t kStrategyKinds = 3;

class StrategyTable {
public:
    StrategyState* find(Strategy kind) { return slot(kind) ? &*slot(kind) : nullptr; }
    const StrategyState* find(Strategy kind) const { return slots_[index(kind)] ? &*slots_[index(kind)] : nullptr; }
    bool contains(Strategy kind) const { return slots_[index(kind)].has_value(); }
    bool empty() const;
    void insert(Strategy kind, StrategyState state) { slot(kind) = std::move(state); }
    void erase(Strategy kind) { slot(kind).reset(); }

private:
    static std::size_t index(Strategy kind) { return static_cast<std::size_t>(kind); }
    std::optional<StrategyState>& slot(Strategy kind) { return slots_[index(kind)]; }

    std::array<std::optional<StrategyState>, kStrategyKinds> slots_;
};

// The text of the refusal of a signal-driven ticket.
inline constexpr std::string_view kSignalV20Unsupported = "SignalV20 is not supported in public v1";

// Makes the state of `kind` unless the table holds one already (a later ticket of the same
// kind reuses it, per-symbol records included). A kind without a state of its own is
// refused with an error text and the table is left as it was.
tl::expected<void, std::string> new_strategy_state(StrategyTable& table, Strategy kind);

// Calls each held state once, in kind order, when at least one ticket of its kind is live;
// `ctx.strategy` is set to the kind being called. Every effect goes through the context's
// order handle or into the states.
void run_strategies(StrategyTable& table, StrategyContext& ctx, const events::ExecutorEvent& event);

// Drops the states of kinds without a live ticket (the executor may keep them instead:
// a state holds only pacing and per-symbol records).
void remove_idle_states(StrategyTable& table, const TicketMap& tickets);

}  // namespace corvanite::strategy
