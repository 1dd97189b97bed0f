// Executions read back after a private-stream gap: the documented execution list read as fill
// records like the pushes, and the adapter's read-back (per symbol, every page) against a
// loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/trades.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::bybit {
namespace {

using namespace std::chrono_literals;
using namespace bybit_test;
using primitives::Order;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

TEST(BybitExecutionList, DocumentedPageReadsAsTheFillsAPushWouldGive) {
    auto page = corvanite::bybit::parsers::parse_execution_page(fixture_result("http_execution_list.json"), false);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->next_cursor, "132766%3A2%2C132766%3A2");
    ASSERT_EQ(page->fills.size(), 1u);
    const Order& f = page->fills[0];
    EXPECT_EQ(f.symbol, (Symbol{"eth", "usdc"}));  // ETHPERP
    EXPECT_EQ(f.order_id, "8c065341-7b52-4ca9-ac2c-37e31ac55c94");
    EXPECT_EQ(f.client_order_id, "");
    EXPECT_EQ(f.trade_id, "e0cbe81d-0f18-5866-9415-cf319b5dab3b");
    EXPECT_EQ(f.side, primitives::Side::Buy);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.1);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 1190.15);
    EXPECT_DOUBLE_EQ(f.commission_size, 0.071409);
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_EQ(f.last_update_ts_ms, 1672282722429);
    EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);

    // The pushed execution of the same trade carries the same trade id.
    auto pushed = corvanite::user_data_stream::bybit::parse_execution(
        fixture_json("ws_execution.json").as_object().at("data").as_array(), false);
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(std::get<ev::OrderFill>(pushed[0]).order->trade_id, "0ab1bdf7-4219-438b-b30a-32ec863018f7");

    auto bad = corvanite::bybit::parsers::parse_execution_page(boost::json::parse(R"({"category":"linear"})"), false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), primitives::ApiError::Parse);
}

// One spot row: a buy of BTC paying its fee in BTC.
std::string row(const std::string& exec_id, const std::string& time) {
    std::string out = R"({"symbol":"BTCUSDT","orderType":"Limit","orderLinkId":"cv-1","side":"Buy","orderId":"1","execTime":")";
    out += time;
    out += R"(","feeCurrency":"BTC","isMaker":true,"execFee":"0.000001","execId":")";
    out += exec_id;
    out += R"(","execPrice":"60000","execQty":"0.001","execType":"Trade","orderQty":"0.002","orderPrice":"60000"})";
    return out;
}

// A page's result: the rows and the next cursor.
std::string result_of(const std::string& rows, const std::string& cursor) {
    std::string out = R"({"category":"spot","nextPageCursor":")";
    out += cursor;
    out += R"(","list":[)";
    out += rows;
    out += "]}";
    return out;
}

class BybitRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(endpoints::set_override("bybit.live.rest", server.url())); }
    void TearDown() override { endpoints::reset(); }

    runtime::TestClock clock;
    HttpServer server;
    pool_test::Runtime rt;
    std::pair<events::EventSender, events::EventReceiver> ch = events::event_channel();
};

TEST_F(BybitRecoveryTest, SpotReadsEveryPageOfEachSymbolSinceTheGap) {
    ApiModule api(new_spot(test_credential(), make_shared_symbols(), ch.first, rt.ex(), ApiSettings{}, false));
    server.set_handler([](const HttpRequest& r) -> std::optional<HttpResponse> {
        const bool second = r.query().find("cursor=next%3A1") != std::string::npos;
        std::string rows = second ? row("e1", "1000") : row("e3", "3000");
        if (!second) {
            rows += ',';
            rows += row("e2", "2000");
        }
        return HttpResponse::json(200, envelope(result_of(rows, second ? "" : "next%3A1")));
    });
    api.recover_fills({Symbol{"btc", "usdt"}}, 1'700'000'000'000, true);
    test_support::quiet_for();  // the settle pause, its end fixed by the ask
    EXPECT_EQ(server.request_count(), 0u);
    clock.advance(kRecoverySettle + 10ms);

    std::vector<std::string> ids;
    ASSERT_TRUE(pool_test::eventually([&] {
        while (auto e = ch.second.try_recv()) {
            if (std::holds_alternative<ev::FillReadBackDone>(*e)) continue;
            const auto& f = *std::get<ev::OrderFill>(*e).order;
            EXPECT_EQ(f.commission_asset, primitives::Asset("btc"));
            EXPECT_EQ(f.client_order_id, "cv-1");
            ids.push_back(f.trade_id);
        }
        return ids.size() >= 3;
    }));
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "e3"}));  // oldest first
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target,
              "/v5/execution/list?category=spot&symbol=BTCUSDT&execType=Trade&startTime=1700000000000&limit=100");
    EXPECT_EQ(server.request(1).query().substr(server.request(1).query().rfind('&') + 1), "cursor=next%3A1");
    EXPECT_EQ(server.request(0).headers.value("X-BAPI-API-KEY"), std::string(kApiKey));
}

TEST_F(BybitRecoveryTest, LinearAsksTheLinearCategoryAndReportsAFailure) {
    ApiModule api(new_linear(test_credential(), ch.first, rt.ex(), ApiSettings{}, false));
    server.route("GET", "/v5/execution/list",
                 HttpResponse::json(200, R"({"retCode":10002,"retMsg":"invalid request","result":{},"time":1})"));
    api.recover_fills({Symbol{"btc", "usdt"}}, 5, true);
    clock.advance(kRecoverySettle + 10ms);  // the pause's end was fixed by the ask
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.request(0).target, "/v5/execution/list?category=linear&symbol=BTCUSDT&execType=Trade&startTime=5&limit=100");
    std::optional<events::ExecutorEvent> e;
    ASSERT_TRUE(pool_test::eventually([&] { return (e = ch.second.try_recv()).has_value(); }));
    const auto* err = std::get_if<ev::RestQueryError>(&*e);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->operation, kOpUserTrades);
}

}  // namespace
}  // namespace corvanite::api_module::bybit
