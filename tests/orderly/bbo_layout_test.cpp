// The bbo matched in Orderly's own layout against the general reader: Orderly's pushes are
// taken by the match, and on every variant of them the reader gives exactly what the general
// reader alone gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::orderly_test::bbo_layout_test {
namespace {

namespace market = orderly::market;

TEST(OrderlyBboLayout, HeldToTheGeneralReader) {
    const std::vector<std::string> real = {
        R"({"topic":"PERP_WOO_USDC@bbo","ts":1614152296945,"data":{"symbol":"PERP_WOO_USDC","ask":0.30939,"askSize":4508.53,"bid":0.30776,"bidSize":25246.14}})",
        R"({"topic":"PERP_BTC_USDC@bbo","ts":1618820615000,"data":{"symbol":"PERP_BTC_USDC","ask":56325.0,"askSize":0.8,"bid":56324.9,"bidSize":1.5}})",
    };
    api::FrameParser parser, general_parser;
    market::Read got, expected;
    for (const std::string& frame : real) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(market::layout::bbo(parser, frame, 7, got));
        ASSERT_EQ(got.msgs.size(), 1u);
        for (const std::string& text : test_support::frame_mutations(frame)) {
            market::read_text(parser, text, 7, got);
            market::layout::general(general_parser, text, 7, expected);
            ASSERT_EQ(got.msgs, expected.msgs) << text;
            ASSERT_EQ(got.reply, expected.reply) << text;
        }
    }
}

}  // namespace
}  // namespace corvanite::orderly_test::bbo_layout_test
