#pragma once
// The level-2 maker ("maker", the default strategy): works each ticket off with post-only
// child orders at the mid, each a share of the ticket's notional, and switches a symbol to
// immediate-or-cancel orders at the far touch once most of the ticket's time has gone. It
// acts on the 100 ms tick and coarser ticks, and reads its orders only from the order table.
// Its children outlive their tickets: the sweep of old orders cancels them also after their
// ticket completed, was canceled or was replaced by one of another strategy.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tl/expected.hpp>
#include <unordered_map>
#include <unordered_set>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/utils/spare_nodes.hpp"
#include "executor/strategy/context.hpp"

namespace corvanite::strategy::maker_l2 {

// Durations in ms.
struct MakerL2Config {
    double order_target_pos_ratio = 0.2;
    std::optional<double> taker_timeout_ratio = 0.8;
    std::optional<std::uint64_t> taker_interval = 1000;
    std::optional<double> price_jitter_ratio;
    std::optional<double> max_price_offset_ratio;
    std::optional<double> size_jitter_ratio;
    double price_offset_ratio = 0.0;
    std::uint64_t range_bars = 1;
    double range_multiplier = 0.0;
    std::uint64_t maker_interval = 10000;
    double maker_interval_jitter_ratio = 0.0;
    std::uint64_t order_timeout = 60000;
    double size_multiplier = 1.0;
};

// A ticket without a time constraint switches to taking as if it had this one.
inline constexpr std::int64_t kDefaultTimeConstraintMs = 300000;
// A placement that never reached the venue ("no connection available", a local check) is
// retried after this pause instead of the whole pacing interval.
inline constexpr std::int64_t kUnsentRetryMs = 500;

class MakerL2 {
public:
    using Rng = std::mt19937_64;

    // The error text when the configuration is unusable.
    static tl::expected<MakerL2, std::string> create(MakerL2Config config);
    static tl::expected<MakerL2, std::string> create(MakerL2Config config, std::uint64_t seed);

    // Runs on every tick of 100 ms or coarser; a placement error of an order that never left
    // gives its symbol's pacing back; any other event returns at once.
    void execute_for_symbol(StrategyContext& ctx, const events::ExecutorEvent& event);

    // Orders this state placed that may still be live: the state must keep running its sweep
    // while there are any, ticket or none.
    bool has_children() const { return !children_.empty(); }

    const MakerL2Config& config() const { return config_; }
    // Earliest wall-clock ms for the symbol's next order; absent or 0: now.
    const std::unordered_map<Symbol, std::int64_t>& next_order_ms() const { return next_order_ms_; }

private:
    MakerL2(MakerL2Config config, std::uint64_t seed) : config_(config), rng_(seed) {}
    void run_symbol(StrategyContext& ctx, const Symbol& symbol, const ManagedTicket& ticket);
    void sweep_old_orders(StrategyContext& ctx);
    void on_unsent_placement(const StrategyContext& ctx, const std::string& client_order_id);
    // Places through strategy::place_order and remembers the child; true when it went out.
    bool place(StrategyContext& ctx, const Symbol& symbol, TimeInForce tif, bool is_sell, double size, double price);

    MakerL2Config config_;
    std::unordered_map<Symbol, std::int64_t> next_order_ms_;
    // The last placement of each symbol, whose pacing an unsent refusal gives back.
    std::unordered_map<Symbol, std::string> last_placed_;
    std::unordered_set<std::string> children_;
    // Nodes of children that left, and the id of the placement under way: kept so that placing
    // allocates nothing once the maker has reached its working size.
    corvanite::utils::SpareNodes<std::unordered_set<std::string>::node_type, 4096> spare_children_;
    std::string placing_;
    Rng rng_;
};

}  // namespace corvanite::strategy::maker_l2
