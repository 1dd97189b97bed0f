#include "exchange_lib/events/signal.hpp"

namespace corvanite::events {

using primitives::DebugRecord;
using primitives::debug_append;

void debug_append(std::string& out, const SignalMetadata& v) {
    DebugRecord(out, "SignalMetadata")
        .field("price", v.price)
        .field("spread", v.spread)
        .field("l1_cnt", v.l1_cnt)
        .field("l1_size", v.l1_size)
        .field("trade_cnt_per_min", v.trade_cnt_per_min)
        .field("avg_trade_size", v.avg_trade_size)
        .field("trade_volume_per_min", v.trade_volume_per_min)
        .field("meta_trade_cnt_per_min", v.meta_trade_cnt_per_min)
        .field("avg_meta_trade_size", v.avg_meta_trade_size)
        .field("meta_trade_volume_per_min", v.meta_trade_volume_per_min);
}

void debug_append(std::string& out, const Signal& v) {
    DebugRecord(out, "Signal")
        .field("source", v.source)
        .field("symbol", v.symbol)
        .field("exchange", v.exchange)
        .field("event_ts_ns", static_cast<long long>(v.event_ts_ns))
        .field("local_ts_ns", static_cast<long long>(v.local_ts_ns))
        .field("mid_price", v.mid_price)
        .field("y_pred", v.y_pred)
        .field("smoothed_y_pred", v.smoothed_y_pred)
        .field("smoothed_y_pred_by_price", v.smoothed_y_pred_by_price)
        .field("volatility", v.volatility)
        .field("composite_volatility", v.composite_volatility)
        .field("reference_volatility", v.reference_volatility)
        .field("adverse_bp", v.adverse_bp)
        .field("metadata", v.metadata);
}

}  // namespace corvanite::events
