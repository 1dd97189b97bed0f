// Fills read back after the private stream reconnects: the adapter reads each symbol's trades
// since the given time once the subscription has settled, posts them oldest first as read-back
// fills, and reports a symbol whose read fails without holding back the others.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "executor/api_module/orderly.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::orderly::fill_recovery_test {
namespace {

using namespace std::chrono_literals;
using namespace orderly_test;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

constexpr const char* kBtcTrades =
    R"({"success":true,"data":{"meta":{"total":2},"rows":[)"
    R"({"id":21,"symbol":"PERP_BTC_USDC","side":"SELL","order_id":9,"executed_price":65000.5,"executed_quantity":0.002,"fee":0.039,"fee_asset":"USDC","is_maker":1,"executed_timestamp":1700000002000},)"
    R"({"id":20,"symbol":"PERP_BTC_USDC","side":"SELL","order_id":9,"executed_price":65000,"executed_quantity":0.001,"fee":0.0195,"fee_asset":"USDC","is_maker":1,"executed_timestamp":1700000001000}]}})";

class OrderlyRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    runtime::TestClock clock;
    HttpServer server;
    pool_test::Runtime rt;
    std::pair<events::EventSender, events::EventReceiver> ch = events::event_channel();
};

TEST_F(OrderlyRecoveryTest, ReadsEachSymbolAfterTheSettlePostsOldestFirstAndReportsAFailedSymbol) {
    server.set_handler([](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != "/v1/trades") return std::nullopt;
        if (r.query().find("symbol=PERP_BTC_USDC") != std::string::npos) return HttpResponse::json(200, kBtcTrades);
        return HttpResponse::json(400, R"({"success":false,"code":-1005,"message":"invalid symbol"})");
    });
    ApiModule api(make(client_at(rt.ex(), server.url()), ch.first, rt.ex(), AdapterSettings{}));
    const Symbol btc{"btc", "usdc"};
    const Symbol eth{"eth", "usdc"};
    api.recover_fills({eth, btc}, 1700000000000, true);
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 0u);
    // Time moves in small steps until the first read: on a loaded machine the task may reach
    // its pause only after a first step.
    ASSERT_TRUE(pool_test::eventually([&] {
        if (server.request_count() > 0) return true;
        clock.advance(100ms);
        return false;
    }));

    // The second symbol's read waits for the host's next read slot: time moves on until it is in.
    std::vector<events::ExecutorEvent> got;
    ASSERT_TRUE(pool_test::eventually([&] {
        while (auto e = ch.second.try_recv())
            if (!std::holds_alternative<ev::FillReadBackDone>(*e)) got.push_back(std::move(*e));
        if (got.size() >= 3) return true;
        clock.advance(100ms);
        return false;
    }));
    ASSERT_EQ(got.size(), 3u);
    const auto& failed = std::get<ev::RestQueryError>(got[0]);
    EXPECT_EQ(failed.operation, kOpUserTrades);
    EXPECT_EQ(failed.error.code(), -1005);
    const auto& older = *std::get<ev::OrderFill>(got[1]).order;
    const auto& newer = *std::get<ev::OrderFill>(got[2]).order;
    EXPECT_EQ(older.trade_id, "20");
    EXPECT_EQ(newer.trade_id, "21");
    EXPECT_EQ(older.order_id, "9");
    EXPECT_EQ(older.info_source, primitives::InfoSource::QueryOrderApi);
    EXPECT_DOUBLE_EQ(newer.last_executed_price, 65000.5);
    EXPECT_EQ(newer.commission_asset, primitives::Asset("usdc"));

    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target, "/v1/trades?symbol=PERP_ETH_USDC&start_t=1700000000000&page=1&size=500");
    EXPECT_EQ(server.request(1).target, "/v1/trades?symbol=PERP_BTC_USDC&start_t=1700000000000&page=1&size=500");
    EXPECT_TRUE(server.request(1).headers.get("orderly-signature"));
}

}  // namespace
}  // namespace corvanite::api_module::orderly::fill_recovery_test
