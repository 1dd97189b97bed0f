#pragma once
// Gate.io public pushes (spot and USDT futures) read into market-data records: book tickers,
// trades and candlesticks of "update"/"all" frames. Futures sizes and candle volumes are in
// contracts as the venue sends them. A frame never fails; unusable elements are skipped.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::gateio::market {

enum class ChannelKind : std::uint8_t { BookTicker, Trades, Candlesticks };

// "spot.book_ticker", "futures.candlesticks", ...
std::string channel_name(ChannelKind kind, bool spot);

std::optional<primitives::DataMsg> parse_book_ticker(const boost::json::value& v, std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_spot_trades(const boost::json::value& v, std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_futures_trades(const boost::json::value& v, std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_spot_candles(const boost::json::value& v, std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_futures_candles(const boost::json::value& v, std::int64_t now_ms);

std::vector<primitives::DataMsg> dispatch(const boost::json::value& frame, std::int64_t now_ms);
// The same from the text; nothing for text that is not JSON. Book tickers, the frames of every
// tick, are matched in one pass when written as Gate.io writes them, otherwise read in place;
// any other frame, or one shaped unlike Gate.io's, through dispatch.
// Both roads give the same records.
std::vector<primitives::DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms);
// The same into `out`, emptied first: a connection that keeps `out` from frame to frame reads
// its hot frames without allocating.
void dispatch_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
                   std::vector<primitives::DataMsg>& out);

// The two roads of dispatch_text apart, for tests that hold them to the same records.
namespace layout {
// The one-pass match of a book ticker as Gate.io writes it: false when written otherwise.
bool match_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
                std::vector<primitives::DataMsg>& out);
// The general reader alone.
void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
               std::vector<primitives::DataMsg>& out);
}  // namespace layout

}  // namespace corvanite::gateio::market
