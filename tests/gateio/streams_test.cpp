// The Gate.io streams over the loopback WebSocket server on the test clock: the signed private
// subscriptions, pushes to events, the 15 s pings, every frame as a sign of life, and the
// market-stream manager's chunks.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/gateio.hpp"
#include "exchange_lib/ws_stream/user_data_stream/gateio.hpp"
#include "executor/mkt_stream_manager/gateio.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test {
namespace {

using namespace gateio_test;
using primitives::Symbol;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::gateio::GateioUserStream;

// printf 'channel=futures.orders&event=subscribe&time=1700000000' | openssl dgst -sha512 -hmac GATESECRETFORTESTS
constexpr std::string_view kOrdersSubSig =
    "93d8f9f2158113cde60f39d914c4c92f7652476c2b01741101878fc12438538b627e42a7f3803fbf87437413f88242c2f15a021385ebf03fe"
    "e1b121826db2d28";

struct Venue {
    Venue() {
        // The venue answers every subscription and ping, as Gate.io does.
        server.set_handler([](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            const std::string channel(v.at("channel").as_string());
            std::string answer = R"({"time":1,"channel":")";
            if (channel.ends_with(".ping")) {
                answer.append(channel, 0, channel.size() - 5).append(R"(.pong","event":"","result":null})");
            } else {
                answer.append(channel).append(R"(","event":"subscribe","result":{"status":"success"}})");
            }
            return std::vector<WsAction>{WsAction::text(std::move(answer))};
        });
        for (const char* k : {"gateio.futures.ws", "gateio.spot.ws"}) endpoints.set(k, server.url());
    }
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
};

TEST(GateioUserStream, SubscriptionsAreSignedOverChannelEventAndTime) {
    EXPECT_EQ(user_data_stream::gateio::subscribe_message(test_credential(), "futures.orders", R"(["1666","!all"])", 1700000000),
              R"({"time":1700000000,"channel":"futures.orders","event":"subscribe","payload":["1666","!all"],)"
              R"("auth":{"method":"api_key","KEY":")" + std::string(kApiKey) + R"(","SIGN":")" + std::string(kOrdersSubSig) + R"("}})");
    const auto full = user_data_stream::gateio::subscriptions(false, "1666", false);
    ASSERT_EQ(full.size(), 4u);
    EXPECT_EQ(full[3].channel, "futures.balances");
    EXPECT_EQ(full[3].payload, R"(["1666"])");
    EXPECT_EQ(user_data_stream::gateio::subscriptions(false, "1666", true).size(), 3u);
    const auto spot = user_data_stream::gateio::subscriptions(true, "", false);
    ASSERT_EQ(spot.size(), 3u);
    EXPECT_EQ(spot[2].channel, "spot.balances");
    EXPECT_EQ(spot[2].payload, "[]");
}

TEST(GateioUserStream, FuturesSubscribesThenPushesBecomeEventsAndPongsKeepItAlive) {
    runtime::TestClock clock;
    Venue venue;
    log::Capture cap;
    GateioUserStream stream(test_credential(), "1666", false, venue.exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::gateio::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 4));
    EXPECT_EQ(venue.server.connection(0).target, "/v4/ws/usdt");
    const auto texts = venue.server.texts(0);
    const std::vector<std::string> channels{"futures.orders", "futures.usertrades", "futures.positions", "futures.balances"};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto f = boost::json::parse(texts[i]);
        EXPECT_EQ(f.at("channel").as_string(), channels[i]);
        const auto t = f.at("time").as_int64();
        EXPECT_EQ(f.at("auth").at("SIGN").as_string(),
                  user_data_stream::gateio::subscribe_message(test_credential(), channels[i], "[]", t).substr(
                      user_data_stream::gateio::subscribe_message(test_credential(), channels[i], "[]", t).find("SIGN") + 7, 128));
    }
    ASSERT_TRUE(venue.exec.wait_for_connects(1));

    venue.server.send_text(0, fixture("ws_futures_orders.json"));
    venue.server.send_text(0, fixture("ws_futures_usertrades.json"));
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderFill"}));
    const auto& order = *std::get<events::ev::OrderUpdate>(venue.exec.seen[0]).order;
    EXPECT_EQ(order.side, primitives::Side::Sell);
    EXPECT_DOUBLE_EQ(order.size, 10);
    EXPECT_DOUBLE_EQ(order.filled_size, 6);

    // A quiet account: the venue's answers to the pings keep the connection.
    for (int i = 0; i < 3; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(15s);
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(5 + i)));
        EXPECT_EQ(boost::json::parse(venue.server.texts(0)[static_cast<std::size_t>(4 + i)]).at("channel").as_string(),
                  "futures.ping");
        ASSERT_TRUE(loop.frames_reach(frames + 1)) << i;
    }
    quiet_for();
    EXPECT_EQ(venue.server.connection_count(), 1u);
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kApiSecret), std::string::npos) << e.message;
    }
}

TEST(GateioUserStream, SpotReadsTheAdaptersSymbolsAndReconnectsAfterSilence) {
    runtime::TestClock clock;
    Venue venue;
    venue.server.set_handler([](std::size_t, const WsMessage&) { return std::vector<WsAction>{}; });  // silent
    auto symbols = api_module::make_shared_symbols();
    GateioUserStream stream(test_credential(), "", false, venue.exec.tx());
    stream.set_spot(symbols);
    OwnedTask task(user_data_stream::gateio::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 3));
    EXPECT_EQ(venue.server.connection(0).target, "/ws/v4/");
    symbols->replace({Symbol{"btc", "usdt"}});
    venue.server.send_text(0, fixture("ws_spot_balances.json"));
    ASSERT_TRUE(venue.exec.wait_for(3));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"PositionUpdate", "BalanceUpdate", "BalanceUpdate"}));
    clock.advance(31s);
    ASSERT_TRUE(venue.server.wait_for_connections(2));
}

