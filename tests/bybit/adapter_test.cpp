// The Bybit adapter behind ApiModule: the 60-per-10 s and 360-per-minute windows, the back-off,
// the shared symbol list, and the query tasks' events against the loopback REST server.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/bybit.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::bybit {
namespace {

using namespace std::chrono_literals;
using namespace bybit_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

// Nothing listens there: order-entry connections fail at once.
constexpr std::string_view kNowhere = "ws://127.0.0.1:1";

class BybitAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("bybit.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("bybit.live.ws_api", std::string(kNowhere)));
    }
    void TearDown() override { endpoints::reset(); }

    ApiModule linear() { return ApiModule(new_linear(test_credential(), events.tx, rt.ex(), ApiSettings{}, false)); }
    ApiModule spot(SharedSymbols symbols) {
        return ApiModule(new_spot(test_credential(), std::move(symbols), events.tx, rt.ex(), ApiSettings{}, false));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(BybitAdapterTest, SixtyPerTenSecondsAndThreeHundredSixtyAMinute) {
    auto api = linear();
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    EXPECT_FALSE(api.submit_amend(pool_test::order("a", /*reduce_only=*/true)));  // a full window refuses even these
    EXPECT_TRUE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "c"));      // cancels are never counted
    EXPECT_EQ(api.admission().window_10s_count, 60u);

    // Six 10 s windows fill the minute; the seventh is refused although its window is empty.
    for (int w = 1; w < 6; ++w) {
        api.reset_window_10s();
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(api.submit_amend(pool_test::order("m")));
    }
    api.reset_window_10s();
    EXPECT_FALSE(api.submit_order(pool_test::order("late")));
    api.reset_window_1m();
    EXPECT_TRUE(api.submit_order(pool_test::order("next minute")));
    // Admitted before the pool has a connection: answered by the pool, counted all the same.
    ASSERT_TRUE(events.wait_for(361));
    EXPECT_EQ(events.count("PlaceOrderError"), 61u);
    EXPECT_EQ(events.count("ModifyOrderError"), 300u);
    EXPECT_EQ(events.all()[0].error, ApiError::network("no connection available"));
}

TEST_F(BybitAdapterTest, BackOffHoldsAllButReduceOnlyAndCancels) {
    runtime::TestClock clock;
    auto api = linear();
    const std::int64_t now = utils::now_ms();
    api.block_until(now + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("plain")));
    EXPECT_TRUE(api.submit_order(pool_test::order("reduce", /*reduce_only=*/true)));
    EXPECT_EQ(api.admission().window_10s_count, 1u);
    EXPECT_EQ(api.admission().window_1m_count, 1u);
    EXPECT_FALSE(api.submit_cancel(primitives::Symbol{"btc", "usdt"}, "c"));
    api.refresh_account();
    api.refresh_open_orders();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);  // skipped during the back-off
    api.refresh_instruments();               // the instrument refresh waits for its end, fixed now
    clock.advance(std::chrono::milliseconds(59000));
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.request(0).path(), "/v5/market/instruments-info");
}

TEST_F(BybitAdapterTest, LinearRefreshSendsBalancesAndPositionsApart) {
    server.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture("http_wallet_balance.json")));
    // A refusal that holds no host back-off: a 429 would race the balance read for the host.
    server.route("GET", "/v5/position/list",
                 HttpResponse::json(200, R"({"retCode":10001,"retMsg":"params error","result":{},"time":1})"));
    auto api = linear();
    api.set_symbols({primitives::Symbol{"btc", "usdt"}});  // ignored on linear
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(2));
    auto got = events.kinds();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"BalanceSnapshot", "RestQueryError"}));
    api.refresh_funding_fees(0, 59999);
    test_support::quiet_for();
    EXPECT_EQ(events.all().size(), 2u);
    EXPECT_FALSE(api.is_spot());
}

TEST_F(BybitAdapterTest, SpotAccountFailureStillSendsTheEquity) {
    server.enqueue("GET", "/v5/account/wallet-balance",
                   HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK","result":{"list":[]}})"));
    server.enqueue("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture("http_wallet_balance.json")));
    auto symbols = make_shared_symbols();
    auto api = spot(symbols);
    EXPECT_TRUE(api.is_spot());
    api.set_symbols({primitives::Symbol{"btc", "usdt"}});
    EXPECT_EQ(symbols->snapshot().size(), 1u);  // the list the private stream reads
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"RestQueryError", "TotalEquityUpdate"}));
}

}  // namespace
}  // namespace corvanite::api_module::bybit
