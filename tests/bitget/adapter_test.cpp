// The Bitget adapter behind ApiModule: admission windows and back-off, the REST order tasks
// on both account modes, and the query tasks' events, against the loopback REST server.
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/bitget.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::bitget {
namespace {

using namespace std::chrono_literals;
using namespace bitget_test;
using corvanite::bitget::BitgetAccountMode;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

std::string ok(std::string_view data) {
    std::string s = R"({"code":"00000","msg":"success","requestTime":1700000000000,"data":)";
    s.append(data);
    s.push_back('}');
    return s;
}

class BitgetAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    ApiModule futures(BitgetAccountMode mode = BitgetAccountMode::Classic) {
        return ApiModule(new_futures(client_at(rt.ex(), server.url(), mode), events.tx, rt.ex(), ApiSettings{}));
    }
    ApiModule spot(SharedSymbols symbols, BitgetAccountMode mode = BitgetAccountMode::Classic) {
        return ApiModule(
            new_spot(spot_client_at(rt.ex(), server.url(), mode), std::move(symbols), events.tx, rt.ex(), ApiSettings{}));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(BitgetAdapterTest, WindowsBackOffAndNoAmend) {
    server.set_default(HttpResponse::json(200, ok(R"({"orderId":"1","clientOid":"x"})")));
    auto api = futures();
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    EXPECT_FALSE(api.submit_order(pool_test::order("r", /*reduce_only=*/true)));  // a full window admits nothing
    EXPECT_TRUE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "0"));     // cancels ignore the windows
    EXPECT_EQ(api.admission().window_10s_count, 60u);
    api.reset_window_10s();
    EXPECT_FALSE(api.submit_amend(pool_test::order("0")));
    EXPECT_EQ(api.admission().window_10s_count, 0u);
    // 300 more fill the minute.
    for (int i = 0; i < 300; ++i) {
        if (i % 60 == 0) api.reset_window_10s();
        std::string id = std::to_string(i);
        id.insert(0, 1, 'm');
        ASSERT_TRUE(api.submit_order(pool_test::order(std::move(id))));
    }
    api.reset_window_10s();
    EXPECT_FALSE(api.submit_order(pool_test::order("over the minute")));
    api.reset_window_1m();

    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("plain")));
    EXPECT_TRUE(api.submit_order(pool_test::order("reduce", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "1"));
    ASSERT_TRUE(events.wait_for(361));
    ASSERT_TRUE(server.wait_for_requests(362));
    EXPECT_EQ(events.count("OrderResponse"), 361u);
    EXPECT_EQ(events.count("CancelOrderError"), 0u);  // the accepted cancel says nothing
}

