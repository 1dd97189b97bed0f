// The OKX private stream over the loopback WebSocket server: login first, then one subscription
// frame, pushes to events, the 25 s text ping, pongs as signs of life, and a refused login.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/user_data_stream/okx.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test {
namespace {

using namespace okx_test;
using primitives::Symbol;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::okx::OkxUserStream;

constexpr std::string_view kLoginOk = R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})";

struct PrivateVenue {
    explicit PrivateVenue(std::string login_reply) {
        server.set_handler([login_reply](std::size_t, const WsMessage& m) {
            if (m.data == "ping") return std::vector<WsAction>{WsAction::text("pong")};
            if (boost::json::parse(m.data).at("op").as_string() == "login") {
                return std::vector<WsAction>{WsAction::text(login_reply)};
            }
            return std::vector<WsAction>{};
        });
        endpoints.set("okx.live.ws", server.url());
    }
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
};

TEST(OkxUserStream, LoginThenSubscribeThenEveryOrderOfAPush) {
    runtime::TestClock clock;
    PrivateVenue venue{std::string(kLoginOk)};
    log::Capture cap;
    OkxUserStream stream(test_credential(), false, false, venue.exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::okx::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_EQ(venue.server.connection(0).target, "/ws/v5/private");
    const auto texts = venue.server.texts(0);
    const auto login = boost::json::parse(texts[0]);
    EXPECT_EQ(login.at("op").as_string(), "login");
    EXPECT_TRUE(login.at("args").at(0).at("timestamp").is_string());
    EXPECT_EQ(texts[1],
              R"({"op":"subscribe","args":[{"channel":"balance_and_position"},{"channel":"orders","instType":"SWAP"}]})");

    venue.server.send_text(0, fixture("ws_orders_two.json"));
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderUpdate"}));
    EXPECT_EQ(venue.exec.connects, 1u);  // once logged in and subscribed, before any push

    // A quiet account: the keepalive's pongs keep the connection.
    for (int i = 0; i < 3; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(25s);
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(3 + i)));
        EXPECT_EQ(venue.server.texts(0)[static_cast<std::size_t>(2 + i)], "ping");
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
}

TEST(OkxUserStream, SpotSubscribesSpotAndReadsTheAdaptersSymbols) {
    PrivateVenue venue{std::string(kLoginOk)};
    auto symbols = api_module::make_shared_symbols();
    OkxUserStream stream(test_credential(), false, false, venue.exec.tx());
    stream.set_spot(symbols);
    OwnedTask task(user_data_stream::okx::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 2));
    EXPECT_NE(venue.server.texts(0)[1].find(R"("instType":"SPOT")"), std::string::npos);
    symbols->replace({Symbol{"eth", "btc"}});
    venue.server.send_text(
        0, R"({"arg":{"channel":"balance_and_position"},"data":[{"balData":[{"ccy":"ETH","cashBal":"2","uTime":"1"}]}]})");
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate"}));
}

TEST(OkxUserStream, RefusedLoginIsLoggedWithItsCodeAndTriedAgainLater) {
    runtime::TestClock clock;
    PrivateVenue venue{R"({"event":"error","code":"60009","msg":"Login failed.","connId":"a4d3ae55"})"};
    log::Capture cap;
    OwnedTask task(user_data_stream::okx::spawn(venue.pool.ex(), OkxUserStream(test_credential(), false, false, venue.exec.tx())));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 1));
    ASSERT_TRUE(eventually([&] { return cap.count("okx user stream login refused", log::Level::Warn) == 1; }));
    EXPECT_EQ(cap.find("okx user stream login refused")[0].field("code"), "60009");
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

TEST(OkxUserStream, SilentLoginIsAWarningNotSilence) {
    runtime::TestClock clock;
    PrivateVenue venue{R"({"event":"notice","code":"64008","msg":"service upgrade"})"};
    log::Capture cap;
    OwnedTask task(user_data_stream::okx::spawn(venue.pool.ex(), OkxUserStream(test_credential(), false, false, venue.exec.tx())));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 1));
    // The answer's time is fixed before the login goes.
    quiet_for();
    EXPECT_EQ(cap.count("okx user stream login failed", log::Level::Warn), 0u);
    clock.advance(5s);
    ASSERT_TRUE(eventually([&] { return cap.count("okx user stream login failed", log::Level::Warn) == 1; }));
    EXPECT_EQ(venue.server.texts(0).size(), 1u);  // no subscription
}

}  // namespace
}  // namespace corvanite::binance_stream_test
