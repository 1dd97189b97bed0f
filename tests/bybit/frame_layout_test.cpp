// The one-pass layout match of Bybit's hot frames against the general reader: on Bybit's own
// pushes and every variant of them, a frame the match takes gives the general reader's records
// and leaves the same best prices; Bybit's own pushes are always taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::mkt_data_stream::bybit::frame_layout_test {
namespace {

struct Case {
    const char* name;
    std::string text;
    bool spot;
};

std::vector<Case> cases() {
    using bybit_test::fixture;
    return {
        {"linear ticker snapshot", fixture("ws_tickers_snapshot.json"), false},
        {"linear ticker delta", fixture("ws_tickers_delta.json"), false},
        {"linear ticker, best prices only",
         R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"symbol":"BTCUSDT","bid1Price":"43000.10",)"
         R"("bid1Size":"3.512","ask1Price":"43000.20","ask1Size":"0.104"},"cs":24987956059,"ts":1702555540010})",
         false},
        {"linear ticker, members out of their usual order and one Bybit may add",
         R"({"topic":"tickers.ETHUSDT","type":"delta","data":{"ask1Size":"0.25","symbol":"ETHUSDT","bid1Price":"0.05218",)"
         R"("preOpenPrice":"","lastPrice":"0.05219","ask1Price":"0.05219","bid1Size":"12.3"},"ts":1702555540010,)"
         R"("cs":24987956059})",
         false},
        {"spot best", fixture("ws_orderbook1_spot.json"), true},
        {"spot best, one side and a zero size",
         R"({"topic":"orderbook.1.BTCUSDT","type":"delta","ts":1672304484979,"data":{"s":"BTCUSDT","b":[],)"
         R"("a":[["16611.50","0"]],"u":18521289,"seq":7961638725},"cts":1672304484977})",
         true},
        {"spot best quoted in USDC",
         R"({"topic":"orderbook.1.ETHUSDC","type":"snapshot","ts":1672304484978,"data":{"s":"ETHUSDC",)"
         R"("b":[["2241.17","1.5"]],"a":[["2241.18","0.25"]],"u":99,"seq":1234},"cts":1672304484976})",
         true},
        {"trades", fixture("ws_public_trade.json"), false},
        {"spot trade with the newer members",
         R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1672304486868,"data":[{"T":1672304486865,)"
         R"("s":"BTCUSDT","S":"Sell","v":"0.001","p":"16578.50","L":"ZeroMinusTick","i":"2290000000061666327",)"
         R"("BT":false,"RPI":false,"seq":1783284617}]})",
         true},
    };
}

// A book with a quote on both sides for the cases' symbols, as after the first snapshots.
TopOfBook warm_book(bool spot) {
    TopOfBook book;
    api::FrameParser parser;
    for (const Case& c : cases()) {
        if (c.spot == spot) (void)parse_text(parser, c.text, c.spot, book, 7);
    }
    return book;
}

bool same_book(const TopOfBook& a, const TopOfBook& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [symbol, x] : a) {
        const auto it = b.find(symbol);
        if (it == b.end()) return false;
        const BestPrices& y = it->second;
        if (!(x.bid == y.bid && x.ask == y.ask && x.bid_size == y.bid_size && x.ask_size == y.ask_size)) return false;
    }
    return true;
}

TEST(BybitFrameLayout, MatchedFramesReadAsTheGeneralReaderReadsThem) {
    log::Capture quiet;
    api::FrameParser parser;
    std::vector<DataMsg> matched, general, combined;
    for (const bool warm : {false, true}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (warm ? ", warm book" : ", empty book"));
            const TopOfBook start = warm ? warm_book(c.spot) : TopOfBook{};
            {
                TopOfBook a = start, b = start;
                ASSERT_TRUE(layout::match_text(parser, c.text, c.spot, a, 7, matched)) << c.text;
                layout::read_text(parser, c.text, c.spot, b, 7, general);
                EXPECT_EQ(matched, general);
                EXPECT_TRUE(same_book(a, b));
                if (warm) {
                    EXPECT_FALSE(matched.empty());
                }
            }
            std::size_t taken = 0;
            for (const std::string& text : test_support::frame_mutations(c.text)) {
                TopOfBook a = start, b = start, d = start;
                layout::read_text(parser, text, c.spot, b, 7, general);
                if (layout::match_text(parser, text, c.spot, a, 7, matched)) {
                    ++taken;
                    if (matched != general || !same_book(a, b)) ADD_FAILURE() << "taken differently: " << text;
                }
                parse_text(parser, text, c.spot, d, 7, combined);
                if (combined != general || !same_book(d, b)) ADD_FAILURE() << "read differently: " << text;
            }
            EXPECT_GT(taken, 20u);
        }
    }
}

// Writings the general reader takes that are not Bybit's: left to it, with the same records.
TEST(BybitFrameLayout, OtherWritingsAreLeftToTheGeneralReader) {
    const std::string other[] = {
        // topic not first
        R"({"type":"delta","topic":"tickers.BTCUSDT","data":{"bid1Price":"1.5","ask1Price":"1.6"},"ts":5})",
        // a repeated price, the later one counting
        R"({"topic":"tickers.BTCUSDT","data":{"bid1Price":"1.5","ask1Price":"1.6","bid1Price":"1.4"},"ts":5})",
        // a repeated price, the first in its usual place
        R"({"topic":"tickers.BTCUSDT","data":{"symbol":"BTCUSDT","bid1Price":"1.5","bid1Size":"2","bid1Price":"1.4",)"
        R"("ask1Price":"1.6"},"ts":5})",
        // a repeated time
        R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"bid1Price":"1.5","ask1Price":"1.6"},"ts":5,"cs":1,"ts":6})",
        // an object among the members
        R"({"topic":"tickers.BTCUSDT","data":{"bid1Price":"1.5","ask1Price":"1.6","x":{}},"ts":5})",
        // blanks
        R"({"topic": "tickers.BTCUSDT", "data": {"bid1Price": "1.5", "ask1Price": "1.6"}, "ts": 5})",
        // an exponent
        R"({"topic":"tickers.BTCUSDT","data":{"bid1Price":"1.5","ask1Price":16e-1},"ts":5})",
    };
    api::FrameParser parser;
    std::vector<DataMsg> matched, general, combined;
    for (const std::string& text : other) {
        SCOPED_TRACE(text);
        TopOfBook a, b, d;
        EXPECT_FALSE(layout::match_text(parser, text, false, a, 7, matched));
        layout::read_text(parser, text, false, b, 7, general);
        parse_text(parser, text, false, d, 7, combined);
        ASSERT_EQ(general.size(), 1u);
        EXPECT_EQ(combined, general);
    }
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::bybit::frame_layout_test
