// Orderly's bbo pushes and frames near them (bytes changed, removed or escaped, members swapped
// or given twice, cut short, trailing text): the in-place reader gives the document reader's
// records and reply on every one, with one parser kept across all of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::orderly_test::bbo_mutations_test {
namespace {

namespace market = orderly::market;

TEST(OrderlyBboMutations, PerpetualBbos) {
    const std::vector<std::string> real = {
        R"({"topic":"PERP_WOO_USDC@bbo","ts":1614152296945,"data":{"symbol":"PERP_WOO_USDC","ask":0.30939,"askSize":4508.53,"bid":0.30776,"bidSize":25246.14}})",
        R"({"topic":"PERP_BTC_USDC@bbo","ts":1618820615000,"data":{"symbol":"PERP_BTC_USDC","ask":56325.0,"askSize":0.8,"bid":56324.9,"bidSize":1.5}})",
    };
    api::FrameParser parser;
    api::FrameParser doc_parser;
    market::Read got;
    test_support::check_near_frames(real, [&](const std::string& text, std::size_t& records) {
        market::Read expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = market::read_value(*doc, 7);
        market::read_text(parser, text, 7, got);
        ASSERT_EQ(got.msgs, expected.msgs) << text;
        ASSERT_EQ(got.reply, expected.reply) << text;
        records += got.msgs.size();
    });
}

}  // namespace
}  // namespace corvanite::orderly_test::bbo_mutations_test
