// The order-entry task contract, run by the pool against the loopback WebSocket server with
// the test venue's frames: connect, login, replies, expiry, and the end of a connection.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/scripted.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::pool_test::pool_task_test {
namespace {

using primitives::ApiError;
using test_support::WsAction;
using test_support::WsServer;
using ws_api::WsApiPool;

constexpr std::string_view kTarget = ws_api::scripted::kLogTarget;

// The id of a frame the task sent: {"id":"s1",...} → s1.
std::string id_of(const std::string& frame) {
    const auto at = frame.find("\"id\":\"");
    if (at == std::string::npos) return {};
    const auto start = at + 6;
    return frame.substr(start, frame.find('"', start) - start);
}

std::string ok_reply(const std::string& id) { return R"({"id":")" + id + R"(","ok":true})"; }
std::string error_reply(const std::string& id, int code, const std::string& msg) {
    return R"({"id":")" + id + R"(","error":{"code":)" + std::to_string(code) + R"(,"msg":")" + msg + R"("}})";
}

struct TaskTest : ::testing::Test {
    Runtime rt;
    Events events;
    WsServer server;

    WsApiPool make(ws_api::scripted::Config cfg = {}) {
        if (cfg.url.empty()) cfg.url = server.url();
        return WsApiPool(rt.ex(), 1, events.tx, ws_api::scripted::factory(std::move(cfg)));
    }
    // Opens the connection and waits until the server has it.
    void open(WsApiPool& pool, std::size_t connections = 1) {
        pool.reap_finished();
        ASSERT_TRUE(server.wait_for_connections(connections));
    }
    void TearDown() override { log::reset_filter(); }
};

TEST_F(TaskTest, PlaceGoesOutAsOneFrameAndAnAcceptedReplyBecomesOrderResponse) {
    server.set_handler([](std::size_t, const test_support::WsMessage& m) {
        return std::vector<WsAction>{WsAction::text(ok_reply(id_of(m.data)))};
    });
    auto pool = make();
    open(pool);
    pool.place_order(order("a"));
    ASSERT_TRUE(events.wait_for(1));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, "OrderResponse");
    EXPECT_EQ(seen[0].client_order_id, "a");
    EXPECT_EQ(server.texts(0), std::vector<std::string>{R"({"id":"s1","op":"place","cid":"a","symbol":"btcusdt",)"
                                                       R"("side":"Buy","price":1.5,"size":2.0,"reduce_only":false})"});
}

TEST_F(TaskTest, ErrorRepliesBecomeTheErrorEventOfTheRequestKind) {
    struct Case {
        std::string cid;
        int code;
        std::string kind;
        ApiError error;
        std::string log_message;
        log::Level level;
    };
    const std::vector<Case> cases = {
        {"nf", 1, "PlaceOrderError", ApiError::order_not_found(), "ws_api expected error", log::Level::Debug},
        {"api", 99, "CancelOrderError", ApiError::api(99, "boom"), "ws_api error response", log::Level::Error},
        {"tm", 2, "ModifyOrderError", ApiError::too_many_orders(), "ws_api expected error", log::Level::Debug},
    };
    server.set_handler([&](std::size_t, const test_support::WsMessage& m) {
        for (const auto& c : cases) {
            if (m.data.find("\"cid\":\"" + c.cid + "\"") != std::string::npos) {
                return std::vector<WsAction>{WsAction::text(error_reply(id_of(m.data), c.code, "boom"))};
            }
        }
        return std::vector<WsAction>{};
    });
    log::add_directive("corvanite::ws_api=debug");
    log::Capture cap;
    auto pool = make();
    open(pool);
    pool.place_order(order("nf"));
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "api");
    pool.modify_order(order("tm"));
    ASSERT_TRUE(events.wait_for(3));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].cid);
        EXPECT_EQ(seen[i].kind, cases[i].kind);
        EXPECT_EQ(seen[i].client_order_id, cases[i].cid);
        EXPECT_EQ(seen[i].error, cases[i].error);
        bool logged = false;
        for (const auto& e : cap.find(cases[i].log_message, cases[i].level)) {
            logged |= e.field("client_order_id") == cases[i].cid && e.field("conn_idx") == "0" && e.target == kTarget;
        }
        EXPECT_TRUE(logged);
    }
    EXPECT_EQ(cap.count("ws_api sending place order", log::Level::Debug), 1u);
    EXPECT_EQ(cap.count("ws_api sending cancel order", log::Level::Debug), 1u);
    EXPECT_EQ(cap.count("ws_api sending modify order", log::Level::Debug), 1u);
}

TEST_F(TaskTest, RequestWithoutFrameIsAnsweredAtOnceAndTheConnectionGoesOn) {
    server.set_handler([](std::size_t, const test_support::WsMessage& m) {
        return std::vector<WsAction>{WsAction::text(ok_reply(id_of(m.data)))};
    });
    auto pool = make();
    open(pool);
    auto bad = order("bad1");
    bad.symbol = primitives::Symbol{"bad", "usdt"};
    pool.place_order(bad);
    pool.place_order(order("good"));
    ASSERT_TRUE(events.wait_for(2));
    const auto seen = events.all();
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].client_order_id, "bad1");
    EXPECT_EQ(seen[0].error, ApiError::api(0, "symbol has no venue code"));
    EXPECT_EQ(seen[1].kind, "OrderResponse");
    ASSERT_EQ(server.texts(0).size(), 1u);
    EXPECT_EQ(id_of(server.texts(0)[0]), "s1");
}

