// Bybit public and private streams over the loopback WebSocket server: subscriptions (one
// linear frame, spot batches of 10), auth first on the private stream, pushes to events, the
// 20 s ping and the 30 s silence rule on the test clock; and the market-stream manager.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bybit.hpp"
#include "exchange_lib/ws_stream/user_data_stream/bybit.hpp"
#include "executor/mkt_stream_manager/bybit.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test {
namespace {

using namespace bybit_test;
using mkt_data_stream::bybit::BybitMarketStream;
using primitives::Instrument;
using primitives::Symbol;
using mkt_data_stream::bybit::MarketChannel;
using user_data_stream::bybit::BybitUserStream;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

const std::vector<MarketChannel> kLite{MarketChannel::BookTicker, MarketChannel::Candle1m};
constexpr std::string_view kAuthOk = R"({"success":true,"ret_msg":"","op":"auth","conn_id":"cejreaspqfh3sjdnldmg-p"})";

std::vector<Instrument> instruments(std::size_t n, const char* quote = "usdt") {
    std::vector<Instrument> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        out.push_back(perp(base.c_str(), quote));
    }
    return out;
}

std::size_t args_count(const std::string& frame) { return boost::json::parse(frame).at("args").as_array().size(); }

TEST(BybitMarketStream, LinearSubscribesInOneFramePingsAndReopensAfterSilence) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("bybit.live.ws_stream", server.url());
    BybitMarketStream stream({perp("btc"), perp("eth", "usdc")}, kLite, false, exec.tx(), false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::bybit::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.connection(0).target, "/v5/public/linear");
    EXPECT_EQ(server.texts(0)[0],
              R"({"op":"subscribe","args":["tickers.BTCUSDT","kline.1.BTCUSDT","tickers.ETHPERP","kline.1.ETHPERP"]})");

    server.send_text(0, fixture("ws_tickers_snapshot.json"));
    ASSERT_TRUE(exec.wait_for(1));
    const auto& msg = std::get<events::ev::MarketData>(exec.seen[0]).msg;
    EXPECT_EQ(msg.symbol, (Symbol{"btc", "usdt"}));
    ASSERT_TRUE(loop.readings_reach(1));

    clock.advance(20s);
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.texts(0)[1], R"({"op":"ping"})");
    // Life, no record: read before time moves on.
    ASSERT_TRUE(loop.handles([&] { server.send_text(0, R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})"); }));
    const auto checks = loop.checks();
    clock.advance(20s);
    ASSERT_TRUE(loop.checks_reach(checks + 1));
    EXPECT_EQ(server.connection_count(), 1u);
    clock.advance(11s);  // 31 s without a frame
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
    EXPECT_EQ(args_count(server.texts(1)[0]), 4u);
}

// A topic the venue refuses is asked for again on a new connection after the reconnect delay,
// never streamed without.
TEST(BybitMarketStream, ARefusedTopicIsAskedForAgain) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("bybit.live.ws_stream", server.url());
    BybitMarketStream stream({perp("btc")}, kLite, false, exec.tx(), false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::bybit::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    ASSERT_TRUE(loop.readings_reach(1));
    ASSERT_TRUE(loop.handles([&] {
        server.send_text(
            0, R"({"success":false,"ret_msg":"error:handler not found","conn_id":"2324d924","req_id":"","op":"subscribe"})");
    }));
    clock.advance(1s);  // the loop's check gives the connection up
    ASSERT_TRUE(loop.pauses_reach(1));
    clock.advance(1s);  // the reconnect delay of a connection that lived a moment
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
    EXPECT_EQ(server.texts(1)[0], server.texts(0)[0]);
}

TEST(BybitMarketStream, SpotSubscribesInBatchesOfTen) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("bybit.live.ws_stream", server.url());
    OwnedTask task(mkt_data_stream::bybit::spawn(
        pool.ex(), BybitMarketStream(instruments(25), {MarketChannel::BookTicker}, false, exec.tx(), true)));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.connection(0).target, "/v5/public/spot");
    const auto texts = server.texts(0);
    EXPECT_EQ(args_count(texts[0]), 10u);
    EXPECT_EQ(args_count(texts[1]), 10u);
    EXPECT_EQ(args_count(texts[2]), 5u);
    EXPECT_EQ(boost::json::parse(texts[0]).at("args").at(0).as_string(), "orderbook.1.C0USDT");
    EXPECT_TRUE(BybitMarketStream({}, kLite, false, exec.tx(), true).subscription_frames().empty());
    EXPECT_EQ(BybitMarketStream(instruments(25), {MarketChannel::BookTicker}, false, exec.tx(), false)
                  .subscription_frames()
                  .size(),
              1u);
}

