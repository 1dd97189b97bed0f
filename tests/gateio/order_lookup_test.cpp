// Asking Gate.io about one order by its text, through the adapter's lookup source against a
// loopback venue: the documented order answers (open, part-filled, filled, cancelled), the
// venue's ORDER_NOT_FOUND, and failures that answer nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::gateio::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

class GateioOrderLookup : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        for (const char* key : {"gateio.futures.rest", "gateio.spot.rest"}) ASSERT_TRUE(endpoints::set_override(key, server.url()));
        for (const char* key : {"gateio.futures.ws", "gateio.spot.ws"}) ASSERT_TRUE(endpoints::set_override(key, "ws://127.0.0.1:1"));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }

    void run(const api_module::OrderLookupSource& source, const std::vector<Row>& rows, const std::string& path,
             const std::string& query, const Ids& ids) {
        ask_each(io.ex(), server, source, "GET", path, rows, ids, [&](const test_support::HttpRequest& req) {
            EXPECT_EQ(req.query(), query);
            EXPECT_FALSE(req.headers.value("SIGN").empty());
        });
    }

    test_support::IoThreads io{2};
    HttpServer server;
};

const HttpResponse kNotFound = HttpResponse::json(404, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})");
const HttpResponse kServerError = HttpResponse::json(500, R"({"label":"SERVER_ERROR","message":"Internal server error"})");
const HttpResponse kTooMany =
    HttpResponse::json(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})");

// A futures order as GET /futures/usdt/orders/{order_id} documents it: sizes in contracts, a
// sell negative.
std::string futures_order(const char* status, const char* finish_as, int left, const char* fill_price) {
    return std::string(R"({"id":15675394,"user":100000,"contract":"BTC_USDT","create_time":1546569968,"update_time":1546569970.123,"size":-6024,"iceberg":0,"left":-)") +
           std::to_string(left) + R"(,"price":"3765","fill_price":")" + fill_price +
           R"(","mkfr":"-0.00025","tkfr":"0.00075","tif":"gtc","refu":0,"is_reduce_only":false,"is_close":false,"is_liq":false,"text":"t-cv-7","status":")" +
           status + R"(","finish_time":1546569970,"finish_as":")" + finish_as + R"(","stp_id":0,"stp_act":"-","amend_text":"-"})";
}

TEST_F(GateioOrderLookup, FuturesOrderByText) {
    const std::vector<Row> rows = {
        {"open", HttpResponse::json(200, futures_order("open", "_new", 6024, "0")),
         found(OrderStatus::New, 6024, 0, 0, Side::Sell)},
        {"part filled", HttpResponse::json(200, futures_order("open", "_new", 24, "3765")),
         found(OrderStatus::PartiallyFilled, 6024, 6000, 3765, Side::Sell)},
        {"filled", HttpResponse::json(200, futures_order("finished", "filled", 0, "3765")),
         found(OrderStatus::Filled, 6024, 6024, 3765, Side::Sell)},
        {"cancelled", HttpResponse::json(200, futures_order("finished", "cancelled", 6000, "3765")),
         found(OrderStatus::Canceled, 6024, 24, 3765, Side::Sell)},
        {"not found", kNotFound, not_known()},
        {"server error", kServerError, failed(ApiError::Api, 500)},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
    };
    auto adapter = api_module::gateio::new_futures(gateio_test::test_credential(), {}, io.ex(), api_module::ApiSettings{}, false);
    run(api_module::gateio::order_lookup_source(adapter), rows, "/api/v4/futures/usdt/orders/t-cv-7", "",
        {Symbol{"btc", "usdt"}, "t-cv-7", "15675394"});
}

// A spot order as GET /spot/orders/{order_id} documents it, on a pair quoted in BTC.
std::string spot_order(const char* status, const char* left, const char* avg, const char* finish_as) {
    return std::string(R"({"id":"1852454420","text":"t-cv-8","amend_text":"-","create_time":"1710488334","update_time":"1710488335","create_time_ms":1710488334073,"update_time_ms":1710488335074,"status":")") +
           status + R"(","currency_pair":"ETH_BTC","type":"limit","account":"spot","side":"buy","amount":"2.5","price":"0.0521","time_in_force":"gtc","iceberg":"0","left":")" +
           left + R"(","filled_total":"0","avg_deal_price":")" + avg +
           R"(","fee":"0","fee_currency":"ETH","point_fee":"0","gt_fee":"0","gt_maker_fee":"0","gt_taker_fee":"0","gt_discount":false,"rebated_fee":"0","rebated_fee_currency":"BTC","finish_as":")" +
           finish_as + R"("})";
}

TEST_F(GateioOrderLookup, SpotOrderByTextOnABtcQuotedPair) {
    const std::vector<Row> rows = {
        {"open", HttpResponse::json(200, spot_order("open", "2.5", "0", "open")),
         found(OrderStatus::New, 2.5, 0, 0, Side::Buy)},
        {"part filled", HttpResponse::json(200, spot_order("open", "1.5", "0.0521", "open")),
         found(OrderStatus::PartiallyFilled, 2.5, 1.0, 0.0521, Side::Buy)},
        {"filled", HttpResponse::json(200, spot_order("closed", "0", "0.0521", "filled")),
         found(OrderStatus::Filled, 2.5, 2.5, 0.0521, Side::Buy)},
        {"cancelled", HttpResponse::json(200, spot_order("cancelled", "2.5", "0", "cancelled")),
         found(OrderStatus::Canceled, 2.5, 0, 0, Side::Buy)},
        {"not found", kNotFound, not_known()},
        {"server error", kServerError, failed(ApiError::Api, 500)},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
    };
    auto adapter = api_module::gateio::new_spot(gateio_test::test_credential(), api_module::make_shared_symbols(), {},
                                                io.ex(), api_module::ApiSettings{}, false);
    run(api_module::gateio::order_lookup_source(adapter), rows, "/api/v4/spot/orders/t-cv-8",
        "currency_pair=ETH_BTC&account=spot", {Symbol{"eth", "btc"}, "t-cv-8", "1852454420"});
}

}  // namespace
}  // namespace corvanite::gateio::order_lookup_test
