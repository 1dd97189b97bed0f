// Fuzz target: every reader of Hyperliquid WebSocket frames: market pushes, account pushes
// (perpetual, unified and spot), and the post session's replies and TRACE redaction.
// seeds: tests/data/hyperliquid
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_hyperliquid_frames {

using namespace corvanite;

FUZZ_TARGET(hyperliquid_frames) {
    static api::FrameParser parser;
    static const hyperliquid::CoinMap coins = {{"PURR/USDC", primitives::Symbol{"purr", "usdc"}},
                                               {"@107", primitives::Symbol{"hype", "usdc"}}};
    const std::string_view text = fuzz::text(data, size);
    // The bbo read in place gives what the document gives.
    static api::FrameParser market;
    static std::vector<primitives::DataMsg> records;
    mkt_data_stream::hyperliquid::dispatch_text(market, text, coins, 1700000000000, records);
    const boost::json::value* doc = parser.parse(text);
    FUZZ_CHECK(doc != nullptr || records.empty());
    if (doc != nullptr) {
        FUZZ_CHECK(fuzz::same_meaning(mkt_data_stream::hyperliquid::dispatch(*doc, coins, 1700000000000), records, text));
        for (bool spot : {false, true}) {
            for (bool unified : {false, true}) (void)user_data_stream::hyperliquid::dispatch(*doc, spot, unified, coins);
        }
        (void)hyperliquid::parsers::parse_order_response(*doc);
        (void)hyperliquid::parsers::parse_cancel_response(*doc);
    }
    (void)ws_api::hyperliquid::msg::redact(text);
    return 0;
}

}  // namespace fuzz_hyperliquid_frames
