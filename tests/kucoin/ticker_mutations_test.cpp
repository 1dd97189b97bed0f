// KuCoin's tickers and frames near them (bytes changed, removed or escaped, members swapped or
// given twice, cut short, trailing text): the in-place reader gives the document reader's
// record on every one, with one parser kept across all of them.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "tests/support/near_frames.hpp"

namespace corvanite::kucoin_test::ticker_mutations_test {
namespace {

namespace market = kucoin::market;
using primitives::DataMsg;

void same_record_near(const std::vector<std::string>& real, bool spot) {
    api::FrameParser parser;
    api::FrameParser doc_parser;
    test_support::check_near_frames(real, [&](const std::string& text, std::size_t& records) {
        std::optional<DataMsg> expected;
        if (const boost::json::value* doc = doc_parser.parse(text)) expected = market::dispatch(*doc, spot, 7);
        const std::optional<DataMsg> got = market::dispatch_text(parser, text, spot, 7);
        ASSERT_EQ(got, expected) << text;
        records += got.has_value();
    });
}

TEST(KucoinTickerMutations, FuturesTickerV2) {
    same_record_near(
        {R"({"topic":"/contractMarket/tickerV2:XBTUSDTM","type":"message","subject":"tickerV2","sn":1709400647210,)"
         R"("data":{"symbol":"XBTUSDTM","sequence":1709400647210,"bestBidSize":8,"bestBidPrice":"62500.0",)"
         R"("bestAskPrice":"62500.1","bestAskSize":23,"ts":1709400647210000000}})",
         R"({"type":"message","topic":"/contractMarket/tickerV2:ETHUSDTM","subject":"tickerV2","sn":1709400647211,)"
         R"("data":{"symbol":"ETHUSDTM","sequence":1709400647211,"bestBidSize":"120","bestBidPrice":"3125.05",)"
         R"("bestAskPrice":"3125.1","bestAskSize":"7","ts":1700000000123456789}})"},
        false);
}

TEST(KucoinTickerMutations, SpotTickerQuotedInBtc) {
    same_record_near(
        {R"({"type":"message","topic":"/market/ticker:ETH-BTC","subject":"trade.ticker","data":{"bestAsk":"0.05219",)"
         R"("bestAskSize":"0.2104","bestBid":"0.05218","bestBidSize":"12.3061","price":"0.05219",)"
         R"("sequence":"1545896669145","size":"0.01","time":1729843222921}})",
         R"({"type":"message","topic":"/market/ticker:BTC-USDT","subject":"trade.ticker","data":{"bestAsk":"67218.7",)"
         R"("bestAskSize":"1.24161323","bestBid":"67218.6","bestBidSize":"0.81369294","price":"67218.7",)"
         R"("sequence":"14691455768","size":"0.00001","time":1729843222921}})"},
        true);
}

}  // namespace
}  // namespace corvanite::kucoin_test::ticker_mutations_test