TEST_F(BitgetAdapterTest, OrdersOnAClassicFuturesAccount) {
    // Answers by client id: the order tasks run side by side.
    server.set_handler([](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.body.find(R"("clientOid":"p2")") != std::string::npos) {
            return HttpResponse::json(400, R"({"code":"40754","msg":"balance not enough"})");
        }
        if (r.body.find(R"("clientOid":"p3")") != std::string::npos) return HttpResponse::json(200, R"({"msg":"?"})");
        if (r.path() == "/api/v2/mix/order/cancel-order") {
            return HttpResponse::json(400, R"({"code":"43001","msg":"order does not exist"})");
        }
        return HttpResponse::json(200, ok(R"({"orderId":"1177262937391050752","clientOid":"p1"})"));
    });
    auto api = futures();
    auto request = pool_test::order("p1");
    request.symbol = primitives::Symbol{"eth", "usdc"};
    request.side = primitives::Side::Sell;
    request.size = 0.5;
    request.price = 3000.25;
    request.time_in_force = primitives::TimeInForce::Ioc;
    request.reduce_only = true;
    ASSERT_TRUE(api.submit_order(request));
    ASSERT_TRUE(events.wait_for(1));
    auto req = server.last_request();
    EXPECT_EQ(req.body,
              R"({"symbol":"ETHPERP","productType":"USDC-FUTURES","marginMode":"crossed","marginCoin":"USDC",)"
              R"("size":"0.5","side":"sell","clientOid":"p1","reduceOnly":"YES","orderType":"limit",)"
              R"("price":"3000.25","force":"ioc"})");
    EXPECT_TRUE(req.headers.has("ACCESS-SIGN"));
    auto all = events.all();
    EXPECT_EQ(all[0].kind, "OrderResponse");
    EXPECT_EQ(all[0].client_order_id, "p1");

    // Refusals come back unchanged; an unreadable answer is an unknown outcome.
    ASSERT_TRUE(api.submit_order(pool_test::order("p2")));
    ASSERT_TRUE(api.submit_order(pool_test::order("p3")));
    ASSERT_TRUE(api.submit_cancel(primitives::Symbol{"btc", "usdc"}, "p9"));
    ASSERT_TRUE(events.wait_for(4));
    std::map<std::string, std::pair<std::string, ApiError::Kind>> seen;
    for (const auto& e : events.all()) {
        if (e.error) seen[e.client_order_id] = {e.kind, e.error->kind()};
    }
    EXPECT_EQ(seen["p2"], std::make_pair(std::string("PlaceOrderError"), ApiError::InsufficientMargin));
    EXPECT_EQ(seen["p3"], std::make_pair(std::string("PlaceOrderError"), ApiError::Parse));
    EXPECT_EQ(seen["p9"], std::make_pair(std::string("CancelOrderError"), ApiError::OrderNotFound));
    std::vector<std::string> cancels;
    for (const auto& r : server.requests()) {
        if (r.target == "/api/v2/mix/order/cancel-order") cancels.push_back(r.body);
    }
    EXPECT_EQ(cancels, (std::vector<std::string>{
                           R"({"symbol":"BTCPERP","productType":"USDC-FUTURES","marginCoin":"USDC","clientOid":"p9"})"}));
}

// A host held by a 429 to another executor's read (spot and futures share it) holds every new
// order, a reduce-only one included, every cancel and every read; only a stopping executor's
// cancels and reduce-only orders reach the venue.
TEST_F(BitgetAdapterTest, OnlyAStoppingExecutorsRequestsPassAHeldHost) {
    server.set_default(HttpResponse::json(200, ok(R"({"orderId":"5"})")));
    api::host_backoff::hold(server.url(), 60000);
    auto api = futures();
    EXPECT_FALSE(api.submit_order(pool_test::order("p1", /*reduce_only=*/false)));
    EXPECT_FALSE(api.submit_order(pool_test::order("r0", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "c0"));
    api.refresh_account();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);

    api.admission().stopping = true;
    ASSERT_TRUE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "c1"));
    ASSERT_TRUE(api.submit_order(pool_test::order("r1", /*reduce_only=*/true)));
    ASSERT_TRUE(server.wait_for_requests(2));
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"OrderResponse"}));
}

TEST_F(BitgetAdapterTest, OrdersOnUnifiedAccountsShareOnePath) {
    server.set_default(HttpResponse::json(200, ok(R"({"orderId":"5"})")));
    auto perp = futures(BitgetAccountMode::Uta);
    auto symbols = make_shared_symbols();
    auto cash = spot(symbols, BitgetAccountMode::Uta);
    ASSERT_TRUE(perp.submit_order(pool_test::order("f1")));
    ASSERT_TRUE(events.wait_for(1));
    auto eth_btc = pool_test::order("s1");
    eth_btc.symbol = primitives::Symbol{"eth", "btc"};
    ASSERT_TRUE(cash.submit_order(eth_btc));
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(cash.submit_cancel(primitives::Symbol{"eth", "btc"}, "s1"));
    ASSERT_TRUE(server.wait_for_requests(3));
    EXPECT_EQ(server.request(0).target, "/api/v3/trade/place-order");
    EXPECT_TRUE(server.request(0).body.starts_with(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT",)"));
    EXPECT_EQ(server.request(1).target, "/api/v3/trade/place-order");
    EXPECT_TRUE(server.request(1).body.starts_with(R"({"category":"SPOT","symbol":"ETHBTC",)"));
    EXPECT_EQ(server.request(2).target, "/api/v3/trade/cancel-order");
    EXPECT_EQ(server.request(2).body, R"({"category":"SPOT","symbol":"ETHBTC","clientOid":"s1"})");
    test_support::quiet_for();
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"OrderResponse", "OrderResponse"}));
}

