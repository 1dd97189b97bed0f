// Binance market-data frames: one received text in, one record (or nothing) out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/api/binance/market_frames.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::mkt_data_stream::binance::market_frames_test {
namespace {

using binance_ws_test::fixture_text;
using binance_ws_test::Patch;
using binance_ws_test::patched;
using primitives::Bar;
using primitives::BookL2;
using primitives::BookLevel;
using primitives::BookTicker;
using primitives::Exchange;
using primitives::Side;
using primitives::Symbol;
using primitives::Trade;

constexpr std::int64_t kNow = 1702555540500;
const Symbol kBtc{"btc", "usdt"};

enum class Market { Futures, Spot };

class BinanceMarketFrames : public ::testing::Test {
protected:
    FrameResult read(Market m, const std::string& text) {
        return m == Market::Futures ? parse_futures_message(parser_, text, kNow) : parse_spot_message(parser_, text, kNow);
    }
    // The record of a frame that must give one.
    DataMsg record(Market m, const std::string& text) {
        FrameResult r = read(m, text);
        if (auto* msg = std::get_if<DataMsg>(&r)) return *msg;
        ADD_FAILURE() << "no record from " << text;
        return {};
    }

    FrameParser parser_;  // one for every frame of a test, as on a connection
};

bool dropped(const FrameResult& r) { return std::holds_alternative<frame::Dropped>(r); }

TEST_F(BinanceMarketFrames, BookTickers) {
    const DataMsg f = record(Market::Futures, fixture_text("ws_book_ticker_futures.json"));
    EXPECT_EQ(f, (DataMsg{Exchange::BinanceFutures, kBtc,
                          BookTicker{43000.1, 43000.2, 3.512, 0.104, 4009002170123ULL, 1702555540010}, kNow}));
    // Spot sends no time: the quote is stamped with the local time.
    const DataMsg s = record(Market::Spot, fixture_text("ws_book_ticker_spot.json"));
    EXPECT_EQ(s, (DataMsg{Exchange::Binance, kBtc, BookTicker{43000.1, 43000.11, 1.21, 0.66, 40090021712ULL, kNow},
                          kNow}));
}

// A compact book ticker with its type first is told from its first bytes; written any other
// way it is found by its type. Both give the same answer for the same content.
TEST_F(BinanceMarketFrames, BookTickersAreReadAlikeWhateverTheirLayout) {
    const std::string head = R"({"stream":"btcusdt@bookTicker","data":)";
    const std::string body =
        R"("u":4009002170123,"E":1702555540012,"T":1702555540010,"s":"BTCUSDT","b":"43000.10","B":"3.512","a":"43000.20","A":"0.104")";
    const std::string cases[] = {
        body,
        body + R"(,"e":"trade")",                                          // a later type: the first one counts
        R"("u":1,"T":2,"s":"BTCUSDT","b":"43000.10","B":"3.512","a":"43000.20")",  // ask size missing
        body + R"(,"b":"43000.30")",                                       // a later bid wins
        body + R"(,"x":"y")",
    };
    const auto same = [](const FrameResult& a, const FrameResult& b) {
        if (a.index() != b.index()) return false;
        return !std::holds_alternative<DataMsg>(a) || std::get<DataMsg>(a) == std::get<DataMsg>(b);
    };
    for (const std::string& rest : cases) {
        SCOPED_TRACE(rest);
        const std::string compact = head + R"({"e":"bookTicker",)" + rest + "}}";
        const std::string spaced = head + R"({ "e":"bookTicker",)" + rest + "}}";
        const std::string later = head + "{" + rest + R"(,"e":"bookTicker"})" + "}";
        const FrameResult expected = read(Market::Futures, spaced);
        EXPECT_TRUE(same(read(Market::Futures, compact), expected));
        if (rest.find(R"("e")") == std::string::npos && rest.find('[') == std::string::npos) {
            EXPECT_TRUE(same(read(Market::Futures, later), expected));
        }
    }
    EXPECT_TRUE(std::holds_alternative<DataMsg>(read(Market::Futures, head + R"({"e":"bookTicker",)" + body + "}}")));
    // The other events known from their first bytes, and a type that only starts alike.
    const std::string trade = R"("E":1,"T":1702555540098,"s":"BTCUSDT","t":4490128,"p":"43000.20","q":"0.015","X":"MARKET","m":true}})";
    for (const char* lead : {R"({"e":"trade",)", R"({"e":"trades",)"}) {
        SCOPED_TRACE(lead);
        EXPECT_TRUE(same(read(Market::Futures, head + lead + trade), read(Market::Futures, head + "{ " + (lead + 1) + trade)));
    }
}

TEST_F(BinanceMarketFrames, BookTickerFieldRules) {
    const std::string futures = fixture_text("ws_book_ticker_futures.json");
    const std::string spot = fixture_text("ws_book_ticker_spot.json");
    struct Case {
        const char* name;
        Market market;
        std::vector<Patch> patches;
        bool kept;
    };
    const Case cases[] = {
        {"u absent", Market::Futures, {{"data.u", nullptr}}, true},
        {"u negative", Market::Futures, {{"data.u", "-1"}}, true},
        {"u a float", Market::Spot, {{"data.u", "12.0"}}, true},
        {"u beyond int64", Market::Futures, {{"data.u", "9223372036854775808"}}, true},
        {"bid as a JSON number", Market::Futures, {{"data.b", "43000.1"}}, false},
        {"ask size unreadable", Market::Spot, {{"data.A", R"("")"}}, false},
        {"bid nan", Market::Spot, {{"data.b", R"("NaN")"}}, false},
        {"futures without T", Market::Futures, {{"data.T", nullptr}}, false},
        {"futures T a float", Market::Futures, {{"data.T", "1702555540010.0"}}, false},
        {"unknown symbol", Market::Futures, {{"data.s", R"("FOOBAR")"}}, false},
        {"symbol absent", Market::Spot, {{"data.s", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameResult r = read(c.market, patched(c.market == Market::Futures ? futures : spot, c.patches));
        if (!c.kept) {
            EXPECT_TRUE(dropped(r));
            continue;
        }
        const auto* msg = std::get_if<DataMsg>(&r);
        ASSERT_TRUE(msg);
        EXPECT_FALSE(std::get<BookTicker>(msg->payload).seq_num);
    }
}

TEST_F(BinanceMarketFrames, TradesOnlyMarketTradesOnFutures) {
    const std::string futures = fixture_text("ws_trade_futures.json");
    // The buyer was the maker: the taker sold.
    EXPECT_EQ(record(Market::Futures, futures),
              (DataMsg{Exchange::BinanceFutures, kBtc, Trade{Side::Sell, 43000.2, 0.015, 1702555540098}, kNow}));
    EXPECT_EQ(record(Market::Spot, fixture_text("ws_trade_spot.json")),
              (DataMsg{Exchange::Binance, kBtc, Trade{Side::Buy, 43000.11, 0.0025, 1702555540099}, kNow}));

    struct Case {
        const char* name;
        std::vector<Patch> patches;
    };
    const Case dropped_cases[] = {
        {"liquidation", {{"data.X", R"("LIQUIDATION")"}}},
        {"insurance fund", {{"data.X", R"("INSURANCE_FUND")"}}},
        {"X absent", {{"data.X", nullptr}}},
        {"X not text", {{"data.X", "1"}}},
        {"price as a number", {{"data.p", "43000.2"}}},
        {"time absent", {{"data.T", nullptr}}},
        {"maker flag as text", {{"data.m", R"("true")"}}},
    };
    for (const Case& c : dropped_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(dropped(read(Market::Futures, patched(futures, c.patches))));
    }
    const DataMsg buy = record(Market::Futures, patched(futures, {{"data.m", "false"}}));
    EXPECT_EQ(std::get<Trade>(buy.payload).side, Side::Buy);
}

TEST_F(BinanceMarketFrames, DepthUpdateBidsReversedAsksKept) {
    const std::string depth = fixture_text("ws_depth_futures.json");
    const DataMsg m = record(Market::Futures, depth);
    EXPECT_EQ(m.exchange, Exchange::BinanceFutures);
    EXPECT_EQ(m.symbol, kBtc);
    const auto& book = std::get<BookL2>(m.payload);
    EXPECT_EQ(book.bids, (std::vector<BookLevel>{{43000.1, 3.512}, {43000.0, 0.5}, {42999.9, 1.2}}));
    EXPECT_EQ(book.asks, (std::vector<BookLevel>{{43000.2, 0.104}, {43000.3, 2.0}}));
    EXPECT_FALSE(book.is_snapshot);
    EXPECT_EQ(book.n_level, 0u);
    EXPECT_EQ(book.seq_num, 3407515230);
    EXPECT_EQ(book.prev_seq_num, 3407515208);
    EXPECT_EQ(book.first_seq_num, 3407515211);
    EXPECT_EQ(book.ts_ms, 1702555540198);

    // Levels that are not [price text, size text] are skipped, not the frame.
    const DataMsg partial =
        record(Market::Futures, patched(depth, {{"data.b", R"([["1.5","2"],[1.6,"3"],["x","1"],["1.7"],"bad"])"}}));
    EXPECT_EQ(std::get<BookL2>(partial.payload).bids, (std::vector<BookLevel>{{1.5, 2.0}}));
    const DataMsg empty = record(Market::Futures, patched(depth, {{"data.b", "[]"}, {"data.a", "[]"}}));
    EXPECT_TRUE(std::get<BookL2>(empty.payload).bids.empty());

    const char* required[] = {"data.u", "data.pu", "data.U", "data.T"};
    for (const char* key : required) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(dropped(read(Market::Futures, patched(depth, {{key, "1.0"}}))));
        EXPECT_TRUE(dropped(read(Market::Futures, patched(depth, {{key, nullptr}}))));
    }
    EXPECT_TRUE(dropped(read(Market::Futures, patched(depth, {{"data.b", nullptr}}))));
    EXPECT_TRUE(dropped(read(Market::Futures, patched(depth, {{"data.a", R"("x")"}}))));
}

TEST_F(BinanceMarketFrames, ClosedCandlesAreBarsOpenOnesOnlyShowLife) {
    const Bar futures_bar{42990.0, 43010.5, 42985.1, 43000.2, 197.664, 8497253.19494, 1702555500000, 1702555559999};
    const std::string futures = fixture_text("ws_kline_futures.json");
    EXPECT_EQ(record(Market::Futures, futures), (DataMsg{Exchange::BinanceFutures, kBtc, futures_bar, kNow}));
    const Bar spot_bar{42990.0, 43010.5, 42985.1, 43000.11, 12.5, 537438.75, 1702555500000, 1702555559999};
    const std::string spot = fixture_text("ws_kline_spot.json");
    EXPECT_EQ(record(Market::Spot, spot), (DataMsg{Exchange::Binance, kBtc, spot_bar, kNow}));

    struct Case {
        const char* name;
        Market market;
        std::vector<Patch> patches;
        bool alive;  // else dropped
    };
    const Case cases[] = {
        {"futures candle still open", Market::Futures, {{"data.k.x", "false"}}, true},
        {"spot candle still open", Market::Spot, {{"data.k.x", "false"}}, true},
        {"closed flag absent", Market::Futures, {{"data.k.x", nullptr}}, true},
        {"no k", Market::Futures, {{"data.k", nullptr}}, false},
        {"futures pair absent", Market::Futures, {{"data.ps", nullptr}}, false},
        {"volume as a number", Market::Spot, {{"data.k.v", "12.5"}}, false},
        {"open time a float", Market::Futures, {{"data.k.t", "1.0"}}, false},
        {"quote volume absent", Market::Spot, {{"data.k.q", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameResult r = read(c.market, patched(c.market == Market::Futures ? futures : spot, c.patches));
        EXPECT_EQ(std::holds_alternative<frame::Alive>(r), c.alive);
        EXPECT_EQ(dropped(r), !c.alive);
    }
}

TEST_F(BinanceMarketFrames, FramesNotFollowedAreDropped) {
    struct Case {
        const char* name;
        Market market;
        std::string text;
    };
    const Case cases[] = {
        {"not json", Market::Futures, R"({"stream":)"},
        {"no data", Market::Futures, R"({"stream":"btcusdt@bookTicker"})"},
        {"data not an object", Market::Futures, R"({"stream":"x","data":[1]})"},
        {"event type absent", Market::Futures, R"({"stream":"x","data":{"s":"BTCUSDT"}})"},
        {"event type not text", Market::Futures, R"({"stream":"x","data":{"e":1}})"},
        {"mark price", Market::Futures,
         R"({"stream":"btcusdt@markPrice","data":{"e":"markPriceUpdate","E":1,"s":"BTCUSDT","p":"1","r":"0.0001","T":2}})"},
        {"subscription answer", Market::Futures, R"({"result":null,"id":1})"},
        {"spot depth", Market::Spot,
         R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2,"b":[],"a":[]}})"},
        {"spot stream not text", Market::Spot, R"({"stream":5,"data":{"s":"BTCUSDT"}})"},
        {"spot without data", Market::Spot, R"({"stream":"btcusdt@trade"})"},
        // Spot frames are told apart by their stream name, not by "e".
        {"futures frame on a spot reader", Market::Spot,
         R"({"stream":"btcusdt@aggTrade","data":{"e":"trade","s":"BTCUSDT","p":"1","q":"1","T":1,"m":true}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(dropped(read(c.market, c.text)));
    }
    // After anything of the above, the next good frame reads as usual.
    EXPECT_TRUE(std::holds_alternative<DataMsg>(read(Market::Futures, fixture_text("ws_book_ticker_futures.json"))));
}

TEST_F(BinanceMarketFrames, SpotDispatchByStreamName) {
    const std::string kline = fixture_text("ws_kline_spot.json");
    // "@kline" anywhere in the name: any interval.
    const DataMsg m = record(Market::Spot, patched(kline, {{"stream", R"("btcusdt@kline_5m")"}}));
    EXPECT_TRUE(std::holds_alternative<Bar>(m.payload));
    // A trade name with book-ticker data has no price/size keys: dropped.
    EXPECT_TRUE(dropped(read(Market::Spot, patched(fixture_text("ws_book_ticker_spot.json"),
                                                   {{"stream", R"("btcusdt@trade")"}}))));
}

// A depth update with `levels` bids and as many asks: 250 levels are about 10.5 KB.
std::string depth_frame(int levels) {
    std::string bids = "[";
    std::string asks = "[";
    for (int i = 0; i < levels; ++i) {
        bids.append(i ? ",[\"" : "[\"").append(std::to_string(43000 - i)).append(".10\",\"1.512\"]");
        asks.append(i ? ",[\"" : "[\"").append(std::to_string(43001 + i)).append(".20\",\"0.104\"]");
    }
    bids += ']';
    asks += ']';
    return patched(fixture_text("ws_depth_futures.json"), {{"data.b", bids.c_str()}, {"data.a", asks.c_str()}});
}

TEST_F(BinanceMarketFrames, LongRunsOfLargeDepthFramesKeepMemoryFlat) {
    const std::string frame = depth_frame(250);
    ASSERT_GT(frame.size(), 10000u);
    ASSERT_EQ(std::get<BookL2>(record(Market::Futures, frame).payload).bids.size(), 250u);
    const std::size_t held = parser_.footprint();
    EXPECT_LT(held, 16 * frame.size());
    for (int i = 1; i < 10000; ++i) {
        ASSERT_TRUE(std::holds_alternative<DataMsg>(read(Market::Futures, frame))) << "frame " << i;
        ASSERT_EQ(parser_.footprint(), held) << "frame " << i;
    }
    // One very large frame is read, and its memory given back once frames are small again.
    const std::string huge = depth_frame(20000);
    ASSERT_EQ(std::get<BookL2>(record(Market::Futures, huge).payload).asks.size(), 20000u);
    EXPECT_GT(parser_.footprint(), huge.size());
    record(Market::Futures, fixture_text("ws_book_ticker_futures.json"));
    EXPECT_LE(parser_.footprint(), held);
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::binance::market_frames_test
