// Fuzz target: every reader of Kraken WebSocket frames: futures and spot market pushes, the
// futures private feed (with its order and position memory kept across inputs, as a
// connection's is) and the spot private feed, and the masked debug form of a frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_kraken_frames {

using namespace corvanite;

FUZZ_TARGET(kraken_frames) {
    static api::FrameParser parser;
    static kraken::frames::FuturesUserState futures;
    static kraken::frames::SpotUserState spot;
    static const std::vector<primitives::Symbol> symbols = {primitives::Symbol{"btc", "usd"},
                                                            primitives::Symbol{"eth", "btc"}};
    const std::string_view text = fuzz::text(data, size);
    // The tickers read in place give what the document gives.
    static api::FrameParser market;
    static std::vector<primitives::DataMsg> futures_records, spot_records;
    kraken::frames::futures_market_text(market, text, 1700000000000, futures_records);
    kraken::frames::spot_market_text(market, text, 1700000000000, spot_records);
    if (const boost::json::value* doc = parser.parse(text)) {
        FUZZ_CHECK(fuzz::same_meaning(kraken::frames::futures_market_dispatch(*doc, 1700000000000), futures_records, text));
        FUZZ_CHECK(fuzz::same_meaning(kraken::frames::spot_market_dispatch(*doc, 1700000000000), spot_records, text));
        (void)kraken::frames::challenge_of(*doc);
        (void)futures.handle(*doc, 1700000000000);
        (void)spot.handle(*doc, symbols, 1700000000000);
    } else {
        FUZZ_CHECK(futures_records.empty() && spot_records.empty());
    }
    (void)kraken::frames::masked_frame(text);
    return 0;
}

}  // namespace fuzz_kraken_frames
