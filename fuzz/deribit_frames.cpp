// Fuzz target: every reader of Deribit WebSocket frames: public and private notifications,
// heartbeats, subscription answers and order-entry replies. The parsers live across inputs, as
// a connection's do.
// seeds: tests/data/deribit
#include <boost/json/value.hpp>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_deribit_frames {

using namespace corvanite;

FUZZ_TARGET(deribit_frames) {
    static api::FrameParser parser;
    static const deribit::stream::BaseAssetMap bases{
        {primitives::Asset::lowercased("btc"), primitives::Symbol{"btc", "usdc"}}};
    const std::string_view text = fuzz::text(data, size);
    if (const boost::json::value* doc = parser.parse(text)) {
        (void)deribit::stream::heartbeat_of(*doc);
        (void)deribit::stream::market_dispatch(*doc, 1700000000000);
        (void)deribit::stream::user_dispatch(*doc, bases);
        if (const boost::json::object* obj = doc->if_object()) {
            (void)deribit::stream::confirmed_channels(*obj);
            (void)deribit::stream::reply_id(*obj);
            (void)ws_api::deribit::msg::parse_result(*obj);
        }
    }
    (void)redact::text(text);
    return 0;
}

}  // namespace fuzz_deribit_frames
