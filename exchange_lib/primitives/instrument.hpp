#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

struct Instrument {
    Symbol symbol;
    InstrumentKind kind = InstrumentKind::Perpetual;

    friend bool operator==(const Instrument&, const Instrument&) = default;
};

// Trading rules of one instrument.
struct InstrumentInfo {
    Instrument instrument;
    double tick_size = 0.0;       // price step
    double lot_size = 0.0;        // size step
    double min_order_size = 0.0;  // smallest order size
    double min_notional = 0.0;    // smallest price * size, in the quote asset
    double contract_value = 1.0;  // base quantity per unit of size; 1.0 where the venue trades base units
    std::int64_t delivery_ts_ms = 0;              // expiry of a dated contract, 0 when none
    std::optional<std::uint32_t> price_sig_figs;  // most significant figures a price may carry

    friend bool operator==(const InstrumentInfo&, const InstrumentInfo&) = default;
};

void debug_append(std::string& out, const Instrument& v);
void debug_append(std::string& out, const InstrumentInfo& v);

}  // namespace corvanite::primitives
