// KuCoin public pushes in the venue's documented form: each reader's rules for texts, numbers
// and times, the topic's symbol, and pushes a market's stream must not read.
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/user_events.hpp"
#include "tests/kucoin/fixture.hpp"

namespace corvanite::kucoin::market::market_frames_test {
namespace {

using namespace kucoin_test;
using primitives::BookL2;
using primitives::BookTicker;
using primitives::DataMsg;
using primitives::Trade;

constexpr std::int64_t kNow = 1700000009999;

std::optional<DataMsg> push(std::string_view topic, std::string_view subject, std::string_view data, bool spot) {
    std::string text = R"({"type":"message","topic":")" + std::string(topic) + R"(","subject":")" + std::string(subject) +
                       R"(","data":)" + std::string(data) + "}";
    return dispatch(boost::json::parse(text), spot, kNow);
}

TEST(KucoinMarketFrames, TopicsAndTheirSymbols) {
    EXPECT_EQ(topic(StreamChannel::BookTicker, sym("btc", "usdt"), false), "/contractMarket/tickerV2:XBTUSDTM");
    EXPECT_EQ(topic(StreamChannel::Candles, sym("btc", "usdt"), true), "/market/candles:BTC-USDT_1min");
    EXPECT_EQ(topic(StreamChannel::Depth50, sym("eth", "btc"), true), "/spotMarket/level2Depth50:ETH-BTC");
    EXPECT_EQ(topic(StreamChannel::Trades, sym("eth", "usdc"), false), "/contractMarket/execution:ETHUSDCM");
    EXPECT_EQ(symbol_from_topic("/market/candles:ETH-BTC_1min", true), sym("eth", "btc"));
    EXPECT_EQ(symbol_from_topic("/contractMarket/limitCandle:XBTUSDTM_1min", false), sym("btc", "usdt"));
    EXPECT_FALSE(symbol_from_topic("/contractMarket/tickerV2:XBTUSDM", false));  // inverse: neither USDT nor USDC
}

TEST(KucoinMarketFrames, BookTickers) {
    const std::string v2 = R"({"symbol":"XBTUSDTM","sequence":1709400647210,"bestBidSize":8,"bestBidPrice":"62500.0",)"
                           R"("bestAskPrice":"62500.1","bestAskSize":"23","ts":1700000000123456789})";
    auto m = push("/contractMarket/tickerV2:XBTUSDTM", "tickerV2", v2, false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->exchange, primitives::Exchange::Kucoin);
    EXPECT_EQ(m->local_ts_ms, kNow);
    EXPECT_EQ(std::get<BookTicker>(m->payload), (BookTicker{62500.0, 62500.1, 8, 23, 1709400647210u, 1700000000123}));
    // A price as a JSON number breaks the rule; a futures stream ignores spot subjects and back.
    EXPECT_FALSE(push("/contractMarket/tickerV2:XBTUSDTM", "tickerV2",
                      R"({"bestBidPrice":62500,"bestAskPrice":"1","bestBidSize":1,"bestAskSize":1,"ts":1})", false));
    EXPECT_FALSE(push("/contractMarket/tickerV2:XBTUSDTM", "trade.ticker", v2, false));
    EXPECT_FALSE(push("/market/ticker:BTC-USDT", "tickerV2", v2, true));

    struct Row {
        std::string extra;
        std::optional<std::uint64_t> seq;
        std::int64_t ts;
    };
    const std::vector<Row> rows{{R"(,"sequence":"1545896668986","time":1700000000001)", 1545896668986u, 1700000000001},
                                {R"(,"sequence":"+7")", 7u, kNow},
                                {R"(,"sequence":12)", 12u, kNow},
                                {R"(,"sequence":"12a")", std::nullopt, kNow},
                                {R"(,"sequence":-3,"time":"1700000000001")", std::nullopt, kNow}};
    for (const auto& r : rows) {
        auto s = push("/market/ticker:BTC-USDT", "trade.ticker",
                      R"({"bestAsk":"67218.7","bestAskSize":"1.9","bestBid":"67218.6","bestBidSize":0.4)" + r.extra + "}",
                      true);
        ASSERT_TRUE(s) << r.extra;
        const auto& t = std::get<BookTicker>(s->payload);
        EXPECT_EQ(t.seq_num, r.seq) << r.extra;
        EXPECT_EQ(t.ts_ms, r.ts) << r.extra;
        EXPECT_EQ(t.bid_size, 0.4);
    }
}

TEST(KucoinMarketFrames, Trades) {
    auto f = push("/contractMarket/execution:XBTUSDTM", "match",
                  R"({"symbol":"XBTUSDTM","sequence":36,"side":"buy","size":1,"price":"67158.4","takerOrderId":"a",)"
                  R"("makerOrderId":"b","tradeId":"c","ts":1729242032152000000})",
                  false);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<Trade>(f->payload), (Trade{primitives::Side::Buy, 67158.4, 1, 1729242032152}));
    EXPECT_FALSE(push("/contractMarket/execution:XBTUSDTM", "match",
                      R"({"side":"Buy","size":1,"price":"67158.4","ts":1729242032152000000})", false));
    const std::string l3 = R"({"symbol":"BTC-USDT","side":"sell","size":"0.0001","price":"67500.1","time":)";
    auto as_text = push("/market/match:BTC-USDT", "trade.l3match", l3 + R"("1729843222921000000"})", true);
    auto as_int = push("/market/match:BTC-USDT", "trade.l3match", l3 + "1729843222921000000}", true);
    ASSERT_TRUE(as_text);
    ASSERT_TRUE(as_int);
    EXPECT_EQ(std::get<Trade>(as_text->payload), std::get<Trade>(as_int->payload));
    EXPECT_EQ(std::get<Trade>(as_int->payload).ts_ms, 1729843222921);
    EXPECT_FALSE(push("/market/match:BTC-USDT", "trade.l3match", l3 + "1.7e18}", true));
}

