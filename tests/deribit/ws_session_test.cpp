// The Deribit order-entry connection over wss (a test CA) against the loopback WebSocket server
// on the test clock: login "1", heartbeat set-up "2", orders from "3"; replies matched by id,
// string or number; refusals as events; server heartbeats answered; the login renewed on the
// socket; and the client order id -> order id map kept to live orders.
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
#include "exchange_lib/ws_api/deribit/session.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/framework/tls_session_fixture.hpp"
#include "tests/support/loop_watch.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::deribit {
namespace {

using namespace std::chrono_literals;
using namespace deribit_test;
using primitives::ApiError;
using primitives::InstrumentKind;
using test_support::WsAction;
using test_support::WsMessage;

std::string answer(const boost::json::value& id, std::string_view result) {
    return R"({"jsonrpc":"2.0","id":)" + json_text_of(id) + R"(,"result":)" + std::string(result) +
           R"(,"usIn":1,"usOut":2,"usDiff":1,"testnet":true})";
}
std::string refusal(const boost::json::value& id, int code, std::string_view message) {
    return R"({"jsonrpc":"2.0","id":)" + json_text_of(id) + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + std::string(message) + R"("},"testnet":true})";
}
std::string order_result(std::string_view order_id, std::string_view state) {
    return R"({"trades":[],"order":{"web":false,"time_in_force":"good_til_cancelled","post_only":true,"order_type":"limit","order_state":")" +
           std::string(state) + R"(","order_id":")" + std::string(order_id) +
           R"(","label":"x","instrument_name":"BTC_USDC-PERPETUAL","filled_amount":0,"direction":"buy","amount":0.1,"price":65000}})";
}

// The frame without its valid_until, which must lie the venue's validity after the frame was
// written (between `before` and `after`, read around it).
std::string without_valid_until(const std::string& text, std::int64_t before, std::int64_t after) {
    constexpr std::string_view kKey = R"(,"valid_until":)";
    const auto at = text.find(kKey);
    EXPECT_NE(at, std::string::npos) << text;
    if (at == std::string::npos) return text;
    const auto end = text.find('}', at);
    const std::int64_t until = std::stoll(text.substr(at + kKey.size(), end - at - kKey.size()));
    EXPECT_GE(until, before + 10'000) << text;
    EXPECT_LE(until, after + 10'000) << text;
    return text.substr(0, at) + text.substr(end);
}

primitives::OrderRequest btc_order(std::string cid) {
    primitives::OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = primitives::Symbol{"btc", "usdc"};
    o.time_in_force = primitives::TimeInForce::PostOnly;
    o.size = 0.1;
    o.price = 65000;
    o.side = primitives::Side::Buy;
    o.reduce_only = true;
    return o;
}

class DeribitSessionTest : public pool_test::TlsSessionTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("deribit.live.ws", server_url()));
        ASSERT_TRUE(endpoints::set_override("deribit.testnet.ws", server_url()));
    }
    void TearDown() override { endpoints::reset(); }

    // Deribit as scripted: `login` answers public/auth; each order request takes the next of
    // `answers` (a function of the request's id), accepted places get "USDC-<n>" when none is left.
    using Answer = std::function<std::string(const boost::json::value& id)>;
    void script(Answer login, std::vector<Answer> answers = {}) {
        auto count = std::make_shared<std::size_t>(0);
        server.set_handler([login, answers, count](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            const auto method = std::string(v.at("method").as_string());
            const auto& id = v.at("id");
            std::vector<WsAction> out;
            if (method == "public/auth") {
                if (auto text = login(id); !text.empty()) out.push_back(WsAction::text(text));
            } else if (method == "public/set_heartbeat" || method == "public/test") {
                out.push_back(WsAction::text(answer(id, R"("ok")")));
            } else {
                const std::size_t n = (*count)++;
                std::string text = n < answers.size() ? answers[n](id)
                                                      : answer(id, order_result("USDC-" + std::to_string(n), "open"));
                if (!text.empty()) out.push_back(WsAction::text(text));
            }
            return out;
        });
    }
    static Answer logged_in(std::int64_t expires_in = 900) {
        return [expires_in](const boost::json::value& id) {
            return answer(id, R"({"access_token":"tok","expires_in":)" + std::to_string(expires_in) +
                                  R"(,"refresh_token":"ref-1","scope":"connection","token_type":"bearer"})");
        };
    }
    WsApiPool pool(InstrumentKind kind = InstrumentKind::Perpetual) {
        return WsApiPool(rt.ex(), 1, events.tx, factory(SessionConfig{test_credential(), ids, false, kind}));
    }
    std::vector<std::string> texts() { return server.texts(0); }
    static std::string method_of(const std::string& text) {
        return std::string(boost::json::parse(text).at("method").as_string());
    }

    SharedOrderIds ids = make_order_ids();
};

