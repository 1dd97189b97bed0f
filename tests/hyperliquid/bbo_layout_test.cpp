// The bbo matched in Hyperliquid's own layout against the general reader: Hyperliquid's pushes
// are taken by the match, and on every variant of them the reader gives exactly what the
// general reader alone gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::hyperliquid::bbo_layout_test {
namespace {

namespace mkt = mkt_data_stream::hyperliquid;
using primitives::DataMsg;
using primitives::Symbol;

TEST(HyperliquidBboLayout, HeldToTheGeneralReader) {
    const CoinMap coins = {{"BTC", Symbol{"btc", "usdc"}}, {"@107", Symbol{"hype", "usdc"}}};
    const std::vector<std::string> real = {
        R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},{"px":"64124.0","sz":"0.8","n":2}]}})",
        R"({"channel":"bbo","data":{"coin":"@107","time":1708622398700,"bbo":[{"px":"24.512","sz":"310.5","n":4},{"px":"24.513","sz":"12.07","n":1}]}})",
    };
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> got, expected;
    for (const std::string& frame : real) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(mkt::layout::bbo(frame, coins, 7, got));
        ASSERT_EQ(got.size(), 1u);
        for (const std::string& text : test_support::frame_mutations(frame)) {
            mkt::dispatch_text(parser, text, coins, 7, got);
            mkt::layout::general(general_parser, text, coins, 7, expected);
            ASSERT_EQ(got, expected) << text;
        }
    }
}

}  // namespace
}  // namespace corvanite::hyperliquid::bbo_layout_test
