// Bybit public-stream frames into market records, from Bybit's documented pushes: the best
// bid and offer merge, trades one per element, closed candles, depth, and the topics.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/market_frames.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/bybit/fixture.hpp"

namespace corvanite::mkt_data_stream::bybit {
namespace {

using namespace bybit_test;
using binance_ws_test::patched;
using primitives::BookTicker;

std::vector<DataMsg> read(const std::string& text, TopOfBook& book, bool spot = false) {
    return parse_frame(boost::json::parse(text), spot, book, 42);
}

TEST(BybitMarketFrames, LinearTickerDeltaKeepsTheOtherSide) {
    TopOfBook book;
    auto first = read(fixture("ws_tickers_snapshot.json"), book);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].exchange, primitives::Exchange::Bybit);
    EXPECT_EQ(first[0].local_ts_ms, 42);
    const auto& bt = std::get<BookTicker>(first[0].payload);
    EXPECT_EQ(bt, (BookTicker{17215.5, 17216.0, 84.489, 83.02, 24987956059u, 1673272861686}));
    auto delta = read(fixture("ws_tickers_delta.json"), book);
    ASSERT_EQ(delta.size(), 1u);
    EXPECT_EQ(std::get<BookTicker>(delta[0].payload), (BookTicker{17215.0, 17216.0, 10.5, 83.02, 24987956060u, 1673272861700}));
}

TEST(BybitMarketFrames, TickerWithoutBothSidesOrTimeGivesNothing) {
    TopOfBook book;
    EXPECT_TRUE(read(patched(fixture("ws_tickers_snapshot.json"), {{"data.ask1Price", nullptr}}), book).empty());
    EXPECT_EQ(read(fixture("ws_tickers_delta.json"), book).size(), 0u);  // still no ask
    EXPECT_EQ(read(patched(fixture("ws_tickers_snapshot.json"), {{"data.bid1Price", nullptr}}), book).size(), 1u);
    EXPECT_TRUE(read(patched(fixture("ws_tickers_snapshot.json"), {{"ts", R"("1")"}}), book).empty());
}

TEST(BybitMarketFrames, SpotBestPriceMergesOneSidedUpdates) {
    TopOfBook book;
    auto first = read(fixture("ws_orderbook1_spot.json"), book, true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<BookTicker>(first[0].payload), (BookTicker{16493.5, 16611.0, 0.006, 0.029, 18521288u, 1672304484978}));
    // An empty bid side and a zero-size bid leave the stored bid.
    for (const char* bids : {"[]", R"([["16000","0"]])"}) {
        auto next = read(patched(fixture("ws_orderbook1_spot.json"), {{"data.b", bids}, {"data.a", R"([["16600","1"]])"}}), book, true);
        ASSERT_EQ(next.size(), 1u);
        const auto& bt = std::get<BookTicker>(next[0].payload);
        EXPECT_DOUBLE_EQ(bt.bid, 16493.5) << bids;
        EXPECT_DOUBLE_EQ(bt.ask, 16600) << bids;
    }
    TopOfBook fresh;  // after a reconnect, one side alone gives nothing
    EXPECT_TRUE(read(patched(fixture("ws_orderbook1_spot.json"), {{"data.b", "[]"}}), fresh, true).empty());
}

TEST(BybitMarketFrames, TradesOnePerElementAndBadOnesSkipped) {
    TopOfBook book;
    auto trades = read(fixture("ws_public_trade.json"), book);
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(std::get<primitives::Trade>(trades[0].payload),
              (primitives::Trade{primitives::Side::Buy, 16578.5, 0.001, 1672304486865}));
    EXPECT_EQ(std::get<primitives::Trade>(trades[1].payload).side, primitives::Side::Sell);
    EXPECT_EQ(read(patched(fixture("ws_public_trade.json"), {{"data.0.S", R"("buy")"}}), book).size(), 1u);
}

TEST(BybitMarketFrames, OnlyClosedCandles) {
    TopOfBook book;
    auto bars = read(fixture("ws_kline.json"), book);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(std::get<primitives::Bar>(bars[0].payload),
              (primitives::Bar{16649.5, 16677, 16608, 16677, 2.081, 34666.4005, 1672324800000, 1672324859999}));
    EXPECT_TRUE(read(patched(fixture("ws_kline.json"), {{"data.0.confirm", "false"}}), book).empty());
    EXPECT_TRUE(read(patched(fixture("ws_kline.json"), {{"data.0.confirm", nullptr}}), book).empty());
}

TEST(BybitMarketFrames, DepthSnapshotAndDelta) {
    TopOfBook book;
    auto depth = read(fixture("ws_orderbook50.json"), book);
    ASSERT_EQ(depth.size(), 1u);
    const auto& b = std::get<primitives::BookL2>(depth[0].payload);
    EXPECT_TRUE(b.is_snapshot);
    EXPECT_EQ(b.bids.size(), 2u);
    EXPECT_EQ(b.asks[1], (primitives::BookLevel{16612.0, 0.213}));
    EXPECT_EQ(b.n_level, 50u);
    EXPECT_EQ(b.seq_num, 18521288);
    EXPECT_EQ(b.first_seq_num, 7961638724);
    auto delta = read(patched(fixture("ws_orderbook50.json"), {{"type", R"("delta")"}, {"data.u", "1"}}), book);
    EXPECT_TRUE(std::get<primitives::BookL2>(delta[0].payload).is_snapshot);  // u 1 is a fresh book
    auto plain = read(patched(fixture("ws_orderbook50.json"), {{"type", R"("delta")"}, {"data.u", nullptr}}), book);
    EXPECT_FALSE(std::get<primitives::BookL2>(plain[0].payload).is_snapshot);
    EXPECT_EQ(std::get<primitives::BookL2>(plain[0].payload).seq_num, 0);
}

TEST(BybitMarketFrames, TopicsAndSubscriptionFrames) {
    const std::vector<Instrument> instruments = {{Symbol{"btc", "usdt"}, primitives::InstrumentKind::Perpetual},
                                                 {Symbol{"eth", "usdc"}, primitives::InstrumentKind::Perpetual}};
    const std::vector<MarketChannel> lite = {MarketChannel::BookTicker, MarketChannel::Candle1m};
    EXPECT_EQ(topics(instruments, lite, false),
              (std::vector<std::string>{"tickers.BTCUSDT", "kline.1.BTCUSDT", "tickers.ETHPERP", "kline.1.ETHPERP"}));
    EXPECT_EQ(topics(instruments, {MarketChannel::BookTicker, MarketChannel::Trade, MarketChannel::Depth50}, true),
              (std::vector<std::string>{"orderbook.1.BTCUSDT", "publicTrade.BTCUSDT", "orderbook.50.BTCUSDT",
                                        "orderbook.1.ETHUSDC", "publicTrade.ETHUSDC", "orderbook.50.ETHUSDC"}));
    EXPECT_EQ(subscription_frame({"tickers.BTCUSDT", "kline.1.BTCUSDT"}, 0, 2),
              R"({"op":"subscribe","args":["tickers.BTCUSDT","kline.1.BTCUSDT"]})");
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::bybit