// A private channel the venue refuses is not done without: the stream connects and
// subscribes again after the reconnect delay. Until the venue has taken every channel the
// stream is not up: the executor is told nothing, and reads back nothing.
TEST(GateioUserStream, ARefusedChannelIsAskedForAgain) {
    runtime::TestClock clock;
    Venue venue;
    venue.server.set_handler([](std::size_t, const WsMessage&) { return std::vector<WsAction>{}; });  // silent
    GateioUserStream stream(test_credential(), "", false, venue.exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::gateio::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 4));  // orders, trades, positions, balances
    const std::string taken = R"({"time":1606292218,"channel":"futures.usertrades","event":"subscribe","error":null,"result":{"status":"success"}})";
    venue.server.send_text(0, taken);
    venue.server.send_text(0, R"({"time":1606292218,"channel":"futures.orders","event":"subscribe","error":{"code":4,"message":"Authentication required"},"result":null})");
    ASSERT_TRUE(loop.pauses_reach(1));
    clock.advance(1s);
    ASSERT_TRUE(venue.server.wait_for_connections(2));
    ASSERT_TRUE(venue.server.wait_for_messages(1, 4));
    EXPECT_EQ(boost::json::parse(venue.server.texts(1)[0]).at("channel").as_string(), "futures.orders");
    venue.exec.drain();
    EXPECT_EQ(venue.exec.connects, 0u);
    // Three of four taken is not up either; the fourth makes it so, once.
    ASSERT_TRUE(loop.handles(
        [&] {
            for (const char* channel : {"futures.orders", "futures.usertrades", "futures.positions"}) {
                std::string frame = taken;
                frame.replace(frame.find("futures.usertrades"), std::string_view("futures.usertrades").size(), channel);
                venue.server.send_text(1, frame);
            }
        },
        3));
    venue.exec.drain();
    EXPECT_EQ(venue.exec.connects, 0u);
    venue.server.send_text(1, R"({"time":1606292219,"channel":"futures.balances","event":"subscribe","error":null,"result":{"status":"success"}})");
    ASSERT_TRUE(venue.exec.wait_for_connects(1));
    ASSERT_TRUE(loop.handles([&] { venue.server.send_text(1, taken); }));
    venue.exec.drain();
    EXPECT_EQ(venue.exec.connects, 1u);
}

TEST(GateioMarketStream, OneSubscribeFramePerInstrumentAndKindAndPingsEveryFifteenSeconds) {
    const auto frames = mkt_data_stream::gateio::subscribe_frames(
        {perp("btc")}, {mkt_data_stream::gateio::ChannelKind::BookTicker, mkt_data_stream::gateio::ChannelKind::Candlesticks}, false, 7);
    EXPECT_EQ(frames, (std::vector<std::string>{R"({"time":7,"channel":"futures.book_ticker","event":"subscribe","payload":["BTC_USDT"]})",
                                                R"({"time":7,"channel":"futures.candlesticks","event":"subscribe","payload":["1m","BTC_USDT"]})"}));

    runtime::TestClock clock;
    Venue venue;
    mkt_data_stream::gateio::GateioMarketStream stream({perp("btc"), perp("eth")},
                                                       {mkt_data_stream::gateio::ChannelKind::BookTicker},
                                                       venue.exec.tx(), false, false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::gateio::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    venue.server.send_text(0, fixture("ws_futures_book_ticker.json"));
    ASSERT_TRUE(venue.exec.wait_for(1));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"MarketData"}));
    for (int i = 0; i < 3; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(15s);
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(3 + i)));
        const auto ping = boost::json::parse(venue.server.texts(0)[static_cast<std::size_t>(2 + i)]).as_object();
        EXPECT_EQ(ping.at("channel").as_string(), "futures.ping");
        EXPECT_EQ(ping.size(), 2u);  // time and channel only
        ASSERT_TRUE(loop.frames_reach(frames + 1)) << i;
    }
    quiet_for();
    EXPECT_EQ(venue.server.connection_count(), 1u);  // the pongs count as life
}

TEST(GateioMarketStreamManager, ChunksOfFiftyAndNoTradeStreams) {
    Venue venue;
    log::Capture cap;
    std::vector<primitives::Instrument> list;
    for (int i = 0; i < 120; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        list.push_back(primitives::Instrument{Symbol{base, "usdt"}, primitives::InstrumentKind::Perpetual});
    }
    auto m = mkt_stream_manager::MktStreamManager::new_gateio(venue.pool.ex(), venue.exec.tx(), 50, false, false, list, {});
    const auto spawned = cap.find("spawned gateio market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    ASSERT_TRUE(venue.server.wait_for_connections(3));
    m.refresh({});
    EXPECT_EQ(cap.find("refreshing gateio market streams", log::Level::Info).at(0).field("old_count"), "120");
    EXPECT_EQ(cap.find("spawned gateio market streams", log::Level::Info).at(1).field("lite_connections"), "0");
    m.shutdown();
    EXPECT_THROW(mkt_stream_manager::MktStreamManager::new_gateio(venue.pool.ex(), venue.exec.tx(), 0, false, false, list, {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::binance_stream_test
