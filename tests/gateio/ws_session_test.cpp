// The Gate.io order-entry connection over wss against the loopback WebSocket server on the test
// clock: login under "1" answered on its channel, a keep-alive at once and every 15 s, signed
// frames from "2" on, replies matched by request_id, refusals only as events.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/gateio/session.hpp"
#include "tests/framework/tls_session_fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::gateio {
namespace {

using namespace std::chrono_literals;
using namespace gateio_test;
using primitives::ApiError;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

// The venue's reply shapes: header (status, channel), data.errs on a refusal.
std::string login_reply(std::string_view channel, std::string_view status) {
    return R"({"request_id":"1","header":{"response_time":"1681195270101","status":")" + std::string(status) +
           R"(","channel":")" + std::string(channel) +
           R"(","event":"api","client_id":"::1-0x140031563c0"},"data":{"result":{"api_key":"x","uid":"1"}}})";
}
std::string order_reply(std::string_view id, std::string_view channel, std::string_view status, std::string_view label) {
    std::string r = R"({"request_id":")" + std::string(id) + R"(","header":{"response_time":"1","status":")" +
                    std::string(status) + R"(","channel":")" + std::string(channel) + R"(","event":"api"},"data":)";
    if (label.empty()) return r + R"({"result":{"id":74046514,"status":"open"}}})";
    return r + R"({"errs":{"label":")" + std::string(label) + R"(","message":"refused by venue"}}})";
}

class GateioSessionTest : public pool_test::TlsSessionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("gateio.futures.ws", server_url()));
        ASSERT_TRUE(endpoints::set_override("gateio.spot.ws", server_url()));
    }
    void TearDown() override { endpoints::reset(); }

    // Login answered with `login_status`; orders answered by `labels` in turn ("-" silence,
    // "" success, "ack" an acknowledgement and then success).
    void script(std::string login_status, std::vector<std::string> labels = {}) {
        auto count = std::make_shared<std::size_t>(0);
        server.set_handler([login_status, labels, count](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            const std::string channel(v.at("channel").as_string());
            if (channel.ends_with(".ping")) {
                return std::vector<WsAction>{WsAction::text(R"({"time":1,"time_ms":1000,"channel":")" +
                                                            channel.substr(0, channel.find('.')) + R"(.pong","event":"","result":null})")};
            }
            if (channel.ends_with(".login")) return std::vector<WsAction>{WsAction::text(login_reply(channel, login_status))};
            const std::string id(v.at("payload").at("req_id").as_string());
            std::size_t& n = *count;
            const std::string label = n < labels.size() ? labels[n] : "";
            ++n;
            if (label == "-") return std::vector<WsAction>{};
            if (label == "ack") {
                return std::vector<WsAction>{
                    WsAction::text(R"({"request_id":")" + id + R"(","ack":true,"header":{"status":"200"},"data":{"result":{"req_id":")" + id + R"("}}})"),
                    WsAction::text(order_reply(id, channel, "200", ""))};
            }
            return std::vector<WsAction>{WsAction::text(order_reply(id, channel, label.empty() ? "200" : "400", label))};
        });
    }
    WsApiPool pool(bool spot = false) {
        std::optional<std::string> account;
        if (spot) account = "spot";
        return WsApiPool(rt.ex(), 1, events.tx, factory(SessionConfig{test_credential(), account, false}));
    }
};

TEST_F(GateioSessionTest, LoginKeepAliveAtOnceThenNumberedSignedFramesAndRefusalsOnly) {
    runtime::TestClock clock;
    log::Capture cap;
    script("200", {"ack", "ORDER_NOT_FOUND", "BALANCE_NOT_ENOUGH"});
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 2));  // login and the first keep-alive
    auto bad = pool_test::order("nan");
    bad.price = std::nan("");
    p.place_order(bad);
    p.place_order(pool_test::order("p1"));
    p.cancel_order(primitives::Symbol{"btc", "usdt"}, "c1");
    p.modify_order(pool_test::order("m1"));
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(server.wait_for_messages(0, 5));

    EXPECT_EQ(server.connection(0).target, "/v4/ws/usdt");
    const auto texts = server.texts(0);
    ASSERT_EQ(texts.size(), 5u);  // nothing for the NaN price
    const auto login = boost::json::parse(texts[0]);
    EXPECT_EQ(login.at("channel").as_string(), "futures.login");
    EXPECT_EQ(login.at("payload").at("req_id").as_string(), "1");
    EXPECT_TRUE(texts[0].ends_with(R"("req_param":""}})"));
    EXPECT_EQ(boost::json::parse(texts[1]).at("channel").as_string(), "futures.ping");
    const auto place = boost::json::parse(texts[2]);
    EXPECT_EQ(place.at("channel").as_string(), "futures.order_place");
    EXPECT_EQ(place.at("payload").at("req_id").as_string(), "2");
    const std::string ts(place.at("payload").at("timestamp").as_string());
    const std::string param = texts[2].substr(texts[2].find("\"req_param\":") + 12, std::string::npos);
    EXPECT_EQ(place.at("payload").at("signature").as_string(),
              msg::sign(test_credential(), "futures.order_place", param.substr(0, param.size() - 2), ts));
    EXPECT_EQ(boost::json::parse(texts[3]).at("payload").at("req_id").as_string(), "3");
    EXPECT_EQ(boost::json::parse(texts[4]).at("channel").as_string(), "futures.order_amend");

    const auto got = events.all();
    ASSERT_EQ(got.size(), 3u);  // the acknowledged and then accepted place gives nothing
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[0].client_order_id, "nan");
    EXPECT_EQ(got[0].error, ApiError::parse("invalid price: NaN"));
    EXPECT_EQ(got[1].kind, "CancelOrderError");
    EXPECT_EQ(got[1].error, ApiError::order_not_found());
    EXPECT_EQ(got[2].kind, "ModifyOrderError");
    EXPECT_EQ(got[2].error, ApiError::insufficient_margin());
    EXPECT_EQ(cap.count("gate ws_api login successful", log::Level::Info), 1u);
    EXPECT_EQ(cap.count("gate ws_api parse failed"), 0u);  // the venue's pong
    const auto refusals = cap.find("gate ws_api error response", log::Level::Warn);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].field("label"), "ORDER_NOT_FOUND");
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) {
            EXPECT_EQ(f.second.find(kApiSecret), std::string::npos) << e.message;
            EXPECT_EQ(f.second.find(kApiKey), std::string::npos) << e.message << " " << f.first;
        }
    }
}

