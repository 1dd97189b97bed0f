#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanite::primitives {

// Product line of an instrument; the numeric tag is the declaration order.
enum class InstrumentKind : std::uint8_t {
    Perpetual = 0,
    TradFiPerpetual = 1,  // perpetual on a traditional-finance underlying
    Swap = 2,
    Spot = 3,
};

constexpr std::string_view instrument_kind_name(InstrumentKind k) {
    switch (k) {
        case InstrumentKind::Perpetual: return "Perpetual";
        case InstrumentKind::TradFiPerpetual: return "TradFiPerpetual";
        case InstrumentKind::Swap: return "Swap";
        case InstrumentKind::Spot: return "Spot";
    }
    return "Perpetual";
}

inline void debug_append(std::string& out, InstrumentKind k) { out += instrument_kind_name(k); }

}  // namespace corvanite::primitives
