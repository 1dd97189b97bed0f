// The Bitget streams over the loopback WebSocket server on the test clock: login (accepted,
// refused, silent), subscriptions, pushes to events, "pong" as a sign of life, server pings,
// close, and the market-stream manager's chunks per account mode.
#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bitget.hpp"
#include "exchange_lib/ws_stream/user_data_stream/bitget.hpp"
#include "executor/mkt_stream_manager/bitget.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::bitget_streams_test {
namespace {

using namespace bitget_test;
using mkt_data_stream::bitget::BitgetMarketStream;
using mkt_data_stream::bitget::BitgetMarketTopic;
using primitives::Symbol;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::bitget::BitgetUserStream;

struct Venue {
    // login_code: the code of the login answer, or empty for no answer at all.
    explicit Venue(std::string login_code = "0") {
        server.set_handler([login_code](std::size_t, const WsMessage& m) {
            if (m.data == "ping") return std::vector<WsAction>{WsAction::text("pong")};
            const auto v = boost::json::parse(m.data).as_object();
            if (v.at("op").as_string() == "login" && !login_code.empty()) {
                return std::vector<WsAction>{WsAction::text("pong"),
                                             WsAction::text(R"({"event":"login","code":)" + login_code + R"(,"msg":""})")};
            }
            return std::vector<WsAction>{};
        });
        for (const char* k : {"bitget.live.ws_stream", "bitget.live.ws_user"}) endpoints.set(k, server.url());
    }
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
};

std::string positions_push(const std::string& type, const std::string& data) {
    return R"({"action":"snapshot","arg":{"instType":")" + type + R"(","channel":"positions","instId":"default"},"data":)" +
           data + R"(,"ts":1})";
}

TEST(BitgetUserStream, ClassicLoginSubscribeThenPushesAndPongsKeepItAlive) {
    runtime::TestClock clock;
    Venue venue;
    log::Capture cap;
    BitgetUserStream stream(test_credential(), venue.exec.tx(), false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::bitget::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_EQ(venue.server.connection(0).target, "/v2/ws/private");
    const auto texts = venue.server.texts(0);
    const auto login = boost::json::parse(texts[0]);
    const std::string ts(login.at("args").at(0).at("timestamp").as_string());
    EXPECT_EQ(ts.size(), 10u);
    EXPECT_EQ(texts[0], bitget::user::login_frame(test_credential(), std::stoll(ts)));
    EXPECT_EQ(texts[1], bitget::user::subscription_frame(false));
    ASSERT_TRUE(venue.exec.wait_for_connects(1));

    venue.server.send_text(0, positions_push("USDT-FUTURES", R"([{"instId":"BTCUSDT","total":"1","holdSide":"long"}])"));
    venue.server.send_text(0, positions_push("USDC-FUTURES", R"([{"instId":"ETHPERP","total":"2","holdSide":"short"}])"));
    venue.server.send_text(0, positions_push("USDT-FUTURES", "[]"));
    venue.server.send_text(0, positions_push("USDT-FUTURES", "[]"));
    venue.server.send_text(0, fixture("ws_fill.json"));
    // The fill, sent last, is read last: nothing of the pushes before it is still to come.
    ASSERT_TRUE(venue.exec.wait_for(4)) << testing::PrintToString(venue.exec.names());
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"PositionUpdate", "PositionUpdate", "PositionUpdate", "OrderFill"}));
    const auto& closed = std::get<events::ev::PositionUpdate>(venue.exec.seen[2]);
    EXPECT_EQ(closed.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(closed.position.size, 0);

    // A quiet account: the answers to the 25 s pings keep the connection; a server ping too.
    ASSERT_TRUE(loop.handles([&] { venue.server.ping(0, "hi"); }));
    for (int i = 0; i < 3; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(25s);
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(3 + i)));
        EXPECT_EQ(venue.server.texts(0).back(), "ping");
        ASSERT_TRUE(loop.frames_reach(frames + 1)) << i;
    }
    quiet_for();
    EXPECT_EQ(venue.server.connection_count(), 1u);
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) {
            EXPECT_EQ(f.second.find(kApiSecret), std::string::npos) << e.message;
            EXPECT_EQ(f.second.find(kPassphrase), std::string::npos) << e.message;
        }
    }
    // The venue closes: the stream comes back and logs in again.
    venue.server.close(0);
    ASSERT_TRUE(venue.server.wait_for_connections(2));
}

TEST(BitgetUserStream, UtaRefusedOrSilentLoginWarnsAndBacksOff) {
    for (const std::string& code : {std::string(R"("30005")"), std::string()}) {
        runtime::TestClock clock;
        Venue venue(code);
        log::Capture cap;
        OwnedTask task(user_data_stream::bitget::spawn(venue.pool.ex(), BitgetUserStream(test_credential(), venue.exec.tx(), true)));
        ASSERT_TRUE(venue.server.wait_for_messages(0, 1));
        EXPECT_EQ(venue.server.connection(0).target, "/v3/ws/private");
        if (code.empty()) clock.advance(5001ms);  // the answer's time is fixed before the login goes
        ASSERT_TRUE(eventually([&] { return !cap.find("bitget UTA user stream login failed", log::Level::Warn).empty(); }));
        const auto warn = cap.find("bitget UTA user stream login failed", log::Level::Warn).at(0);
        EXPECT_EQ(warn.field("code"), code.empty() ? "no answer within 5 s" : "30005");
        // No subscription after a failed login, and no new attempt before the back-off.
        quiet_for();
        EXPECT_EQ(venue.server.texts(0).size(), 1u);
        EXPECT_EQ(venue.server.connection_count(), 1u);
        clock.advance(1s);
        ASSERT_TRUE(venue.server.wait_for_connections(2));
    }
}

