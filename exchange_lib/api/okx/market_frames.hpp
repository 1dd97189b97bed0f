#pragma once
// OKX v5 public-stream frames: the subscriptions a stream sends on its two sockets and the
// records a pushed frame yields. "bbo-tbt" gives BookTicker, "trades" one Trade per trade,
// "candle1m" one Bar per confirmed candle (an open candle gives none), "books" and
// "books-l2-tbt" a BookL2 that is a snapshot or an update as OKX's "action" says.
//
//     for (auto& m : parse_text(parser, frame, utils::now_ms())) send(m);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::mkt_data_stream::okx {

using primitives::DataMsg;
using primitives::Instrument;
using primitives::Symbol;

// The channel kinds a stream carries; candles travel on the business socket, the rest on the
// public one.
enum class OkxStreamChannel : std::uint8_t { BookTicker = 0, Trades = 1, Candles = 2, Books = 3 };

// Levels per side of OKX's full-depth book channels.
inline constexpr std::uint64_t kBookDepth = 400;

// "bbo-tbt", "trades", "candle1m", "books" ("books-l2-tbt" with vip).
std::string_view channel_name(OkxStreamChannel channel, bool vip);

// {"op":"subscribe","args":[{"channel","instId"},...]}: instrument by instrument, channel by
// channel, the public socket's kinds (business = false) or the candles (business = true); none
// when there is nothing to subscribe on that socket.
std::optional<std::string> subscription(const std::vector<Instrument>& instruments,
                                        const std::vector<OkxStreamChannel>& channels, bool vip, bool business);

// The records of one received frame, each stamped local_ts_ms = now_ms. bbo-tbt pushes are
// matched in one pass when written as OKX writes them, otherwise read in place; any other frame, or one shaped unlike OKX's, through parse_frame. Both roads
// give the same records.
std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms);
// The same into `out`, emptied first: a connection that keeps `out` from frame to frame reads
// its hot frames without allocating.
void parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);

// The two roads of parse_text apart, for tests that hold them to the same records.
namespace layout {
// The one-pass match of a bbo-tbt push as OKX writes it: false when written otherwise.
bool match_text(std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
// The general reader alone.
void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out);
}  // namespace layout

// The records of one parsed frame; frames without a known channel, an instrument or what a
// record needs give none.
std::vector<DataMsg> parse_frame(const boost::json::value& frame, std::int64_t now_ms);

}  // namespace corvanite::mkt_data_stream::okx
