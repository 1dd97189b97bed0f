// The Deribit adapter behind ApiModule: the shared windows and back-off, and the query tasks'
// requests and events against the loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/deribit.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::deribit {
namespace {

using namespace std::chrono_literals;
using namespace deribit_test;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

// Nothing listens there: order-entry connections fail at once.
constexpr std::string_view kNowhere = "ws://127.0.0.1:1";

class DeribitAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("deribit.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("deribit.live.ws", std::string(kNowhere)));
        server.route("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok", 900)));
    }
    void TearDown() override { endpoints::reset(); }

    ApiModule make(InstrumentKind kind, SharedSymbols symbols = nullptr) {
        return ApiModule(new_adapter(test_credential(), events.tx, rt.ex(), ApiSettings{1, 60, 360}, false, kind,
                                     std::move(symbols)));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(DeribitAdapterTest, WindowsAndBackOff) {
    auto api = make(InstrumentKind::Perpetual);
    api.admission().window_1m_count = 359;
    EXPECT_TRUE(api.submit_order(pool_test::order("a")));
    EXPECT_FALSE(api.submit_order(pool_test::order("b")));
    EXPECT_FALSE(api.submit_amend(pool_test::order("c", /*reduce_only=*/true)));
    api.reset_window_1m();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    // Reduce-only orders and amends pass a back-off; cancels do not.
    EXPECT_TRUE(api.submit_order(pool_test::order("r", true)));
    EXPECT_TRUE(api.submit_amend(pool_test::order("r", true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdc"}, "r"));
    api.exhaust_rate_windows();
    EXPECT_EQ(api.admission().window_10s_count, 60u);
    EXPECT_EQ(api.admission().window_1m_count, 360u);
    // The pool has no connection: each admitted request is answered, none vanishes.
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.all()[0].error, primitives::ApiError::network("no connection available"));
    // No account poll inside a back-off.
    api.refresh_account();
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DeribitAdapterTest, PerpetualRefreshReadsSummariesAndPositionsAndIgnoresSymbols) {
    server.route("GET", "/api/v2/private/get_account_summaries", HttpResponse::json(200, fixture("http_account_summaries.json")));
    server.route("GET", "/api/v2/private/get_positions", HttpResponse::json(200, fixture("http_positions.json")));
    auto api = make(InstrumentKind::Perpetual);
    api.set_symbols({Symbol{"btc", "usdc"}});
    EXPECT_TRUE(api.adapter<DeribitAdapter>().symbols->snapshot().empty());
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.count("BalanceSnapshot"), 1u);
    EXPECT_EQ(events.count("PositionSnapshot"), 1u);
    for (const auto& r : server.requests()) {
        if (r.path() == "/api/v2/private/get_positions") {
            EXPECT_EQ(r.query(), "currency=USDC&kind=future");
        }
    }
}

TEST_F(DeribitAdapterTest, SpotRefreshSendsBalancesPositionsThenTheValue) {
    server.route("GET", "/api/v2/private/get_account_summaries",
                 HttpResponse::json(200, R"({"result":{"summaries":[{"currency":"USDC","balance":100},{"currency":"BTC","balance":0.5}]}})"));
    server.route("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDC&kind=spot",
                 HttpResponse::json(200, fixture("http_book_summary_spot_usdc.json")));
    server.route("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDT&kind=spot",
                 HttpResponse::json(200, fixture("http_book_summary_spot_usdt.json")));
    auto symbols = make_shared_symbols();
    auto api = make(InstrumentKind::Spot, symbols);
    api.set_symbols({Symbol{"btc", "usdc"}, Symbol{"eth", "btc"}});
    EXPECT_EQ(symbols->snapshot().size(), 2u);
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"BalanceSnapshot", "PositionSnapshot", "TotalEquityUpdate"}));

    // The summaries fail: one RestQueryError, nothing else.
    server.route("GET", "/api/v2/private/get_account_summaries",
                 HttpResponse::json(200, R"({"error":{"code":11094,"message":"internal_server_error"}})"));
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(4));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(events.kinds().back(), "RestQueryError");
    EXPECT_EQ(events.all().size(), 4u);
}

TEST_F(DeribitAdapterTest, AnEmptyInstrumentListIsAnErrorAndOpenOrdersAskTheirKind) {
    server.route("GET", "/api/v2/public/get_instruments", HttpResponse::json(200, R"({"result":[]})"));
    server.route("GET", "/api/v2/private/get_open_orders", HttpResponse::json(200, fixture("http_open_orders.json")));
    auto api = make(InstrumentKind::Spot);
    api.refresh_instruments();
    api.refresh_open_orders();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.count("RestQueryError"), 1u);
    EXPECT_EQ(events.count("OpenOrdersSnapshot"), 1u);
    for (const auto& r : server.requests()) {
        if (r.path() == "/api/v2/private/get_open_orders") {
            EXPECT_EQ(r.query(), "kind=spot");
        }
    }
}

}  // namespace
}  // namespace corvanite::api_module::deribit
