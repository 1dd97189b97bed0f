// Bybit public-stream frames into market records, from Bybit's documented pushes: the best
// bid and offer merge, trades one per element, closed candles, depth, and the topics.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/market_state/quotes.hpp"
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

// A record whose quote market state takes (one without a price on both sides it leaves out).
bool quoted(const std::vector<primitives::DataMsg>& records) {
    for (const auto& r : records) {
        const auto* bt = std::get_if<BookTicker>(&r.payload);
        if (bt != nullptr && market_state::usable_quote(*bt)) return true;
    }
    return false;
}

TEST(BybitMarketFrames, TickerWithoutBothSidesOrTimeGivesNothing) {
    TopOfBook book;
    EXPECT_FALSE(quoted(read(patched(fixture("ws_tickers_snapshot.json"), {{"data.ask1Price", nullptr}}), book)));
    EXPECT_FALSE(quoted(read(fixture("ws_tickers_delta.json"), book)));  // still no ask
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
    EXPECT_FALSE(quoted(read(patched(fixture("ws_orderbook1_spot.json"), {{"data.b", "[]"}}), fresh, true)));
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

// A connection keeps one list for the records of each frame: it holds the frame at hand only,
// whichever road the frames before it took.
TEST(BybitMarketFrames, KeptListHoldsOnlyTheFrameAtHand) {
    const std::string texts[] = {
        fixture("ws_public_trade.json"), fixture("ws_tickers_snapshot.json"), fixture("ws_kline.json"),
        fixture("ws_tickers_delta.json"), "not json", fixture("ws_orderbook50.json"),
        fixture("ws_public_trade.json"), fixture("ws_tickers_delta.json"),
    };
    api::FrameParser parser, fresh;
    TopOfBook kept_book, fresh_book;
    std::vector<DataMsg> kept;
    for (const std::string& text : texts) {
        parse_text(parser, text, false, kept_book, 7, kept);
        EXPECT_EQ(kept, parse_text(fresh, text, false, fresh_book, 7)) << text;
    }
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::bybit

namespace corvanite::mkt_data_stream::bybit {
namespace {

// The in-place reader and the document reader give the same records and leave the same best
// prices, frame after frame, whatever shape the frames take.
TEST(BybitMarketFrames, InPlaceReaderAgreesWithTheDocumentReader) {
    using binance_ws_test::Patch;
    struct Step {
        const char* fixture;
        std::vector<Patch> patch;
        bool spot;
    };
    const std::vector<Step> steps = {
        {"ws_tickers_snapshot.json", {{"data.ask1Price", nullptr}}, false},
        {"ws_tickers_delta.json", {}, false},
        {"ws_tickers_snapshot.json", {}, false},
        {"ws_tickers_delta.json", {{"ts", R"("1")"}}, false},
        {"ws_tickers_delta.json", {{"cs", "-1"}}, false},
        {"ws_tickers_delta.json", {{"data", "[]"}}, false},
        {"ws_tickers_delta.json", {{"data", nullptr}}, false},
        {"ws_tickers_delta.json", {{"data.bid1Price", "17214"}, {"data.bid1Size", R"("nan")"}}, false},
        {"ws_orderbook1_spot.json", {{"data.a", "[]"}}, true},
        {"ws_orderbook1_spot.json", {}, true},
        {"ws_orderbook1_spot.json", {{"data.b", R"([["16000","0"]])"}}, true},
        {"ws_orderbook1_spot.json", {{"data.b", R"([[16001,2],["x"]])"}, {"data.u", "-3"}}, true},
        {"ws_orderbook1_spot.json", {{"data.b", R"({})"}}, true},
        {"ws_orderbook1_spot.json", {{"data.a", R"([["1"]])"}}, true},
        {"ws_public_trade.json", {}, false},
        {"ws_public_trade.json", {{"data.0.S", R"("buy")"}, {"data.1.T", R"("1")"}}, false},
        {"ws_public_trade.json", {{"data", "{}"}}, false},
        {"ws_public_trade.json", {{"topic", R"("publicTrade.BTCEUR")"}}, false},
        {"ws_kline.json", {}, false},
        {"ws_orderbook50.json", {}, false},
    };
    TopOfBook by_doc, in_place;
    api::FrameParser parser;
    for (const Step& s : steps) {
        const std::string text = s.patch.empty() ? fixture(s.fixture) : patched(fixture(s.fixture), s.patch);
        const auto want = parse_frame(boost::json::parse(text), s.spot, by_doc, 7);
        const auto got = parse_text(parser, text, s.spot, in_place, 7);
        EXPECT_EQ(got, want) << text;
        EXPECT_EQ(in_place.size(), by_doc.size()) << text;
        for (const auto& [symbol, b] : by_doc) {
            ASSERT_TRUE(in_place.count(symbol)) << text;
            const BestPrices& c = in_place.at(symbol);
            EXPECT_TRUE(c.bid == b.bid && c.ask == b.ask && c.bid_size == b.bid_size && c.ask_size == b.ask_size) << text;
        }
    }
    EXPECT_TRUE(parse_text(parser, "not json", false, in_place, 7).empty());
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::bybit
