#pragma once
// One signal datagram: a JSON text holding a UdpSignal, read straight into the typed
// records (no JSON tree), and its conversion into the Signal that the executor receives.
//
// Each record is an object with its keys in any order (unknown keys are skipped, a known key
// twice is refused, every field is required) or an array of its field values in declaration
// order. Only blanks may follow the value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "exchange_lib/events/signal.hpp"
#include "exchange_lib/primitives/exchange.hpp"

namespace corvanite::signal_manager::source {

// The producer's market statistics; every field a number.
struct UdpMetadataOutput {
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
};

struct UdpSignalPayload {
    std::int64_t local_ts_ns = 0;
    std::string exchange;  // the producer's own name for the venue, never interpreted
    std::string symbol;    // canonical "btc-usdt" or the venue's native text
    double mid_price = 0.0;
    double y_pred = 0.0;  // null reads as NaN, as do the two below
    double smoothed_y_pred = 0.0;
    double smoothed_y_pred_by_price = 0.0;
    double int_vol_calculater_volatility = 0.0;
    double composite_volatility = 0.0;
    double reference_volatility = 0.0;
    double adverse_bp = 0.0;
    UdpMetadataOutput metadata_output;
};

struct UdpSignal {
    std::string pod_name;
    std::int64_t event_ts_ns = 0;
    UdpSignalPayload signal;
};

// The largest datagram read; longer ones are cut to this by the receive.
inline constexpr std::size_t kMaxDatagram = 8192;

// The read error names the problem, the field or expected record where it applies, and the
// place ("duplicate field `y_pred` at line 1 column 40").
tl::expected<UdpSignal, std::string> deserialize_udp_signal(std::string_view bytes);

// The symbol is parsed with the receiving source's exchange (canonical form first, then that
// venue's native rules); absent when neither knows it. Everything else is moved over as is.
std::optional<events::Signal> to_signal(UdpSignal&& udp, primitives::Exchange exchange);

}  // namespace corvanite::signal_manager::source
