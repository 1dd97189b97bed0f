// The OKX order-entry connection over wss (a test CA) against the loopback WebSocket server:
// login first, numbered frames naming the instIdCode, replies matched by "id", the 25 s text
// ping, a refused login and the pace of the next attempt.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/okx/session.hpp"
#include "tests/framework/tls_session_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::okx {
namespace {

using namespace std::chrono_literals;
using namespace okx_test;
using primitives::ApiError;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

constexpr std::string_view kLoginOk = R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})";
constexpr std::string_view kLoginRefused = R"({"event":"error","code":"60009","msg":"Login failed.","connId":"a4d3ae55"})";

// OKX's documented answer shapes for one order operation.
std::string reply(std::string_view id, std::string_view op, std::string_view s_code, std::string_view s_msg) {
    const bool ok = s_code == "0";
    std::string r = R"({"id":")";
    r.append(id).append(R"(","op":")").append(op).append(R"(","data":[{"clOrdId":"","ordId":")");
    r.append(ok ? "12345689" : "").append(R"(","tag":"","ts":"1695190491421","sCode":")").append(s_code);
    r.append(R"(","sMsg":")").append(s_msg).append(R"("}],"code":")").append(ok ? "0" : "1");
    r.append(R"(","msg":"","inTime":"1695190491421339","outTime":"1695190491423240"})");
    return r;
}

class OkxSessionTest : public pool_test::TlsSessionTest {
protected:
    void SetUp() override {
        const std::string url = server_url();
        ASSERT_TRUE(endpoints::set_override("okx.live.ws", url));
        ASSERT_TRUE(endpoints::set_override("okx.demo.ws", url));
    }
    void TearDown() override { endpoints::reset(); }

    // Login answered with `login`; operations answered by `codes` in turn ("" silence).
    void script(std::string login, std::vector<std::string> codes = {}) {
        auto count = std::make_shared<std::size_t>(0);
        server.set_handler([login, codes, count](std::size_t, const WsMessage& m) {
            if (m.data == "ping") return std::vector<WsAction>{WsAction::text("pong")};
            const auto v = boost::json::parse(m.data).as_object();
            if (v.at("op").as_string() == "login") return std::vector<WsAction>{WsAction::text(login)};
            std::size_t& n = *count;
            const std::string code = n < codes.size() ? codes[n] : "0";
            ++n;
            if (code.empty()) return std::vector<WsAction>{};
            return std::vector<WsAction>{WsAction::text(
                reply(std::string(v.at("id").as_string()), std::string(v.at("op").as_string()), code, "refused"))};
        });
    }
    WsApiPool pool(bool demo = false, primitives::InstrumentKind kind = primitives::InstrumentKind::Swap) {
        auto codes = std::make_shared<InstIdCodes>(InstIdCodeMap{{primitives::Symbol{"btc", "usdt"}, 10459}});
        return WsApiPool(rt.ex(), 1, events.tx, factory(SessionConfig{test_credential(), codes, false, demo, kind}));
    }

};