TEST_F(DeribitSessionTest, LoginHeartbeatThenOrdersAndAnEditByTheLearntOrderId) {
    runtime::TestClock clock;
    log::Capture cap;
    script(logged_in());
    auto p = pool();
    p.reap_finished();
    const std::int64_t before = utils::now_ms();
    // Before the place reply, an edit has no order id: refused, nothing written, an id used.
    p.modify_order(btc_order("early"));
    p.place_order(btc_order("p1"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    ASSERT_TRUE(pool_test::eventually([&] { return ids->find("p1").has_value(); }));
    auto amend = btc_order("p1");
    amend.price = 64990.5;
    amend.size = 0.2;
    p.modify_order(amend);
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    const std::int64_t after = utils::now_ms();

    const auto t = texts();
    EXPECT_EQ(server.connection(0).target, "/ws/api/v2");
    EXPECT_EQ(t[0], R"({"jsonrpc":"2.0","id":"1","method":"public/auth","params":{"grant_type":"client_credentials","client_id":"fo7WAPRm4P","client_secret":"W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS"}})");
    EXPECT_EQ(t[1], R"({"jsonrpc":"2.0","id":"2","method":"public/set_heartbeat","params":{"interval":30}})");
    EXPECT_EQ(without_valid_until(t[2], before, after), R"({"jsonrpc":"2.0","id":"4","method":"private/buy","params":{"instrument_name":"BTC_USDC-PERPETUAL","amount":0.1,"type":"limit","price":65000,"time_in_force":"good_til_cancelled","post_only":true,"reject_post_only":true,"label":"p1","reduce_only":true}})");
    EXPECT_EQ(without_valid_until(t[3], before, after), R"({"jsonrpc":"2.0","id":"5","method":"private/edit","params":{"order_id":"USDC-0","amount":0.2,"price":64990.5,"post_only":true,"reject_post_only":true,"reduce_only":true}})");

    // Accepted requests give the order as the venue answered it, under the client id sent.
    ASSERT_TRUE(events.wait_for(3));
    const auto got = events.all();
    ASSERT_EQ(events.kinds(), (std::vector<std::string>{"ModifyOrderError", "OrderResponse", "OrderResponse"}));
    EXPECT_EQ(got[1].client_order_id, "p1");
    EXPECT_EQ(got[1].order->order_id, "USDC-0");
    EXPECT_EQ(got[1].order->info_source, primitives::InfoSource::NewOrderApi);
    EXPECT_EQ(got[2].client_order_id, "p1");
    EXPECT_EQ(got[2].order->info_source, primitives::InfoSource::ModifyOrderApi);
    EXPECT_EQ(got[0].kind, "ModifyOrderError");
    EXPECT_EQ(got[0].client_order_id, "early");
    EXPECT_EQ(got[0].error, ApiError::order_not_found());
    EXPECT_EQ(cap.count("deribit ws_api authenticated", log::Level::Info), 1u);
    EXPECT_EQ(cap.count("deribit ws_api modify: unknown order_id (no place response yet)", log::Level::Warn), 1u);
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kClientSecret), std::string::npos) << e.message;
    }
}

TEST_F(DeribitSessionTest, RefusalsBecomeEventsAndIdsMatchWhateverTheirJsonType) {
    runtime::TestClock clock;
    log::Capture cap;
    script(logged_in(),
           {[](const auto& id) { return refusal(id, 11044, "not_open_order"); },
            [](const auto& id) { return answer(id, "0"); },  // cancel_by_label cancelled nothing
            [](const auto& id) { return refusal(id, 10009, "not_enough_funds"); },
            // The same reply with the id as a number.
            [](const auto& id) { return answer(boost::json::value(std::stoll(std::string(id.as_string()))), order_result("USDC-7", "open")); },
            [](const auto& id) { return answer(id, "1"); }});
    auto p = pool();
    p.reap_finished();
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "gone");
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "none");
    p.place_order(btc_order("poor"));
    p.place_order(btc_order("n1"));
    ASSERT_TRUE(pool_test::eventually([&] { return ids->find("n1") == std::optional<std::string>("USDC-7"); }));
    p.cancel_order(primitives::Symbol{"btc", "usdc"}, "n1");
    ASSERT_TRUE(pool_test::eventually([&] { return ids->size() == 0; }));  // cancelled: gone from the map
    ASSERT_TRUE(events.wait_for(4));
    const auto got = events.all();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].kind, "OrderResponse");
    EXPECT_EQ(got[3].client_order_id, "n1");
    EXPECT_EQ(got[0].kind, "CancelOrderError");
    EXPECT_EQ(got[0].error, ApiError::order_not_found());
    EXPECT_EQ(got[1].client_order_id, "none");
    EXPECT_EQ(got[1].error, ApiError::order_not_found());
    EXPECT_EQ(got[2].kind, "PlaceOrderError");
    EXPECT_EQ(got[2].error, ApiError::insufficient_margin());
    const auto warned = cap.find("deribit ws_api error response", log::Level::Warn);
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_EQ(warned[0].field("code"), "11044");
    EXPECT_EQ(warned[0].field("msg"), "not_open_order");
}

