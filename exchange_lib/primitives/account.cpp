#include "exchange_lib/primitives/account.hpp"

namespace corvanite::primitives {

void debug_append(std::string& out, const Balance& v) {
    DebugRecord(out, "Balance").field("amount", v.amount).field("update_ts_ms", v.update_ts_ms);
}

void debug_append(std::string& out, const Position& v) {
    DebugRecord(out, "Position")
        .field("size", v.size)
        .field("entry_price", v.entry_price)
        .field("update_ts_ms", v.update_ts_ms);
}

void debug_append(std::string& out, const MarginInfo& v) { DebugRecord(out, "MarginInfo").field("ratio", v.ratio); }

void debug_append(std::string& out, const FeeRate& v) {
    DebugRecord(out, "FeeRate").field("taker", v.taker).field("maker", v.maker);
}

void debug_append(std::string& out, const FundingFeeRecord& v) {
    DebugRecord(out, "FundingFeeRecord")
        .field("symbol", v.symbol)
        .field("amount", v.amount)
        .field("asset", v.asset)
        .field("ts_ms", v.ts_ms)
        .field("tran_id", v.tran_id);
}

}  // namespace corvanite::primitives