TEST_F(TaskTest, UnknownRepliesAndUnreadableFramesAreLoggedAndSkipped) {
    log::Capture cap;
    auto pool = make();
    open(pool);
    server.send_text(0, ok_reply("s77"));
    server.send_text(0, "not json");
    ASSERT_TRUE(eventually([&] { return cap.count("ws_api failed to parse message", log::Level::Warn) == 1; }));
    const auto unknown = cap.find("ws_api response for unknown request", log::Level::Warn);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].field("req_id"), "s77");
    EXPECT_EQ(events.all().size(), 0u);
    EXPECT_EQ(pool.running_count(), 1u);
}

TEST_F(TaskTest, RefusedConnectEndsTheTaskAndTheExecutorReplacesIt) {
    runtime::TestClock clock;
    log::Capture cap;
    server.set_handshake_delay(std::chrono::milliseconds(200));
    server.refuse_next(2, WsServer::Refusal::http_error);
    auto pool = make();
    pool.reap_finished();
    pool.place_order(order("early"));  // waits in the channel while the task connects
    ASSERT_TRUE(events.wait_for(2));
    auto seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[1].kind, "WsApiDisconnected");
    EXPECT_EQ(seen[1].conn_idx, 0u);
    EXPECT_EQ(seen[1].generation, *pool.slot_generation(0));
    EXPECT_EQ(cap.count("ws_api connect failed", log::Level::Warn), 1u);

    // What the executor does with the event, twice: the second attempt is refused too.
    // Each replacement waits longer before it connects: 1 s, then 2 s.
    server.set_handshake_delay(std::chrono::milliseconds(0));
    pool.restart_connection(seen[1].conn_idx, seen[1].generation);
    test_support::quiet_for();
    EXPECT_EQ(server.attempt_count(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(events.wait_for(3));
    seen = events.all();
    EXPECT_EQ(seen[2].kind, "WsApiDisconnected");
    EXPECT_EQ(cap.count("ws_api connect failed", log::Level::Warn), 2u);
    pool.restart_connection(seen[2].conn_idx, seen[2].generation);
    clock.advance(1s);
    test_support::quiet_for();
    EXPECT_EQ(server.attempt_count(), 2u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_connections(1));
    EXPECT_EQ(server.attempt_count(), 3u);
    EXPECT_TRUE(eventually([&] { return cap.count("ws_api connected", log::Level::Info) == 1; }));
    EXPECT_EQ(events.all().size(), 3u);
}

TEST_F(TaskTest, RequestsQueuedDuringLoginGoOutAfterIt) {
    server.set_handler([](std::size_t, const test_support::WsMessage& m) {
        if (m.data.find("\"op\":\"login\"") != std::string::npos) {
            return std::vector<WsAction>{WsAction::text(R"({"op":"login","ok":true})")};
        }
        return std::vector<WsAction>{WsAction::text(ok_reply(id_of(m.data)))};
    });
    server.set_handshake_delay(std::chrono::milliseconds(100));
    log::Capture cap;
    auto pool = make({.login = true});
    pool.reap_finished();
    pool.place_order(order("early"));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "OrderResponse");
    const auto texts = server.texts(0);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], R"({"op":"login","key":"k"})");
    EXPECT_EQ(id_of(texts[1]), "s1");
    EXPECT_EQ(cap.count("ws_api login successful", log::Level::Info), 1u);
}

TEST_F(TaskTest, RefusedLoginAnswersQueuedRequestsAndEndsTheTask) {
    server.set_handler([](std::size_t, const test_support::WsMessage&) {
        return std::vector<WsAction>{WsAction::pause(std::chrono::milliseconds(100)),
                                     WsAction::text(R"({"op":"login","ok":false,"msg":"bad key"})")};
    });
    log::Capture cap;
    auto pool = make({.login = true});
    pool.reap_finished();
    pool.place_order(order("early"));
    ASSERT_TRUE(events.wait_for(2));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[1].kind, "WsApiDisconnected");
    const auto failed = cap.find("ws_api login failed", log::Level::Warn);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), "bad key");
    EXPECT_EQ(server.texts(0).size(), 1u);  // the login only
}

TEST_F(TaskTest, VenueCloseAnswersRequestsInFlightAndSendsOneDisconnect) {
    log::Capture cap;
    auto pool = make();
    open(pool);
    pool.place_order(order("a"));
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "b");
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    server.close(0);
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
    const auto seen = events.all();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, "PlaceOrderError");
    EXPECT_EQ(seen[0].client_order_id, "a");
    EXPECT_EQ(seen[0].error, ApiError::network("connection lost"));
    EXPECT_EQ(seen[1].kind, "CancelOrderError");
    EXPECT_EQ(seen[1].client_order_id, "b");
    EXPECT_EQ(seen[2].kind, "WsApiDisconnected");
    const auto ended = cap.find("ws_api connection error", log::Level::Warn);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].field("error"), "connection closed");
}

