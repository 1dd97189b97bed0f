#include "exchange_lib/market_state/market_state.hpp"

#include <variant>

#include "exchange_lib/market_state/quotes.hpp"

namespace corvanite::market_state {

void MarketState::update(const DataMsg& msg) {
    if (const auto* ticker = std::get_if<BookTicker>(&msg.payload)) {
        // A quote without a price on both sides is left out; the last usable one stays.
        if (usable_quote(*ticker)) book_ticker = *ticker;
    } else if (const auto* bar = std::get_if<Bar>(&msg.payload)) {
        // A candle may be delivered more than once while it is open: the later one wins.
        if (!bars.empty() && bars.front().open_ts_ms == bar->open_ts_ms)
            bars.front() = *bar;
        else
            bars.push_front(*bar);
    }
}

void debug_append(std::string& out, const BarRing& v) { primitives::debug_append_list(out, v.begin(), v.end()); }

void debug_append(std::string& out, const MarketState& v) {
    primitives::DebugRecord(out, "MarketState")
        .field("book_ticker", v.book_ticker)
        .field("bars", v.bars)
        .field("instrument_info", v.instrument_info);
}

}  // namespace corvanite::market_state
