// The one-pass layout match of Gate.io's book tickers against the general reader: on Gate.io's
// own pushes and every variant of them, a frame the match takes gives the general reader's
// records; Gate.io's own pushes are always taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::gateio::market::frame_layout_test {
namespace {

TEST(GateioFrameLayout, MatchedFramesReadAsTheGeneralReaderReadsThem) {
    log::Capture quiet;
    const std::string frames[] = {
        gateio_test::fixture("ws_futures_book_ticker.json"),
        // Spot, quoted in BTC, sizes as texts.
        R"({"time":1606292218,"time_ms":1606292218231,"channel":"spot.book_ticker","event":"update",)"
        R"("result":{"t":1606292218213,"u":48733182,"s":"ETH_BTC","b":"0.05123","B":"0.0003341504","a":"0.05124",)"
        R"("A":"0.00036"}})",
        // An empty side and a negative sequence.
        R"({"time":1615366379,"time_ms":1615366379123,"channel":"futures.book_ticker","event":"all",)"
        R"("result":{"t":1615366379123,"u":-5,"s":"BTC_USDT","b":"","B":0,"a":"54696.7","A":47061}})",
        R"({"time":1615366379,"time_ms":1615366379123,"channel":"futures.book_ticker","event":"update",)"
        R"("result":{"t":1615366379123,"u":2517661077,"s":"BTC_USDT","b":"0","B":0,"a":"54696.7","A":47061}})",
    };
    api::FrameParser parser;
    std::vector<primitives::DataMsg> matched, general, combined;
    std::size_t taken_intact = 0;
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        layout::read_text(parser, frame, 7, general);
        if (layout::match_text(parser, frame, 7, matched)) {
            ++taken_intact;
            EXPECT_EQ(matched, general);
        }
        std::size_t taken = 0;
        for (const std::string& text : test_support::frame_mutations(frame)) {
            layout::read_text(parser, text, 7, general);
            if (layout::match_text(parser, text, 7, matched)) {
                ++taken;
                if (matched != general) ADD_FAILURE() << "taken differently: " << text;
            }
            dispatch_text(parser, text, 7, combined);
            if (combined != general) ADD_FAILURE() << "read differently: " << text;
        }
        EXPECT_GT(taken, 20u);
    }
    // The empty bid text is not a plain decimal: that frame alone is left to the general reader.
    EXPECT_EQ(taken_intact, 3u);
    ASSERT_TRUE(layout::match_text(parser, frames[0], 7, matched));
    EXPECT_EQ(matched.size(), 1u);
}

}  // namespace
}  // namespace corvanite::gateio::market::frame_layout_test
