// Fills read back after a private-stream gap: the documented fills answer read as fill records
// like the "orders" pushes, and the adapter's read-back (per instrument, older pages by billId)
// against a loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/okx/trades.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "executor/api_module/okx.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::okx {
namespace {

using namespace std::chrono_literals;
using namespace okx_test;
using primitives::Order;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

const Symbol kBtc{"btc", "usdt"};

TEST(OkxFills, DocumentedAnswerReadsAsTheFillsAPushWouldGive) {
    auto page = corvanite::okx::parsers::parse_fills(fixture_json("http_fills.json"), kBtc);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->fills.size(), 1u);
    EXPECT_EQ(page->oldest_bill_id, "680800019754098688");
    const Order& f = page->fills[0];
    EXPECT_EQ(f.symbol, kBtc);
    EXPECT_EQ(f.order_id, "680800019749904384");
    EXPECT_EQ(f.trade_id, "744876980");
    EXPECT_EQ(f.side, primitives::Side::Buy);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.00192834);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 51858);
    // A spot buy pays its fee in the base asset; OKX writes the charge negative.
    EXPECT_DOUBLE_EQ(f.commission_size, 0.00000192834);
    EXPECT_EQ(f.commission_asset, primitives::Asset("btc"));
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_EQ(f.last_update_ts_ms, 1708587373361);
    EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);

    // A pushed fill carries its trade id too.
    auto pushed = corvanite::okx::user::dispatch(fixture_json("ws_orders_two.json"), {}, false);
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(std::get<ev::OrderUpdate>(pushed[0]).order->trade_id, "10");

    for (const char* text : {R"({"code":"0","data":[{"tradeId":"","ordId":"1","side":"buy","fillSz":"1","fillPx":"1","ts":"1"}]})",
                             R"({"code":"0","data":[{"tradeId":"1","ordId":"1","side":"hold","fillSz":"1","fillPx":"1","ts":"1"}]})",
                             R"({"code":"0"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(corvanite::okx::parsers::parse_fills(json(text), kBtc));
    }
}

// A page of `n` swap fills whose billIds count down from `first_bill`.
std::string page(int n, int first_bill) {
    std::string out = R"({"code":"0","msg":"","data":[)";
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(first_bill - i);
        if (i > 0) out += ',';
        out += R"({"side":"sell","fillSz":"1","fillPx":"30000","fee":"-0.01","ordId":"7","clOrdId":"c7","billId":")";
        out += id;
        out += R"(","tradeId":")";
        out += id;
        out += R"(","execType":"M","feeCcy":"USDT","fillTime":")";
        out += id;
        out += R"(","ts":")";
        out += id;
        out += R"(","instId":"BTC-USDT-SWAP","instType":"SWAP"})";
    }
    out += "]}";
    return out;
}

class OkxRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("okx.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("okx.live.ws", std::string("ws://127.0.0.1:1")));
    }
    void TearDown() override { endpoints::reset(); }

    runtime::TestClock clock;
    HttpServer server;
    pool_test::Runtime rt;
    std::pair<events::EventSender, events::EventReceiver> ch = events::event_channel();
};

TEST_F(OkxRecoveryTest, SwapReadsOlderPagesUntilAShortOneAndPostsOldestFirst) {
    ApiModule api(new_swap(test_credential(), ch.first, rt.ex(), ApiSettings{}, {{kBtc, 10459}}, false));
    server.set_handler([](const HttpRequest& r) -> std::optional<HttpResponse> {
        const bool older = r.query().find("after=") != std::string::npos;
        return HttpResponse::json(200, older ? page(1, 400) : page(corvanite::okx::kFillPageLimit, 600));
    });
    api.recover_fills({kBtc}, 1'700'000'000'000, true);
    test_support::quiet_for();  // the settle pause, its end fixed by the ask
    EXPECT_EQ(server.request_count(), 0u);
    clock.advance(kRecoverySettle + 10ms);

    std::vector<std::string> ids;
    ASSERT_TRUE(pool_test::eventually([&] {
        while (auto e = ch.second.try_recv()) {
            if (std::holds_alternative<ev::FillReadBackDone>(*e)) continue;
            const auto& f = *std::get<ev::OrderFill>(*e).order;
            EXPECT_EQ(f.client_order_id, "c7");
            EXPECT_TRUE(f.trade_is_maker_side);
            EXPECT_DOUBLE_EQ(f.commission_size, 0.01);
            ids.push_back(f.trade_id);
        }
        return ids.size() >= 101;
    }));
    EXPECT_EQ(ids.front(), "400");
    EXPECT_EQ(ids.back(), "600");
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target,
              "/api/v5/trade/fills?instType=SWAP&instId=BTC-USDT-SWAP&begin=1700000000000&limit=100");
    EXPECT_EQ(server.request(1).query().substr(server.request(1).query().rfind('&') + 1), "after=501");
    EXPECT_EQ(server.request(0).headers.value("OK-ACCESS-KEY"), std::string(kApiKey));
}

TEST_F(OkxRecoveryTest, SpotAsksForSpotFills) {
    ApiModule api(new_spot(test_credential(), make_shared_symbols(), ch.first, rt.ex(), ApiSettings{}, {}, false));
    server.route("GET", "/api/v5/trade/fills", HttpResponse::json(200, fixture("http_fills.json")));
    api.recover_fills({kBtc}, 9, true);
    clock.advance(kRecoverySettle + 10ms);  // the pause's end was fixed by the ask
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.request(0).target, "/api/v5/trade/fills?instType=SPOT&instId=BTC-USDT&begin=9&limit=100");
    std::optional<events::ExecutorEvent> e;
    ASSERT_TRUE(pool_test::eventually([&] { return (e = ch.second.try_recv()).has_value(); }));
    EXPECT_EQ(std::get<ev::OrderFill>(*e).order->trade_id, "744876980");
}

}  // namespace
}  // namespace corvanite::api_module::okx
