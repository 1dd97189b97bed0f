// A post-only order that would cross: Bybit accepts the request (retCode 0) and then cancels
// the order on the private stream with a reject reason. The executor must see it cancelled
// and its order table must close the order, with no error event on the way.
#include <chrono>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/ws_stream/user_data_stream/bybit.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/order_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/support/ws_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::order_manager {
namespace {

using namespace std::chrono_literals;
using namespace bybit_test;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

std::vector<WsAction> answer_trade(const WsMessage& m) {
    const auto v = boost::json::parse(m.data).as_object();
    if (v.at("op").as_string() == "auth") {
        return {WsAction::text(R"({"retCode":0,"retMsg":"OK","op":"auth","connId":"c"})")};
    }
    if (!v.contains("reqId")) return {};
    const std::string id = "\"" + std::string(v.at("reqId").as_string()) + "\"";
    return {WsAction::text(binance_ws_test::patched(fixture("ws_order_create_reply.json"), {{"reqId", id.c_str()}}))};
}

TEST(BybitPostOnly, CrossingPostOnlyIsAcceptedThenCancelledAndTheTableCloses) {
    binance_stream_test::Pool pool;
    WsServer trade;
    WsServer priv;
    binance_stream_test::Endpoints endpoints;
    endpoints.set("bybit.live.ws_api", trade.url());
    endpoints.set("bybit.live.ws_stream", priv.url());
    trade.set_handler([](std::size_t, const WsMessage& m) { return answer_trade(m); });
    priv.set_handler([](std::size_t, const WsMessage& m) {
        if (boost::json::parse(m.data).at("op").as_string() != "auth") return std::vector<WsAction>{};
        return std::vector<WsAction>{WsAction::text(R"({"success":true,"ret_msg":"","op":"auth","conn_id":"p"})")};
    });
    auto [tx, rx] = events::event_channel();

    api_module::ApiModule api(api_module::bybit::new_linear(test_credential(), tx, pool.ex(), {}, false));
    binance_stream_test::OwnedTask stream(user_data_stream::bybit::spawn(
        pool.ex(), user_data_stream::bybit::BybitUserStream(test_credential(), false, tx)));
    api.reap_finished();
    ASSERT_TRUE(trade.wait_for_messages(0, 1));  // auth
    ASSERT_TRUE(priv.wait_for_messages(0, 2));   // auth, subscription
    // The private stream's notice that it is subscribed.
    auto connected = test_support::recv_within(rx);
    ASSERT_TRUE(connected.has_value());
    EXPECT_TRUE(std::holds_alternative<events::ev::PrivateStreamConnected>(*connected));

    OrderManager orders;
    OrderContext ctx(orders, api, /*dry_run=*/false);
    primitives::OrderRequest request;
    request.client_order_id = "cv-po";
    request.symbol = {"btc", "usdt"};
    request.side = primitives::Side::Buy;
    request.size = 0.01;
    request.price = 70000;
    request.time_in_force = primitives::TimeInForce::PostOnly;
    ASSERT_TRUE(ctx.place_order(request));
    ASSERT_TRUE(trade.wait_for_messages(0, 2));
    const auto frame = boost::json::parse(trade.texts(0)[1]);
    EXPECT_EQ(frame.at("args").at(0).at("timeInForce").as_string(), "PostOnly");
    EXPECT_TRUE(test_support::stays_empty(rx));  // the accepted request itself gives no event

    priv.send_text(0, fixture("ws_order_postonly_cancelled.json"));
    auto got = test_support::recv_within(rx, 3000ms);
    ASSERT_TRUE(got.has_value());
    const auto* update = std::get_if<events::ev::OrderUpdate>(&*got);
    ASSERT_NE(update, nullptr) << events::event_name(*got);
    EXPECT_EQ(update->order->status, primitives::OrderStatus::Canceled);
    orders.on_order_update(*update->order, clock_ms());
    const TrackedOrder* tracked = orders.find("cv-po");
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(tracked->state, OrderState::Canceled);
    EXPECT_TRUE(orders.live_orders().empty());
    EXPECT_TRUE(test_support::stays_empty(rx));
}

}  // namespace
}  // namespace corvanite::order_manager
