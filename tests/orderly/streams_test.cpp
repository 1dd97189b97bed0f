// The Orderly public stream: its frames, the account's stream address, subscriptions, the
// server's ping answered, pings every 10 s on the test clock, and the manager's chunks and logs.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"
#include "executor/mkt_stream_manager/orderly.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::orderly_streams_test {
namespace {

using namespace orderly_test;
namespace market = corvanite::orderly::market;
using primitives::Symbol;
using test_support::WsServer;

TEST(OrderlyMarketFrames, PushesPingsAndWhatIsLeftOut) {
    api::FrameParser parser;
    auto r = market::read_text(parser, fixture("ws_bbo.json"), 5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].exchange, primitives::Exchange::Orderly);
    EXPECT_EQ(r.msgs[0].symbol, (Symbol{"btc", "usdc"}));
    const auto& t = std::get<primitives::BookTicker>(r.msgs[0].payload);
    EXPECT_EQ(t.bid, 56324.9);
    EXPECT_EQ(t.ask, 56325.0);
    EXPECT_EQ(t.bid_size, 1.5);
    EXPECT_EQ(t.ts_ms, 1618820615000);
    EXPECT_FALSE(r.reply);

    r = market::read_text(parser, R"({"event":"ping","ts":1618820615000})", 5);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_EQ(r.reply, std::string(R"({"event":"pong","ts":1618820615000})"));

    r = market::read_text(
        parser, R"({"topic":"PERP_ETH_USDC@trade","ts":7,"data":{"symbol":"PERP_ETH_USDC","price":2000.5,"size":0.3,"side":"SELL"}})",
        5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(std::get<primitives::Trade>(r.msgs[0].payload), (primitives::Trade{primitives::Side::Sell, 2000.5, 0.3, 7}));

    for (const char* left_out :
         {R"({"topic":"PERP_BTC_USDC@bbo","ts":1,"data":{"symbol":"PERP_BTC_USDC","ask":0,"askSize":0,"bid":1,"bidSize":1}})",
          R"({"topic":"PERP_BTC_USDC@bbo","ts":1,"data":{"symbol":"PERP_BTC_USDC","bid":1,"bidSize":1}})",
          R"({"id":"PERP_BTC_USDC@bbo","event":"subscribe","success":true,"ts":1})", "not json"}) {
        r = market::read_text(parser, left_out, 5);
        EXPECT_TRUE(r.msgs.empty()) << left_out;
        EXPECT_FALSE(r.reply) << left_out;
    }
}

TEST(OrderlyMarketStream, AccountAddressSubscriptionsPongsAndPings) {
    EXPECT_EQ(mkt_data_stream::orderly::subscribe_frames({perp("btc", "usdc")}, {market::Topic::Bbo}),
              std::vector<std::string>{R"({"id":"PERP_BTC_USDC@bbo","topic":"PERP_BTC_USDC@bbo","event":"subscribe"})"});

    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("orderly.testnet.ws_stream", server.url());
    OwnedTask task(mkt_data_stream::orderly::spawn(
        pool.ex(), mkt_data_stream::orderly::OrderlyMarketStream({perp("btc", "usdc"), perp("eth", "usdc")},
                                                                 {market::Topic::Bbo}, std::string(kAccountId),
                                                                 exec.tx(), true)));
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.connection(0).target, "/ws/stream/" + std::string(kAccountId));
    server.send_text(0, fixture("ws_bbo.json"));
    ASSERT_TRUE(exec.wait_for(1));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"MarketData"}));

    server.send_text(0, R"({"event":"ping","ts":42})");
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.texts(0)[2], R"({"event":"pong","ts":42})");

    // Our pings every 10 s; the server's frames keep the connection alive.
    for (int i = 0; i < 3; ++i) {
        settle();
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(server.wait_for_messages(0, static_cast<std::size_t>(4 + i)));
        EXPECT_EQ(server.texts(0)[static_cast<std::size_t>(3 + i)], R"({"event":"ping"})");
        server.send_text(0, R"({"event":"pong","ts":1})");
    }
    settle();
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(OrderlyMarketStreamManager, ChunksOfFiftyRefreshAndShutdown) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("orderly.testnet.ws_stream", server.url());
    log::Capture cap;
    std::vector<primitives::Instrument> list;
    for (int i = 0; i < 120; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        list.push_back(primitives::Instrument{Symbol{base, "usdc"}, primitives::InstrumentKind::Swap});
    }
    auto m = mkt_stream_manager::orderly::new_manager(pool.ex(), exec.tx(), 50, true, std::string(kAccountId), list, {});
    const auto spawned = cap.find("spawned orderly market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(spawned[0].field("batch_size"), "50");
    EXPECT_EQ(spawned[0].field("testnet"), "true");
    ASSERT_TRUE(server.wait_for_connections(3));
    m.refresh({});
    const auto refreshed = cap.find("refreshing orderly market streams", log::Level::Info);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].field("old_count"), "120");
    EXPECT_EQ(refreshed[0].field("new_count"), "0");
    m.shutdown();
    EXPECT_EQ(cap.find("shutting down orderly market streams", log::Level::Info).size(), 1u);
    EXPECT_THROW(mkt_stream_manager::orderly::new_manager(pool.ex(), exec.tx(), 0, true, "a", list, {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::binance_stream_test::orderly_streams_test
