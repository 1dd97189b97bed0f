#include "exchange_lib/primitives/instrument.hpp"

namespace corvanite::primitives {

void debug_append(std::string& out, const Instrument& v) {
    DebugRecord(out, "Instrument").field("symbol", v.symbol).field("kind", v.kind);
}

void debug_append(std::string& out, const InstrumentInfo& v) {
    DebugRecord(out, "InstrumentInfo")
        .field("instrument", v.instrument)
        .field("tick_size", v.tick_size)
        .field("lot_size", v.lot_size)
        .field("min_order_size", v.min_order_size)
        .field("min_notional", v.min_notional)
        .field("contract_value", v.contract_value)
        .field("delivery_ts_ms", v.delivery_ts_ms)
        .field("price_sig_figs", v.price_sig_figs);
}

}  // namespace corvanite::primitives
