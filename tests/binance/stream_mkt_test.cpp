// Binance market-data streams: combined-stream URLs, frames to events over the loopback
// WebSocket server, liveness of both connections, and the two-connection group.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/binance.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::stream_mkt_test {
namespace {

using binance_ws_test::fixture_text;
using binance_ws_test::patched;
using mkt_data_stream::binance::BinanceMarketStream;
using mkt_data_stream::binance::Channel;
using primitives::DataMsg;
using primitives::Exchange;
using primitives::Instrument;
using primitives::InstrumentKind;
using test_support::WsServer;

const std::vector<Channel> kLite{Channel::BookTicker, Channel::Candle1m};
const std::vector<Channel> kFull{Channel::Trade, Channel::DepthUpdate};

// Which host a stream uses.
struct Market {
    bool is_spot = false;
    bool testnet = false;
    bool vip = false;
};
constexpr Market kFutures{}, kFuturesVip{false, false, true}, kFuturesTestnet{false, true, true};
constexpr Market kSpot{true}, kSpotVip{true, false, true}, kSpotTestnet{true, true, false};

TEST(BinanceMarketStreamUrls, CombinedStreamUrlsByteForByte) {
    struct Case {
        const char* what;
        Market market;
        std::vector<Instrument> instruments;
        std::vector<Channel> channels;
        const char* public_url;  // "" when the stream has no public connection
        const char* market_url;  // "" when it has no candle connection
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"futures lite", kFutures, {perp("btc"), perp("eth")}, kLite,
         "wss://fstream.binance.com/public/stream?streams=btcusdt@bookTicker/ethusdt@bookTicker",
         "wss://fstream.binance.com/market/stream?streams=btcusdt_perpetual@continuousKline_1m/"
         "ethusdt_perpetual@continuousKline_1m"},
        {"futures full: trade then depth per instrument", kFutures, {perp("btc"), perp("eth")}, kFull,
         "wss://fstream.binance.com/public/stream?streams=btcusdt@trade/btcusdt@depth@0ms/ethusdt@trade/"
         "ethusdt@depth@0ms",
         ""},
        {"futures candles only", kFutures, {perp("btc")}, {Channel::Candle1m}, "",
         "wss://fstream.binance.com/market/stream?streams=btcusdt_perpetual@continuousKline_1m"},
        {"TradFi perpetual candle", kFutures, {perp("btc"), perp("tsla", "usdt", InstrumentKind::TradFiPerpetual)},
         kLite,
         "wss://fstream.binance.com/public/stream?streams=btcusdt@bookTicker/tslausdt@bookTicker",
         "wss://fstream.binance.com/market/stream?streams=btcusdt_perpetual@continuousKline_1m/"
         "tslausdt_tradifi_perpetual@continuousKline_1m"},
        {"futures market-maker host", kFuturesVip, {perp("btc")}, kLite,
         "wss://fstream-mm.binance.com/public/stream?streams=btcusdt@bookTicker",
         "wss://fstream-mm.binance.com/market/stream?streams=btcusdt_perpetual@continuousKline_1m"},
        {"futures testnet (vip ignored)", kFuturesTestnet, {perp("btc")}, kLite,
         "wss://fstream.binancefuture.com/public/stream?streams=btcusdt@bookTicker",
         "wss://fstream.binancefuture.com/market/stream?streams=btcusdt_perpetual@continuousKline_1m"},
        {"spot: one connection, every channel", kSpot, {perp("btc"), perp("eth")}, kLite,
         "wss://stream.binance.com:9443/stream?streams=btcusdt@bookTicker/btcusdt@kline_1m/ethusdt@bookTicker/"
         "ethusdt@kline_1m",
         ""},
        {"spot full channels (vip ignored)", kSpotVip, {perp("eth", "btc")}, kFull,
         "wss://stream.binance.com:9443/stream?streams=ethbtc@trade/ethbtc@depth@100ms", ""},
        {"spot testnet", kSpotTestnet, {perp("btc")}, {Channel::BookTicker},
         "wss://stream.testnet.binance.vision/stream?streams=btcusdt@bookTicker", ""},
    };
    // clang-format on
    auto [tx, rx] = events::event_channel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BinanceMarketStream s(c.instruments, c.channels, tx, c.market.vip, c.market.testnet, c.market.is_spot);
        EXPECT_EQ(s.needs_public(), *c.public_url != '\0');
        EXPECT_EQ(s.needs_market(), *c.market_url != '\0');
        if (s.needs_public()) {
            EXPECT_EQ(s.public_url(), c.public_url);
        }
        if (s.needs_market()) {
            EXPECT_EQ(s.market_url(), c.market_url);
        }
    }
}

