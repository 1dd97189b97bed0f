// Gate.io public pushes read into market data: book tickers, trades and candles of both
// markets, and what is left out.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "tests/gateio/fixture.hpp"

namespace corvanite::gateio::market {
namespace {

using namespace gateio_test;
using primitives::Bar;
using primitives::BookTicker;
using primitives::Side;
using primitives::Symbol;
using primitives::Trade;

constexpr std::int64_t kNow = 1700000000000;

TEST(GateioMarketFrames, BookTicker) {
    auto m = dispatch(fixture_json("ws_futures_book_ticker.json"), kNow);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].exchange, primitives::Exchange::Gateio);
    EXPECT_EQ(m[0].symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(m[0].local_ts_ms, kNow);
    EXPECT_EQ(std::get<BookTicker>(m[0].payload), (BookTicker{54696.6, 54696.7, 37000, 47061, 2517661076u, 1615366379123}));
    const auto bt = [](std::string_view result) {
        return dispatch(json(R"({"channel":"spot.book_ticker","event":"update","result":)" + std::string(result) + "}"), kNow);
    };
    auto no_sizes = bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})");
    ASSERT_EQ(no_sizes.size(), 1u);
    EXPECT_EQ(std::get<BookTicker>(no_sizes[0].payload), (BookTicker{0.05, 0.051, 0, 0, std::nullopt, 1}));
    EXPECT_TRUE(bt(R"({"t":"1","s":"ETH_BTC","b":"0.05","a":"0.051"})").empty());   // text time
    const auto no_bid = bt(R"({"t":1,"s":"ETH_BTC","b":"0","a":"0.051"})");  // market state leaves it out
    ASSERT_EQ(no_bid.size(), 1u);
    EXPECT_FALSE(market_state::usable_quote(std::get<BookTicker>(no_bid[0].payload)));
    EXPECT_TRUE(bt(R"([{"t":1,"s":"ETH_BTC","b":"1","a":"2"}])").empty());           // not an object
}

TEST(GateioMarketFrames, TradesOfBothMarkets) {
    auto f = dispatch(json(R"({"channel":"futures.trades","event":"update","result":[)"
                           R"({"size":-3,"id":1,"create_time":1545136464,"create_time_ms":123.9,"price":"96.4","contract":"BTC_USDT"},)"
                           R"({"size":3,"create_time":5,"price":"96.4","contract":"BTC_USDT"},)"
                           R"({"size":"2","price":"96.4","contract":"BTC_USDT"}]})"),
                      kNow);
    ASSERT_EQ(f.size(), 2u);  // the one without a time is left out
    EXPECT_EQ(std::get<Trade>(f[0].payload), (Trade{Side::Sell, 96.4, 3, 123}));
    EXPECT_EQ(std::get<Trade>(f[1].payload), (Trade{Side::Buy, 96.4, 3, 5000}));
    EXPECT_TRUE(dispatch(json(R"({"channel":"futures.trades","event":"update","result":{"size":1,"create_time":5,"price":"1","contract":"BTC_USDT"}})"), kNow).empty());
    auto s = dispatch(json(R"({"channel":"spot.trades","event":"update","result":{"id":309143071,"create_time":1606292218,"create_time_ms":"1606292218213.4578","side":"sell","currency_pair":"ETH_BTC","amount":"16.4700000000","price":"0.4705000000"}})"), kNow);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(std::get<Trade>(s[0].payload), (Trade{Side::Sell, 0.4705, 16.47, 1606292218213}));
    EXPECT_TRUE(dispatch(json(R"({"channel":"spot.trades","event":"update","result":{"create_time":1,"side":"BUY","currency_pair":"ETH_BTC","amount":"1","price":"1"}})"), kNow).empty());
    EXPECT_TRUE(dispatch(json(R"({"channel":"spot.trades","event":"subscribe","result":{"status":"success"}})"), kNow).empty());
}

TEST(GateioMarketFrames, CandleVolumesFollowTheMarket) {
    auto s = dispatch(fixture_json("ws_spot_candles.json"), kNow);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].symbol, (Symbol{"eth", "usdt"}));
    EXPECT_EQ(std::get<Bar>(s[0].payload), (Bar{19128.1, 19128.1, 19128.1, 19128.1, 0.04, 120.5, 1606292580000, 1606292640000}));
    auto f = dispatch(json(R"({"channel":"futures.candlesticks","event":"update","result":[)"
                           R"({"t":0,"v":"120.5","c":"2","h":"3","l":"1","o":"2","n":"1m_BTC_USDT","a":"0.04"},)"
                           R"({"t":60,"v":1,"h":"3","l":"1","o":"2","n":"1m_BTC_USDT"},)"
                           R"({"t":120,"c":"2","h":"3","l":"1","o":"2","n":"1m_BTC_USDT"}]})"),
                      kNow);
    ASSERT_EQ(f.size(), 2u);  // the middle one has no close
    EXPECT_EQ(std::get<Bar>(f[0].payload), (Bar{2, 3, 1, 2, 120.5, 0.04, 0, 60000}));
    EXPECT_EQ(std::get<Bar>(f[1].payload).volume, 0.0);
}

