// Asking Bitget about one order by its clientOid, through the adapter's lookup source against a
// loopback venue, for classic futures, classic spot and the unified account: the documented
// order answers, the venue's "order does not exist" codes, and failures that answer nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::bitget::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

HttpResponse ok(const std::string& data) {
    return HttpResponse::json(200, R"({"code":"00000","msg":"success","requestTime":1695808949356,"data":)" + data + "}");
}
HttpResponse refused(int status, const char* code, const char* msg) {
    return HttpResponse::json(status, std::string(R"({"code":")") + code + R"(","msg":")" + msg +
                                          R"(","requestTime":1695808949356,"data":null})");
}
const HttpResponse kTooMany = HttpResponse::json(429, R"({"code":"429","msg":"Too Many Requests","requestTime":1695808949356,"data":null})");
const HttpResponse kSystemError = refused(500, "40010", "Request timed out");

class BitgetOrderLookup : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    void run(const api_module::OrderLookupSource& source, const std::string& path, const std::string& query,
             const std::vector<Row>& rows, const Ids& ids) {
        ask_each(io.ex(), server, source, "GET", path, rows, ids, [&](const test_support::HttpRequest& req) {
            EXPECT_EQ(req.path(), path);
            EXPECT_EQ(req.query(), query);
            EXPECT_FALSE(req.headers.value("ACCESS-SIGN").empty());
        });
    }

    api_module::OrderLookupSource futures(BitgetAccountMode mode) {
        adapters.push_back(api_module::bitget::new_futures(bitget_test::client_at(io.ex(), server.url(), mode), {},
                                                           io.ex(), api_module::ApiSettings{}));
        return api_module::bitget::order_lookup_source(adapters.back());
    }
    api_module::OrderLookupSource spot(BitgetAccountMode mode) {
        adapters.push_back(api_module::bitget::new_spot(bitget_test::spot_client_at(io.ex(), server.url(), mode),
                                                        api_module::make_shared_symbols(), {}, io.ex(),
                                                        api_module::ApiSettings{}));
        return api_module::bitget::order_lookup_source(adapters.back());
    }

    test_support::IoThreads io{2};
    HttpServer server;
    std::vector<api_module::bitget::BitgetAdapter> adapters;
};

// order/detail as documented: the status under "state".
std::string detail(const char* state, const char* base_volume, const char* avg) {
    return std::string(R"({"symbol":"BTCUSDT","size":"0.5","orderId":"1116513546823917568","clientOid":"cv-b-1","baseVolume":")") +
           base_volume + R"(","fee":"0","price":"60000","priceAvg":")" + avg + R"(","state":")" + state +
           R"(","side":"sell","force":"gtc","totalProfits":"0","posSide":"net","marginCoin":"USDT","quoteVolume":"0","orderType":"limit","leverage":"20","marginMode":"crossed","reduceOnly":"NO","enterPointSource":"API","tradeSide":"sell_single","posMode":"one_way_mode","orderSource":"normal","cancelReason":"","cTime":"1627293504612","uTime":"1627293505612"})";
}

TEST_F(BitgetOrderLookup, ClassicFuturesOrderDetail) {
    const std::vector<Row> rows = {
        {"live", ok(detail("live", "0", "0")), found(OrderStatus::New, 0.5, 0, 0, Side::Sell)},
        {"part filled", ok(detail("partially_filled", "0.2", "60000")),
         found(OrderStatus::PartiallyFilled, 0.5, 0.2, 60000, Side::Sell)},
        {"filled", ok(detail("filled", "0.5", "60000")), found(OrderStatus::Filled, 0.5, 0.5, 60000, Side::Sell)},
        {"cancelled", ok(detail("canceled", "0.1", "60000")), found(OrderStatus::Canceled, 0.5, 0.1, 60000, Side::Sell)},
        {"does not exist",
         refused(400, "40109", "The data of the order cannot be found, please confirm the order number"), not_known()},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
        {"server error", kSystemError, failed(ApiError::Api, 40010)},
    };
    run(futures(BitgetAccountMode::Classic), "/api/v2/mix/order/detail",
        "symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=cv-b-1", rows,
        {primitives::Symbol{"btc", "usdt"}, "cv-b-1", "1116513546823917568"});
}

