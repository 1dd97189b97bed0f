// The KuCoin adapter behind ApiModule: orders and cancels over the shared REST order path,
// no amends, the shared windows and back-off, and the query tasks' requests and events
// against the loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/kucoin.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::kucoin {
namespace {

using namespace std::chrono_literals;
using namespace kucoin_test;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr const char* kOk = R"({"code":"200000","data":{}})";

class KucoinAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }

    ApiModule module(bool spot, SharedSymbols symbols = nullptr) {
        return ApiModule(make(client_at(rt.ex(), server.url()), spot, std::move(symbols), events.tx, rt.ex(),
                              ApiSettings{}));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(KucoinAdapterTest, FuturesOrdersGoOverRestAndAmendsAreRefused) {
    server.route("POST", "/api/v1/orders",
                 HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"5e8c8c2f1a3b4a001c5d8e31"}})"));
    server.route("DELETE", "/api/v1/orders/client-order/c1", HttpResponse::json(200, kOk));
    server.route("DELETE", "/api/v1/orders/client-order/gone",
                 HttpResponse::json(200, R"({"code":"400100","msg":"order_not_exist_or_not_allow_to_cancel"})"));
    auto api = module(false);
    EXPECT_FALSE(api.is_spot());
    auto order = pool_test::order("c1", /*reduce_only=*/true);
    order.price = 65000.0;
    order.time_in_force = primitives::TimeInForce::PostOnly;
    ASSERT_TRUE(api.submit_order(order));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"OrderResponse"});
    EXPECT_EQ(events.all()[0].client_order_id, "c1");
    EXPECT_EQ(server.last_request().body,
              R"({"clientOid":"c1","symbol":"XBTUSDTM","side":"buy","size":2,"reduceOnly":true,)"
              R"("marginMode":"CROSS","type":"limit","price":"65000","timeInForce":"GTC","postOnly":true})");

    // No amend, whatever the windows hold: nothing is sent and nothing counted.
    const auto counted = api.admission().window_10s_count;
    EXPECT_FALSE(api.submit_amend(order));
    EXPECT_EQ(api.admission().window_10s_count, counted);

    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "c1"));
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.last_request().target, "/api/v1/orders/client-order/c1?symbol=XBTUSDTM");
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "gone"));
    ASSERT_TRUE(events.wait_for(2));
    const auto seen = events.all();
    EXPECT_EQ(seen[1].kind, "CancelOrderError");  // the successful cancel sent nothing
    EXPECT_EQ(seen[1].client_order_id, "gone");
    EXPECT_EQ(seen[1].error, ApiError::order_not_found());

    // A size that is not whole contracts never leaves.
    auto fractional = pool_test::order("frac");
    fractional.size = 2.9;
    ASSERT_TRUE(api.submit_order(fractional));
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.all()[2].kind, "PlaceOrderError");
    EXPECT_EQ(events.all()[2].error->kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(KucoinAdapterTest, SpotOrdersCarryNoReduceOnlyAndCancelByIdAlone) {
    server.route("POST", "/api/v1/orders", HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"o1"}})"));
    server.route("DELETE", "/api/v1/order/client-order/s1", HttpResponse::json(200, kOk));
    auto api = module(true);
    EXPECT_TRUE(api.is_spot());
    auto order = pool_test::order("s1", /*reduce_only=*/true);
    order.symbol = Symbol{"eth", "btc"};
    order.price = 0.05;
    order.size = 0.25;
    ASSERT_TRUE(api.submit_order(order));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(server.last_request().body,
              R"({"clientOid":"s1","symbol":"ETH-BTC","side":"buy","type":"limit","tradeType":"TRADE",)"
              R"("price":"0.05","size":"0.25","timeInForce":"GTC"})");
    ASSERT_TRUE(api.submit_cancel(Symbol{"eth", "btc"}, "s1"));
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_EQ(server.last_request().target, "/api/v1/order/client-order/s1");
}

