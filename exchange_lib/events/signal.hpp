#pragma once
// A trading signal as a signal source hands it to the executor.
#include <cstdint>
#include <string>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::events {

// The producer's market statistics, field by field as the datagram carries them.
struct SignalMetadata {
    double price = 0.0;
    double spread = 0.0;
    double l1_cnt = 0.0;
    double l1_size = 0.0;
    double trade_cnt_per_min = 0.0;
    double avg_trade_size = 0.0;
    double trade_volume_per_min = 0.0;
    double meta_trade_cnt_per_min = 0.0;
    double avg_meta_trade_size = 0.0;
    double meta_trade_volume_per_min = 0.0;

    friend bool operator==(const SignalMetadata&, const SignalMetadata&) = default;
};

// Prediction values that the producer sends as null are NaN.
struct Signal {
    std::string source;    // the producer's pod name
    primitives::Symbol symbol;
    std::string exchange;  // the venue as the producer names it, never interpreted
    std::int64_t event_ts_ns = 0;
    std::int64_t local_ts_ns = 0;
    double mid_price = 0.0;
    double y_pred = 0.0;
    double smoothed_y_pred = 0.0;
    double smoothed_y_pred_by_price = 0.0;
    double volatility = 0.0;
    double composite_volatility = 0.0;
    double reference_volatility = 0.0;
    double adverse_bp = 0.0;
    SignalMetadata metadata;
};

// SignalMetadata { price: 1.0, ... }, Signal { source: "pod", ..., metadata: SignalMetadata { ... } }
void debug_append(std::string& out, const SignalMetadata& v);
void debug_append(std::string& out, const Signal& v);

}  // namespace corvanite::events

namespace corvanite::signal_manager {
using events::Signal;
using events::SignalMetadata;
}  // namespace corvanite::signal_manager
