// The Hyperliquid adapter behind ApiModule: the shared windows and pause, and the query
// tasks' "/info" bodies and events against the loopback REST server.
#include <chrono>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::api_module::hyperliquid::adapter_test {
namespace {

using namespace std::chrono_literals;
using primitives::InstrumentKind;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";

class HyperliquidAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.ws", "ws://127.0.0.1:1"));
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    ApiModule adapter(InstrumentKind kind, bool unified = false) {
        credential::HyperliquidCredential c{"hyperliquid-perp", std::string(kAddress), std::string(kKey), std::nullopt,
                                            std::nullopt};
        return ApiModule(make(std::move(c), tx, rt.ex(), ApiSettings{}, kind, false, unified,
                              {{Symbol{"btc", "usdc"}, 0}}));
    }
    events::ExecutorEvent next() {
        if (auto e = test_support::recv_within(rx)) return std::move(*e);
        ADD_FAILURE() << "no event";
        return events::ExecutorEvent{};
    }
    boost::json::object last_body() { return boost::json::parse(server.last_request().body).as_object(); }

    HttpServer server;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(HyperliquidAdapterTest, WindowsOf60And360AndThePause) {
    auto api = adapter(InstrumentKind::Perpetual);
    EXPECT_EQ(api.admission().window_10s_limit, 60u);
    EXPECT_EQ(api.admission().window_1m_limit, 360u);
    int admitted = 0;
    for (int i = 0; i < 61; ++i) admitted += api.submit_order(pool_test::order(std::to_string(i)));
    EXPECT_EQ(admitted, 60);
    EXPECT_TRUE(api.submit_cancel(Symbol{"btc", "usdc"}, "c"));  // cancels are not counted
    // No order-entry connection is open yet: the cancel went over the REST "/exchange".
    ASSERT_TRUE(server.wait_for_requests(1));
    for (int w = 1; w < 6; ++w) {
        api.reset_window_10s();
        for (int i = 0; i < 60; ++i) EXPECT_TRUE(api.submit_order(pool_test::order("w")));
    }
    api.reset_window_10s();
    EXPECT_FALSE(api.submit_order(pool_test::order("minute full")));  // 360 in the minute
    api.reset_window_1m();
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(pool_test::order("x")));
    EXPECT_TRUE(api.submit_amend(pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdc"}, "c"));
    api.refresh_account();  // held back by the pause
    test_support::quiet_for();
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HyperliquidAdapterTest, QueryBodiesAndEvents) {
    server.route("POST", "/info", HttpResponse::json(200, test_support::fixture_text("hyperliquid", "http_user_funding.json")));
    auto api = adapter(InstrumentKind::Perpetual);
    // The tick at 12:34:56.789 asks for the whole previous minute.
    const auto range = previous_minute(1700000096789 - 1700000096789 % 86400000 + 45296789);
    const std::int64_t day = 1700000096789 - 1700000096789 % 86400000;
    EXPECT_EQ(range.start_ms, day + 45180000);  // 12:33:00.000
    EXPECT_EQ(range.end_ms, day + 45239999);    // 12:33:59.999
    api.refresh_funding_fees(range.start_ms, range.end_ms);
    EXPECT_TRUE(std::holds_alternative<events::ev::FundingFeeSnapshot>(next()));
    EXPECT_EQ(server.last_request().body, R"({"type":"userFunding","user":")" + std::string(kAddress) +
                                              R"(","startTime":)" + std::to_string(range.start_ms) +
                                              R"(,"endTime":)" + std::to_string(range.end_ms) + "}");

    server.route("POST", "/info", HttpResponse::json(200, test_support::fixture_text("hyperliquid", "http_frontend_open_orders.json")));
    api.refresh_open_orders();
    EXPECT_TRUE(std::holds_alternative<events::ev::OpenOrdersSnapshot>(next()));
    EXPECT_EQ(server.last_request().body, R"({"type":"frontendOpenOrders","user":")" + std::string(kAddress) + R"(","dex":""})");

