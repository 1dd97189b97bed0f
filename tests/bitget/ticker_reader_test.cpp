// The ticker read in place against the document reader: the same records for Bitget's own
// pushes of both account modes and markets and for odd ones, one parser and one record list
// kept across all of them as a connection keeps them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/bitget/fixture.hpp"

namespace corvanite::bitget_test::ticker_reader_test {
namespace {

namespace market = bitget::market;
using primitives::BookTicker;
using primitives::DataMsg;
using primitives::Symbol;

struct Case {
    const char* name;
    std::string text;
    bool spot = false;
    bool uta = false;
    int records = 0;  // how many both readers give
};

std::vector<DataMsg> by_document(const std::string& text, bool spot, bool uta) {
    api::FrameParser parser;
    if (text == "pong") return {};
    const boost::json::value* doc = parser.parse(text);
    if (doc == nullptr) return {};
    return market::dispatch(*doc, spot, uta, 9);
}

std::string classic(const std::string& data, const std::string& tail = R"(,"ts":1695715383039)") {
    return R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},"data":[)" +
           data + "]" + tail + "}";
}

TEST(BitgetTickerReader, GivesTheDocumentReadersRecords) {
    registry::register_symbol(primitives::Exchange::Bitget, "ETHBTC", Symbol{"eth", "btc"});
    const std::vector<Case> cases = {
        {"classic futures", fixture("ws_ticker.json"), false, false, 1},
        {"unified futures", fixture("ws_uta_ticker.json"), false, true, 1},
        {"spot quoted in BTC",
         R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"ETHBTC"},"data":[{"instId":"ETHBTC",)"
         R"("lastPr":"0.05219","open24h":"0.05188","high24h":"0.05238","low24h":"0.05170","change24h":"0.0059",)"
         R"("bidPr":"0.05218","askPr":"0.05219","bidSz":"12.3061","askSz":"0.2104","baseVolume":"1882.1",)"
         R"("quoteVolume":"98.2","openUtc":"0.05201","changeUtc24h":"0.00346","ts":"1695702438018"}],"ts":1695702438029})",
         true, false, 1},
        {"unified spot", R"({"arg":{"instType":"spot","topic":"ticker","symbol":"ETHBTC"},"action":"snapshot","data":[)"
                         R"({"bid1Price":"0.05218","ask1Price":"0.05219","bid1Size":"1","ask1Size":"2","ts":"1"}],"ts":2})",
         true, true, 1},
        {"numbers, not texts", classic(R"({"bidPr":27000,"askPr":27000.5,"bidSz":2,"askSz":8.76e0,"ts":1695715383021})"), false,
         false, 1},
        {"sizes and time null", classic(R"({"bidPr":"1","askPr":"2","bidSz":null,"askSz":null,"ts":null})"), false, false, 1},
        {"time from the message, as text", classic(R"({"bidPr":"1","askPr":"2"})", R"(,"ts":"1695715383039")"), false, false, 1},
        {"no time at all", classic(R"({"bidPr":"1","askPr":"2"})", ""), false, false, 1},
        {"time beyond 64 bits", classic(R"({"bidPr":"1","askPr":"2","ts":18446744073709551615})"), false, false, 1},
        {"time with a fraction", classic(R"({"bidPr":"1","askPr":"2","ts":"-1.5"})"), false, false, 1},
        {"a key escaped, a key twice", classic(R"({"bid\u0050r":"1","askPr":"3","askPr":"2"})"), false, false, 1},
        {"later elements unread", classic(R"({"bidPr":"1","askPr":"2"},{"bidPr":"5","askPr":"6"},7)"), false, false, 1},
        {"blanks between tokens",
         "{ \"arg\" : { \"channel\" : \"ticker\" , \"instId\" : \"BTCUSDT\" } ,\n \"data\" : [ { \"bidPr\" : \"1\" , "
         "\"askPr\" : \"2\" } ] }",
         false, false, 1},
        {"data before arg", R"({"data":[{"bidPr":"1","askPr":"2"}],"arg":{"channel":"ticker","instId":"ETHUSDT"}})", false,
         false, 1},
        {"arg given twice",
         R"({"arg":{"channel":"ticker","instId":"BTCUSDT"},"arg":{"channel":"ticker","instId":"ETHUSDT"},"data":[{"bidPr":"1","askPr":"2"}]})",
         false, false, 1},
        {"a book, not a ticker", R"({"arg":{"channel":"books5","instId":"BTCUSDT"},"data":[{"bids":[["1","2"]],"asks":[]}],"ts":"8"})",
         false, false, 1},
        {"missing bid", classic(R"({"askPr":"2","bidSz":"1"})"), false, false, 0},
        // Read as written: market state leaves a quote without a price out.
        {"zero bid", classic(R"({"bidPr":"0","askPr":"2"})"), false, false, 1},
        {"bid not a number", classic(R"({"bidPr":"abc","askPr":"2"})"), false, false, 0},
        {"bid null", classic(R"({"bidPr":null,"askPr":"2"})"), false, false, 0},
        {"classic names in a unified push", classic(R"({"bidPr":"1","askPr":"2"})"), false, true, 0},
        {"unknown quote", R"({"arg":{"channel":"ticker","instId":"BTCEUR"},"data":[{"bidPr":"1","askPr":"2"}]})", false,
         false, 0},
        {"spot pair not listed", R"({"arg":{"channel":"ticker","instId":"XYZABC"},"data":[{"bidPr":"1","askPr":"2"}]})", true,
         false, 0},
        {"element not an object", classic("1"), false, false, 0},
        {"no elements", classic(""), false, false, 0},
        {"no data", R"({"event":"subscribe","arg":{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"}})",
         false, false, 0},
        {"cut short", R"({"arg":{"channel":"ticker","instId":"BTCUSDT"},"data":[{"bidPr":"1","askPr":"2")", false, false, 0},
        {"pong", "pong", false, false, 0},
        {"not JSON", "hello", false, false, 0},
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DataMsg> expected = by_document(c.text, c.spot, c.uta);
        market::dispatch_text(parser, c.text, c.spot, c.uta, 9, kept);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.records));
        EXPECT_EQ(market::dispatch_text(parser, c.text, c.spot, c.uta, 9), expected);
    }
}

TEST(BitgetTickerReader, ReadsTheDocumentedFields) {
    registry::register_symbol(primitives::Exchange::Bitget, "ETHBTC", Symbol{"eth", "btc"});
    api::FrameParser parser;
    const std::string text =
        R"({"arg":{"channel":"ticker","instId":"ETHBTC"},"data":[{"bidPr":"0.05218","askPr":"0.05219","bidSz":"12.3"}],"ts":5})";
    const auto spot = market::dispatch_text(parser, text, true, false, 9);
    ASSERT_EQ(spot.size(), 1u);
    EXPECT_EQ(spot[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(std::get<BookTicker>(spot[0].payload), (BookTicker{0.05218, 0.05219, 12.3, 0, std::nullopt, 5}));
    // The name just read for spot is no futures contract: the symbol kept for spot is not used.
    EXPECT_TRUE(market::dispatch_text(parser, text, false, false, 9).empty());
    const auto perp = market::dispatch_text(parser, fixture("ws_ticker.json"), false, false, 9);
    ASSERT_EQ(perp.size(), 1u);
    EXPECT_EQ(perp[0].symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(std::get<BookTicker>(perp[0].payload), (BookTicker{27000, 27000.5, 2.71, 8.76, std::nullopt, 1695715383021}));
    EXPECT_EQ(perp[0].local_ts_ms, 9);
}

}  // namespace
}  // namespace corvanite::bitget_test::ticker_reader_test
