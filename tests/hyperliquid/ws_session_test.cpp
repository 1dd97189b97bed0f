// The Hyperliquid order-entry connection over wss against the loopback WebSocket server: a
// ping at once, post frames under ids 1, 2, … with nonces from the signer's counter, replies
// matched by id, refusals as events, and every request answered when the connection drops.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/hyperliquid/task.hpp"
#include "tests/framework/tls_session_fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::hyperliquid::ws_session_test {
namespace {

using namespace std::chrono_literals;
using primitives::ApiError;
using test_support::WsAction;
using test_support::WsMessage;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kBuilder = "0xabcdef0123456789abcdef0123456789abcdef01";

// The venue's post replies (its documented shapes).
std::string resting(std::uint64_t id) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(id) +
           R"(,"response":{"type":"action","payload":{"status":"ok","response":{"type":"order","data":{"statuses":[{"resting":{"oid":77738308}}]}}}}}})";
}
std::string refused(std::uint64_t id, std::string_view text) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(id) + R"(,"response":{"type":"error","payload":")" +
           std::string(text) + R"("}}})";
}
std::string statuses(std::uint64_t id, std::string_view type, std::string_view list) {
    return R"({"channel":"post","data":{"id":)" + std::to_string(id) +
           R"(,"response":{"type":"action","payload":{"status":"ok","response":{"type":")" + std::string(type) +
           R"(","data":{"statuses":)" + std::string(list) + "}}}}}}";
}

primitives::OrderRequest order(std::string cid, std::string base = "btc") {
    primitives::OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = {base, "usdc"};
    o.size = 0.01;
    o.price = 50000;
    o.side = primitives::Side::Buy;
    return o;
}

class HyperliquidSessionTest : public pool_test::TlsSessionTest {
protected:
    void SetUp() override { ASSERT_TRUE(endpoints::set_override("hyperliquid.live.ws", server_url())); }
    void TearDown() override {
        endpoints::reset();
        log::reset_filter();
    }

    // Each test signs as its own address, so the process-wide nonce counter starts afresh.
    WsApiPool pool(std::string wallet, std::uint64_t now, std::string builder = "") {
        auto assets = std::make_shared<AssetMap>();
        assets->replace({{primitives::Symbol{"btc", "usdc"}, 0}, {primitives::Symbol{"purr", "usdc"}, 10000}});
        SessionConfig cfg{{"hyperliquid-perp", std::move(wallet), std::string(kKey), std::nullopt, std::nullopt},
                          assets,
                          false,
                          std::move(builder),
                          [now] { return now; }};
        return WsApiPool(rt.ex(), 1, events.tx, factory(std::move(cfg)));
    }

    std::vector<boost::json::value> posts(std::size_t conn = 0) {
        std::vector<boost::json::value> out;
        for (const auto& t : server.texts(conn)) {
            auto v = boost::json::parse(t);
            if (v.as_object().at("method").as_string() == "post") out.push_back(std::move(v));
        }
        return out;
    }
};

