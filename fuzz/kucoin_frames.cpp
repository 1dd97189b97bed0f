// Fuzz target: every reader of KuCoin WebSocket frames (public pushes of both markets, private
// pushes of both markets) and of the stream-token and fills answers. The parser lives across
// inputs, as a connection's does.
// seeds: tests/data/kucoin
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/fills.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/api/kucoin/user_events.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_kucoin_frames {

using namespace corvanite;

FUZZ_TARGET(kucoin_frames) {
    static api::FrameParser market;
    static const kucoin::user_events::BaseSymbols bases = {{"btc", primitives::Symbol{"btc", "usdt"}},
                                                           {"eth", primitives::Symbol{"eth", "btc"}}};
    const std::string_view text = fuzz::text(data, size);
    // The tickers read in place give what the document gives.
    static api::FrameParser documents;
    const boost::json::value* whole = documents.parse(text);
    for (const bool spot : {false, true}) {
        const auto record = kucoin::market::dispatch_text(market, text, spot, 1700000000000);
        FUZZ_CHECK(record == (whole != nullptr ? kucoin::market::dispatch(*whole, spot, 1700000000000) : std::nullopt));
    }
    (void)kucoin::user_events::dispatch(text, false, bases);
    (void)kucoin::user_events::dispatch(text, true, bases);
    if (const boost::json::value* doc = market.parse(text)) {
        const boost::json::object* o = doc->if_object();
        const boost::json::value* inner = o != nullptr ? o->if_contains("data") : nullptr;
        const boost::json::value& v = inner != nullptr ? *inner : *doc;
        (void)kucoin::get_bullet_token(v);
        (void)kucoin::parse_fills(v, false);
        (void)kucoin::parse_fills(v, true);
    }
    return 0;
}

}  // namespace fuzz_kucoin_frames