// A running stream against one loopback server that takes both of its connections.
struct Running {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    LoopWatch loop;
    OwnedTask task;

    Running(std::vector<Instrument> instruments, std::vector<Channel> channels, bool is_spot) {
        endpoints.set(is_spot ? "binance.spot.ws_stream" : "binance.futures.ws_stream", server.url());
        BinanceMarketStream stream(std::move(instruments), std::move(channels), exec.tx(), false, false, is_spot);
        loop = LoopWatch::of(stream);
        task = mkt_data_stream::binance::spawn(pool.ex(), std::move(stream));
    }

    // The connection (from `from` on) whose handshake path starts with `prefix`.
    std::size_t conn(std::string_view prefix, std::size_t from = 0) const {
        for (std::size_t i = from; i < server.connection_count(); ++i) {
            if (server.connection(i).target.starts_with(prefix)) return i;
        }
        ADD_FAILURE() << "no connection on " << prefix;
        return 0;
    }
};

const DataMsg& data_of(const events::ExecutorEvent& ev) { return std::get<events::ev::MarketData>(ev).msg; }

TEST(BinanceMarketStream, FuturesFramesBecomeEventsInOrderAndOnlyRecordsArePosted) {
    Running run({perp("btc"), perp("eth")}, kLite, false);
    ASSERT_TRUE(run.server.wait_for_connections(2));
    const std::size_t pub = run.conn("/public/");
    const std::size_t mkt = run.conn("/market/");
    const std::set<std::string> targets{run.server.connection(0).target, run.server.connection(1).target};
    EXPECT_EQ(targets, (std::set<std::string>{"/public/stream?streams=btcusdt@bookTicker/ethusdt@bookTicker",
                                              "/market/stream?streams=btcusdt_perpetual@continuousKline_1m/"
                                              "ethusdt_perpetual@continuousKline_1m"}));

    const std::string ticker = fixture_text("ws_book_ticker_futures.json");
    const std::int64_t before = utils::now_ms();
    run.server.send_text(pub, patched(ticker, {{"data.u", "1"}}));
    run.server.send_text(pub, patched(ticker, {{"data.s", R"("ETHUSDT")"}, {"data.u", "2"}}));
    run.server.send_text(pub, "not json");
    run.server.send_text(pub, patched(ticker, {{"data.b", "43000.1"}}));  // a number where a text belongs
    run.server.send_text(pub, patched(ticker, {{"data.u", "3"}}));
    ASSERT_TRUE(run.exec.wait_for(3));

    const std::string kline = fixture_text("ws_kline_futures.json");
    run.server.send_text(mkt, patched(kline, {{"data.k.x", "false"}}));  // still open: no record
    run.server.send_text(mkt, kline);
    ASSERT_TRUE(run.loop.frames_reach(7));
    run.exec.drain();
    ASSERT_EQ(run.exec.seen.size(), 4u);

    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> tickers;
    for (std::size_t i = 0; i < 3; ++i) {
        const DataMsg& m = data_of(run.exec.seen[i]);
        EXPECT_EQ(m.exchange, Exchange::BinanceFutures);
        EXPECT_GE(m.local_ts_ms, before);
        const auto& t = std::get<primitives::BookTicker>(m.payload);
        EXPECT_EQ(t.ts_ms, 1702555540010);
        tickers.emplace_back(m.symbol.base.text(), t.seq_num);
    }
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> want{{"btc", 1}, {"eth", 2}, {"btc", 3}};
    EXPECT_EQ(tickers, want);

    const DataMsg& candle = data_of(run.exec.seen[3]);
    EXPECT_EQ(candle.symbol, (primitives::Symbol{"btc", "usdt"}));
    const auto& bar = std::get<primitives::Bar>(candle.payload);
    EXPECT_EQ(bar.open_ts_ms, 1702555500000);
    EXPECT_EQ(bar.close, 43000.2);
}