TEST_F(KucoinAdapterTest, WindowsAndBackOff) {
    server.set_default(HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"x"}})"));
    auto api = module(false);
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    api.reset_window_10s();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    EXPECT_TRUE(api.submit_order(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdt"}, "c"));
    ASSERT_TRUE(events.wait_for(61));
    server.clear();
    api.refresh_account();
    api.refresh_open_orders();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(KucoinAdapterTest, FuturesAccountTasksReportEachOnItsOwn) {
    server.route("GET", "/api/v1/account-overview", HttpResponse::json(500, R"({"code":"500000","msg":"busy"})"));
    server.route("GET", "/api/v1/positions", HttpResponse::json(200, fixture("positions.json")));
    auto api = module(false);
    api.set_symbols({Symbol{"btc", "usdt"}});  // ignored by futures
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.count("RestQueryError"), 1u);
    EXPECT_EQ(events.count("PositionSnapshot"), 1u);
    EXPECT_TRUE(api.adapter<KucoinAdapter>().symbols->snapshot().empty());
}

TEST_F(KucoinAdapterTest, SpotAccountSendsBalancesPositionsThenValue) {
    server.route("GET", "/api/v1/accounts", HttpResponse::json(200, fixture("accounts.json")));
    server.route("GET", "/api/v1/market/allTickers", HttpResponse::json(200, fixture("all_tickers.json")));
    auto symbols = make_shared_symbols();
    auto api = module(true, symbols);
    api.set_symbols({Symbol{"btc", "usdt"}});
    EXPECT_EQ(symbols->snapshot().size(), 1u);
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"BalanceSnapshot", "PositionSnapshot", "TotalEquityUpdate"}));
    EXPECT_EQ(server.request(0).target, "/api/v1/accounts?type=trade");

    // Failing balances: the error, no snapshots, and no value when the second read fails too.
    server.route("GET", "/api/v1/accounts", HttpResponse::json(500, R"({"code":"500000","msg":"busy"})"));
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(4));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(events.kinds().size(), 4u);
    EXPECT_EQ(events.kinds().back(), "RestQueryError");
}

// Each market asks its own host for the account's actual rates: futures on XBTUSDTM, spot on the
// first traded pair (a pair quoted in BTC is asked as such).
TEST_F(KucoinAdapterTest, FeeRatesAreReadOnEachMarket) {
    server.route("GET", "/api/v1/trade-fees",
                 HttpResponse::json(200, R"({"code":"200000","data":{"symbol":"XBTUSDTM","takerFeeRate":"0.0006","makerFeeRate":"0.0002"}})"));
    auto futures = module(false);
    futures.refresh_fee_rates();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"FeeRateSnapshot"}));
    EXPECT_EQ(server.request(0).target, "/api/v1/trade-fees?symbol=XBTUSDTM");

    server.clear();
    server.route("GET", "/api/v1/trade-fees",
                 HttpResponse::json(200, R"({"code":"200000","data":[{"symbol":"ETH-BTC","takerFeeRate":"0.001","makerFeeRate":"0.001"}]})"));
    auto spot = module(true, make_shared_symbols());
    spot.set_symbols({Symbol{"eth", "btc"}});
    spot.refresh_fee_rates();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.kinds().back(), "FeeRateSnapshot");
    EXPECT_EQ(server.request(0).target, "/api/v1/trade-fees?symbols=ETH-BTC");

    // An empty list is an error (a module of its own: the first's answer stands for a minute).
    server.route("GET", "/api/v1/trade-fees", HttpResponse::json(200, R"({"code":"200000","data":[]})"));
    auto empty = module(true, make_shared_symbols());
    empty.set_symbols({Symbol{"eth", "btc"}});
    empty.refresh_fee_rates();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.kinds().back(), "RestQueryError");
}

TEST_F(KucoinAdapterTest, QueryFailuresNameTheirOperation) {
    server.set_default(HttpResponse::json(200, R"({"code":"200000","data":{}})"));
    for (const bool spot : {false, true}) {
        pool_test::Events local;
        auto api = ApiModule(make(client_at(rt.ex(), server.url()), spot, nullptr, local.tx, rt.ex(), ApiSettings{}));
        api.refresh_open_orders();
        api.refresh_instruments();
        ASSERT_TRUE(local.wait_for(2));
        EXPECT_EQ(local.count("RestQueryError"), 2u) << spot;
    }
}

}  // namespace
}  // namespace corvanite::api_module::kucoin
