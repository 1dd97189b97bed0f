// The futures and spot tickers read in place against the document reader: the same record
// for KuCoin's own messages and for odd ones, one parser kept across all of them as a
// connection keeps it.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "tests/kucoin/fixture.hpp"

namespace corvanite::kucoin_test::ticker_reader_test {
namespace {

namespace market = kucoin::market;
using primitives::BookTicker;
using primitives::DataMsg;

struct Case {
    const char* name;
    std::string text;
    bool spot = false;
    bool record = false;  // whether both readers give one
};

std::optional<DataMsg> by_document(const std::string& text, bool spot) {
    api::FrameParser parser;
    const boost::json::value* doc = parser.parse(text);
    if (doc == nullptr) return std::nullopt;
    return market::dispatch(*doc, spot, 7);
}

std::string futures(const std::string& data, const std::string& subject = "tickerV2") {
    return R"({"topic":"/contractMarket/tickerV2:XBTUSDTM","type":"message","subject":")" + subject +
           R"(","sn":1709400647210,"data":)" + data + "}";
}

std::string spot(const std::string& data, const std::string& pair = "ETH-BTC") {
    return R"({"type":"message","topic":"/market/ticker:)" + pair + R"(","subject":"trade.ticker","data":)" + data + "}";
}

TEST(KucoinTickerReader, GivesTheDocumentReadersRecord) {
    const std::vector<Case> cases = {
        {"documented futures", fixture("ws_ticker_v2.json"), false, true},
        {"documented spot, quoted in BTC",
         spot(R"({"bestAsk":"0.05219","bestAskSize":"0.2104","bestBid":"0.05218","bestBidSize":"12.3061","price":"0.05219",)"
              R"("sequence":"14691455768","size":"0.001","time":1729843222921})"),
         true, true},
        {"spot sequence a number, no time", spot(R"({"bestAsk":"2","bestAskSize":"1","bestBid":"1","bestBidSize":0.4,"sequence":12})"),
         true, true},
        {"spot sequence not digits", spot(R"({"bestAsk":"2","bestAskSize":"1","bestBid":"1","bestBidSize":"1","sequence":"12a"})"),
         true, true},
        {"spot sequence negative, time a text",
         spot(R"({"bestAsk":"2","bestAskSize":"1","bestBid":"1","bestBidSize":"1","sequence":-3,"time":"1700000000001"})"), true,
         true},
        {"spot sequence escaped", spot(R"({"bestAsk":"2","bestAskSize":"1","bestBid":"1","bestBidSize":"1","sequence":"\u0031\u0032"})"),
         true, true},
        {"futures sequence null, sizes as texts",
         futures(R"({"sequence":null,"bestBidSize":"8","bestBidPrice":"1","bestAskPrice":"2","bestAskSize":"23","ts":1700000000123456789})"),
         false, true},
        {"futures sequence negative", futures(R"({"sequence":-1,"bestBidSize":8,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2,"ts":1})"),
         false, true},
        {"a key twice", futures(R"({"bestBidSize":8,"bestBidPrice":"1","bestBidPrice":"1.5","bestAskPrice":"2","bestAskSize":2,"ts":1})"),
         false, true},
        {"data before the subject",
         R"({"type":"message","topic":"/contractMarket/tickerV2:XBTUSDTM","data":{"bestBidSize":8,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2,"ts":1},"subject":"tickerV2"})",
         false, true},
        {"a trade", futures(R"({"symbol":"XBTUSDTM","sequence":1,"side":"buy","size":2,"price":"62500.0","ts":1700000000123456789})", "match"),
         false, true},
        {"futures price as a number", futures(R"({"bestBidSize":8,"bestBidPrice":62500,"bestAskPrice":"2","bestAskSize":2,"ts":1})"),
         false, false},
        {"futures size null", futures(R"({"bestBidSize":null,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2,"ts":1})"), false,
         false},
        {"futures time missing", futures(R"({"bestBidSize":8,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2})"), false, false},
        {"futures time as text", futures(R"({"bestBidSize":8,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2,"ts":"1"})"), false,
         false},
        {"spot subject on a futures stream", spot(R"({"bestAsk":"2","bestAskSize":"1","bestBid":"1","bestBidSize":"1"})"), false,
         false},
        {"inverse contract", R"({"topic":"/contractMarket/tickerV2:XBTUSDM","type":"message","subject":"tickerV2","data":)"
                             R"({"bestBidSize":8,"bestBidPrice":"1","bestAskPrice":"2","bestAskSize":2,"ts":1}})",
         false, false},
        {"not a message", R"({"id":"1","type":"welcome"})", false, false},
        {"data not an object", futures("[]"), false, false},
        {"cut short", futures(R"({"bestBidSize":8,"bestBidPrice":"1")"), false, false},
        {"not JSON", "pong", false, false},
    };
    api::FrameParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = by_document(c.text, c.spot);
        const auto got = market::dispatch_text(parser, c.text, c.spot, 7);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got.has_value(), c.record);
    }
}

TEST(KucoinTickerReader, ReadsTheDocumentedFields) {
    api::FrameParser parser;
    const auto f = market::dispatch_text(parser, fixture("ws_ticker_v2.json"), false, 7);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->symbol, sym("btc", "usdt"));
    EXPECT_EQ(std::get<BookTicker>(f->payload), (BookTicker{62500.0, 62500.1, 8, 23, 1709400647210u, 1700000000123}));
    const auto s = market::dispatch_text(
        parser, spot(R"({"bestAsk":"0.05219","bestAskSize":"0.2104","bestBid":"0.05218","bestBidSize":"12.3","sequence":"9"})"),
        true, 7);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->symbol, sym("eth", "btc"));
    EXPECT_EQ(std::get<BookTicker>(s->payload), (BookTicker{0.05218, 0.05219, 12.3, 0.2104, 9u, 7}));
}

}  // namespace
}  // namespace corvanite::kucoin_test::ticker_reader_test
