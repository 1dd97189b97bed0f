// The Bybit order-entry connection over wss (a test CA) against the loopback WebSocket
// server: auth first, numbered frames, replies matched by reqId, the 20 s ping, the 30 s
// expiry and the end of a connection.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/bybit/session.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/framework/tls_session_fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::bybit {
namespace {

using namespace std::chrono_literals;
using namespace bybit_test;
using primitives::ApiError;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

constexpr std::string_view kAuthOk = R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"cnt5leec0hvan15eukcg-2t"})";

std::string reply(std::string_view req_id, int code, std::string_view msg) {
    std::string r = R"({"reqId":")";
    r.append(req_id).append(R"(","retCode":)").append(std::to_string(code)).append(R"(,"retMsg":")");
    r.append(msg).append(R"(","op":"order.create","data":{},"header":{},"connId":"c"})");
    return r;
}

class BybitSessionTest : public pool_test::TlsSessionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("bybit.live.ws_api", server_url()));
    }
    void TearDown() override { endpoints::reset(); }

    // Auth answered with `auth`; order frames answered by `codes` in turn (0 accepted, -1 silence).
    void script(std::string auth, std::vector<int> codes = {}) {
        auto count = std::make_shared<std::size_t>(0);
        server.set_handler([auth, codes, count](std::size_t, const WsMessage& m) {
            std::size_t& n = *count;
            const auto v = boost::json::parse(m.data).as_object();
            if (v.at("op").as_string() == "auth") return std::vector<WsAction>{WsAction::text(auth)};
            if (!v.contains("reqId")) return std::vector<WsAction>{};
            const int code = n < codes.size() ? codes[n] : 0;
            ++n;
            if (code < 0) return std::vector<WsAction>{};
            return std::vector<WsAction>{WsAction::text(reply(v.at("reqId").as_string(), code, "refused"))};
        });
    }
    WsApiPool pool(bool spot = false) {
        return WsApiPool(rt.ex(), 1, events.tx, factory(SessionConfig{test_credential(), false, spot}));
    }

};

TEST_F(BybitSessionTest, AuthFirstThenNumberedFramesAndErrorRepliesOnly) {
    runtime::TestClock clock;
    log::Capture cap;
    script(std::string(kAuthOk), {0, 110001, 110017});
    auto p = pool();
    p.reap_finished();
    auto place = pool_test::order("p1");
    p.place_order(place);
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "c1");
    auto reduce = pool_test::order("p2", /*reduce_only=*/true);
    p.place_order(reduce);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(server.wait_for_messages(0, 4));

    EXPECT_EQ(server.connection(0).target, "/v5/trade");
    const auto texts = server.texts(0);
    ASSERT_EQ(texts.size(), 4u);
    const auto auth = boost::json::parse(texts[0]).as_object();
    EXPECT_EQ(auth.at("op").as_string(), "auth");
    EXPECT_EQ(auth.at("args").as_array()[0].as_string(), kApiKey);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"1", "order.create"}, {"2", "order.cancel"}, {"3", "order.create"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto f = boost::json::parse(texts[i + 1]).as_object();
        EXPECT_EQ(f.at("reqId").as_string(), want[i].first);
        EXPECT_EQ(f.at("op").as_string(), want[i].second);
    }
    EXPECT_EQ(boost::json::parse(texts[2]).at("args").at(0).at("symbol").as_string(), "BTCPERP");

    const auto got = events.all();
    ASSERT_EQ(got.size(), 2u);  // the accepted place gives nothing
    EXPECT_EQ(got[0].kind, "CancelOrderError");
    EXPECT_EQ(got[0].error, ApiError::order_not_found());
    EXPECT_EQ(got[1].kind, "PlaceOrderError");
    EXPECT_EQ(got[1].client_order_id, "p2");
    EXPECT_EQ(got[1].error, ApiError::api(110017, "refused"));
    EXPECT_EQ(cap.count("ws_api auth successful", log::Level::Info), 1u);
    EXPECT_EQ(cap.count("ws_api error response", log::Level::Warn), 1u);
    EXPECT_EQ(cap.find("ws_api error response")[0].field("code"), "110017");
    EXPECT_EQ(cap.count("ws_api expected error", log::Level::Warn), 1u);
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kApiSecret), std::string::npos);
        EXPECT_EQ(std::string(e.message).find("\"auth\""), std::string::npos);
    }
}