struct PrivateVenue {
    explicit PrivateVenue(std::string auth_reply) {
        server.set_handler([auth_reply](std::size_t, const WsMessage& m) {
            if (boost::json::parse(m.data).at("op").as_string() == "auth") {
                return std::vector<WsAction>{WsAction::text(auth_reply)};
            }
            return std::vector<WsAction>{};
        });
        endpoints.set("bybit.live.ws_stream", server.url());
    }
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
};

TEST(BybitUserStream, AuthThenSubscribeThenPushesBecomeEvents) {
    runtime::TestClock clock;
    PrivateVenue venue{std::string(kAuthOk)};
    log::Capture cap;
    OwnedTask task(user_data_stream::bybit::spawn(venue.pool.ex(), BybitUserStream(test_credential(), false, venue.exec.tx())));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_EQ(venue.server.connection(0).target, "/v5/private");
    const auto texts = venue.server.texts(0);
    EXPECT_EQ(boost::json::parse(texts[0]).at("op").as_string(), "auth");
    EXPECT_EQ(texts[1], user_data_stream::bybit::kLinearSubscription);

    venue.server.send_text(0, fixture("ws_order.json"));
    venue.server.send_text(0, fixture("ws_execution.json"));
    ASSERT_TRUE(venue.exec.wait_for(3));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderUpdate", "OrderFill"}));
    EXPECT_EQ(venue.exec.connects, 1u);  // once subscribed, before any push
    EXPECT_EQ(std::get<events::ev::OrderFill>(venue.exec.seen[2]).order->trade_id,
              "0ab1bdf7-4219-438b-b30a-32ec863018f7");
    // The pushes were read: the stream reads in its loop, its keepalive timer set.
    clock.advance(20s);
    ASSERT_TRUE(venue.server.wait_for_messages(0, 3));
    EXPECT_EQ(venue.server.texts(0)[2], R"({"op":"ping"})");
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kApiSecret), std::string::npos) << e.message;
    }
}

TEST(BybitUserStream, SpotStreamReadsTheAdaptersSymbols) {
    PrivateVenue venue{std::string(kAuthOk)};
    auto symbols = api_module::make_shared_symbols();
    BybitUserStream stream(test_credential(), false, venue.exec.tx());
    stream.set_spot(symbols);
    OwnedTask task(user_data_stream::bybit::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_EQ(venue.server.texts(0)[1], user_data_stream::bybit::kSpotSubscription);
    symbols->replace({Symbol{"btc", "usdt"}});
    venue.server.send_text(0, R"({"topic":"wallet","creationTime":7,"data":[{"coin":[{"coin":"BTC","walletBalance":"0.5"}]}]})");
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"PositionUpdate", "BalanceUpdate"}));
}

TEST(BybitUserStream, RefusedAuthSubscribesNothingAndTriesAgainLater) {
    runtime::TestClock clock;
    PrivateVenue venue{R"({"success":false,"ret_msg":"Invalid apikey","retCode":10003,"op":"auth"})"};
    log::Capture cap;
    OwnedTask task(user_data_stream::bybit::spawn(venue.pool.ex(), BybitUserStream(test_credential(), false, venue.exec.tx())));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 1));
    ASSERT_TRUE(eventually([&] { return cap.count("bybit user stream auth failed", log::Level::Warn) == 1; }));
    // The loop fixes the retry's time before it says it waits.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : cap.events())
            if (e.message.starts_with("connection failed, wait ")) return true;
        return false;
    }));
    EXPECT_EQ(venue.server.texts(0).size(), 1u);  // no subscription
    EXPECT_EQ(venue.server.connection_count(), 1u);
    clock.advance(2s);
    ASSERT_TRUE(venue.server.wait_for_connections(2));
}

TEST(BybitMktStreamManager, ChunksOfFiftyRefreshAndShutdown) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("bybit.live.ws_stream", server.url());
    log::Capture cap;
    auto m = mkt_stream_manager::MktStreamManager::new_bybit(pool.ex(), exec.tx(), 50, false, false, instruments(120), {});
    ASSERT_TRUE(server.wait_for_connections(3));
    const auto spawned = cap.find("spawned bybit market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    ASSERT_TRUE(eventually([&] {
        std::size_t topics = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            for (const auto& t : server.texts(i)) topics += args_count(t);
        }
        return topics == 240;
    }));
    EXPECT_TRUE(m.all_tasks_running());

    m.refresh(instruments(45));
    const auto refreshed = cap.find("refreshing bybit market streams", log::Level::Info);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].field("old_count"), "120");
    EXPECT_EQ(refreshed[0].field("new_count"), "45");
    EXPECT_EQ(m.core().lite_tasks.size(), 1u);
    m.shutdown();
    EXPECT_TRUE(m.all_tasks_running());
    EXPECT_THROW(mkt_stream_manager::MktStreamManager::new_bybit(pool.ex(), exec.tx(), 0, false, false, instruments(3), {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::binance_stream_test
