// Fuzz target: every reader of Bybit WebSocket frames: public pushes (linear and spot), private
// pushes and trade-stream replies. The parsers live across inputs, as a connection's do; the
// best prices are a fresh connection's for each input.
// seeds: tests/data/bybit
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/ws_api/bybit/replies.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_bybit_frames {

using namespace corvanite;

FUZZ_TARGET(bybit_frames) {
    static api::FrameParser market, user, replies;
    static const std::vector<primitives::Symbol> symbols = {*primitives::Symbol::parse_canonical("btc-usdt"),
                                                            *primitives::Symbol::parse_canonical("eth-btc")};
    const std::string_view text = fuzz::text(data, size);
    const std::int64_t now = 1700000000000;
    for (bool spot : {false, true}) {
        mkt_data_stream::bybit::TopOfBook book;
        (void)mkt_data_stream::bybit::parse_text(market, text, spot, book, now);
        (void)user_data_stream::bybit::dispatch_text(user, text, symbols, spot);
    }
    if (const boost::json::value* doc = replies.parse(text)) {
        (void)ws_api::bybit::map_reply_error(*doc);
        (void)ws_api::bybit::auth_reply(*doc);
    }
    // The TRACE form of the frame hides its secrets.
    (void)redact::text(text);
    return 0;
}

}  // namespace fuzz_bybit_frames
