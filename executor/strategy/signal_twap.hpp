#pragma once
// The signal TWAP ("taker", "twap"): spreads each ticket over its time constraint with
// immediate-or-cancel orders at the far touch, following a time schedule; a signal can hasten
// it, and near the end the whole remainder is taken at once, half a percent through the book.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "executor/strategy/context.hpp"

namespace corvanite::strategy::signal_twap {

struct TwapSymbolState {
    std::string ticket_id;  // the ticket the record was made for
    std::uint64_t time_constraint_ms = 0;
    std::int64_t next_order_ms = 0;  // wall-clock ms; no order before it

    friend bool operator==(const TwapSymbolState&, const TwapSymbolState&) = default;
};

struct TwapParams {
    std::optional<double> signal_threshold;
    std::optional<double> signal_price_coef;
    std::optional<double> catch_up_ratio = 0.8;
    double schedule_power = 1.0;
    std::uint64_t default_time_constraint_ms = 300000;
    std::uint64_t order_interval = 100;
    std::uint64_t fill_interval = 100;
};

class SignalTwap {
public:
    SignalTwap() = default;
    explicit SignalTwap(TwapParams params) : params_(params) {}

    void on_event(StrategyContext& ctx, const events::ExecutorEvent& event);

    const TwapParams& params() const { return params_; }
    const std::unordered_map<Symbol, TwapSymbolState>& symbols() const { return symbols_; }

private:
    void sync_records(const StrategyContext& ctx);
    void step(StrategyContext& ctx, const Symbol& symbol, std::optional<double> signal_y);
    // Where the account will stand once its orders are done and the position shows them.
    double projected_position(const StrategyContext& ctx, const Symbol& symbol, double position);
    // Signed size its own live orders may still trade that the position does not show yet.
    double own_outstanding(const StrategyContext& ctx, const Symbol& symbol, double position);

    // Its orders sent since the position stood at `base_position`. The position the strategies
    // are given counts every fill an order reported (until the venue's word holds it), so a
    // closed order is done; a live one may still trade what it has left, less what the position
    // moved beyond the reported fills: a fill the position showed before the order table did.
    struct Sent {
        std::string client_order_id;
        bool is_sell = false;
        double filled = 0.0;  // as last seen in the order table
    };
    struct Settling {
        double base_position = 0.0;
        std::vector<Sent> sent;
    };

    TwapParams params_;
    std::unordered_map<Symbol, TwapSymbolState> symbols_;
    std::unordered_map<Symbol, Settling> settling_;
};

}  // namespace corvanite::strategy::signal_twap