TEST_F(GateioSessionTest, KeepAliveEveryFifteenSecondsAndAnUnansweredRequestTimesOut) {
    runtime::TestClock clock;
    script("200", {"-"});
    auto p = pool(/*spot=*/true);
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.connection(0).target, "/ws/v4/");
    EXPECT_EQ(boost::json::parse(server.texts(0)[1]).at("channel").as_string(), "spot.ping");
    p.place_order(pool_test::order("slow"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    clock.advance(14s);
    test_support::quiet_for();
    EXPECT_EQ(server.texts(0).size(), 3u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    EXPECT_EQ(boost::json::parse(server.texts(0)[3]).at("channel").as_string(), "spot.ping");
    // Past the sweep at which the request is 30 s old, wherever a loaded machine let the
    // sweeps fall.
    clock.advance(25s);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "PlaceOrderError");
    EXPECT_EQ(events.all()[0].error, ApiError::timeout());
}

TEST_F(GateioSessionTest, RefusedLoginEndsWithOneDisconnect) {
    runtime::TestClock clock;
    log::Capture cap;
    script("401");
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"WsApiDisconnected"}));  // a task's last event
    const auto failed = cap.find("gate ws_api login failed", log::Level::Warn);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "login rejected");
    EXPECT_EQ(cap.find("gate ws_api login refused", log::Level::Warn).at(0).field("status"), "401");
}

TEST_F(GateioSessionTest, EveryRequestWaitingAtACloseGetsConnectionLost) {
    runtime::TestClock clock;
    script("200", {"-", "-", "-"});
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    p.place_order(pool_test::order("a"));
    p.cancel_order(primitives::Symbol{"btc", "usdt"}, "b");
    p.modify_order(pool_test::order("c"));
    ASSERT_TRUE(server.wait_for_messages(0, 5));
    server.close(0);
    ASSERT_TRUE(events.wait_for(4));
    const auto got = events.all();
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[1].kind, "CancelOrderError");
    EXPECT_EQ(got[2].kind, "ModifyOrderError");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i].error, ApiError::network("connection lost"));
    EXPECT_EQ(got[3].kind, "WsApiDisconnected");
}

// The connection's warm-up builds and signs the last order frame again while the executor
// waits: nothing goes out, nothing comes back, and the next order keeps the next number.
TEST_F(GateioSessionTest, WarmUpSendsNothingAndUsesNoNumber) {
    script("200");
    auto p = pool();
    p.reap_finished();
    const auto orders = [&] {
        std::vector<boost::json::value> out;
        for (const auto& t : server.texts(0)) {
            auto v = boost::json::parse(t);
            if (v.at("channel").as_string().ends_with(".order_place")) out.push_back(std::move(v));
        }
        return out;
    };
    ASSERT_TRUE(pool_test::eventually([&] { return warmers().size() == 1; }));
    EXPECT_EQ(warm_up(), 1u);  // nothing placed yet: nothing to build
    p.place_order(pool_test::order("p1"));
    ASSERT_TRUE(pool_test::eventually([&] { return orders().size() == 1; }));
    const std::size_t before = server.texts(0).size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm_up(), 1u);
    p.place_order(pool_test::order("p2"));
    ASSERT_TRUE(pool_test::eventually([&] { return orders().size() == 2; }));
    EXPECT_EQ(server.texts(0).size(), before + 1);  // the warm-ups wrote nothing before it
    // The keep-alive's pong and both answers handled.
    ASSERT_TRUE(test_support::LoopWatch(p.slot_progress(0)).frames_reach(3));

    const auto sent = orders();
    ASSERT_EQ(sent.size(), 2u);
    const std::uint64_t first = std::stoull(std::string(sent[0].at("payload").at("req_id").as_string()));
    EXPECT_EQ(std::stoull(std::string(sent[1].at("payload").at("req_id").as_string())), first + 1);
    EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace corvanite::ws_api::gateio
