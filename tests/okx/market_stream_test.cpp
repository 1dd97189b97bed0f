// The OKX public stream over the loopback WebSocket server: one subscription per socket, both
// sockets read at once, the 25 s text ping on both, and the silence rule per socket — open
// candles keep the business socket, a socket that sends nothing for 30 s is reopened.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/okx.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test {
namespace {

using namespace okx_test;
using mkt_data_stream::okx::OkxMarketStream;
using mkt_data_stream::okx::OkxStreamChannel;
using test_support::WsServer;

const std::vector<OkxStreamChannel> kLite{OkxStreamChannel::BookTicker, OkxStreamChannel::Candles};

// The index of the connection whose handshake asked for `path`, among the first `n`.
std::size_t conn_for(const WsServer& server, std::string_view path, std::size_t from = 0) {
    for (std::size_t i = from; i < server.connection_count(); ++i) {
        if (server.connection(i).target == path) return i;
    }
    throw std::runtime_error("no connection for " + std::string(path));
}

TEST(OkxMarketStream, TwoSocketsOneSubscriptionEachPingsAndKeepsOpenCandlesAlive) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("okx.live.ws", server.url());
    OkxMarketStream stream({perp("btc", "usdt", primitives::InstrumentKind::Swap)}, kLite, exec.tx(), false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::okx::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_connections(2));
    const std::size_t pub = conn_for(server, "/ws/v5/public");
    const std::size_t bus = conn_for(server, "/ws/v5/business");
    ASSERT_TRUE(server.wait_for_messages(pub, 1));
    ASSERT_TRUE(server.wait_for_messages(bus, 1));
    EXPECT_EQ(server.texts(pub)[0], R"({"op":"subscribe","args":[{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"}]})");
    EXPECT_EQ(server.texts(bus)[0], R"({"op":"subscribe","args":[{"channel":"candle1m","instId":"BTC-USDT-SWAP"}]})");

    server.send_text(pub, fixture("ws_bbo_tbt.json"));
    server.send_text(bus, fixture("ws_candle1m.json"));
    ASSERT_TRUE(exec.wait_for(2));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"MarketData", "MarketData"}));

    // 45 s and more of open candles only on the business socket: no reconnect.
    for (int i = 0; i < 5; ++i) {
        clock.advance(10s);
        // Both read at the new time before it moves on.
        ASSERT_TRUE(loop.handles(
            [&] {
                server.send_text(pub, fixture("ws_bbo_tbt.json"));
                server.send_text(bus, fixture("ws_candle1m_open.json"));
            },
            2))
            << i;
        ASSERT_TRUE(exec.wait_for(3 + static_cast<std::size_t>(i))) << i;
    }
    EXPECT_EQ(server.connection_count(), 2u);
    ASSERT_TRUE(server.wait_for_messages(pub, 2));
    ASSERT_TRUE(server.wait_for_messages(bus, 2));
    EXPECT_EQ(server.texts(pub)[1], "ping");
    EXPECT_EQ(server.texts(bus)[1], "ping");
    exec.drain();
    EXPECT_EQ(exec.seen.size(), 7u);  // the open candles gave no record

    // The business socket falls silent while the public one keeps delivering: reopened.
    for (int i = 0; i < 3; ++i) {
        clock.advance(10s);
        ASSERT_TRUE(loop.handles([&] { server.send_text(pub, fixture("ws_bbo_tbt.json")); })) << i;
    }
    clock.advance(10s);  // 40 s since the business socket's last frame
    ASSERT_TRUE(server.wait_for_connections(4));
    const std::size_t bus2 = conn_for(server, "/ws/v5/business", 2);
    ASSERT_TRUE(server.wait_for_messages(bus2, 1));
    EXPECT_EQ(server.texts(bus2)[0], R"({"op":"subscribe","args":[{"channel":"candle1m","instId":"BTC-USDT-SWAP"}]})");
}

TEST(OkxMarketStream, FullChannelsOpenOnlyThePublicSocket) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("okx.live.ws", server.url());
    OkxMarketStream stream({perp("eth", "btc", primitives::InstrumentKind::Spot)},
                           {OkxStreamChannel::Trades, OkxStreamChannel::Books}, exec.tx(), false);
    EXPECT_TRUE(stream.needs_public());
    EXPECT_FALSE(stream.needs_business());
    OwnedTask task(mkt_data_stream::okx::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.connection(0).target, "/ws/v5/public");
    EXPECT_EQ(server.texts(0)[0],
              R"({"op":"subscribe","args":[{"channel":"trades","instId":"ETH-BTC"},{"channel":"books","instId":"ETH-BTC"}]})");
    server.send_text(0, "pong");
    server.send_text(0, fixture("ws_trades.json"));
    ASSERT_TRUE(exec.wait_for(2));
    quiet_for();
    EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace corvanite::binance_stream_test