TEST_F(BitgetAdapterTest, AccountRefreshes) {
    server.route("GET", "/api/v2/mix/account/accounts",
                 HttpResponse::json(200, ok(R"([{"marginCoin":"USDT","accountEquity":"100","unrealizedPL":"0"}])")));
    server.route("GET", "/api/v2/mix/position/all-position", HttpResponse::json(200, ok("[]")));
    auto api = futures();
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.count("BalanceSnapshot"), 1u);
    EXPECT_EQ(events.count("PositionSnapshot"), 1u);

    // Spot: balances, base balances as positions, then the NAV.
    server.route("GET", "/api/v2/spot/account/assets",
                 HttpResponse::json(200, ok(R"([{"coin":"BTC","available":"0.5"},{"coin":"ETH","available":"0"},)"
                                            R"({"coin":"USDT","available":"10"}])")));
    server.route("GET", "/api/v2/spot/market/tickers",
                 HttpResponse::json(200, ok(R"([{"symbol":"BTCUSDT","bidPr":"100","askPr":"102"}])")));
    auto symbols = make_shared_symbols();
    auto cash = spot(symbols);
    cash.set_symbols({primitives::Symbol{"btc", "usdt"}, primitives::Symbol{"eth", "usdt"},
                      primitives::Symbol{"btc", "usdc"}});
    EXPECT_EQ(symbols->snapshot().size(), 3u);
    cash.refresh_account();
    ASSERT_TRUE(events.wait_for(5));
    auto spot_kinds = events.kinds();
    spot_kinds.erase(spot_kinds.begin(), spot_kinds.begin() + 2);
    EXPECT_EQ(spot_kinds, (std::vector<std::string>{"BalanceSnapshot", "PositionSnapshot", "TotalEquityUpdate"}));

    // A failed balance read still lets the NAV read run.
    server.clear();
    server.enqueue("GET", "/api/v2/spot/account/assets", HttpResponse::json(400, R"({"code":"40001","msg":"x"})"));
    cash.refresh_account();
    ASSERT_TRUE(events.wait_for(7));
    auto kinds = events.kinds();
    EXPECT_EQ(kinds[5], "RestQueryError");
    EXPECT_EQ(kinds[6], "TotalEquityUpdate");

    // Inside a back-off neither poll goes out; futures set_symbols keeps nothing.
    api.set_symbols({primitives::Symbol{"btc", "usdt"}});
    api.block_until(utils::now_ms() + 60000);
    server.clear();
    api.refresh_account();
    api.refresh_open_orders();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(BitgetAdapterTest, OpenOrdersAndInstruments) {
    // Short pages until `endless`; then full pages with fresh cursors for ever.
    std::atomic<bool> endless{false};
    std::atomic<int> pages{0};
    server.set_handler([&](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != "/api/v2/mix/order/orders-pending") return std::nullopt;
        if (!endless) return HttpResponse::json(200, ok(R"({"entrustedList":[],"endId":""})"));
        std::string page = R"({"entrustedList":[)";
        for (int i = 0; i < 100; ++i) {
            if (i) page.push_back(',');
            page.append(R"({"symbol":"BTCUSDT","size":"1","orderId":"1","status":"live"})");
        }
        page.append(R"(],"endId":"e)").append(std::to_string(++pages)).append(R"("})");
        return HttpResponse::json(200, ok(page));
    });
    auto api = futures();
    api.refresh_open_orders();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.kinds().back(), "OpenOrdersSnapshot");

    // A list that goes on past 50 full pages is reported as cut, never as the whole list.
    endless = true;
    api.refresh_open_orders();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.kinds().back(), "RestQueryError");
    ASSERT_TRUE(events.all().back().error);
    EXPECT_EQ(events.all().back().error->text(), "open orders truncated at 50 pages");
    EXPECT_EQ(pages.load(), 50);

    // Instruments: an empty list is an error, not an empty market.
    server.route("GET", "/api/v2/mix/market/contracts", HttpResponse::json(200, ok("[]")));
    api.refresh_instruments();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.all().back().kind, "RestQueryError");
}

}  // namespace
}  // namespace corvanite::api_module::bitget