TEST_F(OkxSessionTest, LoginThenNumberedFramesByInstIdCodeAndErrorRepliesOnly) {
    runtime::TestClock clock;
    log::Capture cap;
    script(std::string(kLoginOk), {"0", "51400", "51008"});
    auto p = pool(/*demo=*/true);
    p.reap_finished();
    const std::int64_t written_after = utils::now_ms();
    p.place_order(pool_test::order("p1"));
    auto unknown = pool_test::order("nocode");
    unknown.symbol = primitives::Symbol{"doge", "usdt"};
    p.place_order(unknown);
    p.cancel_order(primitives::Symbol{"btc", "usdt"}, "c1");
    p.modify_order(pool_test::order("m1"));
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(server.wait_for_messages(0, 4));

    const auto conn = server.connection(0);
    EXPECT_EQ(conn.target, "/ws/v5/private");
    EXPECT_EQ(conn.headers.value("x-simulated-trading"), "1");
    const auto texts = server.texts(0);
    ASSERT_EQ(texts.size(), 4u);  // login and three operations: nothing for the symbol without a code
    const auto login = boost::json::parse(texts[0]).as_object();
    EXPECT_EQ(login.at("op").as_string(), "login");
    EXPECT_EQ(login.at("args").at(0).at("passphrase").as_string(), kPassphrase);
    // The request's expiry: the venue's validity after it was written.
    const auto placed = boost::json::parse(texts[1]).as_object();
    const std::int64_t exp_time = std::stoll(std::string(placed.at("expTime").as_string()));
    EXPECT_GE(exp_time, written_after + 10'000);
    EXPECT_LE(exp_time, utils::now_ms() + 10'000);
    const std::string exp_text = R"(,"expTime":")" + std::to_string(exp_time) + "\"";
    EXPECT_EQ(texts[1],
              R"({"id":"1","op":"order")" + exp_text +
                  R"(,"args":[{"clOrdId":"p1","instIdCode":10459,"tdMode":"cross","ordType":"limit","side":"buy","sz":"2","px":"1.5"}]})");
    // The refused lookup used up id 2.
    EXPECT_EQ(texts[2], R"({"id":"3","op":"cancel-order","args":[{"instIdCode":10459,"clOrdId":"c1"}]})");
    EXPECT_EQ(boost::json::parse(texts[3]).at("id").as_string(), "4");

    const auto got = events.all();
    ASSERT_EQ(got.size(), 3u);  // the accepted place gives nothing
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[0].client_order_id, "nocode");
    EXPECT_EQ(got[0].error, ApiError::parse("instIdCode not found for dogeusdt"));
    EXPECT_EQ(got[1].kind, "CancelOrderError");
    EXPECT_EQ(got[1].error, ApiError::order_not_found());
    EXPECT_EQ(got[2].kind, "ModifyOrderError");
    EXPECT_EQ(got[2].error, ApiError::insufficient_margin());
    EXPECT_EQ(cap.count("ws_api login successful", log::Level::Info), 1u);
    EXPECT_EQ(cap.count("ws_api instIdCode not found for symbol", log::Level::Error), 1u);
    const auto refusals = cap.find("ws_api expected error", log::Level::Warn);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].field("code"), "51400");
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) {
            EXPECT_EQ(f.second.find(kApiSecret), std::string::npos);
            EXPECT_EQ(f.second.find(kPassphrase), std::string::npos) << e.message;
        }
    }
}

TEST_F(OkxSessionTest, TextPingEveryTwentyFiveSecondsAndPongIsSilent) {
    runtime::TestClock clock;
    log::Capture cap;
    script(std::string(kLoginOk), {""});
    auto p = pool();
    p.reap_finished();
    p.place_order(pool_test::order("slow"));
    ASSERT_TRUE(server.wait_for_messages(0, 2));  // the keepalive counts from the login
    clock.advance(20s);
    test_support::quiet_for();
    EXPECT_EQ(server.texts(0).size(), 2u);
    clock.advance(5s);
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.texts(0)[2], "ping");
    const test_support::LoopWatch session(p.slot_progress(0));
    ASSERT_TRUE(session.handles([&] { server.send_text(0, "pong"); }));
    EXPECT_EQ(cap.count("ws_api failed to parse message"), 0u);

    // Past the sweep at which the request is 30 s old, wherever a loaded machine let the
    // sweeps fall.
    clock.advance(15s);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "PlaceOrderError");
    EXPECT_EQ(events.all()[0].error, ApiError::timeout());
}

