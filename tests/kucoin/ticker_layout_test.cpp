// The tickers matched in KuCoin's own layouts against the general reader: KuCoin's frames
// (both orders of the root and of the spot data it writes) are taken by the match, and on every
// variant of them the reader gives exactly what the general reader alone gives.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::kucoin_test::ticker_layout_test {
namespace {

namespace market = kucoin::market;
using primitives::DataMsg;

void held_to_the_general_reader(const std::vector<std::string>& real, bool spot) {
    api::FrameParser parser, general_parser;
    for (const std::string& frame : real) {
        SCOPED_TRACE(frame);
        std::optional<DataMsg> matched;
        ASSERT_TRUE(market::layout::ticker(parser, frame, spot, 7, matched));
        ASSERT_TRUE(matched.has_value());
        ASSERT_EQ(matched, market::layout::general(general_parser, frame, spot, 7));
        for (const std::string& text : test_support::frame_mutations(frame)) {
            ASSERT_EQ(market::dispatch_text(parser, text, spot, 7), market::layout::general(general_parser, text, spot, 7))
                << text;
        }
    }
}

TEST(KucoinTickerLayout, FuturesTickerV2) {
    held_to_the_general_reader(
        {R"({"topic":"/contractMarket/tickerV2:XBTUSDTM","type":"message","subject":"tickerV2","sn":1709400647210,)"
         R"("data":{"symbol":"XBTUSDTM","sequence":1709400647210,"bestBidSize":8,"bestBidPrice":"62500.0",)"
         R"("bestAskPrice":"62500.1","bestAskSize":23,"ts":1709400647210000000}})",
         R"({"type":"message","topic":"/contractMarket/tickerV2:ETHUSDTM","subject":"tickerV2","sn":1709400647211,)"
         R"("data":{"symbol":"ETHUSDTM","sequence":-1,"bestBidSize":"120","bestBidPrice":"3125.05",)"
         R"("bestAskPrice":"3125.1","bestAskSize":"7","ts":1700000000123456789}})"},
        false);
}

TEST(KucoinTickerLayout, SpotTickersInBothOrders) {
    held_to_the_general_reader(
        {R"({"type":"message","topic":"/market/ticker:ETH-BTC","subject":"trade.ticker","data":{"bestAsk":"0.05219",)"
         R"("bestAskSize":"0.2104","bestBid":"0.05218","bestBidSize":"12.3061","price":"0.05219",)"
         R"("sequence":"1545896669145","size":"0.01","time":1729843222921}})",
         R"({"type":"message","topic":"/market/ticker:BTC-USDT","subject":"trade.ticker","data":{"sequence":"1545896668986",)"
         R"("price":"67218.7","size":"0.1","bestAsk":"67218.7","bestAskSize":"1.24161323","bestBid":"67218.6",)"
         R"("bestBidSize":"0.81369294","time":1729843222921}})"},
        true);
}

}  // namespace
}  // namespace corvanite::kucoin_test::ticker_layout_test
