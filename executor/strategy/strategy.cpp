#include "executor/strategy/strategy.hpp"

#include <algorithm>
#include <utility>

namespace corvanite::strategy {

bool StrategyTable::empty() const {
    return std::none_of(slots_.begin(), slots_.end(), [](const auto& s) { return s.has_value(); });
}

tl::expected<void, std::string> new_strategy_state(StrategyTable& table, Strategy kind,
                                                   std::optional<std::uint64_t> seed) {
    if (table.contains(kind)) return {};
    switch (kind) {
        case Strategy::MakerL2: {
            auto made = seed ? maker_l2::MakerL2::create(maker_l2::MakerL2Config{}, *seed)
                             : maker_l2::MakerL2::create(maker_l2::MakerL2Config{});
            if (!made) return tl::unexpected(std::move(made.error()));
            table.insert(kind, std::move(*made));
            return {};
        }
        case Strategy::SignalTwap: table.insert(kind, signal_twap::SignalTwap(signal_twap::TwapParams{})); return {};
        case Strategy::SignalV20: table.insert(kind, signal_v20::SignalV20()); return {};
    }
    return tl::unexpected(std::string("unknown strategy kind"));
}

bool has_pending_orders(const StrategyState& state) {
    const auto* maker = std::get_if<maker_l2::MakerL2>(&state);
    return maker != nullptr && maker->has_children();
}

void run_strategies(StrategyTable& table, StrategyContext& ctx, const events::ExecutorEvent& event) {
    for (Strategy kind : {Strategy::MakerL2, Strategy::SignalTwap, Strategy::SignalV20}) {
        StrategyState* state = table.find(kind);
        if (state == nullptr || (!has_live_ticket(ctx.tickets, kind) && !has_pending_orders(*state))) continue;
        ctx.strategy = kind;
        std::visit(
            [&](auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, maker_l2::MakerL2>)
                    s.execute_for_symbol(ctx, event);
                else
                    s.on_event(ctx, event);
            },
            *state);
    }
}

void remove_idle_states(StrategyTable& table, const TicketMap& tickets) {
    for (Strategy kind : {Strategy::MakerL2, Strategy::SignalTwap, Strategy::SignalV20})
        if (table.contains(kind) && !has_live_ticket(tickets, kind) && !has_pending_orders(*table.find(kind)))
            table.erase(kind);
}

}  // namespace corvanite::strategy