// Pending entries age in whole seconds on the injectable clock.
TEST_F(TaskTest, UnansweredRequestsTimeOutAtTheFirstSweepPastTheirExpiry) {
    struct Case {
        std::chrono::milliseconds cleanup, expiry, survives_at, expires_at;
    };
    const std::vector<Case> cases = {
        {10000ms, 30000ms, 29900ms, 39900ms},
        {1000ms, 10000ms, 9900ms, 10900ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiry.count());
        runtime::TestClock clock;
        Events ev;
        log::Capture cap;
        WsServer srv;
        WsApiPool pool(rt.ex(), 1, ev.tx,
                       ws_api::scripted::factory({.url = srv.url(), .cleanup_period = c.cleanup, .expiry = c.expiry}));
        pool.reap_finished();
        pool.place_order(order("slow"));
        ASSERT_TRUE(srv.wait_for_messages(0, 1));

        clock.advance(c.survives_at);
        test_support::quiet_for();
        EXPECT_EQ(ev.all().size(), 0u);

        clock.advance(c.expires_at - c.survives_at);
        ASSERT_TRUE(ev.wait_for(1));
        auto seen = ev.all();
        EXPECT_EQ(seen[0].kind, "PlaceOrderError");
        EXPECT_EQ(seen[0].error, ApiError::timeout());
        const auto warned = cap.find("ws_api pending request timed out", log::Level::Warn);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].field("client_order_id"), "slow");
        EXPECT_EQ(warned[0].field("request_type"), "Place");
        EXPECT_EQ(warned[0].field("req_id"), "s1");

        // The late reply finds no entry: logged, no second event.
        srv.send_text(0, ok_reply("s1"));
        ASSERT_TRUE(eventually([&] { return cap.count("ws_api response for unknown request") == 1; }));
        EXPECT_EQ(ev.all().size(), 1u);
    }
}

TEST_F(TaskTest, ConnectionDeadlinesFollowTheInjectableClock) {
    runtime::TestClock clock;
    log::Capture cap;
    // A login that is never answered.
    auto pool = make({.login = true});
    pool.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    clock.advance(4900ms);
    test_support::quiet_for();
    EXPECT_EQ(events.all().size(), 0u);
    clock.advance(200ms);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "WsApiDisconnected");
    ASSERT_EQ(cap.count("ws_api login failed", log::Level::Warn), 1u);
    EXPECT_EQ(cap.find("ws_api login failed")[0].field("error"), "login timeout");

    // A hand-shake that hangs.
    server.set_handshake_delay(std::chrono::milliseconds(60000));
    pool.restart_connection(0, events.all()[0].generation);
    clock.advance(1s);  // the replacement's reopening delay
    ASSERT_TRUE(server.wait_for_attempts(2));
    clock.advance(10100ms);
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.all()[1].kind, "WsApiDisconnected");
    EXPECT_EQ(cap.count("ws_api connect timeout", log::Level::Warn), 1u);
}

TEST_F(TaskTest, KeepaliveFramesFollowTheirPeriod) {
    runtime::TestClock clock;
    auto pool = make({.keepalive_period = std::chrono::seconds(20), .cleanup_period = std::chrono::seconds(10)});
    open(pool);
    // The period counts from the start of serving, after the connection is up.
    ASSERT_TRUE(test_support::LoopWatch(pool.slot_progress(0)).readings_reach(1));
    clock.advance(19s);
    test_support::quiet_for();
    EXPECT_EQ(server.texts(0).size(), 0u);
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.texts(0)[0], R"({"op":"ping"})");
}

// A restarted executor drops its pool and then its runtime, with its connections still
// serving their sockets. Each restart must close them, not leave them open for good.
TEST_F(TaskTest, ConnectionsLeftServingCloseWithTheirRuntime) {
    server.set_handler([](std::size_t, const test_support::WsMessage& m) {
        return std::vector<WsAction>{WsAction::text(ok_reply(id_of(m.data)))};
    });
    log::add_directive("corvanite::ws_api=debug");
    log::Capture cap;
    constexpr std::size_t kRestarts = 3;
    for (std::size_t i = 1; i <= kRestarts; ++i) {
        {
            Runtime own;
            {
                WsApiPool pool(own.ex(), 1, events.tx, ws_api::scripted::factory({.url = server.url()}));
                pool.reap_finished();
                pool.place_order(order(std::to_string(i)));
                ASSERT_TRUE(events.wait_for(i));  // answered: the connection is serving
            }
            // The task sees its request channel close and waits on its socket alone.
            ASSERT_TRUE(eventually([&] { return cap.count("ws_api requests closed, serving the socket alone") == i; }));
        }
        EXPECT_TRUE(server.wait_for_closed(i - 1)) << "restart " << i;
    }
    EXPECT_EQ(server.open_count(), 0u);
}

}  // namespace
}  // namespace corvanite::pool_test::pool_task_test
