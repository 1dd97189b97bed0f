// The Gate.io adapter behind ApiModule: the shared windows and back-off, and the query tasks'
// requests and events against the loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/gateio.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::api_module::gateio {
namespace {

using namespace std::chrono_literals;
using namespace gateio_test;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kNowhere = "ws://127.0.0.1:1";

class GateioAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        for (const char* k : {"gateio.futures.rest", "gateio.spot.rest"}) ASSERT_TRUE(endpoints::set_override(k, server.url()));
        for (const char* k : {"gateio.futures.ws", "gateio.spot.ws"}) ASSERT_TRUE(endpoints::set_override(k, std::string(kNowhere)));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    ApiModule futures() { return ApiModule(new_futures(test_credential(), events.tx, rt.ex(), ApiSettings{}, false)); }
    ApiModule spot(SharedSymbols symbols) {
        return ApiModule(new_spot(test_credential(), std::move(symbols), events.tx, rt.ex(), ApiSettings{}, false));
    }
    events::ExecutorEvent next() {
        if (auto e = test_support::recv_within(rx)) return std::move(*e);
        ADD_FAILURE() << "no event";
        return events::ExecutorEvent{};
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(GateioAdapterTest, WindowsBackOffAndCancels) {
    auto api = futures();
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    EXPECT_FALSE(api.submit_amend(pool_test::order("a", /*reduce_only=*/true)));
    EXPECT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "c"));  // cancels are neither tested nor counted
    EXPECT_EQ(api.admission().window_10s_count, 60u);
    // No order-entry connection is open yet: the cancel went over the venue's REST cancel.
    ASSERT_TRUE(server.wait_for_requests(1));
    api.reset_window_10s();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    EXPECT_TRUE(api.submit_order(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_TRUE(api.submit_amend(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdt"}, "c"));
    api.refresh_account();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(GateioAdapterTest, SpotAccountGivesBalancesPositionsOfTradedSymbolsThenEquity) {
    std::tie(tx, rx) = events::event_channel();
    server.route("GET", "/api/v4/spot/accounts",
                 HttpResponse::json(200, R"([{"currency":"BTC","available":"0.5","locked":"0"},{"currency":"USDT","available":"100","locked":"0"}])"));
    server.route("GET", "/api/v4/spot/tickers", HttpResponse::json(200, fixture("http_spot_tickers.json")));
    auto symbols = make_shared_symbols();
    ApiModule api(new_spot(test_credential(), symbols, tx, rt.ex(), ApiSettings{}, false));
    api.set_symbols({Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}});
    api.refresh_fee_rates();  // spot: nothing at all
    api.refresh_account();
    auto b = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::BalanceSnapshot>(b)) << events::event_name(b);
    EXPECT_EQ(std::get<events::ev::BalanceSnapshot>(b).balances.size(), 2u);
    auto p = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::PositionSnapshot>(p));
    const auto& positions = std::get<events::ev::PositionSnapshot>(p).positions;
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions.at(Symbol{"btc", "usdt"}), (primitives::Position{0.5, 0, 0}));
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::TotalEquityUpdate>(e));
    EXPECT_NEAR(std::get<events::ev::TotalEquityUpdate>(e).equity_usd, 25100.0, 1e-6);
    EXPECT_EQ(server.request_count(), 3u);  // the account twice, the tickers once; no fee request

    // A failed account read still values the account when the NAV reads succeed.
    server.enqueue("GET", "/api/v4/spot/accounts", HttpResponse::json(500, R"({"label":"SERVER_ERROR","message":"x"})"));
    api.refresh_account();
    auto err = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::RestQueryError>(err));
    EXPECT_EQ(std::get<events::ev::RestQueryError>(err).operation, "get_spot_account");
    EXPECT_TRUE(std::holds_alternative<events::ev::TotalEquityUpdate>(next()));
}

TEST_F(GateioAdapterTest, FuturesQueriesAndTheirErrors) {
    std::tie(tx, rx) = events::event_channel();
    server.route("GET", "/api/v4/futures/usdt/contracts", HttpResponse::json(200, "[]"));
    server.route("GET", "/api/v4/futures/usdt/orders", HttpResponse::json(200, fixture("http_futures_orders.json")));
    server.route("GET", "/api/v4/wallet/fee", HttpResponse::json(200, fixture("http_wallet_fee.json")));
    ApiModule api(new_futures(test_credential(), tx, rt.ex(), ApiSettings{}, false));
    api.refresh_instruments();
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::RestQueryError>(e));
    EXPECT_EQ(std::get<events::ev::RestQueryError>(e).operation, "get_instrument_info");
    api.refresh_open_orders();
    auto o = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::OpenOrdersSnapshot>(o));
    EXPECT_EQ(std::get<events::ev::OpenOrdersSnapshot>(o).orders.size(), 2u);
    api.refresh_fee_rates();
    auto f = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::FeeRateSnapshot>(f));
    EXPECT_EQ(server.last_request().target, "/api/v4/wallet/fee?settle=usdt");
}

}  // namespace
}  // namespace corvanite::api_module::gateio