// While it reads, the stream offers a warm-up that reads its connections' last frames again:
// nothing reaches the executor, and the frames after it read as before. It goes with the
// stream.
TEST(BinanceMarketStream, WarmUpReadsTheLastFramesAgainAndSendsNothing) {
    Pool pool(1);  // warm-ups run where no handler runs beside them: here, on the one thread
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("binance.futures.ws_stream", server.url());
    auto& warmers = runtime::warm::Warmers::of(pool.ex());
    const auto warm_on_pool = [&] {
        std::promise<std::size_t> ran;
        boost::asio::post(pool.ex(), [&] { ran.set_value(warmers.run()); });
        return ran.get_future().get();
    };
    {
        OwnedTask task(mkt_data_stream::binance::spawn(
            pool.ex(), BinanceMarketStream({perp("btc")}, kLite, exec.tx(), false, false, false)));
        ASSERT_TRUE(server.wait_for_connections(2));
        std::size_t pub = 0, mkt = 0;
        for (std::size_t i = 0; i < 2; ++i) (server.connection(i).target.starts_with("/public/") ? pub : mkt) = i;
        const std::string ticker = fixture_text("ws_book_ticker_futures.json");
        server.send_text(pub, patched(ticker, {{"data.u", "5"}}));
        server.send_text(mkt, fixture_text("ws_kline_futures.json"));
        ASSERT_TRUE(exec.wait_for(2));
        ASSERT_TRUE(eventually([&] { return warmers.size() == 1; }));

        // The warm-ups ran to their end: whatever they sent is in the channel.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(warm_on_pool(), 1u);
        exec.drain();
        EXPECT_EQ(exec.seen.size(), 2u);

        server.send_text(pub, patched(ticker, {{"data.u", "6"}}));
        ASSERT_TRUE(exec.wait_for(3));
        EXPECT_EQ(std::get<primitives::BookTicker>(data_of(exec.seen[2]).payload).seq_num, 6u);
        task.stop();
    }
    EXPECT_EQ(warmers.size(), 0u);
}

TEST(BinanceMarketStream, SpotUsesOneConnectionAndStampsTickersWithTheLocalTime) {
    Running run({perp("btc")}, kLite, true);
    ASSERT_TRUE(run.server.wait_for_connections(1));
    EXPECT_EQ(run.server.connection(0).target, "/stream?streams=btcusdt@bookTicker/btcusdt@kline_1m");
    run.server.send_text(0, fixture_text("ws_book_ticker_spot.json"));
    run.server.send_text(0, R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate"}})");
    run.server.send_text(0, fixture_text("ws_kline_spot.json"));
    ASSERT_TRUE(run.loop.frames_reach(3));
    run.exec.drain();
    ASSERT_EQ(run.exec.seen.size(), 2u);
    const DataMsg& t = data_of(run.exec.seen[0]);
    EXPECT_EQ(t.exchange, Exchange::Binance);
    EXPECT_EQ(std::get<primitives::BookTicker>(t.payload).ts_ms, t.local_ts_ms);
    EXPECT_TRUE(std::holds_alternative<primitives::Bar>(data_of(run.exec.seen[1]).payload));
    quiet_for(100ms);
    EXPECT_EQ(run.server.connection_count(), 1u);
}

