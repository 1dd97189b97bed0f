#pragma once
// Bybit v5 public-stream frames: the topics a stream subscribes to and the records a pushed
// frame yields. Linear book tickers ("tickers.SYM") may carry only the fields that changed,
// and spot ones ("orderbook.1.SYM") only one side: both merge into a per-symbol best bid and
// offer kept by the connection, so a side that is absent keeps its last value.
//
//     TopOfBook book;   // one per connection, emptied when it reconnects
//     for (auto& m : parse_frame(frame, /*spot=*/false, book, utils::now_ms())) send(m);
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::mkt_data_stream::bybit {

using primitives::DataMsg;
using primitives::Instrument;
using primitives::Symbol;

// The channel codes a stream subscribes for each of its instruments.
enum class MarketChannel : std::uint8_t { BookTicker = 0, Trade = 1, Candle1m = 2, Depth50 = 3 };

struct BestPrices {
    double bid = 0.0;
    double ask = 0.0;
    double bid_size = 0.0;
    double ask_size = 0.0;
};
using TopOfBook = std::unordered_map<Symbol, BestPrices>;

// "tickers.BTCUSDT" (linear) or "orderbook.1.BTCUSDT" (spot), "publicTrade.", "kline.1.",
// "orderbook.50.".
std::string topic(MarketChannel channel, std::string_view native_symbol, bool spot);
// Instrument by instrument, channel by channel.
std::vector<std::string> topics(const std::vector<Instrument>& instruments, const std::vector<MarketChannel>& channels,
                                bool spot);
// {"op":"subscribe","args":[...]} for topics [first, last).
std::string subscription_frame(const std::vector<std::string>& topics, std::size_t first, std::size_t last);

// The records of one received frame. Best prices and trades, the frames of every tick, are
// matched in one pass when written as Bybit writes them, otherwise read in place; any other frame, or one shaped unlike Bybit's, through parse_frame. Both
// roads give the same records and leave `book` the same.
std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book,
                                std::int64_t now_ms);
// The same into `out`, emptied first: a connection that keeps `out` from frame to frame reads
// its hot frames without allocating.
void parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
                std::vector<DataMsg>& out);

// The two roads of parse_text apart, for tests that hold them to the same records and book.
namespace layout {
// The one-pass match of a hot frame as Bybit writes it: false (nothing read, `book` as it was)
// when the frame is written otherwise.
bool match_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
                std::vector<DataMsg>& out);
// The general reader alone.
void read_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
               std::vector<DataMsg>& out);
}  // namespace layout

// The records of one parsed frame, each stamped local_ts_ms = now_ms. Frames without a known
// topic or without what a record needs give none.
std::vector<DataMsg> parse_frame(const boost::json::value& frame, bool spot, TopOfBook& book, std::int64_t now_ms);

}  // namespace corvanite::mkt_data_stream::bybit