TEST(KucoinMarketFrames, CandlesAndBooks) {
    const std::string seven = R"({"symbol":"BTC-USDT","candles":["1729839120","67200.1","67210.2","67220.3","67190.4","0.5","33600.6"],"time":1})";
    auto c = push("/market/candles:BTC-USDT_1min", "trade.candles.update", seven, true);
    ASSERT_TRUE(c);
    const auto& bar = std::get<primitives::Bar>(c->payload);
    EXPECT_EQ(bar.open_ts_ms, 1729839120000);
    EXPECT_EQ(bar.close_ts_ms, 1729839180000);
    EXPECT_EQ(bar.open, 67200.1);
    EXPECT_EQ(bar.close, 67210.2);
    EXPECT_EQ(bar.high, 67220.3);
    EXPECT_EQ(bar.low, 67190.4);
    EXPECT_EQ(bar.volume, 0.5);
    EXPECT_EQ(bar.quote_volume, 33600.6);
    EXPECT_TRUE(push("/contractMarket/limitCandle:XBTUSDTM_1min", "candle.stick", seven, false));
    EXPECT_FALSE(push("/market/candles:BTC-USDT_1min", "trade.candles.add",
                      R"({"candles":["1729839120","1","2","3","4","5"]})", true));
    EXPECT_FALSE(push("/market/candles:BTC-USDT_1min", "trade.candles.add",
                      R"({"candles":[1729839120,"1","2","3","4","5","6"]})", true));

    auto b = push("/spotMarket/level2Depth50:ETH-BTC", "level2",
                  R"({"asks":[["0.0375","1.2"],["0.0376",3],["0.0377","5"]],"bids":[["0.0374","2"],["bad"]],"timestamp":1729822226746})",
                  true);
    ASSERT_TRUE(b);
    const auto& book = std::get<BookL2>(b->payload);
    EXPECT_TRUE(book.is_snapshot);
    EXPECT_EQ(book.n_level, 3u);
    EXPECT_EQ(book.bids.size(), 1u);
    EXPECT_EQ(book.asks[1].size, 3.0);
    EXPECT_EQ(book.ts_ms, 1729822226746);
    auto no_time = push("/contractMarket/level2Depth50:XBTUSDTM", "level2", R"({"asks":[],"bids":[]})", false);
    ASSERT_TRUE(no_time);
    EXPECT_EQ(std::get<BookL2>(no_time->payload).ts_ms, kNow);
    // Frames of other types (welcome, answers) are not data.
    EXPECT_FALSE(dispatch(boost::json::parse(R"({"id":"1","type":"welcome"})"), false, kNow));
}

TEST(KucoinSpotBalancePush, TradeChangesOnlyAndTheTradedBaseIsAPosition) {
    namespace ue = corvanite::kucoin::user_events;
    const auto balance = [](std::string_view relation, std::string_view currency) {
        return R"({"type":"message","topic":"/account/balance","subject":"account.balance","data":{"currency":")" +
               std::string(currency) + R"(","total":"1.5","relationEvent":")" + std::string(relation) +
               R"(","time":"1730269283892"}})";
    };
    ue::BaseSymbols bases{{"btc", sym("btc", "usdt")}};
    EXPECT_FALSE(ue::dispatch(balance("main.deposit", "BTC"), true, bases));
    auto traded = ue::dispatch(balance("trade.hold", "BTC"), true, bases);
    ASSERT_TRUE(traded);
    ASSERT_EQ(traded->size(), 2u);
    const auto& b = std::get<events::ev::BalanceUpdate>((*traded)[0]);
    EXPECT_EQ(b.asset, primitives::Asset("btc"));
    EXPECT_EQ(b.balance.amount, 1.5);
    EXPECT_EQ(b.balance.update_ts_ms, 1730269283892);
    const auto& p = std::get<events::ev::PositionUpdate>((*traded)[1]);
    EXPECT_EQ(p.symbol, sym("btc", "usdt"));
    EXPECT_EQ(p.position.entry_price, 0.0);
    auto quote = ue::dispatch(balance("trade.setted", "USDT"), true, bases);
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->size(), 1u);
    // Futures streams have no such subject, and spot streams no positions.
    EXPECT_FALSE(ue::dispatch(balance("trade.hold", "BTC"), false, bases));
    EXPECT_FALSE(ue::dispatch(R"({"type":"message","subject":"position.change","data":{"symbol":"XBTUSDTM","currentQty":1}})", true, bases));
}

}  // namespace
}  // namespace corvanite::kucoin::market::market_frames_test
