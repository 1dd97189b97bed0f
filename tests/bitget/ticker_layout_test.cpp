// The tickers matched in Bitget's own layouts against the general reader: Bitget's pushes
// (classic futures and spot, unified) are taken by the match, and on every variant of them the
// reader gives exactly what the general reader alone gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::bitget_test::ticker_layout_test {
namespace {

namespace market = bitget::market;
using primitives::DataMsg;

struct Case {
    const char* name;
    std::string text;
    bool spot, uta;
};

TEST(BitgetTickerLayout, HeldToTheGeneralReader) {
    const std::vector<Case> cases = {
        {"futures", fixture("ws_ticker.json"), false, false},
        {"spot",
         R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"ETHUSDC"},"data":[{"instId":"ETHUSDC",)"
         R"("lastPr":"3125.19","open24h":"3101.88","high24h":"3140.38","low24h":"3092.7","change24h":"0.0075",)"
         R"("bidPr":"3125.18","askPr":"3125.19","bidSz":"12.3061","askSz":"0.2104","baseVolume":"1882.1",)"
         R"("quoteVolume":"5881760.2","openUtc":"3110.01","changeUtc24h":"0.00346","ts":"1695702438018"}],"ts":1695702438029})",
         true, false},
        {"unified futures", fixture("ws_uta_ticker.json"), false, true},
    };
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> got, expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(market::layout::ticker(parser, c.text, c.spot, c.uta, 7, got));
        ASSERT_EQ(got.size(), 1u);
        for (const std::string& text : test_support::frame_mutations(c.text)) {
            market::dispatch_text(parser, text, c.spot, c.uta, 7, got);
            market::layout::general(general_parser, text, c.spot, c.uta, 7, expected);
            ASSERT_EQ(got, expected) << text;
        }
    }
}

}  // namespace
}  // namespace corvanite::bitget_test::ticker_layout_test