    server.route("POST", "/info", HttpResponse::json(200, test_support::fixture_text("hyperliquid", "http_clearinghouse_state.json")));
    const auto before = server.request_count();
    api.refresh_account();
    EXPECT_TRUE(std::holds_alternative<events::ev::BalanceSnapshot>(next()));
    EXPECT_TRUE(std::holds_alternative<events::ev::PositionSnapshot>(next()));
    EXPECT_TRUE(std::holds_alternative<events::ev::MarginInfoSnapshot>(next()));
    EXPECT_EQ(server.request_count(), before + 1);
    EXPECT_EQ(last_body().at("type").as_string(), "clearinghouseState");

    server.route("POST", "/info", HttpResponse::json(500, "boom"));
    api.refresh_fee_rates();
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::RestQueryError>(e));
    EXPECT_EQ(std::get<events::ev::RestQueryError>(e).operation, "get_fee_rates");
}

TEST_F(HyperliquidAdapterTest, SpotInstrumentsReplaceTheAssetTable) {
    server.route("POST", "/info", HttpResponse::json(200, test_support::fixture_text("hyperliquid", "http_spot_meta.json")));
    auto api = adapter(InstrumentKind::Spot);
    api.refresh_instruments();
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::InstrumentInfoSnapshot>(e)) << events::event_name(e);
    EXPECT_EQ(server.last_request().body, R"({"type":"spotMeta"})");
    const auto& a = api.adapter<HyperliquidAdapter>();
    EXPECT_EQ(a.asset_map->find(Symbol{"purr", "usdc"}), std::optional<std::uint32_t>(10000));
    EXPECT_FALSE(a.asset_map->copy().empty());
    EXPECT_FALSE(a.client.coin_map->copy().empty());
}

// After a private-stream gap the account's fills since the last one seen are read back and
// posted once each, those of other symbols left out.
TEST_F(HyperliquidAdapterTest, FillsReadBackAfterAStreamGap) {
    runtime::TestClock clock;
    server.route("POST", "/info",
                 HttpResponse::json(200, R"([{"coin":"BTC","px":"50000","sz":"0.1","side":"B","time":1700000000001,"startPosition":"0",)"
                                         R"("dir":"Open Long","closedPnl":"0","hash":"0x0","oid":7,"crossed":false,"fee":"0.5","tid":11,"feeToken":"USDC","cloid":"0xc1"},)"
                                         R"({"coin":"ETH","px":"3000","sz":"1","side":"A","time":1700000000002,"startPosition":"0",)"
                                         R"("dir":"Open Short","closedPnl":"0","hash":"0x1","oid":8,"crossed":true,"fee":"0.3","tid":12,"feeToken":"USDC"}])"));
    auto api = adapter(InstrumentKind::Perpetual);
    api.recover_fills({Symbol{"btc", "usdc"}}, 1700000000000, true);
    ASSERT_TRUE(pool_test::eventually([&] {
        clock.advance(std::chrono::milliseconds(100));
        return server.request_count() > 0;
    }));
    auto e = next();
    ASSERT_TRUE(std::holds_alternative<events::ev::OrderFill>(e)) << events::event_name(e);
    const auto& fill = *std::get<events::ev::OrderFill>(e).order;
    EXPECT_EQ(fill.trade_id, "11");
    EXPECT_EQ(fill.client_order_id, "0xc1");
    EXPECT_EQ(fill.info_source, primitives::InfoSource::QueryOrderApi);
    EXPECT_TRUE(fill.trade_is_maker_side);
    EXPECT_EQ(server.last_request().body, R"({"type":"userFillsByTime","user":")" + std::string(kAddress) +
                                              R"(","startTime":1700000000000})");
    // Nothing more than its end: ETH is not asked for.
    e = next();
    EXPECT_TRUE(std::holds_alternative<events::ev::FillReadBackDone>(e)) << events::event_name(e);
}

}  // namespace
}  // namespace corvanite::api_module::hyperliquid::adapter_test
