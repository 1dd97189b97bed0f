// The OKX adapter behind ApiModule: the shared windows and back-off, and the query tasks'
// requests and events against the loopback REST server, the instrument codes included.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "executor/mkt_stream_manager/okx.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::okx {
namespace {

using namespace std::chrono_literals;
using namespace okx_test;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

// Nothing listens there: order-entry connections fail at once.
constexpr std::string_view kNowhere = "ws://127.0.0.1:1";

class OkxAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("okx.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("okx.live.ws", std::string(kNowhere)));
        ASSERT_TRUE(endpoints::set_override("okx.demo.ws", std::string(kNowhere)));
    }
    void TearDown() override { endpoints::reset(); }

    OkxAdapter& adapter(ApiModule& api) { return api.adapter<OkxAdapter>(); }
    ApiModule swap(bool demo = false) {
        return ApiModule(new_swap(test_credential(), events.tx, rt.ex(), ApiSettings{}, {{Symbol{"btc", "usdt"}, 10459}}, demo));
    }
    ApiModule spot(SharedSymbols symbols) {
        return ApiModule(new_spot(test_credential(), std::move(symbols), events.tx, rt.ex(), ApiSettings{}, {}, false));
    }

    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;
};

TEST_F(OkxAdapterTest, WindowsAndBackOff) {
    auto api = swap();
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    EXPECT_FALSE(api.submit_amend(pool_test::order("a", /*reduce_only=*/true)));
    EXPECT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "c"));
    EXPECT_EQ(api.admission().window_10s_count, 60u);
    // No order-entry connection is open yet: the cancel went over the REST cancel.
    ASSERT_TRUE(server.wait_for_requests(1));
    api.reset_window_10s();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    EXPECT_TRUE(api.submit_order(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdt"}, "c"));
    // No poll goes out inside a back-off: the account and the open orders skip their round.
    server.route("GET", "/api/v5/trade/orders-pending", HttpResponse::json(200, fixture("http_orders_pending.json")));
    api.refresh_account();
    api.refresh_open_orders();
    ASSERT_TRUE(events.wait_for(62));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(events.count("OpenOrdersSnapshot"), 0u);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(OkxAdapterTest, SwapAccountRefreshSendsEquityBalancesMarginAndPositions) {
    server.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture("http_balance.json")));
    server.route("GET", "/api/v5/account/positions", HttpResponse::json(200, fixture("http_positions.json")));
    auto api = swap(/*demo=*/true);
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(4));
    EXPECT_EQ(events.count("TotalEquityUpdate"), 1u);
    EXPECT_EQ(events.count("BalanceSnapshot"), 1u);
    EXPECT_EQ(events.count("MarginInfoSnapshot"), 1u);
    EXPECT_EQ(events.count("PositionSnapshot"), 1u);
    for (const auto& r : server.requests()) EXPECT_EQ(r.headers.value("x-simulated-trading"), "1") << r.target;

    // No margin ratio: nothing is said about it rather than a ratio of 0.
    server.route("GET", "/api/v5/account/balance",
                 HttpResponse::json(200, R"({"code":"0","msg":"","data":[{"totalEq":"","mgnRatio":"","details":[]}]})"));
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(6));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(events.count("TotalEquityUpdate"), 1u);
    EXPECT_EQ(events.count("MarginInfoSnapshot"), 1u);
    EXPECT_EQ(events.count("BalanceSnapshot"), 2u);
}

TEST_F(OkxAdapterTest, SpotAccountTurnsBaseBalancesIntoPositions) {
    server.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture("http_balance.json")));
    auto symbols = make_shared_symbols();
    auto api = spot(symbols);
    api.set_symbols({Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}});
    api.refresh_account();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"TotalEquityUpdate", "BalanceSnapshot", "PositionSnapshot"}));
    EXPECT_EQ(symbols->snapshot().size(), 2u);
    api.refresh_funding_fees(0, 59999);  // spot: nothing
    server.route("GET", "/api/v5/account/trade-fee", HttpResponse::json(200, fixture("http_trade_fee.json")));
    api.refresh_fee_rates();
    ASSERT_TRUE(events.wait_for(4));
    EXPECT_EQ(server.last_request().target, "/api/v5/account/trade-fee?instType=SPOT");
}

TEST_F(OkxAdapterTest, InstrumentsReplaceTheCodesAndAnEmptyAnswerKeepsThem) {
    server.route("GET", "/api/v5/public/instruments", HttpResponse::json(200, fixture("http_instruments_swap.json")));
    auto api = swap();
    auto& a = adapter(api);
    api.refresh_instruments();
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "InstrumentInfoSnapshot");
    EXPECT_EQ(a.inst_id_codes->find(Symbol{"eth", "usdt"}), 10461);
    EXPECT_EQ(a.inst_id_codes->size(), 2u);

    server.route("GET", "/api/v5/public/instruments", HttpResponse::json(200, R"({"code":"0","msg":"","data":[]})"));
    api.refresh_instruments();
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.all()[1].kind, "RestQueryError");
    EXPECT_EQ(a.inst_id_codes->size(), 2u);
}

TEST_F(OkxAdapterTest, FundingBillsOfTheMinuteJustEnded) {
    server.route("GET", "/api/v5/account/bills", HttpResponse::json(200, fixture("http_bills.json")));
    auto api = swap();
    const std::int64_t m = 1695033480000;
    api.refresh_funding_fees(m - 60000, m - 1);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(events.all()[0].kind, "FundingFeeSnapshot");
    EXPECT_EQ(server.last_request().target, "/api/v5/account/bills?instType=SWAP&type=8&begin=1695033420000&end=1695033479999");
}

TEST(OkxMktStreamManager, ChunksOfFiftyLogged) {
    pool_test::Runtime rt;
    pool_test::Events events;
    ASSERT_TRUE(endpoints::set_override("okx.live.ws", std::string(kNowhere)));
    log::Capture cap;
    std::vector<primitives::Instrument> list;
    for (int i = 0; i < 120; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        list.push_back(primitives::Instrument{Symbol{base, "usdt"}, primitives::InstrumentKind::Swap});
    }
    auto m = mkt_stream_manager::MktStreamManager::new_okx(rt.ex(), events.tx, 50, false, list, {});
    const auto spawned = cap.find("spawned okx market streams");
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(m.core().lite_tasks.size(), 3u);
    m.refresh({list.begin(), list.begin() + 3});
    EXPECT_EQ(cap.find("refreshing okx market streams").at(0).field("old_count"), "120");
    m.shutdown();
    EXPECT_TRUE(m.all_tasks_running());
    endpoints::reset();
}

}  // namespace
}  // namespace corvanite::api_module::okx