TEST_F(DeribitSessionTest, AFilledPlaceLeavesNoEntryAndTheSpotFrameNoReduceOnly) {
    runtime::TestClock clock;
    script(logged_in(), {[](const auto& id) { return answer(id, order_result("USDC-1", "filled")); }});
    auto p = pool(InstrumentKind::Spot);
    p.reap_finished();
    const std::int64_t before = utils::now_ms();
    p.place_order(btc_order("taker"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    const std::int64_t after = utils::now_ms();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(ids->size(), 0u);
    EXPECT_EQ(events.all()[0].order->status, primitives::OrderStatus::Filled);
    EXPECT_EQ(without_valid_until(texts()[2], before, after), R"({"jsonrpc":"2.0","id":"3","method":"private/buy","params":{"instrument_name":"BTC_USDC","amount":0.1,"type":"limit","price":65000,"time_in_force":"good_til_cancelled","post_only":true,"reject_post_only":true,"label":"taker"}})");
}

// The answer to an IOC that traded at once, shaped as Deribit documents private/buy's result:
// the order as the matching engine left it and its trades.
constexpr std::string_view kIocFilledInTwo = R"({"trades":[{"trade_seq":1966068,"trade_id":"BTC_USDC-2696097","timestamp":1700000000742,"tick_direction":0,"state":"filled","reduce_only":false,"price":65001,"post_only":false,"order_type":"limit","order_id":"USDC-584864807","matching_id":null,"mark_price":65000.5,"liquidity":"T","label":"ioc-1","instrument_name":"BTC_USDC-PERPETUAL","index_price":65000.1,"fee_currency":"USDC","fee":0.0325,"direction":"buy","amount":0.06},{"trade_seq":1966069,"trade_id":"BTC_USDC-2696098","timestamp":1700000000742,"tick_direction":1,"state":"filled","reduce_only":false,"price":65002,"post_only":false,"order_type":"limit","order_id":"USDC-584864807","matching_id":null,"mark_price":65000.5,"liquidity":"T","label":"ioc-1","instrument_name":"BTC_USDC-PERPETUAL","index_price":65000.1,"fee_currency":"USDC","fee":0.026,"direction":"buy","amount":0.04}],"order":{"web":false,"time_in_force":"immediate_or_cancel","replaced":false,"reduce_only":false,"price":65010,"post_only":false,"order_type":"limit","order_state":"filled","order_id":"USDC-584864807","max_show":0.1,"last_update_timestamp":1700000000742,"label":"ioc-1","is_liquidation":false,"instrument_name":"BTC_USDC-PERPETUAL","filled_amount":0.1,"direction":"buy","creation_timestamp":1700000000742,"average_price":65001.4,"api":true,"amount":0.1}})";

TEST_F(DeribitSessionTest, ThePlacementsAnswerIsTheVenuesWordOnTheOrderAndItsTrades) {
    runtime::TestClock clock;
    script(logged_in(), {[](const auto& id) { return answer(id, kIocFilledInTwo); }});
    auto p = pool();
    p.reap_finished();
    auto ioc = btc_order("ioc-1");
    ioc.time_in_force = primitives::TimeInForce::Ioc;
    p.place_order(ioc);
    ASSERT_TRUE(events.wait_for(3));
    const auto got = events.all();
    ASSERT_EQ(events.kinds(), (std::vector<std::string>{"OrderResponse", "OrderFill", "OrderFill"}));
    const primitives::Order& order = *got[0].order;
    EXPECT_EQ(order.client_order_id, "ioc-1");
    EXPECT_EQ(order.order_id, "USDC-584864807");
    EXPECT_EQ(order.status, primitives::OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(order.filled_size, 0.1);
    EXPECT_EQ(order.info_source, primitives::InfoSource::NewOrderApi);
    // Each trade under its venue trade id, as the private push names it: one counted once.
    EXPECT_EQ(got[1].order->trade_id, "BTC_USDC-2696097");
    EXPECT_DOUBLE_EQ(got[1].order->last_executed_size, 0.06);
    EXPECT_EQ(got[2].order->trade_id, "BTC_USDC-2696098");
    EXPECT_DOUBLE_EQ(got[2].order->last_executed_price, 65002);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(got[i].client_order_id, "ioc-1");
        EXPECT_EQ(got[i].order->order_id, "USDC-584864807");
        EXPECT_EQ(got[i].order->info_source, primitives::InfoSource::WebSocket);
    }
    EXPECT_EQ(ids->size(), 0u);
}

TEST_F(DeribitSessionTest, ServerHeartbeatIsAnsweredWithPublicTestAndTheLoginRenewedBeforeExpiry) {
    runtime::TestClock clock;
    script(logged_in(300));
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    const test_support::LoopWatch session(p.slot_progress(0));
    ASSERT_TRUE(session.frames_reach(1));  // the heartbeat set-up's answer
    ASSERT_TRUE(session.handles([&] {
        server.send_text(0, R"({"jsonrpc":"2.0","method":"heartbeat","params":{"type":"heartbeat"}})");
        server.send_text(0, R"({"jsonrpc":"2.0","method":"heartbeat","params":{"type":"test_request"}})");
    }, 2));
    clock.advance(1s);
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(texts()[2], R"({"jsonrpc":"2.0","id":"3","method":"public/test","params":{}})");
    ASSERT_TRUE(session.checks_reach(1));
    EXPECT_EQ(texts().size(), 3u);  // only the test_request is answered

    // 300 s token: renewed with its refresh token after 180 s, on the same socket.
    clock.advance(178s);
    ASSERT_TRUE(session.checks_reach(2));
    EXPECT_EQ(texts().size(), 3u);
    clock.advance(2s);
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    EXPECT_EQ(texts()[3], R"({"jsonrpc":"2.0","id":"4","method":"public/auth","params":{"grant_type":"refresh_token","refresh_token":"ref-1"}})");
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_TRUE(events.all().empty());
}

TEST_F(DeribitSessionTest, AnUnansweredRequestIsAnsweredWithTimeout) {
    runtime::TestClock clock;
    log::Capture cap;
    script(logged_in(), {[](const auto&) { return std::string(); }});
    auto p = pool();
    p.reap_finished();
    p.place_order(btc_order("slow"));
    ASSERT_TRUE(server.wait_for_messages(0, 3));  // entered as pending before it was written
    clock.advance(30s);  // the next sweep finds it 30 s old
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "PlaceOrderError");
    EXPECT_EQ(events.all()[0].error, ApiError::timeout());
}

TEST_F(DeribitSessionTest, ARefusedLoginIsWarnedWithItsCodeAndASilentOneTimesOut) {
    runtime::TestClock clock;
    log::Capture cap;
    script([](const auto& id) { return refusal(id, 13004, "invalid_credentials"); });
    auto p = pool();
    p.reap_finished();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "WsApiDisconnected");
    const auto refused = cap.find("deribit ws_api login refused", log::Level::Warn);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].field("code"), "13004");
    EXPECT_EQ(cap.find("deribit ws_api login failed", log::Level::Warn).at(0).field("error"), "auth rejected");

    script([](const auto&) { return std::string(); });
    const auto first = events.all()[0];
    p.restart_connection(first.conn_idx, first.generation);
    clock.advance(p.slot_backoff(0) + 1s);
    ASSERT_TRUE(server.wait_for_messages(1, 1));  // the login's deadline is fixed before its frame
    clock.advance(5s);
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(cap.find("deribit ws_api login failed", log::Level::Warn).at(1).field("error"), "auth timeout");
}

