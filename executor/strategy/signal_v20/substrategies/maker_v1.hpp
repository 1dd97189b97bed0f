#pragma once
// Keeps a ladder of post-only orders between the mid and the signal's fair price: levels a
// volatility-scaled spacing apart, sized by a depth density, showing only part of the ticket,
// moving orders that left the band instead of cancelling and placing anew.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "executor/order_manager.hpp"
#include "executor/strategy/context.hpp"
#include "executor/strategy/signal_v20/substrategies/common.hpp"
#include "executor/strategy/signal_v20/utils.hpp"

namespace corvanite::strategy::signal_v20::substrategies::maker_v1 {

// The post-only quotes still working on a symbol and side (sent or acknowledged), each as its
// price and its size not yet filled, in the table's order. Reads only.
std::vector<std::pair<double, double>> live_post_only_quotes(const order_manager::OrderManager::Table& orders,
                                                             const Symbol& symbol, Side side);

// The same quotes with their ids and tracked records, for the callers that act on them.
template <class F>
void for_each_post_only_quote(const order_manager::OrderManager::Table& orders, const Symbol& symbol, Side side,
                              F&& f) {
    for (const auto& [coid, t] : orders) {
        if (!t.live() || t.request.symbol != symbol || t.request.side != side ||
            !(t.request.time_in_force == TimeInForce::PostOnly))
            continue;
        const double filled = t.exchange_order ? t.exchange_order->filled_size : 0.0;
        f(std::string_view(coid), t, t.request.size - filled);
    }
}

struct MakerV1Params {
    std::optional<double> max_notional;
    double fair_offset_bp = 0.0;   // distance kept from the fair price
    double quote_offset_bp = 0.0;  // extra distance of new quotes inside the keep band
    double mid_offset_bp = 0.0;    // how far from the mid the ladder reaches
    double depth_scale = 1.0;
    double show_ratio = 1.0;  // share of the ticket shown at once
    double power = 1.0;       // exponent of the volatility regime on the depth
    std::uint64_t seed = 0;
};

// x on the lot, up or down at random so that the expected size is x.
double stochastic_round(double x, double lot, Xoshiro256pp& rng);

class MakerV1 {
public:
    MakerV1(EdgeCache edge, MakerV1Params params) : edge_(std::move(edge)), params_(params), rng_(params.seed) {}

    StepResult step(const StrategyInput& input, StrategyContext& ctx, const Symbol& symbol);

    EdgeCache& edge() { return edge_; }
    const EdgeCache& edge() const { return edge_; }
    const MakerV1Params& params() const { return params_; }

    // A resting order of the symbol outside the keep band, free to be moved.
    struct Movable {
        std::string coid;
        Side side;
        bool post_only;
        double price;
        double open;
        double filled;
    };

private:
    StepResult quote(const StrategyInput& in, StrategyContext& ctx, const Symbol& symbol, double fair,
                     std::vector<Movable>& movable);

    EdgeCache edge_;
    MakerV1Params params_;
    Xoshiro256pp rng_;
};

}  // namespace corvanite::strategy::signal_v20::substrategies::maker_v1

namespace corvanite::strategy::signal_v20::substrategies {
using maker_v1::MakerV1;
using maker_v1::MakerV1Params;
}  // namespace corvanite::strategy::signal_v20::substrategies
