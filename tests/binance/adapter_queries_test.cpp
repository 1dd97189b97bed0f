// The Binance adapter's refresh operations against a loopback REST server: which endpoint
// each account kind reads, the snapshot events the answers become, and RestQueryError.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/binance_queries.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/patience.hpp"

namespace corvanite::api_module::binance::adapter_queries_test {
namespace {

using namespace std::chrono_literals;
using binance_ws_test::fixture_text;
using pool_test::eventually;
using pool_test::Runtime;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

struct Received {
    events::EventReceiver rx;
    std::vector<events::ExecutorEvent> got;

    // Waits for n events, then a little longer to catch any that should not come.
    bool settle(std::size_t n, std::chrono::milliseconds limit = test_support::kPatience) {
        const bool ok = eventually([&] { return all().size() >= n; }, limit);
        test_support::quiet_for(30ms);
        return ok;
    }
    const std::vector<events::ExecutorEvent>& all() {
        while (auto e = rx.try_recv()) got.push_back(std::move(*e));
        return got;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : all()) out.emplace_back(events::event_name(e));
        return out;
    }
    template <class E>
    const E* first() {
        for (const auto& e : all()) {
            if (const auto* p = std::get_if<E>(&e)) return p;
        }
        return nullptr;
    }
    // Operation names of the RestQueryErrors, sorted.
    std::vector<std::string> failed_operations() {
        std::vector<std::string> out;
        for (const auto& e : all()) {
            if (const auto* q = std::get_if<ev::RestQueryError>(&e)) out.emplace_back(q->operation);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::size_t index_of(const std::vector<std::string>& v, std::string_view s) {
    return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class QueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"binance.spot.rest", "binance.spot_testnet.rest", "binance.futures.rest",
                                "binance.futures_testnet.rest", "binance.portfolio.rest"}) {
            ASSERT_TRUE(endpoints::set_override(key, http.url()));
        }
        // The spot testnet must be told apart from the live host by its address.
        ASSERT_TRUE(endpoints::set_override("binance.spot_testnet.rest", testnet_http.url()));
        std::tie(tx, received.rx) = events::event_channel();
    }
    void TearDown() override {
        endpoints::reset();
        log::reset_filter();
    }

    BinanceAdapter futures(PortfolioAccountKind kind) {
        // The kind as detection at construction would find it.
        const char* answer = kind == PortfolioAccountKind::Pm1      ? R"({"accountType":"PM_1"})"
                             : kind == PortfolioAccountKind::Pm2Or3 ? R"({"accountType":"PM_2"})"
                                                                    : R"({})";
        http.route("GET", "/sapi/v1/portfolio/account", HttpResponse::json(200, answer));
        log::add_directive("corvanite::api_module=error");
        auto a = new_futures(binance_rest_test::hmac_credential(), std::nullopt, tx, rt.ex(), {});
        log::reset_filter();
        EXPECT_EQ(a.portfolio_kind, kind);
        http.clear();
        return a;
    }
    BinanceAdapter spot(bool is_testnet, SharedSymbols symbols = make_shared_symbols()) {
        return new_spot(binance_rest_test::hmac_credential(), std::move(symbols), tx, rt.ex(), {}, is_testnet);
    }
    void route_all_futures_answers() {
        http.route("GET", "/fapi/v3/account", HttpResponse::json(200, fixture_text("http_futures_account.json")));
        http.route("GET", "/fapi/v3/positionRisk", HttpResponse::json(200, fixture_text("http_futures_position_risk.json")));
        http.route("GET", "/fapi/v1/openOrders", HttpResponse::json(200, fixture_text("http_futures_open_orders.json")));
        http.route("GET", "/papi/v1/balance", HttpResponse::json(200, fixture_text("http_pm_balance.json")));
        http.route("GET", "/papi/v1/um/positionRisk",
                   HttpResponse::json(200, fixture_text("http_futures_position_risk.json")));
        http.route("GET", "/papi/v1/um/openOrders", HttpResponse::json(200, fixture_text("http_futures_open_orders.json")));
    }
    std::set<std::string> paths() {
        std::set<std::string> out;
        for (const auto& r : http.requests()) out.insert(r.path());
        return out;
    }