TEST_F(OkxSessionTest, RefusedLoginIsLoggedWithItsCodeAtOnceAndTheNextAttemptWaits) {
    runtime::TestClock clock;
    log::Capture cap;
    script(std::string(kLoginRefused));
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(events.wait_for(1));  // no clock advance: not the 5 s deadline
    auto got = events.all();
    EXPECT_EQ(got[0].kind, "WsApiDisconnected");
    const auto refused = cap.find("ws_api login refused", log::Level::Warn);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("code"), "60009");
    EXPECT_EQ(refused[0].field("msg"), "Login failed.");
    EXPECT_EQ(cap.find("ws_api login failed", log::Level::Warn).at(0).field("error"), "login rejected");

    p.restart_connection(got[0].conn_idx, got[0].generation);
    EXPECT_EQ(p.slot_backoff(0), 1s);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(events.wait_for(2));
    got = events.all();
    p.restart_connection(got[1].conn_idx, got[1].generation);
    EXPECT_EQ(p.slot_backoff(0), 2s);  // refused again: the delay doubles
    clock.advance(1s);
    test_support::quiet_for();
    EXPECT_EQ(server.connection_count(), 2u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_connections(3));
}

TEST_F(OkxSessionTest, SilentLoginTimesOutAndSpotTradesCash) {
    runtime::TestClock clock;
    log::Capture cap;
    script(R"({"event":"notice","code":"64008","msg":"service upgrade"})");
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 1));  // the login's deadline is fixed before its frame
    clock.advance(5s);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(cap.find("ws_api login failed", log::Level::Warn).at(0).field("error"), "login timeout");

    WsServer spot_server{test_support::TlsFiles{pki_->server_cert.string(), pki_->server_key.string()}};
    ASSERT_TRUE(endpoints::set_override("okx.live.ws", "wss://localhost:" + std::to_string(spot_server.port())));
    spot_server.set_handler([](std::size_t, const WsMessage& m) {
        if (boost::json::parse(m.data).at("op").as_string() == "login")
            return std::vector<WsAction>{WsAction::text(std::string(kLoginOk))};
        return std::vector<WsAction>{WsAction::text(R"({"id":"1","op":"order","code":"0","msg":"","data":[]})")};
    });
    pool_test::Events spot_events;
    auto codes = std::make_shared<InstIdCodes>(InstIdCodeMap{{primitives::Symbol{"btc", "usdt"}, 1}});
    WsApiPool sp(rt.ex(), 1, spot_events.tx,
                 factory(SessionConfig{test_credential(), codes, false, false, primitives::InstrumentKind::Spot}));
    sp.reap_finished();
    sp.place_order(pool_test::order("s1", /*reduce_only=*/true));
    ASSERT_TRUE(spot_events.wait_for(1));
    const auto frame = boost::json::parse(spot_server.texts(0)[1]).at("args").at(0).as_object();
    EXPECT_EQ(frame.at("tdMode").as_string(), "cash");
    EXPECT_FALSE(frame.contains("reduceOnly"));
    EXPECT_FALSE(spot_server.connection(0).headers.has("x-simulated-trading"));
    // Accepted with no data: the outcome is unreadable.
    EXPECT_EQ(spot_events.all()[0].error, ApiError::parse("missing or empty data array"));
}

// The connection's warm-up builds the last order frame again while the executor waits:
// nothing goes out, nothing comes back, and the next order keeps the next number.
TEST_F(OkxSessionTest, WarmUpSendsNothingAndUsesNoNumber) {
    script(std::string(kLoginOk));
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(pool_test::eventually([&] { return warmers().size() == 1; }));
    EXPECT_EQ(warm_up(), 1u);  // nothing placed yet: nothing to build
    p.place_order(pool_test::order("p1"));
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm_up(), 1u);
    p.place_order(pool_test::order("p2"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    ASSERT_TRUE(test_support::LoopWatch(p.slot_progress(0)).frames_reach(2));  // both answers handled

    const auto texts = server.texts(0);
    ASSERT_EQ(texts.size(), 3u);
    const auto second = boost::json::parse(texts[2]);
    EXPECT_EQ(second.at("id").as_string(), "2");
    EXPECT_EQ(second.at("args").at(0).at("clOrdId").as_string(), "p2");
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace corvanite::ws_api::okx
