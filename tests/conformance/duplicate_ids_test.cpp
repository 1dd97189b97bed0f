// A placement answered "duplicate client order id" met an order the venue already holds under
// that id (an earlier try that got there): its fate is unknown, never a refusal. A plain refusal
// beside it stays a refusal. Each row is the venue's documented answer read by that venue's own
// reader of placement answers.
#include <functional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/binance/errors.hpp"
#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/api/bybit/errors.hpp"
#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/okx/errors.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/bybit/replies.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/conformance/table_rows.hpp"

namespace corvanite::conformance::duplicate_ids_test {
namespace {

using primitives::ApiError;

net::HttpResult answer(int status, std::string body) {
    net::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

template <class T>
ApiError error_of(const primitives::ApiResult<T>& r) {
    if (r) return ApiError::parse("read as a success");
    return r.error();
}

ApiError okx_ws(const char* frame) {
    const auto v = boost::json::parse(frame);
    return ws_api::okx::parse_order_reply(v.as_object()).value_or(ApiError::parse("read as a success"));
}

ApiError bybit_ws(const char* frame) {
    return ws_api::bybit::map_reply_error(boost::json::parse(frame)).value_or(ApiError::parse("read as a success"));
}

struct Row {
    const char* name;
    std::function<ApiError()> read;
    bool duplicate;
};

const Row kRows[] = {
    {"binance futures rest", [] { return error_of(binance::read_response(answer(400, R"({"code":-4116,"msg":"ClientOrderId is duplicated."})"))); },
     true},
    {"binance spot rest", [] { return error_of(binance::read_response(answer(400, R"({"code":-2010,"msg":"Duplicate order sent."})"))); },
     true},
    {"binance spot rest, insufficient balance", [] {
         return error_of(binance::read_response(
             answer(400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})")));
     },
     false},
    {"binance ws api",
     [] { return ws_api::binance::map_error_code(-2010, "Duplicate order sent.", ws_api::RequestType::Place); }, true},
    {"aster", [] { return aster::client::map_error_code(-4116, "ClientOrderId is duplicated."); }, true},
    {"okx ws", [] {
         return okx_ws(R"({"id":"1512","op":"order","data":[{"clOrdId":"c1","ordId":"","tag":"","ts":"1695190491421","sCode":"51016","sMsg":"Duplicated clOrdId"}],"code":"1","msg":"","inTime":"1695190491421339","outTime":"1695190491423240"})");
     },
     true},
    {"okx ws, insufficient balance", [] {
         return okx_ws(R"({"id":"1512","op":"order","data":[{"clOrdId":"c1","ordId":"","tag":"","ts":"1695190491421","sCode":"51008","sMsg":"Order failed. Insufficient USDT balance in account."}],"code":"1","msg":"","inTime":"1695190491421339","outTime":"1695190491423240"})");
     },
     false},
    {"okx rest", [] {
         return error_of(okx::read_response(answer(200, R"({"code":"51016","msg":"Duplicated clOrdId","data":[]})")));
     },
     true},
    {"orderly rest", [] {
         return error_of(orderly::read_response(
             answer(409, R"({"success":false,"code":-1007,"message":"duplicate client_order_id"})")));
     },
     true},
    {"bybit spot rest", [] {
         return error_of(bybit::read_response(answer(
             200, R"({"retCode":170141,"retMsg":"Duplicate clientOrderId","result":{},"retExtInfo":{},"time":1700000030000})")));
     },
     true},
    {"bitget rest", [] {
         return error_of(bitget::read_response(
             answer(400, R"({"code":"40757","msg":"Duplicate clientOid","requestTime":1700000030000,"data":null})")));
     },
     true},
    {"bitget rest, another refusal", [] {
         return error_of(bitget::read_response(answer(
             400, R"({"code":"40762","msg":"The order amount exceeds the balance","requestTime":1700000030000,"data":null})")));
     },
     false},
    {"hyperliquid order status",
     [] { return hyperliquid::parsers::map_error_text("Order has duplicate cloid."); }, true},
    {"kraken futures send status", [] {
         const auto doc = boost::json::parse(
             R"({"result":"success","sendStatus":{"status":"clientOrderIdAlreadyExist","receivedTime":"2023-11-14T22:13:20.000Z"},"serverTime":"2023-11-14T22:13:20.000Z"})");
         return error_of(kraken::parsers::parse_send_status(doc, primitives::Symbol{"btc", "usd"}, primitives::Side::Buy, "c1", 1, 60000));
     },
     true},
    {"bybit rest", [] {
         return error_of(bybit::read_response(answer(
             200, R"({"retCode":110072,"retMsg":"OrderLinkedID is duplicate","result":{},"retExtInfo":{},"time":1700000030000})")));
     },
     true},
    {"bybit ws", [] {
         return bybit_ws(R"({"reqId":"r1","retCode":110072,"retMsg":"OrderLinkedID is duplicate","op":"order.create","data":{},"header":{"X-Bapi-Limit":"10","X-Bapi-Limit-Status":"9","X-Bapi-Limit-Reset-Timestamp":"1700000030000","Traceid":"t","Timenow":"1700000030000"},"connId":"c"})");
     },
     true},
    {"bybit ws, parameter error", [] {
         return bybit_ws(R"({"reqId":"r1","retCode":10001,"retMsg":"Qty invalid","op":"order.create","data":{},"header":{},"connId":"c"})");
     },
     false},
};

class DuplicateIdConformance : public ::testing::TestWithParam<Row> {};

TEST_P(DuplicateIdConformance, IsAnOrderOfUnknownFate) {
    const Row& row = GetParam();
    const ApiError e = row.read();
    EXPECT_EQ(e.kind() == ApiError::DuplicateOrder, row.duplicate) << primitives::debug_text(e);
    EXPECT_EQ(e.is_unknown_outcome(), row.duplicate) << primitives::debug_text(e);
}

INSTANTIATE_TEST_SUITE_P(Venues, DuplicateIdConformance, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return table_rows::test_name(info.param.name); });

}  // namespace
}  // namespace corvanite::conformance::duplicate_ids_test
