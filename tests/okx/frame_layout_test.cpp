// The one-pass layout match of OKX's bbo-tbt pushes against the general reader: on OKX's own
// pushes and every variant of them, a frame the match takes gives the general reader's
// records; OKX's own pushes are always taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::mkt_data_stream::okx::frame_layout_test {
namespace {

TEST(OkxFrameLayout, MatchedFramesReadAsTheGeneralReaderReadsThem) {
    log::Capture quiet;
    const std::string frames[] = {
        okx_test::fixture("ws_bbo_tbt.json"),
        // A spot pair quoted in BTC, one side empty.
        R"({"arg":{"channel":"bbo-tbt","instId":"ETH-BTC"},"data":[{"asks":[["0.05313","12.5","0","4"]],)"
        R"("bids":[],"ts":"1702555540010","seqId":1}]})",
        R"({"arg":{"channel":"bbo-tbt","instId":"ETH-BTC"},"data":[{"asks":[["0.05313","12.5","0","4"]],)"
        R"("bids":[["0.05312","0.25","0","1"]],"ts":"1702555540010","seqId":2}]})",
        // A swap quoted in USD with a negative sequence.
        R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USD-SWAP"},"data":[{"asks":[["43000.2","120","0","3"]],)"
        R"("bids":[["43000.1","35","0","2"]],"ts":"1702555540010","seqId":-1}]})",
    };
    api::FrameParser parser;
    std::vector<DataMsg> matched, general, combined;
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(layout::match_text(frame, 7, matched));
        layout::read_text(parser, frame, 7, general);
        EXPECT_EQ(matched, general);
        std::size_t taken = 0;
        for (const std::string& text : test_support::frame_mutations(frame)) {
            layout::read_text(parser, text, 7, general);
            if (layout::match_text(text, 7, matched)) {
                ++taken;
                if (matched != general) ADD_FAILURE() << "taken differently: " << text;
            }
            parse_text(parser, text, 7, combined);
            if (combined != general) ADD_FAILURE() << "read differently: " << text;
        }
        EXPECT_GT(taken, 20u);
    }
    ASSERT_TRUE(layout::match_text(frames[0], 7, matched));
    EXPECT_EQ(matched.size(), 1u);
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::okx::frame_layout_test
