// The Orderly adapter behind ApiModule: signed places and cancels over the shared REST order
// path, no amends, the windows (an admitted cancel counted in both) and back-off, and the query
// tasks' requests and events against the loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/orderly.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::orderly::adapter_test {
namespace {

using namespace std::chrono_literals;
using namespace orderly_test;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr const char* kPlaced =
    R"({"success":true,"timestamp":1702989203989,"data":{"order_id":13,"client_order_id":"c1","order_type":"POST_ONLY","order_price":65000,"order_quantity":2,"order_amount":null,"error_message":"none"}})";

class OrderlyAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    ApiModule module() {
        return ApiModule(make(client_at(rt.ex(), server.url()), events.tx, rt.ex(), AdapterSettings{}));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(OrderlyAdapterTest, SignedPlaceAndCancelAndNoAmend) {
    server.route("POST", "/v1/order", HttpResponse::json(200, kPlaced));
    server.route("DELETE", "/v1/client/order",
                 HttpResponse::json(200, R"({"success":true,"data":{"status":"CANCEL_SENT"}})"));
    auto api = module();
    EXPECT_FALSE(api.is_spot());
    auto order = pool_test::order("c1", /*reduce_only=*/true);
    order.symbol = Symbol{"btc", "usdc"};
    order.price = 65002.799999999996;
    order.time_in_force = primitives::TimeInForce::PostOnly;
    ASSERT_TRUE(api.submit_order(order));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"OrderResponse"});
    EXPECT_EQ(events.all()[0].client_order_id, "c1");
    const auto placed = server.last_request();
    const std::string body =
        R"({"symbol":"PERP_BTC_USDC","client_order_id":"c1","order_type":"POST_ONLY","order_price":65002.8,)"
        R"("order_quantity":2,"side":"BUY","reduce_only":true})";
    EXPECT_EQ(placed.body, body);
    EXPECT_EQ(placed.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(placed.headers.get("orderly-account-id"), std::string(kAccountId));
    EXPECT_TRUE(placed.headers.get("orderly-signature"));

    const auto counted = api.admission().window_10s_count;
    EXPECT_FALSE(api.submit_amend(order));
    EXPECT_EQ(api.admission().window_10s_count, counted);

    // An admitted cancel counts one in both windows.
    const auto minute = api.admission().window_1m_count;
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdc"}, "c1"));
    EXPECT_EQ(api.admission().window_10s_count, counted + 1);
    EXPECT_EQ(api.admission().window_1m_count, minute + 1);
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.last_request().target, "/v1/client/order?client_order_id=c1&symbol=PERP_BTC_USDC");
    EXPECT_TRUE(server.last_request().headers.get("orderly-signature"));
}

TEST_F(OrderlyAdapterTest, RefusalsAndUnreadableRepliesBecomeTheirErrors) {
    struct Case {
        std::string name;
        HttpResponse reply;
        ApiError::Kind kind;
        std::int64_t backoff_ms = 0;
    };
    std::vector<Case> cases = {
        {"margin", HttpResponse::json(400, R"({"success":false,"code":-1101,"message":"risk too high"})"),
         ApiError::InsufficientMargin},
        {"other", HttpResponse::json(400, R"({"success":false,"code":-1005,"message":"order_price bad"})"),
         ApiError::Api},
        {"no success flag", HttpResponse::json(200, R"({"data":{"order_id":1}})"), ApiError::Parse},
        {"no order id", HttpResponse::json(200, R"({"success":true,"data":{}})"), ApiError::Parse},
        {"429", HttpResponse::json(429, "{}").with_header("Retry-After", "3"), ApiError::RateLimited, 3000},
    };
    auto api = module();
    std::size_t n = 0;
    for (auto& c : cases) {
        api::host_backoff::clear();
        server.enqueue("POST", "/v1/order", c.reply);
        ASSERT_TRUE(api.submit_order(pool_test::order("p" + std::to_string(n))));
        ASSERT_TRUE(events.wait_for(++n)) << c.name;
        const auto seen = events.all().back();
        EXPECT_EQ(seen.kind, "PlaceOrderError") << c.name;
        ASSERT_TRUE(seen.error) << c.name;
        EXPECT_EQ(seen.error->kind(), c.kind) << c.name;
        if (c.backoff_ms != 0) {
            EXPECT_EQ(seen.error->backoff_ms(), c.backoff_ms);
            EXPECT_GT(api::host_backoff::remaining_ms(server.url()), 2000);
        }
    }
    // A time in force the venue does not take never leaves.
    api::host_backoff::clear();  // the last row's hold keeps every new order back
    auto odd = pool_test::order("odd");
    odd.time_in_force = primitives::TimeInForce::other("GTD");
    ASSERT_TRUE(api.submit_order(odd));
    ASSERT_TRUE(events.wait_for(++n));
    EXPECT_EQ(events.all().back().error->kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), cases.size());
}

TEST_F(OrderlyAdapterTest, WindowsAndBackOff) {
    server.set_default(HttpResponse::json(200, kPlaced));
    auto api = module();
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    api.reset_window_10s();
    for (int i = 0; i < 400; ++i) {
        if (i % 60 == 0) api.reset_window_10s();
        admitted += api.submit_order(pool_test::order("m" + std::to_string(i)));
    }
    EXPECT_EQ(admitted, 360);
    api.reset_window_10s();
    api.reset_window_1m();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    EXPECT_TRUE(api.submit_order(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdc"}, "c"));
    ASSERT_TRUE(events.wait_for(361));
    server.clear();
    api.refresh_account();
    api.refresh_open_orders();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OrderlyAdapterTest, AccountCountsUnsettledPnl) {
    server.route("GET", "/v1/client/holding", HttpResponse::json(200, fixture("holding.json")));
    server.route("GET", "/v1/positions", HttpResponse::json(200, fixture("positions.json")));
    server.route("GET", "/v1/client/info", HttpResponse::json(200, fixture("client_info.json")));
    auto api = module();
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"BalanceSnapshot", "PositionSnapshot", "TotalEquityUpdate"}));
    api.refresh_fee_rates();
    ASSERT_TRUE(events.wait_for(4));
    EXPECT_EQ(events.kinds().back(), "FeeRateSnapshot");

    server.route("GET", "/v1/positions", HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"x"})"));
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(5));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(events.kinds().size(), 5u);
    EXPECT_EQ(events.kinds().back(), "RestQueryError");
}

TEST_F(OrderlyAdapterTest, QueryFailuresNameTheirOperation) {
    server.set_default(HttpResponse::json(200, R"({"success":true,"data":{}})"));
    auto api = module();
    api.refresh_open_orders();
    api.refresh_instruments();
    api.refresh_funding_fees(0, 59999);
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.count("RestQueryError"), 3u);
}

}  // namespace
}  // namespace corvanite::api_module::orderly::adapter_test
