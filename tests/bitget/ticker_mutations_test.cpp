// Bitget's tickers and frames near them (bytes changed, removed or escaped, members swapped or
// given twice, cut short, trailing text): the in-place reader gives the document reader's
// records on every one, with one parser and one record list kept across all of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::bitget_test::ticker_mutations_test {
namespace {

namespace market = bitget::market;
using primitives::DataMsg;

void same_records_near(const std::string& frame, bool spot, bool uta) {
    api::FrameParser parser;
    api::FrameParser doc_parser;
    std::vector<DataMsg> kept;
    test_support::check_near_frames({frame}, [&](const std::string& text, std::size_t& records) {
        std::vector<DataMsg> expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = market::dispatch(*doc, spot, uta, 7);
        market::dispatch_text(parser, text, spot, uta, 7, kept);
        ASSERT_EQ(kept, expected) << text;
        records += kept.size();
    });
}

TEST(BitgetTickerMutations, FuturesSpotAndUnified) {
    {
        SCOPED_TRACE("futures");
        same_records_near(fixture("ws_ticker.json"), false, false);
    }
    {
        SCOPED_TRACE("spot quoted in USDC");
        same_records_near(
            R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"ETHUSDC"},"data":[{"instId":"ETHUSDC",)"
            R"("lastPr":"3125.19","open24h":"3101.88","high24h":"3140.38","low24h":"3092.7","change24h":"0.0075",)"
            R"("bidPr":"3125.18","askPr":"3125.19","bidSz":"12.3061","askSz":"0.2104","baseVolume":"1882.1",)"
            R"("quoteVolume":"5881760.2","openUtc":"3110.01","changeUtc24h":"0.00346","ts":"1695702438018"}],"ts":1695702438029})",
            true, false);
    }
    {
        SCOPED_TRACE("unified futures");
        same_records_near(fixture("ws_uta_ticker.json"), false, true);
    }
}

}  // namespace
}  // namespace corvanite::bitget_test::ticker_mutations_test
