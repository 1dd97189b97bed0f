#pragma once
// Binance market-data frames (combined-stream form {"stream": …, "data": {…}}): one received
// text in, at most one market-data record out. Futures frames are told apart by data "e",
// spot frames by the stream name. A frame with a missing, mistyped or unreadable required
// field, or a symbol that does not resolve, gives no record; nothing is ever half-read.
//
//     api::FrameParser parser;   // one per connection
//     auto out = parse_futures_message(parser, text, utils::now_ms());
//     if (auto* msg = std::get_if<primitives::DataMsg>(&out)) event_tx.send(events::ev::MarketData{std::move(*msg)});
//
// Prices, sizes and volumes must be decimal texts (a JSON number drops the frame); times and
// update ids must be integers that fit a signed 64-bit integer. Futures trades count only when
// "X" is "MARKET" (not liquidations or ADL fills); futures book tickers take their time from
// "T", spot ones (which carry none) the local time; depth bids come in the reverse of the
// order sent (the last one first), asks as sent; only closed candles are records.
//
// Frames are read on demand: members that are not read are checked for structure only.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::mkt_data_stream::binance {

using api::FrameParser;
using primitives::DataMsg;

// What one frame gave.
namespace frame {
// Not a record: unreadable, of a kind not followed, or failing a rule above.
struct Dropped {};
// A well-formed frame that carries no record, which still shows the connection is alive: a
// candle that has not closed yet.
struct Alive {};
}  // namespace frame

using FrameResult = std::variant<frame::Dropped, frame::Alive, DataMsg>;

// USD-M futures frames: trade, bookTicker, depthUpdate, continuous_kline. Records carry
// BinanceFutures and `now_ms` as local time.
FrameResult parse_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms);
// Spot frames: "…@bookTicker", "…@kline…", "…@trade"; depth is not read. Records carry Binance.
FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms);
// The same shapes on another venue that writes them (Aster): symbols are resolved under
// `exchange`, whose pairs Binance's naming rule may not know, and records carry it.
FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms,
                               primitives::Exchange exchange);

// The two ways of reading apart, for tests that hold them to the same results.
namespace layout {
// The layout match alone: nothing when the frame is not written in a layout it knows.
std::optional<FrameResult> match_futures_message(std::string_view text, std::int64_t now_ms);
std::optional<FrameResult> match_spot_message(std::string_view text, std::int64_t now_ms,
                                              primitives::Exchange exchange);
// The general reader alone.
FrameResult read_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms);
FrameResult read_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms,
                              primitives::Exchange exchange);
}  // namespace layout

}  // namespace corvanite::mkt_data_stream::binance
