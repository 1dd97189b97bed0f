// Asking Orderly about one order by its client order id, through the adapter's lookup source
// against a loopback venue: the documented order answer, the venue's two "no such order"
// answers, and failures that answer nothing (its other -1000, a rate limit).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "executor/api_module/orderly.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::orderly::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

// GET /v1/client/order/{client_order_id} as documented.
const char* const kOrder =
    R"({"success":true,"timestamp":1702989203989,"data":{"order_id":78151,"user_id":12345,"price":0.67772,"type":"LIMIT","quantity":20,"amount":10,"executed_quantity":20,"total_executed_quantity":20,"visible_quantity":1,"symbol":"PERP_WOO_USDC","side":"BUY","status":"FILLED","total_fee":0.5,"fee_asset":"WOO","client_order_id":"cv-o-1","average_executed_price":0.67772,"created_time":1653563963000,"updated_time":1653564213000,"realized_pnl":0}})";

class OrderlyOrderLookup : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    test_support::IoThreads io{2};
    HttpServer server;
};

TEST_F(OrderlyOrderLookup, OrderByClientIdAndTheVenuesNotFoundAnswers) {
    auto adapter = api_module::orderly::make(orderly_test::client_at(io.ex(), server.url()), {}, io.ex(),
                                             api_module::orderly::AdapterSettings{});
    const auto source = api_module::orderly::order_lookup_source(adapter);
    const std::vector<Row> rows = {
        {"filled", HttpResponse::json(200, kOrder), found(OrderStatus::Filled, 20, 20, 0.67772, Side::Buy)},
        {"no such order",
         HttpResponse::json(400, R"({"success":false,"code":-1006,"message":"Your order and symbol are not valid or already canceled."})"),
         not_known()},
        // The venue's documented "data does not exist" comes as -1000 on HTTP 500 ...
        {"the data does not exist",
         HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"The data does not exist."})"), not_known()},
        // ... as does its unknown error, which answers nothing.
        {"an unknown error",
         HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"An unknown error occurred while processing the request."})"),
         failed(ApiError::Api, -1000)},
        {"rate limited", HttpResponse::json(429, R"({"success":false,"code":-1003,"message":"Rate limit exceed."})"),
         failed(ApiError::RateLimited)},
    };
    ask_each(io.ex(), server, source, "GET", "/v1/client/order/cv-o-1", rows,
             {primitives::Symbol{"woo", "usdc"}, "cv-o-1", "78151"}, [](const test_support::HttpRequest& req) {
                 EXPECT_EQ(req.path(), "/v1/client/order/cv-o-1");
                 EXPECT_FALSE(req.headers.value("orderly-signature").empty());
             });
}

}  // namespace
}  // namespace corvanite::orderly::order_lookup_test