// Book tickers are read in place, everything else through the document: both roads give the
// same records, and a connection's kept list holds only the frame at hand.
TEST(GateioMarketFrames, BookTickerReadInPlaceAgreesWithTheDocumentReader) {
    const std::string spot_eth_btc =
        R"({"time":1606292218,"time_ms":1606292218231,"channel":"spot.book_ticker","event":"update","result":)"
        R"({"t":1606292218213,"u":48733182,"s":"ETH_BTC","b":"0.05123","B":"0.0003341504","a":"0.05124","A":"0.00036"}})";
    const auto bt = [](std::string_view result, std::string_view head = R"("channel":"spot.book_ticker","event":"update")") {
        return "{" + std::string(head) + R"(,"result":)" + std::string(result) + "}";
    };
    const std::string texts[] = {
        fixture("ws_futures_book_ticker.json"),
        spot_eth_btc,
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})"),                         // no sizes, no sequence
        bt(R"({"t":1,"s":"ETH_BTC","b":0.05,"a":5e-2,"B":1.5e3,"A":"7"})"),              // numbers as numbers
        bt(R"({"t":"1","s":"ETH_BTC","b":"0.05","a":"0.051"})"),                       // text time
        bt(R"({"t":1.5,"s":"ETH_BTC","b":"0.05","a":"0.051"})"),                       // fraction time
        bt(R"({"t":1,"s":"ETH_BTC","b":"0","a":"0.051"})"),                            // no bid
        bt(R"({"t":1,"s":"ETH_BTC","b":"-1","a":"0.051"})"),
        bt(R"({"t":1,"s":"ETH_BTC","a":"0.051"})"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"nan","a":"0.051"})"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051","B":"x","A":null})"),        // unreadable sizes
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051","u":-4})"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051","u":18446744073709551615})"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051","u":"5"})"),
        bt(R"({"t":1,"s":"ETH\u005fBTC","b":"0\u002e05","a":"0.051"})"),              // escapes
        bt(R"({"t":1,"s":"ETHBTC","b":"0.05","a":"0.051"})"),                          // no such pair
        bt(R"({"t":1,"s":7,"b":"0.05","a":"0.051"})"),
        bt(R"([{"t":1,"s":"ETH_BTC","b":"1","a":"2"}])"),                               // not an object
        bt("null"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})", R"("event":"update","channel":"spot.book_ticker")"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})", R"("channel":"spot.book_ticker","event":"all")"),
        bt(R"({"status":"success"})", R"("channel":"spot.book_ticker","event":"subscribe")"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})", R"("channel":"spot.book_ticker")"),
        bt(R"({"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"})", R"("event":"update")"),
        R"({"result":{"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"},"channel":"spot.book_ticker","event":"update"})",
        R"({"channel":"spot.book_ticker","event":"update","result":{"t":1,"s":"ETH_BTC","b":"0.05","a":"0.051"},"result":{"t":2,"s":"BTC_USDT","b":"1","a":"2"}})",
        R"({"channel":"futures.trades","event":"update","result":[{"size":-3,"create_time":5,"price":"96.4","contract":"BTC_USDT"}]})",
        fixture("ws_spot_candles.json"),
        R"([1,2])",
        "not json",
    };
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    for (const std::string& text : texts) {
        std::vector<primitives::DataMsg> want;
        boost::system::error_code ec;
        const boost::json::value doc = boost::json::parse(text, ec);
        if (!ec) want = dispatch(doc, kNow);
        EXPECT_EQ(dispatch_text(parser, text, kNow), want) << text;
        dispatch_text(parser, text, kNow, kept);
        EXPECT_EQ(kept, want) << text;
    }
    const auto eth_btc = dispatch_text(parser, spot_eth_btc, kNow);
    ASSERT_EQ(eth_btc.size(), 1u);
    EXPECT_EQ(eth_btc[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(std::get<BookTicker>(eth_btc[0].payload),
              (BookTicker{0.05123, 0.05124, 0.0003341504, 0.00036, 48733182u, 1606292218213}));
}

}  // namespace
}  // namespace corvanite::gateio::market
