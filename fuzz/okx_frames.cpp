// Fuzz target: every reader of OKX WebSocket frames: public and business pushes, private
// pushes, and the order-entry socket's login and order replies. The parsers live across
// inputs, as a connection's do.
// seeds: tests/data/okx
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_okx_frames {

using namespace corvanite;

FUZZ_TARGET(okx_frames) {
    static api::FrameParser market, user, replies;
    static const std::vector<primitives::Symbol> symbols = {*primitives::Symbol::parse_canonical("btc-usdt"),
                                                            *primitives::Symbol::parse_canonical("eth-btc")};
    const std::string_view text = fuzz::text(data, size);
    (void)mkt_data_stream::okx::parse_text(market, text, 1700000000000);
    if (const boost::json::value* doc = user.parse(text)) {
        (void)okx::user::dispatch(*doc, symbols, false);
        (void)okx::user::dispatch(*doc, symbols, true);
    }
    if (const boost::json::value* doc = replies.parse(text)) {
        if (const boost::json::object* obj = doc->if_object()) (void)ws_api::okx::parse_order_reply(*obj);
        (void)ws_api::okx::login_answer(*doc);
    }
    // The TRACE form of the frame hides its secrets.
    (void)redact::text(text);
    return 0;
}

}  // namespace fuzz_okx_frames
