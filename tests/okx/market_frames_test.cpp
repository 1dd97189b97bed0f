// OKX public pushes to records, from OKX's documented frames: both readers of bbo-tbt agree,
// books say whether they are a snapshot, every trade of a push counts, open candles give none.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/okx/market_frames.hpp"
#include "tests/okx/fixture.hpp"

namespace corvanite::mkt_data_stream::okx {
namespace {

using namespace okx_test;
using primitives::BookL2;
using primitives::BookLevel;
using primitives::BookTicker;

std::vector<DataMsg> both_roads(const std::string& text) {
    api::FrameParser fast;
    auto a = parse_text(fast, text, 7);
    auto b = parse_frame(boost::json::parse(text), 7);
    EXPECT_EQ(a, b) << text;
    return a;
}

TEST(OkxMarketFrames, SubscriptionsPerSocket) {
    const std::vector<Instrument> btc{{Symbol{"btc", "usdt"}, primitives::InstrumentKind::Swap}};
    const std::vector<OkxStreamChannel> lite{OkxStreamChannel::BookTicker, OkxStreamChannel::Candles};
    EXPECT_EQ(*subscription(btc, lite, false, false), R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"}]})");
    EXPECT_EQ(*subscription(btc, lite, false, true), R"({"op":"subscribe","args":[{"channel":"candle1m","instId":"BTC-USDT-SWAP"}]})");
    const std::vector<Instrument> spot{{Symbol{"eth", "btc"}, primitives::InstrumentKind::Spot}};
    const std::vector<OkxStreamChannel> full{OkxStreamChannel::Trades, OkxStreamChannel::Books};
    EXPECT_EQ(*subscription(spot, full, true, false),
              R"({"op":"subscribe","args":[{"channel":"trades","instId":"ETH-BTC"},{"channel":"books-l2-tbt","instId":"ETH-BTC"}]})");
    EXPECT_FALSE(subscription(spot, full, false, true));
}

TEST(OkxMarketFrames, BboTbtReadInPlaceAgreesWithTheDocumentReader) {
    auto msgs = both_roads(fixture("ws_bbo_tbt.json"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].exchange, primitives::Exchange::Okx);
    EXPECT_EQ(msgs[0].symbol, (Symbol{"bch", "usdt"}));
    EXPECT_EQ(msgs[0].local_ts_ms, 7);
    EXPECT_EQ(std::get<BookTicker>(msgs[0].payload), (BookTicker{111.05, 111.06, 57745, 55154, 363996337, 1670324386802}));
    // Without seqId the record is still built; a numeric ts or an empty side gives none.
    const std::vector<std::string> odd = {
        R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USDT"},"data":[{"asks":[["2","1"]],"bids":[["1","1"]],"ts":"5"}]})",
        R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USDT"},"data":[{"asks":[["2","1"]],"bids":[["1","1"]],"ts":5}]})",
        R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USDT"},"data":[{"asks":[],"bids":[["1","1"]],"ts":"5"}]})",
        R"({"data":[{"asks":[["2","1"]],"bids":[["1","1"]],"ts":"5"}],"arg":{"channel":"bbo-tbt","instId":"BTC-USDT"}})",
        R"({"event":"subscribe","arg":{"channel":"bbo-tbt","instId":"BTC-USDT"},"connId":"a4d3ae55"})",
        R"(pong-ish)",
    };
    const std::vector<std::size_t> counts = {1, 0, 0, 1, 0, 0};
    for (std::size_t i = 0; i < odd.size(); ++i) {
        api::FrameParser fast;
        auto got = parse_text(fast, odd[i], 1);
        EXPECT_EQ(got.size(), counts[i]) << odd[i];
        if (got.size() == 1) {
            EXPECT_FALSE(std::get<BookTicker>(got[0].payload).seq_num);
        }
    }
}

// A connection keeps one list for the records of each frame: it holds the frame at hand only,
// whichever road the frames before it took.
TEST(OkxMarketFrames, KeptListHoldsOnlyTheFrameAtHand) {
    const std::string texts[] = {
        fixture("ws_bbo_tbt.json"), fixture("ws_trades.json"),       fixture("ws_bbo_tbt.json"),
        "not json",                 fixture("ws_books_snapshot.json"), fixture("ws_candle1m_open.json"),
        fixture("ws_bbo_tbt.json"),
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const std::string& text : texts) {
        parse_text(parser, text, 7, kept);
        api::FrameParser fresh;
        EXPECT_EQ(kept, parse_text(fresh, text, 7)) << text;
    }
}

TEST(OkxMarketFrames, BooksCarryTheirActionAndDepth) {
    auto snap = both_roads(fixture("ws_books_snapshot.json"));
    ASSERT_EQ(snap.size(), 1u);
    const auto& s = std::get<BookL2>(snap[0].payload);
    EXPECT_TRUE(s.is_snapshot);
    EXPECT_EQ(s.n_level, kBookDepth);
    EXPECT_EQ(s.asks.size(), 3u);
    EXPECT_EQ(s.bids[0], (BookLevel{8476.97, 256}));
    EXPECT_EQ(s.seq_num, 123456);
    EXPECT_EQ(s.prev_seq_num, -1);
    auto upd = both_roads(fixture("ws_books_update.json"));
    ASSERT_EQ(upd.size(), 1u);
    const auto& u = std::get<BookL2>(upd[0].payload);
    EXPECT_FALSE(u.is_snapshot);  // an update is never a whole book
    EXPECT_EQ(u.bids.size(), 1u);  // a level holding only a price is skipped
    EXPECT_EQ(u.prev_seq_num, 123456);
}

TEST(OkxMarketFrames, EveryTradeOfAPushAndOnlyConfirmedCandles) {
    auto trades = both_roads(fixture("ws_trades.json"));
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(std::get<primitives::Trade>(trades[0].payload),
              (primitives::Trade{primitives::Side::Buy, 42219.9, 0.12060306, 1630048897897}));
    EXPECT_EQ(std::get<primitives::Trade>(trades[1].payload).side, primitives::Side::Sell);

    auto bars = both_roads(fixture("ws_candle1m.json"));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(std::get<primitives::Bar>(bars[0].payload),
              (primitives::Bar{8533.02, 8553.74, 8527.17, 8548.26, 45247, 5062196.0, 1597026360000, 1597026420000}));
    EXPECT_TRUE(both_roads(fixture("ws_candle1m_open.json")).empty());
    EXPECT_TRUE(both_roads(R"({"arg":{"channel":"candle1m","instId":"BTC-USDT"},"data":[["1","1","1","1","1","1","1","1"]]})").empty());
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::okx
