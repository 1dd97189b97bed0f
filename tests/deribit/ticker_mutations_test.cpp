// Deribit's ticker notifications and frames near them (bytes changed, removed or escaped,
// members swapped or given twice, cut short, trailing text): whatever the in-place reader
// takes, it reads as the document reader does, with one parser and one record list kept.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::deribit_test::ticker_mutations_test {
namespace {

namespace stream = deribit::stream;
using primitives::DataMsg;

TEST(DeribitTickerMutations, PerpetualAndSpotTickers) {
    const std::vector<std::string> real = {
        fixture("ws_ticker.json"),
        R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.ETH_BTC.100ms","data":{"timestamp":1700000000700,)"
        R"("stats":{"volume_usd":null,"volume":12.0,"price_change":-0.2,"low":0.0519,"high":0.0525},"state":"open",)"
        R"("min_price":0.0515,"max_price":0.0529,"mark_price":0.05215,"last_price":0.0521,"instrument_name":"ETH_BTC",)"
        R"("index_price":0.05216,"estimated_delivery_price":0.05216,"best_bid_price":0.0521,"best_bid_amount":3,)"
        R"("best_ask_price":0.0522,"best_ask_amount":15}}})",
    };
    api::FrameParser parser;
    api::FrameParser doc_parser;
    std::vector<DataMsg> kept;
    // Counted: the frames the text reader takes.
    test_support::check_near_frames(real, [&](const std::string& text, std::size_t& taken) {
        std::vector<DataMsg> expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = stream::market_dispatch(*doc, 7);
        if (stream::ticker_text(parser, text, 7, kept)) {
            ASSERT_EQ(kept, expected) << text;
            ++taken;
        }
    });
}

}  // namespace
}  // namespace corvanite::deribit_test::ticker_mutations_test