TEST_F(HyperliquidSessionTest, PingAtOnceThenIdsFromOneAndNoncesThatNeverRepeat) {
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        if (v.at("method").as_string() == "ping") return std::vector<WsAction>{WsAction::text(R"({"channel":"pong"})")};
        return std::vector<WsAction>{WsAction::text(resting(v.at("id").to_number<std::uint64_t>()))};
    });
    const std::uint64_t now = 1800000000000;
    auto p = pool("0x00000000000000000000000000000000000000a1", now, std::string(kBuilder));
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.texts(0).front(), R"({"method":"ping"})");
    EXPECT_EQ(server.connection(0).target, "/ws");

    auto fok = order("fok");
    fok.time_in_force = primitives::TimeInForce::Fok;
    p.place_order(order("p1"));
    p.place_order(order("p2"));
    p.place_order(fok);
    p.place_order(order("eth", "eth"));
    p.cancel_order(primitives::Symbol{"purr", "usdc"}, "p2");
    ASSERT_TRUE(events.wait_for(4));
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    // The pong and the three answers handled: nothing more is to come.
    ASSERT_TRUE(test_support::LoopWatch(p.slot_progress(0)).frames_reach(4));

    // The refusals, and each accepted placement as the venue answered it: resting under its oid.
    std::vector<pool_test::Seen> refusals, answers;
    for (const auto& e : events.all()) (e.kind == "OrderResponse" ? answers : refusals).push_back(e);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0].kind, "PlaceOrderError");
    EXPECT_EQ(refusals[0].client_order_id, "fok");
    EXPECT_EQ(refusals[0].error, ApiError::api(0, "fill-or-kill is not supported on hyperliquid"));
    EXPECT_EQ(refusals[1].client_order_id, "eth");
    EXPECT_EQ(refusals[1].error, ApiError::parse("asset index not found for ethusdc"));
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& a : answers) {
        EXPECT_TRUE(a.client_order_id == "p1" || a.client_order_id == "p2") << a.client_order_id;
        EXPECT_EQ(a.order->order_id, "77738308");
        EXPECT_EQ(a.order->status, primitives::OrderStatus::New);
        EXPECT_EQ(a.order->info_source, primitives::InfoSource::NewOrderApi);
    }

    const auto sent = posts();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at("id").to_number<std::uint64_t>(), 1u);
    EXPECT_EQ(sent[0].at("request").at("payload").at("nonce").to_number<std::uint64_t>(), now);
    EXPECT_EQ(sent[1].at("id").to_number<std::uint64_t>(), 2u);
    EXPECT_EQ(sent[1].at("request").at("payload").at("nonce").to_number<std::uint64_t>(), now + 1);
    // The refused two still spent ids 3 and 4 and their nonces.
    EXPECT_EQ(sent[2].at("id").to_number<std::uint64_t>(), 5u);
    EXPECT_EQ(sent[2].at("request").at("payload").at("nonce").to_number<std::uint64_t>(), now + 4);
    EXPECT_EQ(sent[0].at("request").at("payload").at("action").at("builder").at("b").as_string(), kBuilder);
    EXPECT_EQ(sent[0].at("request").at("payload").at("action").at("builder").at("f").to_number<int>(), 15);
    EXPECT_EQ(sent[2].at("request").at("payload").at("action").at("type").as_string(), "cancelByCloid");
    EXPECT_EQ(sent[2].at("request").at("payload").at("action").at("cancels").at(0).at("asset").to_number<int>(), 10000);
    // Placements expire the venue's validity after their signing time; a cancel never does.
    EXPECT_EQ(sent[0].at("request").at("payload").at("expiresAfter").to_number<std::uint64_t>(), now + 10'000);
    EXPECT_EQ(sent[1].at("request").at("payload").at("expiresAfter").to_number<std::uint64_t>(), now + 10'000);
    EXPECT_FALSE(sent[2].at("request").at("payload").as_object().contains("expiresAfter"));
}

TEST_F(HyperliquidSessionTest, RepliesBecomeErrorEventsOrStayQuiet) {
    log::Capture cap;
    ASSERT_TRUE(log::add_directive("corvanite::ws_api::hyperliquid=debug"));
    auto n = std::make_shared<std::size_t>(0);
    server.set_handler([n](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        if (v.at("method").as_string() == "ping") {
            return std::vector<WsAction>{WsAction::text("Websocket connection established."),
                                         WsAction::text(R"({"channel":"pong"})"), WsAction::text("not json")};
        }
        const auto id = v.at("id").to_number<std::uint64_t>();
        switch ((*n)++) {
            case 0: return std::vector<WsAction>{WsAction::text(refused(id, "Post only order would have immediately matched, bbo was 49999@50000. asset=0"))};
            case 1: return std::vector<WsAction>{WsAction::text(refused(id, "Something unheard of"))};
            case 2: return std::vector<WsAction>{WsAction::text(statuses(id, "order", "[]"))};
            case 3: return std::vector<WsAction>{WsAction::text(statuses(id, "cancel", R"([{"error":"Order was never placed, already canceled, or filled."}])"))};
            case 4: return std::vector<WsAction>{WsAction::text(R"({"channel":"post","data":{"id":)" + std::to_string(id) + R"(,"response":{"type":"error"}}})")};
            case 5: return std::vector<WsAction>{WsAction::text(resting(id)), WsAction::text(resting(999))};
            default: return std::vector<WsAction>{};
        }
    });
    auto p = pool("0x00000000000000000000000000000000000000a2", 1800000000000);
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    p.place_order(order("po"));
    p.place_order(order("odd"));
    p.place_order(order("empty"));
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "gone");
    p.modify_order(order("blank"));
    p.place_order(order("ok"));
    ASSERT_TRUE(events.wait_for(6));
    ASSERT_TRUE(pool_test::eventually([&] { return cap.count("ws_api response for unknown request") == 1; }));

    const auto got = events.all();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].kind, "OrderResponse");
    EXPECT_EQ(got[5].client_order_id, "ok");
    EXPECT_EQ(got[0].kind, "PlaceOrderError");
    EXPECT_EQ(got[0].error, ApiError::post_only_rejected());
    EXPECT_EQ(got[1].error->kind(), ApiError::Api);
    EXPECT_EQ(got[2].error, ApiError::parse("empty statuses"));
    EXPECT_EQ(got[3].kind, "CancelOrderError");
    EXPECT_EQ(got[3].error, ApiError::order_not_found());
    EXPECT_EQ(got[4].kind, "ModifyOrderError");
    EXPECT_EQ(got[4].error->kind(), ApiError::Api);
    EXPECT_EQ(got[4].error->message().find("unknown error") != std::string::npos, true) << got[4].error->message();

    EXPECT_EQ(cap.count("ws_api expected error", log::Level::Debug), 3u);
    EXPECT_EQ(cap.count("ws_api error response", log::Level::Error), 2u);
    EXPECT_EQ(cap.find("ws_api error response").front().field("client_order_id"), "odd");
    EXPECT_EQ(cap.count("ws_api request accepted", log::Level::Debug), 1u);
    EXPECT_EQ(cap.find("ws_api response for unknown request").front().field("id"), "999");
    EXPECT_EQ(cap.count("ws_api non-json message", log::Level::Warn), 1u);
    // TRACE shows frames without their signature.
    for (const auto& e : cap.events()) {
        for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find("\"r\":\"0x"), std::string::npos) << e.message;
    }
}

