// The ticker notifications matched in Deribit's own layout against the general reader:
// Deribit's notifications are taken by the match, and on every variant of them the reader
// takes and gives exactly what the general reader alone takes and gives.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::deribit_test::ticker_layout_test {
namespace {

namespace stream = deribit::stream;
using primitives::DataMsg;

TEST(DeribitTickerLayout, HeldToTheGeneralReader) {
    const std::vector<std::string> real = {
        fixture("ws_ticker.json"),
        R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.ETH_BTC.100ms","data":{"timestamp":1700000000700,)"
        R"("stats":{"volume_usd":null,"volume":12.0,"price_change":-0.2,"low":0.0519,"high":0.0525},"state":"open",)"
        R"("min_price":0.0515,"max_price":0.0529,"mark_price":0.05215,"last_price":0.0521,"instrument_name":"ETH_BTC",)"
        R"("index_price":0.05216,"estimated_delivery_price":0.05216,"best_bid_price":0.0521,"best_bid_amount":3,)"
        R"("best_ask_price":0.0522,"best_ask_amount":15,"interest_rate":1.5e-05}}})",
    };
    api::FrameParser parser, general_parser;
    std::vector<DataMsg> got, expected;
    for (const std::string& frame : real) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(stream::layout::ticker(parser, frame, 7, got));
        ASSERT_EQ(got.size(), 1u);
        for (const std::string& text : test_support::frame_mutations(frame)) {
            const bool taken = stream::ticker_text(parser, text, 7, got);
            ASSERT_EQ(taken, stream::layout::general(general_parser, text, 7, expected)) << text;
            if (taken) {
                ASSERT_EQ(got, expected) << text;
            }
        }
    }
}

// An amount printed unrounded, with more digits than a 64-bit mantissa holds, is left to the
// general reader, which gives the nearest double and not a wrapped one.
TEST(DeribitTickerLayout, UnroundedAmountsReadAsTheNearestDouble) {
    const std::string frame =
        R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.ETH_BTC.100ms","data":{"timestamp":1700000000700,)"
        R"("instrument_name":"ETH_BTC","best_bid_price":0.0521,"best_bid_amount":0.66666666666666666666,)"
        R"("best_ask_price":0.0522,"best_ask_amount":0.012345678901234567890123e2}}})";
    api::FrameParser parser;
    std::vector<DataMsg> got;
    ASSERT_TRUE(stream::ticker_text(parser, frame, 7, got));
    ASSERT_EQ(got.size(), 1u);
    const auto* t = std::get_if<primitives::BookTicker>(&got[0].payload);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bid_size, 0.66666666666666666666);
    EXPECT_EQ(t->ask_size, 0.012345678901234567890123e2);
}

}  // namespace
}  // namespace corvanite::deribit_test::ticker_layout_test
