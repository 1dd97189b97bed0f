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
#include "executor/strategy/signal_v20/signal_v20.hpp"

namespace corvanite::strategy {

using StrategyState = std::variant<maker_l2::MakerL2, signal_twap::SignalTwap, signal_v20::SignalV20>;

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

// Makes the state of `kind` unless the table holds one already (a later ticket of the same
// kind reuses it, per-symbol records included). A state that cannot be built is refused
// with an error text and the table is left as it was.
// `seed`: the maker's draws (sizes, prices, intervals) replay from it; none: a fresh one.
tl::expected<void, std::string> new_strategy_state(StrategyTable& table, Strategy kind,
                                                   std::optional<std::uint64_t> seed = std::nullopt);

// A state with orders of its own still working (MakerL2's children, swept after 60 s): it
// keeps running, and is kept, after the last ticket of its kind has ended.
bool has_pending_orders(const StrategyState& state);

// Calls each held state once, in kind order, when at least one ticket of its kind is live
// or it has orders of its own still working;
// `ctx.strategy` is set to the kind being called. Every effect goes through the context's
// order handle or into the states.
void run_strategies(StrategyTable& table, StrategyContext& ctx, const events::ExecutorEvent& event);

// Drops the states of kinds without a live ticket and without orders of their own still
// working.
void remove_idle_states(StrategyTable& table, const TicketMap& tickets);

}  // namespace corvanite::strategy
