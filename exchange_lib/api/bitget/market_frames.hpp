#pragma once
// Bitget public pushes, classic (v2: "ticker", "trade", "candle1m", "books5") and unified (v3:
// "ticker", "publicTrade", "kline", "books5"), read into market-data records, and the one
// subscription frame a chunk of instruments sends after each connect. A frame never fails:
// unusable parts give fewer records or none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::bitget::market {

using primitives::DataMsg;
using primitives::Symbol;

enum class BitgetMarketTopic : std::uint8_t { Ticker = 0, Trade = 1, Candle = 2, Books = 3 };

// The channel (classic) or topic (unified) text of a topic.
std::string_view topic_text(BitgetMarketTopic topic, bool uta);
// Classic "USDC-FUTURES" / "USDT-FUTURES"; unified the same in lower case.
std::string_view inst_type(const Symbol& symbol, bool uta);

// {"op":"subscribe","args":[...]}, symbol-major; none without instruments or topics.
std::optional<std::string> subscription_frame(const std::vector<primitives::Instrument>& instruments,
                                              const std::vector<BitgetMarketTopic>& topics, bool spot, bool uta);

// A time field: a number or numeric text truncated toward zero, saturating; NaN gives 0.
std::optional<std::int64_t> time_field(const boost::json::value& obj, std::string_view key);

// Classic handlers (one data element, or the whole array for trades).
DataMsg parse_books(const boost::json::value& data, const Symbol& symbol, std::int64_t msg_ts, std::int64_t now_ms);
std::optional<DataMsg> parse_ticker(const boost::json::value& data, const Symbol& symbol, std::int64_t msg_ts,
                                    std::int64_t now_ms);
std::optional<DataMsg> parse_candles(const boost::json::value& row, const Symbol& symbol, std::int64_t now_ms);
std::vector<DataMsg> parse_trades(const boost::json::value& data, const Symbol& symbol, std::int64_t now_ms);

// Unified handlers.
DataMsg parse_books_uta(const boost::json::value& data, const Symbol& symbol, std::int64_t msg_ts,
                        std::int64_t now_ms);
std::optional<DataMsg> parse_ticker_uta(const boost::json::value& data, const Symbol& symbol, std::int64_t msg_ts,
                                        std::int64_t now_ms);
std::optional<DataMsg> parse_kline(const boost::json::value& data, const Symbol& symbol, std::int64_t now_ms);
std::vector<DataMsg> parse_trades_uta(const boost::json::value& data, const Symbol& symbol, std::int64_t now_ms);

// The records of one push, in order: arg.instId (classic) or arg.symbol (unified) names the
// symbol; arg.channel / arg.topic picks the handler.
std::vector<DataMsg> dispatch(const boost::json::value& frame, bool spot, bool uta, std::int64_t now_ms);
// The same from the text; nothing for "pong" or text that is not JSON. Tickers, the frames of
// every tick, are read in place; any other frame, or one shaped unlike Bitget's, through
// dispatch. Both roads give the same records.
std::vector<DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, bool uta,
                                   std::int64_t now_ms);
// The same into `out`, emptied first: a connection that keeps `out` from frame to frame reads
// its tickers without allocating.
void dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
                   std::vector<DataMsg>& out);

// The two roads of dispatch_text apart, for tests that hold them to the same records.
namespace layout {
// The frame matched in the layout Bitget writes its tickers in: false for any other writing.
bool ticker(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
            std::vector<DataMsg>& out);
// The general reader alone.
void general(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
             std::vector<DataMsg>& out);
}  // namespace layout

}  // namespace corvanite::bitget::market
