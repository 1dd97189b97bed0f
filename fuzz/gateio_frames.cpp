// Fuzz target: every reader of Gate.io WebSocket frames: public pushes, private pushes, and the
// order-entry socket's replies. The parsers live across inputs, as a connection's do.
// seeds: tests/data/gateio
#include <cstddef>
#include <cstdint>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_gateio_frames {

using namespace corvanite;

FUZZ_TARGET(gateio_frames) {
    static api::FrameParser market, user, replies;
    static const gateio::user::BaseMap bases = {
        {primitives::Asset::lowercased("btc"), *primitives::Symbol::parse_canonical("btc-usdt")},
        {primitives::Asset::lowercased("eth"), *primitives::Symbol::parse_canonical("eth-btc")}};
    const std::string_view text = fuzz::text(data, size);
    (void)gateio::market::dispatch_text(market, text, 1700000000000);
    if (const boost::json::value* doc = user.parse(text)) {
        (void)gateio::user::dispatch(*doc, false, bases, 1700000000000);
        (void)gateio::user::dispatch(*doc, true, bases, 1700000000000);
    }
    if (const boost::json::value* doc = replies.parse(text)) {
        (void)ws_api::gateio::msg::parse_response(*doc);
        (void)ws_api::gateio::msg::reply_id(*doc);
        (void)ws_api::gateio::msg::header_channel(*doc);
    }
    // The TRACE form of a frame hides its secrets.
    (void)ws_api::gateio::msg::redact(text);
    return 0;
}

}  // namespace fuzz_gateio_frames