// The connection's warm-up builds the last order frame again while the executor waits:
// nothing goes out, nothing comes back, and the next order keeps the next number.
TEST_F(DeribitSessionTest, WarmUpSendsNothingAndUsesNoNumber) {
    script(logged_in());
    auto p = pool();
    p.reap_finished();
    const auto orders = [&] {
        std::vector<boost::json::value> out;
        for (const auto& t : texts()) {
            if (method_of(t) == "private/buy" || method_of(t) == "private/sell") out.push_back(boost::json::parse(t));
        }
        return out;
    };
    ASSERT_TRUE(pool_test::eventually([&] { return warmers().size() == 1; }));
    EXPECT_EQ(warm_up(), 1u);  // nothing placed yet: nothing to build
    p.place_order(btc_order("p1"));
    ASSERT_TRUE(pool_test::eventually([&] { return orders().size() == 1; }));
    const std::size_t before = texts().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm_up(), 1u);
    p.place_order(btc_order("p2"));
    ASSERT_TRUE(pool_test::eventually([&] { return orders().size() == 2; }));
    EXPECT_EQ(texts().size(), before + 1);  // the warm-ups wrote nothing before it

    const auto sent = orders();
    const auto id_of = [](const boost::json::value& v) {
        return v.at("id").is_string() ? std::stoull(std::string(v.at("id").as_string())) : v.at("id").to_number<std::uint64_t>();
    };
    EXPECT_EQ(id_of(sent[1]), id_of(sent[0]) + 1);
    EXPECT_EQ(sent[1].at("params").at("label").as_string(), "p2");
}

}  // namespace
}  // namespace corvanite::ws_api::deribit