TEST(BitgetUserStream, UtaSpotSubscribesThreeTopicsAndReadsTheSharedSymbols) {
    runtime::TestClock clock;
    Venue venue(R"("0")");
    auto symbols = api_module::make_shared_symbols();
    BitgetUserStream stream(test_credential(), venue.exec.tx(), true);
    stream.set_spot(symbols);
    OwnedTask task(user_data_stream::bitget::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_EQ(venue.server.texts(0)[1], bitget::user::uta_subscription_frame(true));
    symbols->replace({Symbol{"btc", "usdt"}});
    venue.server.send_text(0, R"({"arg":{"instType":"UTA","topic":"account"},"data":[{"coin":[{"coin":"BTC","available":"1","frozen":"0.5"}]}],"ts":"3"})");
    ASSERT_TRUE(venue.exec.wait_for_connects(1));
    ASSERT_TRUE(venue.exec.wait_for(2)) << testing::PrintToString(venue.exec.names());
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate"}));
    // Silence beyond 30 s reconnects (no keepalive answers here: the server ignores text).
    venue.server.set_handler([](std::size_t, const WsMessage& m) {
        if (boost::json::parse(m.data).as_object().at("op").as_string() == "login")
            return std::vector<WsAction>{WsAction::text(R"({"event":"login","code":0})")};
        return std::vector<WsAction>{};
    });
    clock.advance(31s);
    ASSERT_TRUE(venue.server.wait_for_connections(2));
}

TEST(BitgetMarketStream, SubscribesOnceAndPongsKeepAQuietPairUp) {
    runtime::TestClock clock;
    Venue venue;
    BitgetMarketStream stream({primitives::Instrument{Symbol{"btc", "usdt"}, primitives::InstrumentKind::Perpetual}},
                              {BitgetMarketTopic::Ticker, BitgetMarketTopic::Candle}, venue.exec.tx(), false, false);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::bitget::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 1));
    EXPECT_EQ(venue.server.connection(0).target, "/v2/ws/public");
    venue.server.send_text(0, fixture("ws_ticker.json"));
    ASSERT_TRUE(venue.exec.wait_for(1));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"MarketData"}));
    for (int i = 0; i < 3; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(25s);
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(2 + i)));
        ASSERT_TRUE(loop.frames_reach(frames + 1)) << i;
    }
    quiet_for();
    EXPECT_EQ(venue.server.connection_count(), 1u);
}

TEST(BitgetMarketStreamManager, ChunksOfFiftyPerModeAndHost) {
    for (const auto mode : {primitives::BitgetAccountMode::Uta, primitives::BitgetAccountMode::Classic}) {
        Venue venue;
        log::Capture cap;
        std::vector<primitives::Instrument> list;
        for (int i = 0; i < 120; ++i) {
            list.push_back(primitives::Instrument{Symbol{"c" + std::to_string(i), "usdt"}, primitives::InstrumentKind::Perpetual});
        }
        auto m = mkt_stream_manager::MktStreamManager::new_bitget(venue.pool.ex(), venue.exec.tx(), 50, mode, false, list, {});
        const auto spawned = cap.find("spawned bitget market streams", log::Level::Info);
        ASSERT_EQ(spawned.size(), 1u);
        EXPECT_EQ(spawned[0].field("lite_connections"), "3");
        EXPECT_EQ(spawned[0].field("full_connections"), "0");
        EXPECT_EQ(spawned[0].field("batch_size"), "50");
        const bool uta = mode == primitives::BitgetAccountMode::Uta;
        EXPECT_EQ(spawned[0].field("mode"), uta ? "Uta" : "Classic");
        ASSERT_TRUE(venue.server.wait_for_connections(3));
        std::vector<std::size_t> sizes;
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(venue.server.connection(c).target, uta ? "/v3/ws/public" : "/v2/ws/public");
            ASSERT_TRUE(venue.server.wait_for_messages(c, 1));
            sizes.push_back(boost::json::parse(venue.server.texts(c)[0]).at("args").as_array().size());
        }
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<std::size_t>{40, 100, 100}));  // two topics per instrument
        m.refresh({});
        EXPECT_EQ(cap.find("refreshing bitget market streams", log::Level::Info).at(0).field("old_count"), "120");
        m.shutdown();
        m.shutdown();
        EXPECT_EQ(cap.find("shutting down bitget market streams", log::Level::Info).size(), 2u);
    }
    Venue venue;
    EXPECT_THROW(mkt_stream_manager::MktStreamManager::new_bitget(venue.pool.ex(), venue.exec.tx(), 0,
                                                                  primitives::BitgetAccountMode::Classic, false, {}, {}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::binance_stream_test::bitget_streams_test