TEST_F(HyperliquidSessionTest, DroppedConnectionAnswersEveryPendingRequestOnce) {
    server.set_handler([](std::size_t, const WsMessage&) { return std::vector<WsAction>{}; });
    auto p = pool("0x00000000000000000000000000000000000000a3", 1800000000000);
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    p.place_order(order("a"));
    p.modify_order(order("b"));
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "c");
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    server.drop(0);
    // The task's last event: every answer came before it.
    ASSERT_TRUE(pool_test::eventually([&] { return events.count("WsApiDisconnected") == 1; }));
    const auto got = events.all();
    ASSERT_EQ(got.size(), 4u);
    // The drop can meet the reader ("connection lost") or a write under way ("send failed"):
    // either way each pending request is answered once, as a network error of unknown outcome.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(got[i].error.has_value()) << i;
        EXPECT_EQ(got[i].error->kind(), ApiError::Network) << i << ' ' << got[i].error->message();
    }
    EXPECT_EQ(got[3].kind, "WsApiDisconnected");
}

// The connection's warm-up builds the last order frame and its digest again, with that
// frame's own nonce, while the executor waits: nothing goes out, and the next order keeps the
// next id and the next nonce, still strictly above the last one sent.
TEST_F(HyperliquidSessionTest, WarmUpSendsNothingAndSpendsNoIdNorNonce) {
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        if (v.at("method").as_string() == "ping") return std::vector<WsAction>{WsAction::text(R"({"channel":"pong"})")};
        return std::vector<WsAction>{WsAction::text(resting(v.at("id").to_number<std::uint64_t>()))};
    });
    const std::uint64_t now = 1800000000000;
    auto p = pool("0x00000000000000000000000000000000000000a7", now);
    p.reap_finished();
    ASSERT_TRUE(pool_test::eventually([&] { return warmers().size() == 1; }));
    EXPECT_EQ(warm_up(), 1u);  // nothing placed yet: nothing to sign
    p.place_order(order("p1"));
    ASSERT_TRUE(pool_test::eventually([&] { return posts().size() == 1; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm_up(), 1u);
    p.place_order(order("p2"));
    ASSERT_TRUE(pool_test::eventually([&] { return posts().size() == 2; }));
    ASSERT_TRUE(test_support::LoopWatch(p.slot_progress(0)).frames_reach(3));  // the pong and both answers

    const auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("id").to_number<std::uint64_t>(), 1u);
    EXPECT_EQ(sent[1].at("id").to_number<std::uint64_t>(), 2u);
    EXPECT_EQ(sent[0].at("request").at("payload").at("nonce").to_number<std::uint64_t>(), now);
    EXPECT_EQ(sent[1].at("request").at("payload").at("nonce").to_number<std::uint64_t>(), now + 1);
    for (const auto& e : events.all()) EXPECT_EQ(e.kind, "OrderResponse") << "only the answers to the two placements";
}

}  // namespace
}  // namespace corvanite::ws_api::hyperliquid::ws_session_test