// Between two closes the candle connection carries only unclosed candles; those, pings and
// frames without a record keep a connection fresh. Only real silence reopens the group.
TEST(BinanceMarketStream, EveryFrameCountsAsLifeAndSilenceReopensBothConnections) {
    runtime::TestClock clock;
    Running run({perp("btc")}, kLite, false);
    ASSERT_TRUE(run.server.wait_for_connections(2));
    const std::size_t pub = run.conn("/public/");
    const std::size_t mkt = run.conn("/market/");
    ASSERT_TRUE(run.loop.readings_reach(1));

    const std::string open_candle = patched(fixture_text("ws_kline_futures.json"), {{"data.k.x", "false"}});
    const char* const payloads[] = {"p0", "p1", "p2"};
    for (int round = 0; round < 3; ++round) {
        clock.advance(20s);
        // Both frames are read at the new time before the clock moves on.
        ASSERT_TRUE(run.loop.handles(
            [&] {
                run.server.send_text(mkt, open_candle);
                run.server.ping(pub, payloads[round]);
            },
            2));
        ASSERT_TRUE(run.server.wait_for_pongs(pub, static_cast<std::size_t>(round) + 1));
    }
    // 60 s after the connect, 20 s after the last frames: still the first connections.
    EXPECT_EQ(run.server.connection_count(), 2u);
    EXPECT_TRUE(run.server.connection(pub).open);
    EXPECT_TRUE(run.server.connection(mkt).open);
    EXPECT_EQ(run.server.connection(pub).pongs, (std::vector<std::string>{"p0", "p1", "p2"}));
    run.exec.drain();
    EXPECT_TRUE(run.exec.seen.empty());

    // Silence on the candle connection alone is enough.
    const auto checks = run.loop.checks();
    clock.advance(20s);
    ASSERT_TRUE(run.loop.handles([&] { run.server.ping(pub, "p3"); }));
    ASSERT_TRUE(run.server.wait_for_pongs(pub, 4));
    ASSERT_TRUE(run.loop.checks_reach(checks + 1)) << "the silence check at 80 s";
    EXPECT_EQ(run.server.connection_count(), 2u);
    clock.advance(11s);
    ASSERT_TRUE(run.server.wait_for_connections(4));
    EXPECT_TRUE(run.server.wait_for_closed(pub));
    EXPECT_TRUE(run.server.wait_for_closed(mkt));
    EXPECT_GE(run.conn("/public/", 2), 2u);
    EXPECT_GE(run.conn("/market/", 2), 2u);
}

TEST(BinanceMarketStream, LosingOneConnectionReopensTheGroup) {
    runtime::TestClock clock;
    Running run({perp("btc")}, kLite, false);
    ASSERT_TRUE(run.server.wait_for_connections(2));
    const std::size_t pub = run.conn("/public/");
    const std::size_t mkt = run.conn("/market/");
    ASSERT_TRUE(run.loop.readings_reach(1));
    run.server.close(mkt);
    ASSERT_TRUE(run.server.wait_for_closed(pub));
    ASSERT_TRUE(run.loop.pauses_reach(1));
    clock.advance(1s);  // a connection that lived less than 10 s waits before reopening
    ASSERT_TRUE(run.server.wait_for_connections(4));
    run.server.send_text(run.conn("/public/", 2), fixture_text("ws_book_ticker_futures.json"));
    ASSERT_TRUE(run.exec.wait_for(1));
}

TEST(BinanceMarketStream, OneFailedConnectFailsTheGroupAndDropsTheOther) {
    runtime::TestClock clock;
    log::Capture logs;
    WsServer server;
    server.refuse_next(1);
    Endpoints endpoints;
    endpoints.set("binance.futures.ws_stream", server.url());
    Pool pool;
    Executor exec;
    OwnedTask task(mkt_data_stream::binance::spawn(
        pool.ex(), BinanceMarketStream({perp("btc")}, kLite, exec.tx(), false, false, false)));

    ASSERT_TRUE(eventually([&] { return logs.count("connection failed, wait 1s to retry") == 1; }));
    ASSERT_TRUE(server.wait_for_attempts(2));
    // The connect completes when both attempts have; the one that did open is not kept.
    ASSERT_EQ(server.connection_count(), 1u);
    EXPECT_TRUE(server.wait_for_closed(0));
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_connections(3));
    quiet_for();
    EXPECT_EQ(logs.count("connection failed, wait 1s to retry"), 1u);
}

}  // namespace
}  // namespace corvanite::binance_stream_test::stream_mkt_test