// orderInfo as documented: a list holding the order, on a pair quoted in BTC.
std::string order_info(const char* status, const char* base_volume, const char* avg) {
    return std::string(R"([{"userId":"1234567890","symbol":"ETHBTC","orderId":"2222222","clientOid":"cv-b-2","price":"0.0521","size":"2.5","orderType":"limit","side":"buy","status":")") +
           status + R"(","priceAvg":")" + avg + R"(","baseVolume":")" + base_volume +
           R"(","quoteVolume":"0","enterPointSource":"API","feeDetail":"","orderSource":"normal","cancelReason":"","cTime":"1695808949356","uTime":"1695808949356"}])";
}

TEST_F(BitgetOrderLookup, ClassicSpotOrderInfoOnABtcQuotedPair) {
    const std::vector<Row> rows = {
        {"live", ok(order_info("live", "0", "0")), found(OrderStatus::New, 2.5, 0, 0, Side::Buy)},
        {"part filled", ok(order_info("partially_filled", "1", "0.0521")),
         found(OrderStatus::PartiallyFilled, 2.5, 1, 0.0521, Side::Buy)},
        {"filled", ok(order_info("filled", "2.5", "0.0521")), found(OrderStatus::Filled, 2.5, 2.5, 0.0521, Side::Buy)},
        {"cancelled", ok(order_info("cancelled", "0", "0")), found(OrderStatus::Canceled, 2.5, 0, 0, Side::Buy)},
        {"empty list", ok("[]"), not_known()},
        {"does not exist", refused(400, "43001", "The order does not exist"), not_known()},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
        {"server error", kSystemError, failed(ApiError::Api, 40010)},
    };
    run(spot(BitgetAccountMode::Classic), "/api/v2/spot/trade/orderInfo", "clientOid=cv-b-2", rows,
        {primitives::Symbol{"eth", "btc"}, "cv-b-2", "2222222"});
}

// order-info of the unified account as documented.
std::string uta_info(const char* category, const char* symbol, const char* status, const char* cum, const char* avg) {
    return std::string(R"({"orderId":"1234567890","clientOid":"cv-b-3","category":")") + category + R"(","symbol":")" +
           symbol + R"(","orderType":"limit","side":"buy","price":"60000","qty":"0.5","amount":"0","cumExecQty":")" + cum +
           R"(","cumExecValue":"0","avgPrice":")" + avg + R"(","timeInForce":"gtc","orderStatus":")" + status +
           R"(","posSide":"","holdMode":"one_way_mode","tradeSide":"","reduceOnly":"no","stpMode":"none","feeDetail":[],"cancelReason":"","execType":"normal","createdTime":"1730185560000","updatedTime":"1730185561000"})";
}

TEST_F(BitgetOrderLookup, UnifiedAccountOrderInfoForFuturesAndSpot) {
    const std::vector<Row> futures_rows = {
        {"live", ok(uta_info("USDT-FUTURES", "BTCUSDT", "live", "0", "0")), found(OrderStatus::New, 0.5, 0, 0, Side::Buy)},
        {"filled", ok(uta_info("USDT-FUTURES", "BTCUSDT", "filled", "0.5", "60000")),
         found(OrderStatus::Filled, 0.5, 0.5, 60000, Side::Buy)},
        {"does not exist", refused(400, "25204", "Order does not exist"), not_known()},
        {"rate limited", kTooMany, failed(ApiError::RateLimited)},
    };
    run(futures(BitgetAccountMode::Uta), "/api/v3/trade/order-info", "clientOid=cv-b-3", futures_rows,
        {primitives::Symbol{"btc", "usdt"}, "cv-b-3", "1234567890"});
    const std::vector<Row> spot_rows = {
        {"part filled", ok(uta_info("SPOT", "BTCUSDT", "partially_filled", "0.2", "60000")),
         found(OrderStatus::PartiallyFilled, 0.5, 0.2, 60000, Side::Buy)},
        {"cancelled", ok(uta_info("SPOT", "BTCUSDT", "cancelled", "0.2", "60000")),
         found(OrderStatus::Canceled, 0.5, 0.2, 60000, Side::Buy)},
        {"does not exist", refused(400, "25204", "Order does not exist"), not_known()},
        {"server error", kSystemError, failed(ApiError::Api, 40010)},
    };
    run(spot(BitgetAccountMode::Uta), "/api/v3/trade/order-info", "clientOid=cv-b-3", spot_rows,
        {primitives::Symbol{"btc", "usdt"}, "cv-b-3", "1234567890"});
}

}  // namespace
}  // namespace corvanite::bitget::order_lookup_test
