#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::primitives {

std::string_view market_data_kind_name(const MarketData& v) {
    constexpr std::string_view names[] = {"Candlestick", "BookTicker", "Trade", "FundingRate", "BookL2"};
    return names[v.index()];
}

void debug_append(std::string& out, const Bar& v) {
    DebugRecord(out, "Bar")
        .field("open", v.open)
        .field("high", v.high)
        .field("low", v.low)
        .field("close", v.close)
        .field("volume", v.volume)
        .field("quote_volume", v.quote_volume)
        .field("open_ts_ms", v.open_ts_ms)
        .field("close_ts_ms", v.close_ts_ms);
}

void debug_append(std::string& out, const BookTicker& v) {
    DebugRecord(out, "BookTicker")
        .field("bid", v.bid)
        .field("ask", v.ask)
        .field("bid_size", v.bid_size)
        .field("ask_size", v.ask_size)
        .field("seq_num", v.seq_num)
        .field("ts_ms", v.ts_ms);
}

void debug_append(std::string& out, const Trade& v) {
    DebugRecord(out, "Trade")
        .field("side", v.side)
        .field("price", v.price)
        .field("size", v.size)
        .field("ts_ms", v.ts_ms);
}

void debug_append(std::string& out, const FundingRate& v) {
    DebugRecord(out, "FundingRate")
        .field("calc_ts_ms", v.calc_ts_ms)
        .field("funding_interval_hours", v.funding_interval_hours)
        .field("funding_rate", v.funding_rate)
        .field("mark_price", v.mark_price);
}

void debug_append(std::string& out, const BookLevel& v) {
    DebugRecord(out, "BookLevel").field("price", v.price).field("size", v.size);
}

void debug_append(std::string& out, const BookL2& v) {
    DebugRecord(out, "BookL2")
        .field("is_snapshot", v.is_snapshot)
        .field("bids", v.bids)
        .field("asks", v.asks)
        .field("n_level", v.n_level)
        .field("seq_num", v.seq_num)
        .field("prev_seq_num", v.prev_seq_num)
        .field("first_seq_num", v.first_seq_num)
        .field("ts_ms", v.ts_ms);
}

void debug_append(std::string& out, const MarketData& v) {
    std::visit([&](const auto& payload) { debug_append_tuple(out, market_data_kind_name(v), payload); }, v);
}

void debug_append(std::string& out, const DataMsg& v) {
    DebugRecord(out, "DataMsg")
        .field("exchange", v.exchange)
        .field("symbol", v.symbol)
        .field("payload", v.payload)
        .field("local_ts_ms", v.local_ts_ms);
}

}  // namespace corvanite::primitives