    Runtime rt;
    HttpServer http;
    HttpServer testnet_http;
    events::EventSender tx;
    Received received;
};

TEST_F(QueryTest, AccountKindChoosesTheEndpoints) {
    struct Case {
        PortfolioAccountKind kind;
        std::set<std::string> paths;
        std::vector<std::string> balance_events;  // in this order
    };
    const std::vector<Case> cases = {
        {PortfolioAccountKind::Unknown,
         {"/fapi/v3/account", "/fapi/v3/positionRisk", "/fapi/v1/openOrders"},
         {"BalanceSnapshot", "MarginInfoSnapshot"}},
        {PortfolioAccountKind::Pm1,
         {"/papi/v1/balance", "/fapi/v3/positionRisk", "/fapi/v1/openOrders"},
         {"BalanceSnapshot", "MarginBalanceSnapshot"}},
        {PortfolioAccountKind::Pm2Or3,
         {"/papi/v1/balance", "/papi/v1/um/positionRisk", "/papi/v1/um/openOrders"},
         {"BalanceSnapshot", "MarginBalanceSnapshot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(portfolio_kind_name(c.kind));
        Received rec;
        std::tie(tx, rec.rx) = events::event_channel();
        auto adapter = futures(c.kind);
        route_all_futures_answers();
        ApiModule api(std::move(adapter));
        api.refresh_account();
        api.refresh_open_orders();
        ASSERT_TRUE(rec.settle(4));
        EXPECT_EQ(paths(), c.paths);
        const auto kinds = rec.kinds();
        ASSERT_EQ(kinds.size(), 4u);
        // The two events of one balance run come in order; the position and order reads run beside
        // it and may come between them.
        const auto at = index_of(kinds, c.balance_events[0]);
        ASSERT_LT(at, kinds.size());
        EXPECT_GT(index_of(kinds, c.balance_events[1]), at);
        EXPECT_LT(index_of(kinds, c.balance_events[1]), kinds.size());
        ASSERT_NE(rec.first<ev::PositionSnapshot>(), nullptr);
        EXPECT_EQ(rec.first<ev::PositionSnapshot>()->positions.size(), 2u);  // the zero amount left out
        ASSERT_NE(rec.first<ev::OpenOrdersSnapshot>(), nullptr);
        if (c.kind != PortfolioAccountKind::Unknown) {
            // USD-M wallet balances, then the cross-margin net holdings.
            const auto* um = rec.first<ev::BalanceSnapshot>();
            ASSERT_NE(um, nullptr);
            EXPECT_DOUBLE_EQ(um->balances.at(primitives::Asset("usdt")).amount, 1500.25);
            const auto* margin = rec.first<ev::MarginBalanceSnapshot>();
            ASSERT_NE(margin, nullptr);
            EXPECT_DOUBLE_EQ(margin->balances.at(primitives::Asset("usdt")).amount, 92.27530794);
        }
        http.clear();
    }
}

TEST_F(QueryTest, MarginRatioIsZeroForAZeroMarginBalance) {
    struct Case {
        const char* margin_balance;
        double ratio;
    };
    for (const auto& c : std::vector<Case>{{"\"1000.00000000\"", 0.05}, {"\"0\"", 0.0}}) {
        SCOPED_TRACE(c.margin_balance);
        Received rec;
        std::tie(tx, rec.rx) = events::event_channel();
        http.route("GET", "/fapi/v3/account",
                   HttpResponse::json(200, binance_ws_test::patched(fixture_text("http_futures_account.json"),
                                                                    {{"totalMarginBalance", c.margin_balance}})));
        runtime::spawn(rt.ex(), get_balances_task(BinancePortfolioClient::create(rt.ex(), binance_rest_test::hmac_credential()),
                                                  BinanceFuturesClient::create(rt.ex(), binance_rest_test::hmac_credential()),
                                                  tx, PortfolioAccountKind::Unknown));
        ASSERT_TRUE(rec.settle(2));
        ASSERT_EQ(rec.kinds(), (std::vector<std::string>{"BalanceSnapshot", "MarginInfoSnapshot"}));
        EXPECT_EQ(rec.first<ev::MarginInfoSnapshot>()->info.ratio, c.ratio);
        EXPECT_FALSE(rec.first<ev::BalanceSnapshot>()->balances.empty());
    }
    EXPECT_EQ(margin_ratio(50, 1000), 0.05);
    EXPECT_EQ(margin_ratio(50, 0.0), 0.0);
}

TEST_F(QueryTest, FailuresBecomeOneRestQueryErrorPerQuery) {
    struct Case {
        PortfolioAccountKind kind;
        std::vector<std::string> operations;
    };
    const std::vector<Case> cases = {
        {PortfolioAccountKind::Unknown,
         {"get_account_info", "get_exchange_info", "get_funding_fee_history", "get_open_orders", "get_positions",
          "get_user_commission_rate"}},
        {PortfolioAccountKind::Pm1,
         {"get_exchange_info", "get_funding_fee_history", "get_open_orders", "get_pm_balances", "get_positions",
          "get_user_commission_rate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(portfolio_kind_name(c.kind));
        Received rec;
        std::tie(tx, rec.rx) = events::event_channel();
        auto adapter = futures(c.kind);
        http.set_default(HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
        ApiModule api(std::move(adapter));
        api.refresh_account();
        api.refresh_open_orders();
        api.refresh_fee_rates();
        api.refresh_instruments();
        api.refresh_funding_fees(0, 59999);
        ASSERT_TRUE(rec.settle(6));
        EXPECT_EQ(rec.failed_operations(), c.operations);
        EXPECT_EQ(rec.all().size(), 6u);  // a failed balance run sends neither snapshot
        EXPECT_EQ(rec.first<ev::RestQueryError>()->error, ApiError::api(-1121, "Invalid symbol."));
    }
}

// A ticket every half second for 30 s: one signed commission-rate read goes out and its answer
// serves the run; a minute after it the next activation reads again. A refused read is no rate:
// the next activation asks once more.
TEST_F(QueryTest, FeeReadsGoOutOnceAMinuteHoweverOftenTicketsStart) {
    runtime::TestClock clock;
    http.route("GET", "/fapi/v1/commissionRate", HttpResponse::json(200, fixture_text("http_futures_commission_rate.json")));
    ApiModule api(futures(PortfolioAccountKind::Unknown));
    auto reads = [&] {
        const auto all = http.requests();
        return std::count_if(all.begin(), all.end(),
                             [](const auto& r) { return r.path() == "/fapi/v1/commissionRate"; });
    };
    api.refresh_fee_rates();
    ASSERT_TRUE(received.settle(1));
    for (int i = 1; i < 60; ++i) {
        clock.advance(500ms);
        api.refresh_fee_rates();
    }
    clock.advance(30500ms);  // the answer is a minute old
    api.refresh_fee_rates();
    ASSERT_TRUE(received.settle(2));
    EXPECT_EQ(received.kinds(), (std::vector<std::string>{"FeeRateSnapshot", "FeeRateSnapshot"}));
    EXPECT_EQ(reads(), 2);

    clock.advance(60s);
    http.route("GET", "/fapi/v1/commissionRate", HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"));
    api.refresh_fee_rates();
    ASSERT_TRUE(received.settle(3));
    api.refresh_fee_rates();
    ASSERT_TRUE(received.settle(4));
    EXPECT_EQ(received.failed_operations(),
              (std::vector<std::string>{"get_user_commission_rate", "get_user_commission_rate"}));
    EXPECT_EQ(reads(), 4);
}

TEST_F(QueryTest, RateLimitAnswersCarryTheirWait) {
    struct Case {
        HttpResponse answer;
        ApiError error;
    };
    const std::vector<Case> cases = {
        {HttpResponse::json(400, R"({"code":-1003,"msg":"Too many requests."})"), ApiError::rate_limited()},
        {HttpResponse::text(429, "slow down").with_header("Retry-After", "7"), ApiError::rate_limited(7000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        api::host_backoff::clear();  // the first row's code holds the host for the next
        Received rec;
        std::tie(tx, rec.rx) = events::event_channel();
        auto adapter = futures(PortfolioAccountKind::Unknown);
        http.route("GET", "/fapi/v1/openOrders", c.answer);
        ApiModule api(std::move(adapter));
        api.refresh_open_orders();
        ASSERT_TRUE(rec.settle(1));
        ASSERT_EQ(rec.all().size(), 1u);
        const auto* failed = rec.first<ev::RestQueryError>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->operation, "get_open_orders");
        EXPECT_EQ(failed->error, c.error);
    }
}

// No timed duty sends inside the executor's back-off: the polls skip their round, the duties
// whose round must not be lost (fees, instruments, funding) go out once it has ended.
TEST_F(QueryTest, BackOffSkipsThePollsAndHoldsTheOtherDutiesUntilItEnds) {
    runtime::TestClock clock;
    http.route("GET", "/fapi/v1/commissionRate", HttpResponse::json(200, fixture_text("http_futures_commission_rate.json")));
    http.route("GET", "/fapi/v1/exchangeInfo", HttpResponse::json(200, fixture_text("http_futures_exchange_info.json")));
    http.route("GET", "/fapi/v1/income", HttpResponse::json(200, fixture_text("http_futures_income.json")));
    ApiModule api(futures(PortfolioAccountKind::Unknown));
    api.block_until(utils::now_ms() + 60000);
    api.refresh_account();
    api.refresh_open_orders();
    api.refresh_fee_rates();
    api.refresh_instruments();
    api.refresh_funding_fees(1570607940000, 1570607999999);  // each held duty's wait is fixed now
    clock.advance(55000ms);
    test_support::quiet_for();
    EXPECT_TRUE(paths().empty()) << "a duty went out inside the back-off";
    clock.advance(5000ms);
    ASSERT_TRUE(received.settle(3));
    EXPECT_EQ(paths(), (std::set<std::string>{"/fapi/v1/commissionRate", "/fapi/v1/exchangeInfo", "/fapi/v1/income"}));
    EXPECT_EQ(received.all().size(), 3u);

    for (const auto& r : http.requests()) {
        SCOPED_TRACE(r.path());
        const auto q = binance_rest_test::split_query(r.query());
        auto param = [&](std::string_view key) {
            for (const auto& [k, v] : q) {
                if (k == key) return v;
            }
            return std::string("<absent>");
        };
        if (r.path() == "/fapi/v1/commissionRate") {
            EXPECT_EQ(param("symbol"), "BTCUSDT");
        } else if (r.path() == "/fapi/v1/income") {
            EXPECT_EQ(param("startTime"), "1570607940000");
            EXPECT_EQ(param("endTime"), "1570607999999");
            EXPECT_EQ(param("limit"), "1000");
            EXPECT_EQ(param("incomeType"), "FUNDING_FEE");
        } else {
            // Public: neither signed nor keyed.
            EXPECT_EQ(param("signature"), "<absent>");
            EXPECT_FALSE(r.headers.has("X-MBX-APIKEY"));
        }
    }
    const auto* fee = received.first<ev::FeeRateSnapshot>();
    ASSERT_NE(fee, nullptr);
    EXPECT_EQ(fee->rate.maker, 0.0002);
    EXPECT_EQ(fee->rate.taker, 0.0004);
    const auto* funding = received.first<ev::FundingFeeSnapshot>();
    ASSERT_NE(funding, nullptr);
    EXPECT_EQ(funding->fees.size(), 2u);  // the delivery contract's entry does not resolve
    ASSERT_NE(received.first<ev::InstrumentInfoSnapshot>(), nullptr);
    EXPECT_FALSE(received.first<ev::InstrumentInfoSnapshot>()->instruments.empty());
}

// A 429 answered to the account poll holds the host: the hourly instruments refresh issued
// inside its Retry-After waits for its end, and the next poll skips its round.
TEST_F(QueryTest, DutiesWaitOutTheHostsBackOff) {
    runtime::TestClock clock;
    api::host_backoff::clear();
    http.enqueue("GET", "/api/v3/account", HttpResponse::text(429, "").with_header("Retry-After", "7"));
    http.route("GET", "/api/v3/exchangeInfo", HttpResponse::json(200, fixture_text("http_spot_exchange_info.json")));
    ApiModule api(spot(false));
    api.refresh_account();
    ASSERT_TRUE(received.settle(1));
    ASSERT_EQ(received.failed_operations(), (std::vector<std::string>{"get_spot_account"}));
    api.refresh_instruments();
    api.refresh_account();
    clock.advance(6999ms);
    test_support::quiet_for();
    EXPECT_EQ(paths(), (std::set<std::string>{"/api/v3/account"}));
    EXPECT_EQ(http.request_count(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(http.wait_for_requests(2));
    EXPECT_EQ(paths(), (std::set<std::string>{"/api/v3/account", "/api/v3/exchangeInfo"}));
    ASSERT_TRUE(received.settle(2));
    EXPECT_NE(received.first<ev::InstrumentInfoSnapshot>(), nullptr);
    api::host_backoff::clear();
}

TEST_F(QueryTest, SpotAccountQuerySendsBalancesPositionsAndAccountValue) {
    struct Case {
        std::string name;
        bool testnet;
        HttpResponse account;
        std::vector<std::string> kinds;
    };
    const std::string account = fixture_text("http_spot_account.json");
    const std::vector<Case> cases = {
        {"testnet", true, HttpResponse::json(200, account), {"BalanceSnapshot", "PositionSnapshot"}},
        {"live, nothing valued", false, HttpResponse::json(200, account),
         {"BalanceSnapshot", "PositionSnapshot", "TotalEquityUpdate"}},
        {"refused", false, HttpResponse::json(400, R"({"code":-2015,"msg":"Invalid API-key."})"), {"RestQueryError"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Received rec;
        std::tie(tx, rec.rx) = events::event_channel();
        HttpServer& host = c.testnet ? testnet_http : http;
        host.route("GET", "/api/v3/account", c.account);
        http.route("POST", "/sapi/v1/asset/getUserAsset", HttpResponse::json(200, "[]"));
        auto symbols = make_shared_symbols();
        ApiModule api(spot(c.testnet, symbols));
        // The list the executor sets is the one the next account query uses.
        api.set_symbols({primitives::Symbol{"btc", "usdt"}});
        api.refresh_account();
        ASSERT_TRUE(rec.settle(c.kinds.size()));
        EXPECT_EQ(rec.kinds(), c.kinds);
        if (const auto* positions = rec.first<ev::PositionSnapshot>()) {
            ASSERT_EQ(positions->positions.size(), 1u);
            EXPECT_DOUBLE_EQ(positions->positions.at(primitives::Symbol{"btc", "usdt"}).size, 0.125);
        }
        if (const auto* nav = rec.first<ev::TotalEquityUpdate>()) {
            EXPECT_EQ(nav->equity_usd, 0.0);
        }
        if (const auto* failed = rec.first<ev::RestQueryError>()) {
            EXPECT_EQ(failed->operation, "get_spot_account");
        }
        // Only the live host is asked for the account value.
        std::size_t valuations = 0;
        for (const auto& r : http.requests()) valuations += r.path() == "/sapi/v1/asset/getUserAsset";
        EXPECT_EQ(valuations, c.name == "live, nothing valued" ? 1u : 0u);
        http.clear();
        testnet_http.clear();
    }
}

TEST_F(QueryTest, SpotAdapterQueriesItsOwnEndpoints) {
    testnet_http.route("GET", "/api/v3/openOrders", HttpResponse::json(200, fixture_text("http_spot_open_orders.json")));
    testnet_http.set_default(HttpResponse::json(500, R"({"code":-1000,"msg":"down"})"));
    ApiModule api(spot(true));
    api.refresh_open_orders();
    api.refresh_instruments();
    api.refresh_fee_rates();           // nothing on spot
    api.refresh_funding_fees(0, 59999);  // nothing on spot
    ASSERT_TRUE(received.settle(2));
    EXPECT_EQ(received.all().size(), 2u);
    ASSERT_NE(received.first<ev::OpenOrdersSnapshot>(), nullptr);
    EXPECT_FALSE(received.first<ev::OpenOrdersSnapshot>()->orders.empty());
    EXPECT_EQ(received.failed_operations(), std::vector<std::string>{"get_exchange_info"});
    std::set<std::string> asked;
    for (const auto& r : testnet_http.requests()) asked.insert(r.path());
    EXPECT_EQ(asked, (std::set<std::string>{"/api/v3/openOrders", "/api/v3/exchangeInfo"}));
    EXPECT_EQ(http.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::api_module::binance::adapter_queries_test