TEST_F(BybitSessionTest, PingsEveryTwentySecondsAndUnansweredRequestTimesOut) {
    runtime::TestClock clock;
    script(std::string(kAuthOk), {-1});
    auto p = pool();
    p.reap_finished();
    p.place_order(pool_test::order("slow"));
    ASSERT_TRUE(server.wait_for_messages(0, 2));  // the ping counts from the login

    clock.advance(20s);
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.texts(0)[2], kPingFrame);
    EXPECT_EQ(events.all().size(), 0u);

    clock.advance(10s);  // the first sweep at which the request is 30 s old
    ASSERT_TRUE(events.wait_for(1));
    const auto got = events.all();
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[0].error, ApiError::timeout());
}

TEST_F(BybitSessionTest, DroppedConnectionAnswersEveryPendingRequestThenReopensPaced) {
    runtime::TestClock clock;
    script(std::string(kAuthOk), {-1, -1});
    auto p = pool();
    p.reap_finished();
    p.place_order(pool_test::order("a"));
    p.modify_order(pool_test::order("b"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));  // both pending: entered before they were written
    server.drop(0);
    ASSERT_TRUE(events.wait_for(3));
    const auto got = events.all();
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(got[1].kind, "ModifyOrderError");
    EXPECT_EQ(got[2].kind, "WsApiDisconnected");

    p.restart_connection(got[2].conn_idx, got[2].generation);
    test_support::quiet_for();
    EXPECT_EQ(server.connection_count(), 1u);  // not before a second has passed
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_connections(2));
    p.place_order(pool_test::order("c"));
    ASSERT_TRUE(server.wait_for_messages(1, 2));
    EXPECT_EQ(boost::json::parse(server.texts(1)[1]).at("reqId").as_string(), "1");
}

TEST_F(BybitSessionTest, FramesWithoutATextReqIdAreDroppedQuietly) {
    runtime::TestClock clock;
    log::Capture cap;
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data).as_object();
        if (v.at("op").as_string() == "auth") return std::vector<WsAction>{WsAction::text(std::string(kAuthOk))};
        return std::vector<WsAction>{WsAction::text(R"({"reqId":1,"retCode":10001,"retMsg":"x"})"),
                                     WsAction::text(R"({"op":"pong","retCode":0})"), WsAction::text("not json"),
                                     WsAction::text(reply("99", 0, "OK")), WsAction::text(reply("1", 110001, "gone"))};
    });
    auto p = pool();
    p.reap_finished();
    p.cancel_order(primitives::Symbol{"btc", "usdt"}, "c1");
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "CancelOrderError");
    EXPECT_EQ(cap.count("ws_api failed to parse message", log::Level::Warn), 1u);
    const auto unknown = cap.find("ws_api response for unknown request", log::Level::Warn);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].field("req_id"), "99");
}

TEST_F(BybitSessionTest, RefusedAuthEndsTheTask) {
    runtime::TestClock clock;
    log::Capture cap;
    script(R"({"success":false,"retCode":10003,"retMsg":"Invalid apikey","op":"auth"})");
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "WsApiDisconnected");
    const auto failed = cap.find("ws_api auth failed", log::Level::Warn);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "auth rejected");
}

TEST_F(BybitSessionTest, ReplyWithoutStatusIsAnUnknownOutcome) {
    runtime::TestClock clock;
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data).as_object();
        if (v.at("op").as_string() == "auth") return std::vector<WsAction>{WsAction::text(std::string(kAuthOk))};
        return std::vector<WsAction>{WsAction::text(R"({"reqId":"1","op":"order.create"})")};
    });
    auto p = pool(/*spot=*/true);
    p.reap_finished();
    p.place_order(pool_test::order("x"));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "PlaceOrderError");
    EXPECT_EQ(events.all()[0].error->kind(), ApiError::Parse);
}

// The connection's warm-up builds the last order frame again while the executor waits:
// nothing goes out, nothing comes back, and the next order keeps the next number.
TEST_F(BybitSessionTest, WarmUpSendsNothingAndUsesNoNumber) {
    script(std::string(kAuthOk));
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
    EXPECT_EQ(second.at("reqId").as_string(), "2");
    EXPECT_EQ(second.at("args").at(0).at("orderLinkId").as_string(), "p2");
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace corvanite::ws_api::bybit
