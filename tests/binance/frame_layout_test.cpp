// The one-pass layout match of the hot frames against the general reader: on the venue's own
// frames and on every variant of them, a frame the match takes gives exactly the general
// reader's result, and the venue's own frames are always taken.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::binance_ws_test::frame_layout_test {
namespace {

namespace mkt = mkt_data_stream::binance;
using primitives::Exchange;

constexpr std::int64_t kNow = 1702555540500;

struct Case {
    const char* name;
    std::string text;
    bool futures;
    Exchange exchange;
};

std::vector<Case> cases() {
    registry::register_symbol(Exchange::Binance, "ETHBTC", primitives::Symbol{"eth", "btc"});
    registry::register_symbol(Exchange::Aster, "ETHUSDT", primitives::Symbol{"eth", "usdt"});
    return {
        {"futures book ticker", fixture_text("ws_book_ticker_futures.json"), true, Exchange::BinanceFutures},
        {"futures trade", fixture_text("ws_trade_futures.json"), true, Exchange::BinanceFutures},
        {"spot book ticker", fixture_text("ws_book_ticker_spot.json"), false, Exchange::Binance},
        {"spot trade", fixture_text("ws_trade_spot.json"), false, Exchange::Binance},
        {"spot book ticker quoted in BTC",
         R"({"stream":"ethbtc@bookTicker","data":{"u":7205816931,"s":"ETHBTC","b":"0.05312000","B":"12.40900000",)"
         R"("a":"0.05313000","A":"0.07500000"}})",
         false, Exchange::Binance},
        {"spot trade quoted in BTC",
         R"({"stream":"ethbtc@trade","data":{"e":"trade","E":1702555540100,"s":"ETHBTC","t":511340882,)"
         R"("p":"0.05312000","q":"0.25000000","T":1702555540099,"m":true,"M":true}})",
         false, Exchange::Binance},
        {"futures liquidation trade",
         R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1702555540100,"T":1702555540098,"s":"BTCUSDT",)"
         R"("t":4490129,"p":"42990.00","q":"1.200","X":"LIQUIDATION","m":false}})",
         true, Exchange::BinanceFutures},
        {"futures book ticker, negative id and zero size",
         R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":-1,"E":0,"T":1702555540010,)"
         R"("s":"BTCUSDT","b":"0","B":"0.000","a":"-0.5","A":"9007199254740992"}})",
         true, Exchange::BinanceFutures},
        {"futures book ticker as the stream orders it, times after the book",
         R"({"stream":"ethusdt@bookTicker","data":{"e":"bookTicker","u":7791204417361,"s":"ETHUSDT","b":"2241.17",)"
         R"("B":"12.914","a":"2241.18","A":"3.050","T":1702555540010,"E":1702555540012}})",
         true, Exchange::BinanceFutures},
        {"futures book ticker, unknown symbol",
         R"({"stream":"zzzqqq@bookTicker","data":{"e":"bookTicker","u":1,"E":2,"T":3,"s":"ZZZQQQ",)"
         R"("b":"1.0","B":"1.0","a":"1.1","A":"1.0"}})",
         true, Exchange::BinanceFutures},
        {"Aster book ticker in the futures form",
         R"({"stream":"ethusdt@bookTicker","data":{"e":"bookTicker","u":88112034,"E":1702555540012,)"
         R"("T":1702555540010,"s":"ETHUSDT","b":"2241.17","B":"12.914","a":"2241.18","A":"3.050"}})",
         false, Exchange::Aster},
    };
}

bool same(const mkt::FrameResult& a, const mkt::FrameResult& b) {
    if (a.index() != b.index()) return false;
    const auto* x = std::get_if<primitives::DataMsg>(&a);
    return x == nullptr || *x == std::get<primitives::DataMsg>(b);
}

TEST(BinanceFrameLayout, MatchedFramesReadAsTheGeneralReaderReadsThem) {
    log::Capture quiet;  // unknown symbols warn
    api::FrameParser parser;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto match = [&](const std::string& text) {
            return c.futures ? mkt::layout::match_futures_message(text, kNow)
                             : mkt::layout::match_spot_message(text, kNow, c.exchange);
        };
        const auto general = [&](const std::string& text) {
            return c.futures ? mkt::layout::read_futures_message(parser, text, kNow)
                             : mkt::layout::read_spot_message(parser, text, kNow, c.exchange);
        };
        const auto combined = [&](const std::string& text) {
            return c.futures ? mkt::parse_futures_message(parser, text, kNow)
                             : mkt::parse_spot_message(parser, text, kNow, c.exchange);
        };
        const auto intact = match(c.text);
        ASSERT_TRUE(intact.has_value()) << c.text;
        EXPECT_TRUE(same(*intact, general(c.text)));
        std::size_t taken = 0;
        for (const std::string& text : test_support::frame_mutations(c.text)) {
            const auto matched = match(text);
            const auto expected = general(text);
            if (matched) {
                ++taken;
                if (!same(*matched, expected)) ADD_FAILURE() << "taken differently: " << text;
            }
            if (!same(combined(text), expected)) ADD_FAILURE() << "read differently: " << text;
        }
        // Digits changed in place keep the layout: the comparison above is not idle.
        EXPECT_GT(taken, 20u);
    }
}

// Writings a general reader accepts that are not the venue's layout: left to it, same record.
TEST(BinanceFrameLayout, OtherWritingsAreLeftToTheGeneralReader) {
    const std::string head = R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":4009002170123,)"
                             R"("E":1702555540012,"T":1702555540010,"s":"BTCUSDT",)";
    const std::string other[] = {
        head + R"("b":"43000.10","B":"3.512","A":"0.104","a":"43000.20"}})",           // members reordered
        head + R"("b":"43000.10","B":"3.512","a":"43000.20","A":"0.104","b":"1.5"}})",  // repeated: the later wins
        head + R"("b":"43000.10","B":"3.512","a":"43000.20","A":"0.104","x":{}}})",     // an extra member
        head + R"("b":"4300010e-2","B":"3.512","a":"43000.20","A":"0.104"}})",          // exponent
        head + R"("b":"43000.10","B":"3.512","a":"43000.20","\u0041":"0.104"}})",       // escaped key
        R"( {"stream" : "btcusdt@bookTicker", "data" : {"e":"bookTicker","u":1,"E":1,"T":1,"s":"BTCUSDT",)"
        R"("b":"43000.10","B":"3.512","a":"43000.20","A":"0.104"}})",                    // blanks
    };
    api::FrameParser parser;
    for (const std::string& text : other) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(mkt::layout::match_futures_message(text, kNow).has_value());
        const auto r = mkt::parse_futures_message(parser, text, kNow);
        ASSERT_TRUE(std::holds_alternative<primitives::DataMsg>(r));
        EXPECT_TRUE(same(r, mkt::layout::read_futures_message(parser, text, kNow)));
    }
}

}  // namespace
}  // namespace corvanite::binance_ws_test::frame_layout_test
