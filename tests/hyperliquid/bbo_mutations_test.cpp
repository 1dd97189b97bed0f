// Hyperliquid's bbo pushes and frames near them (bytes changed, removed or escaped, members
// swapped or given twice, cut short, trailing text): the in-place reader gives the document
// reader's records on every one, with one parser and one record list kept across all of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::hyperliquid::bbo_mutations_test {
namespace {

namespace mkt = mkt_data_stream::hyperliquid;
using primitives::DataMsg;
using primitives::Symbol;

TEST(HyperliquidBboMutations, PerpetualAndSpotPushes) {
    const CoinMap coins = {{"BTC", Symbol{"btc", "usdc"}}, {"@107", Symbol{"hype", "usdc"}}};
    const std::vector<std::string> real = {
        R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},{"px":"64124.0","sz":"0.8","n":2}]}})",
        R"({"channel":"bbo","data":{"coin":"@107","time":1708622398700,"bbo":[{"px":"24.512","sz":"310.5","n":4},{"px":"24.513","sz":"12.07","n":1}]}})",
    };
    api::FrameParser parser;
    api::FrameParser doc_parser;
    std::vector<DataMsg> kept;
    test_support::check_near_frames(real, [&](const std::string& text, std::size_t& records) {
        std::vector<DataMsg> expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = mkt::dispatch(*doc, coins, 7);
        mkt::dispatch_text(parser, text, coins, 7, kept);
        ASSERT_EQ(kept, expected) << text;
        records += kept.size();
    });
}

}  // namespace
}  // namespace corvanite::hyperliquid::bbo_mutations_test
