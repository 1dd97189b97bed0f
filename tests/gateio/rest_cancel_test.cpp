// A Gate.io cancel that no order-entry connection can take goes over the venue's REST cancel:
// the request as Gate.io documents it (method, path naming the order by its text, the spot
// pair and account, the KEY/SIGN/Timestamp signature over exactly that), and its answer as the
// events a connection's answer gives.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/gateio.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::api_module::gateio::rest_cancel_test {
namespace {

using namespace std::chrono_literals;
using namespace gateio_test;
using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kNoWhere = "ws://127.0.0.1:1";
constexpr std::string_view kFuturesId = "t-1700000000000000001";
constexpr std::string_view kSpotId = "t-1700000000000000002";

class GateioRestCancel : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        for (const char* k : {"gateio.futures.rest", "gateio.spot.rest"}) ASSERT_TRUE(endpoints::set_override(k, server.url()));
        for (const char* k : {"gateio.futures.ws", "gateio.spot.ws"}) ASSERT_TRUE(endpoints::set_override(k, std::string(kNoWhere)));
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    // No connection has opened yet (the first opens at the first 10 s tick).
    ApiModule adapter(bool spot) {
        if (spot) return ApiModule(new_spot(test_credential(), make_shared_symbols(), tx, rt.ex(), ApiSettings{}, false));
        return ApiModule(new_futures(test_credential(), tx, rt.ex(), ApiSettings{}, false));
    }
    std::optional<events::ExecutorEvent> next() {
        for (int i = 0; i < 500; ++i) {
            if (auto e = rx.try_recv()) return std::move(*e);
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    HttpServer server;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(GateioRestCancel, RequestAsDocumentedAndAnswerAsTheConnectionsWouldBe) {
    struct Row {
        std::string name;
        bool spot;
        Symbol symbol;
        std::string_view client_order_id;
        std::string path;
        std::string query;
        HttpResponse answer;
        // An answered order: its status and filled size; else the cancel's error.
        std::optional<double> filled;
        std::optional<ApiError> error;
    };
    const auto not_found = HttpResponse::json(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})");
    const std::vector<Row> rows = {
        {"futures cancelled", false, Symbol{"btc", "usdt"}, kFuturesId, "/api/v4/futures/usdt/orders/t-1700000000000000001",
         "", HttpResponse::json(200, fixture("http_futures_order_cancel.json")), 24.0, std::nullopt},
        {"spot cancelled", true, Symbol{"eth", "btc"}, kSpotId, "/api/v4/spot/orders/t-1700000000000000002",
         "currency_pair=ETH_BTC&account=spot", HttpResponse::json(200, fixture("http_spot_order_cancel.json")), 0.2,
         std::nullopt},
        {"futures unknown", false, Symbol{"btc", "usdt"}, kFuturesId, "/api/v4/futures/usdt/orders/t-1700000000000000001",
         "", not_found, std::nullopt, ApiError::order_not_found()},
        {"spot unknown", true, Symbol{"eth", "btc"}, kSpotId, "/api/v4/spot/orders/t-1700000000000000002",
         "currency_pair=ETH_BTC&account=spot", not_found, std::nullopt, ApiError::order_not_found()},
        {"futures unreadable answer", false, Symbol{"btc", "usdt"}, kFuturesId,
         "/api/v4/futures/usdt/orders/t-1700000000000000001", "", HttpResponse::json(200, "{}"), std::nullopt,
         ApiError::parse("futures order: missing contract")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.clear();
        const std::string target = row.path + (row.query.empty() ? "" : "?" + row.query);
        server.enqueue("DELETE", row.path, row.answer);
        auto api = adapter(row.spot);
        ASSERT_TRUE(api.submit_cancel(row.symbol, std::string(row.client_order_id)));
        auto event = next();
        ASSERT_TRUE(event.has_value());

        ASSERT_EQ(server.request_count(), 1u);
        const auto req = server.last_request();
        EXPECT_EQ(req.method, "DELETE");
        EXPECT_EQ(req.target, target);
        EXPECT_EQ(req.body, "");
        EXPECT_EQ(req.headers.value("KEY"), kApiKey);
        const std::string ts = req.headers.value("Timestamp");
        EXPECT_LE(std::abs(std::stoll(ts) - utils::now_ms() / 1000), 5);
        EXPECT_EQ(req.headers.value("SIGN"),
                  corvanite::gateio::sign(test_credential(), "DELETE", row.path, row.query, "", ts));

        if (row.filled) {
            ASSERT_TRUE(std::holds_alternative<events::ev::OrderResponse>(*event)) << events::event_name(*event);
            const auto& order = *std::get<events::ev::OrderResponse>(*event).order;
            EXPECT_EQ(order.client_order_id, row.client_order_id);
            EXPECT_EQ(order.symbol, row.symbol);
            EXPECT_EQ(order.status, OrderStatus::Canceled);
            EXPECT_NEAR(order.filled_size, *row.filled, 1e-12);
            EXPECT_EQ(order.info_source, primitives::InfoSource::CancelOrderApi);
        } else {
            ASSERT_TRUE(std::holds_alternative<events::ev::CancelOrderError>(*event)) << events::event_name(*event);
            const auto& e = std::get<events::ev::CancelOrderError>(*event);
            EXPECT_EQ(e.client_order_id, row.client_order_id);
            EXPECT_EQ(e.error, *row.error);
        }
    }
}

// A venue rate limit holds the host: the cancel's error says so, and the next cancel waits it
// out, except a stopping executor's, which nothing would send later.
TEST_F(GateioRestCancel, RateLimitHoldsTheHostAndOnlyAStoppingExecutorsCancelPasses) {
    const std::string path = "/api/v4/futures/usdt/orders/t-1";
    server.enqueue("DELETE", path,
                   HttpResponse::json(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})")
                       .with_header("Retry-After", "30"));
    auto api = adapter(false);
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "t-1"));
    auto refused = next();
    ASSERT_TRUE(refused && std::holds_alternative<events::ev::CancelOrderError>(*refused));
    EXPECT_EQ(std::get<events::ev::CancelOrderError>(*refused).error.kind(), ApiError::RateLimited);
    EXPECT_GT(api::host_backoff::remaining_ms(server.url()), 20000);

    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usdt"}, "t-1"));
    EXPECT_EQ(server.request_count(), 1u);

    server.enqueue("DELETE", path, HttpResponse::json(200, fixture("http_futures_order_cancel.json")));
    api.admission().stopping = true;
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "t-1"));
    auto answered = next();
    ASSERT_TRUE(answered.has_value());
    EXPECT_TRUE(std::holds_alternative<events::ev::OrderResponse>(*answered)) << events::event_name(*answered);
    EXPECT_EQ(server.request_count(), 2u);
}

// Placements and amendments have no such road: they are refused at once, never sent over REST.
TEST_F(GateioRestCancel, PlacementsAndAmendmentsStayOnTheConnection) {
    auto api = adapter(false);
    ASSERT_TRUE(api.submit_order(pool_test::order("t-5")));
    ASSERT_TRUE(api.submit_amend(pool_test::order("t-5")));
    for (std::string_view kind : {"PlaceOrderError", "ModifyOrderError"}) {
        auto e = next();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(events::event_name(*e), kind);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::api_module::gateio::rest_cancel_test
