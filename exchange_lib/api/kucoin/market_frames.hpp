#pragma once
// KuCoin public pushes (futures and spot) read into market-data records: book tickers,
// trades, one-minute candles and top-50 book snapshots. A push that breaks a rule of its
// reader yields nothing; the stream goes on reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::kucoin::market {

// Channel codes, subscribed per symbol in the order given.
enum class StreamChannel : std::uint8_t { BookTicker = 0, Trades = 1, Candles = 2, Depth50 = 3 };

// "/contractMarket/tickerV2:XBTUSDTM", "/market/candles:BTC-USDT_1min", ...
std::string topic(StreamChannel channel, const primitives::Symbol& symbol, bool spot);

// The text after the last ':' cut before its first '_', converted by the market's rule.
std::optional<primitives::Symbol> symbol_from_topic(std::string_view topic, bool spot);

using Reader = std::optional<primitives::DataMsg> (*)(const boost::json::value& data, const primitives::Symbol& symbol,
                                                      std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_ticker_v2(const boost::json::value& data, const primitives::Symbol& symbol,
                                                   std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_ticker(const boost::json::value& data, const primitives::Symbol& symbol,
                                                std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_match(const boost::json::value& data, const primitives::Symbol& symbol,
                                               std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_l3match(const boost::json::value& data, const primitives::Symbol& symbol,
                                                 std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_candles(const boost::json::value& data, const primitives::Symbol& symbol,
                                                 std::int64_t now_ms);
std::optional<primitives::DataMsg> parse_level2(const boost::json::value& data, const primitives::Symbol& symbol,
                                                std::int64_t now_ms);

// A "message" frame to its record; nothing for any other frame.
std::optional<primitives::DataMsg> dispatch(const boost::json::value& frame, bool spot, std::int64_t now_ms);
// The same from the text; nothing for text that is not JSON. Tickers, the frames of every
// tick, are read in place; any other frame, or one shaped unlike KuCoin's, through dispatch.
// Both roads give the same record.
std::optional<primitives::DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, bool spot,
                                                 std::int64_t now_ms);

// The two roads of dispatch_text apart, for tests that hold them to the same record.
namespace layout {
// The frame matched in the layout KuCoin writes its tickers in: false for any other writing.
bool ticker(api::FrameParser& parser, std::string_view text, bool spot, std::int64_t now_ms,
            std::optional<primitives::DataMsg>& out);
// The general reader alone.
std::optional<primitives::DataMsg> general(api::FrameParser& parser, std::string_view text, bool spot,
                                           std::int64_t now_ms);
}  // namespace layout

namespace detail {
// "+12", "42": an unsigned decimal integer that fits 64 bits.
std::optional<std::uint64_t> unsigned_digits(std::string_view t);
}  // namespace detail

}  // namespace corvanite::kucoin::market
