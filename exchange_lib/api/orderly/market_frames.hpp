#pragma once
// Orderly's public stream frames: the topic names, the subscribe and ping frames, and the
// reader of pushes (bbo to BookTicker, trade to Trade, the one-minute kline to Bar) and of the
// server's ping, which must be answered with a pong carrying its time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::orderly::market {

enum class Topic : std::uint8_t { Bbo, Trade, Kline1m };

// "PERP_BTC_USDC@bbo", "PERP_BTC_USDC@trade", "PERP_BTC_USDC@kline_1m".
std::string topic_name(const primitives::Symbol& symbol, Topic topic);
// {"id":"<topic>","topic":"<topic>","event":"subscribe"}
std::string subscribe_frame(std::string_view topic);
// {"event":"ping"} and the answer to the server's ping.
std::string ping_frame();
std::string pong_frame(std::int64_t ts);

// The public stream's address: the host, "/ws/stream/" and the account id.
std::string stream_url(std::string_view host, std::string_view account_id);

struct Read {
    std::vector<primitives::DataMsg> msgs;
    std::optional<std::string> reply;  // a frame to send back (the pong)
};

Read read_value(const boost::json::value& frame, std::int64_t now_ms);
Read read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms);
// The same into `out`, emptied first. Bbo pushes, the frames of every tick, are read in place
// and, once `out` has room, without allocating; any other frame goes through the document.
// Both roads give the same.
void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out);

// The two roads of read_text apart, for tests that hold them to the same result.
namespace layout {
// The frame matched in the layout Orderly writes its bbo in: false for any other writing.
bool bbo(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out);
// The general reader alone.
void general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out);
}  // namespace layout

}  // namespace corvanite::orderly::market
