// Asking KuCoin about one order by its clientOid, through the adapter's lookup source against a
// loopback venue, on futures and on spot: the documented order answers (active, part-filled,
// done filled, done cancelled), the venue not knowing the order, and failures that answer
// nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::kucoin::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

HttpResponse ok(const std::string& data) { return HttpResponse::json(200, R"({"code":"200000","data":)" + data + "}"); }
const HttpResponse kTooMany =
    HttpResponse::json(429, R"({"code":"429000","msg":"Too Many Requests"})").with_header("gw-ratelimit-reset", "1500");
const HttpResponse kBusy = HttpResponse::json(503, R"({"code":"503000","msg":"Service unavailable"})");

class KucoinOrderLookup : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    void run(bool spot, const std::string& path, const std::string& query, const std::vector<Row>& rows, const Ids& ids) {
        adapters.push_back(api_module::kucoin::make(kucoin_test::client_at(io.ex(), server.url()), spot,
                                                    api_module::make_shared_symbols(), {}, io.ex(),
                                                    api_module::ApiSettings{}));
        const auto source = api_module::kucoin::order_lookup_source(adapters.back());
        ask_each(io.ex(), server, source, "GET", path, rows, ids, [&](const test_support::HttpRequest& req) {
            EXPECT_EQ(req.path(), path);
            EXPECT_EQ(req.query(), query);
            EXPECT_FALSE(req.headers.value("KC-API-SIGN").empty());
        });
    }

    test_support::IoThreads io{2};
    HttpServer server;
    std::vector<api_module::kucoin::KucoinAdapter> adapters;
};

// Get Order By ClientOid, futures, as documented.
std::string futures_order(bool active, const char* status, int filled, const char* avg) {
    return std::string(R"({"id":"5cdfc138b21023a909e5ad55","symbol":"XBTUSDTM","type":"limit","side":"buy","price":"3600","size":20000,"value":"56.68197134","dealValue":"0","dealSize":)") +
           std::to_string(filled) +
           R"(,"stp":"","stop":"","stopPriceType":"","stopTriggered":false,"stopPrice":null,"timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"20","forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":"cv-k-1","remark":null,"tags":null,"isActive":)" +
           (active ? "true" : "false") +
           R"(,"cancelExist":false,"createdAt":1558167872000,"updatedAt":1558167875000,"endAt":null,"orderTime":1558167872000000000,"settleCurrency":"USDT","marginMode":"CROSS","avgDealPrice":")" +
           avg + R"(","status":")" + status + R"(","filledValue":"0","filledSize":)" + std::to_string(filled) +
           R"(,"reduceOnly":false})";
}

TEST_F(KucoinOrderLookup, FuturesOrderByClientOid) {
    const std::vector<Row> rows = {
        {"active", ok(futures_order(true, "open", 0, "0")), found(OrderStatus::New, 20000, 0, 0, Side::Buy)},
        {"part filled", ok(futures_order(true, "open", 5000, "3600")),
         found(OrderStatus::PartiallyFilled, 20000, 5000, 3600, Side::Buy)},
        {"done filled", ok(futures_order(false, "done", 20000, "3600")),
         found(OrderStatus::Filled, 20000, 20000, 3600, Side::Buy)},
        {"done cancelled", ok(futures_order(false, "done", 5000, "3600")),
         found(OrderStatus::Canceled, 20000, 5000, 3600, Side::Buy)},
        {"no such order", ok("null"), not_known()},
        {"order not exist", HttpResponse::json(404, R"({"code":"100004","msg":"Order does not exist"})"), not_known()},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
        {"busy", kBusy, failed(ApiError::Api, 503000)},
    };
    run(false, "/api/v1/orders/byClientOid", "clientOid=cv-k-1", rows, {Symbol{"btc", "usdt"}, "cv-k-1", "5cdfc138b21023a909e5ad55"});
}

// Get Order By ClientOid, spot, as documented, on a pair quoted in BTC.
std::string spot_order(bool active, const char* deal_size, const char* deal_funds) {
    return std::string(R"({"id":"5c35c02703aa673ceec2a168","symbol":"ETH-BTC","opType":"DEAL","type":"limit","side":"sell","price":"0.0521","size":"2","funds":"0","dealFunds":")") +
           deal_funds + R"(","dealSize":")" + deal_size +
           R"(","fee":"0","feeCurrency":"BTC","stp":"","stop":"","stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"cv-k-2","remark":"","tags":"","isActive":)" +
           (active ? "true" : "false") + R"(,"cancelExist":false,"createdAt":1547026471000,"tradeType":"TRADE"})";
}

TEST_F(KucoinOrderLookup, SpotOrderByClientOidOnABtcQuotedPair) {
    const std::vector<Row> rows = {
        {"active", ok(spot_order(true, "0", "0")), found(OrderStatus::New, 2, 0, 0, Side::Sell)},
        {"part filled", ok(spot_order(true, "0.5", "0.02605")), found(OrderStatus::PartiallyFilled, 2, 0.5, 0.0521, Side::Sell)},
        {"done filled", ok(spot_order(false, "2", "0.1042")), found(OrderStatus::Filled, 2, 2, 0.0521, Side::Sell)},
        {"done cancelled", ok(spot_order(false, "0", "0")), found(OrderStatus::Canceled, 2, 0, 0, Side::Sell)},
        {"no such order", ok("null"), not_known()},
        {"order not exist", HttpResponse::json(400, R"({"code":"400100","msg":"order_not_exist"})"), not_known()},
        // The venue names no text for an order it does not hold or no longer holds once settled:
        // its code alone says so.
        {"order not exist, another text", HttpResponse::json(400, R"({"code":"400100","msg":"order not exist."})"),
         not_known()},
        {"400100 without a text", HttpResponse::json(400, R"({"code":"400100"})"), not_known()},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
        {"busy", kBusy, failed(ApiError::Api, 503000)},
    };
    run(true, "/api/v1/order/client-order/cv-k-2", "", rows, {Symbol{"eth", "btc"}, "cv-k-2", "5c35c02703aa673ceec2a168"});
}

}  // namespace
}  // namespace corvanite::kucoin::order_lookup_test
