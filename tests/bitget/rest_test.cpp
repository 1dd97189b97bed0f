// Bitget signing, the header set, the error-code map and the REST sender against the
// loopback HTTP server. Signatures were computed apart with openssl for a fixed time.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/api/bitget/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::bitget {
namespace {

using namespace bitget_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::int64_t kT = 1700000000000;

TEST(BitgetSign, PrehashAndSignatureMatchOpenssl) {
    const auto cred = test_credential();
    const std::string body =
        R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT","size":"0.01","side":"buy","clientOid":"c1","reduceOnly":"NO","orderType":"limit","price":"30000","force":"gtc"})";
    struct Case {
        std::string method, path, query, body, prehash, signature;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/v2/mix/account/accounts", "productType=USDT-FUTURES", "",
         "1700000000000GET/api/v2/mix/account/accounts?productType=USDT-FUTURES",
         "tr3EGaHEXKRbBeyvn7xpZd7zInrZyAURoSHQVXhlGjs="},
        {"GET", "/api/v3/account/settings", "", "", "1700000000000GET/api/v3/account/settings",
         "rXV7Xq+xeIv5LTvj9unXmHcXCWTicVjqeNh7Ig8+aJk="},
        {"POST", "/api/v2/mix/order/place-order", "", body, "1700000000000POST/api/v2/mix/order/place-order" + body,
         "IzUqHsArKxaaoT7aLcdsvQQmtLcnJIuALfixDJzYi08="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(prehash(kT, c.method, c.path, c.query, c.body), c.prehash);
        const std::string sig = sign(cred, kT, c.method, c.path, c.query, c.body);
        EXPECT_EQ(sig, c.signature);
        EXPECT_EQ(sig.size(), 44u);
        EXPECT_EQ(sig.back(), '=');
    }
}

TEST(BitgetSign, HeadersInOrderAndRefusedValues) {
    auto headers = auth_headers(test_credential(), "GET", "/api/v3/account/settings", "", "", kT);
    ASSERT_TRUE(headers);
    std::vector<std::string> names;
    for (const auto& h : *headers) names.push_back(h.name);
    std::vector<std::string> expected = {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE",
                                         "locale",     "Content-Type"};
    if (!channel_code().empty()) expected.push_back("X-CHANNEL-API-CODE");
    EXPECT_EQ(names, expected);
    EXPECT_EQ((*headers)[0].value, kApiKey);
    EXPECT_EQ((*headers)[1].value, "rXV7Xq+xeIv5LTvj9unXmHcXCWTicVjqeNh7Ig8+aJk=");
    EXPECT_EQ((*headers)[2].value, "1700000000000");
    EXPECT_EQ((*headers)[3].value, kPassphrase);
    EXPECT_EQ((*headers)[4].value, "en-US");
    EXPECT_EQ((*headers)[5].value, "application/json");

    struct Bad {
        std::string key, passphrase;
        bool refused;
    };
    for (const Bad& b : std::vector<Bad>{{"key\n", "p", true},
                                         {"key", "pass\r", true},
                                         {"k\x7f", "p", true},
                                         {"key\twith tab", "p", false},
                                         {"key", "caf\xc3\xa9", false}}) {
        auto cred = test_credential();
        cred.api_key = b.key;
        cred.passphrase = b.passphrase;
        auto h = auth_headers(cred, "GET", "/api/v3/account/settings", "", "", kT);
        EXPECT_EQ(!h, b.refused) << b.key;
        if (!h) {
            EXPECT_EQ(h.error().kind(), ApiError::Parse);
            EXPECT_EQ(h.error().text(), "invalid Bitget header value");
        }
    }
}

TEST(BitgetErrors, CodeTable) {
    struct Case {
        std::int32_t code;
        ApiError::Kind kind;
    };
    for (const Case& c : std::vector<Case>{{40754, ApiError::InsufficientMargin},
                                           {45002, ApiError::InsufficientMargin},
                                           {43012, ApiError::InsufficientMargin},
                                           {25202, ApiError::InsufficientMargin},
                                           {43005, ApiError::TooManyOrders},
                                           {45118, ApiError::TooManyOrders},
                                           {45057, ApiError::OrderNotFound},
                                           {43001, ApiError::OrderNotFound},
                                           {40768, ApiError::OrderNotFound},
                                           {25204, ApiError::OrderNotFound},
                                           {40001, ApiError::Api},
                                           {0, ApiError::Api}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(map_error_code(c.code, "bitget x: anything").kind(), c.kind);
    }
    for (std::int32_t code : {25245, 40084, 40085}) {
        auto e = map_error_code(code, "bitget 40084: m");
        EXPECT_EQ(e.kind(), ApiError::Api);
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.msg(), "wrong account mode for endpoint (UTA/Classic mismatch): bitget 40084: m");
    }
    EXPECT_EQ(map_error_code(40001, "bitget 40001: bad").msg(), "bitget 40001: bad");
}

class BitgetSendTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    ApiResult<boost::json::value> send(const BitgetClient& c, std::string method, std::string path,
                                       api::QueryParams query = {}, std::optional<std::string> body = std::nullopt) {
        return runtime::block_on(io.ex(), send_request(c, std::move(method), std::move(path), std::move(query),
                                                       std::move(body)));
    }

    HttpServer server;
    test_support::IoThreads io;
};

TEST_F(BitgetSendTest, SignedGetCarriesTheSignedQueryAndHeadersInOrder) {
    server.route("GET", "/api/v2/mix/account/accounts",
                 HttpResponse::json(200, R"({"code":"00000","msg":"success","requestTime":1,"data":[{"a":1}]})"));
    auto c = client_at(io.ex(), server.url());
    const std::int64_t before = utils::now_ms();
    auto r = send(c, "GET", "/api/v2/mix/account/accounts",
                  {{"symbol", "BTCUSDT"}, {"productType", "USDT-FUTURES"}, {"marginCoin", "USDT"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->is_array());
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v2/mix/account/accounts?symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT");
    const std::string ts = req.headers.value("ACCESS-TIMESTAMP");
    ASSERT_EQ(ts.size(), 13u);
    EXPECT_GE(std::stoll(ts), before);
    // The timestamp header holds exactly the digits that were signed.
    EXPECT_EQ(req.headers.value("ACCESS-SIGN"),
              sign(test_credential(), std::stoll(ts), "GET", "/api/v2/mix/account/accounts",
                   "symbol=BTCUSDT&productType=USDT-FUTURES&marginCoin=USDT", ""));
    std::vector<std::string> order;
    for (const auto& [name, value] : req.headers.fields()) {
        for (std::string_view n : {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE", "locale",
                                   "Content-Type", "X-CHANNEL-API-CODE"}) {
            if (test_support::iequals(name, n)) order.push_back(std::string(n));
        }
    }
    std::vector<std::string> expected = {"ACCESS-KEY", "ACCESS-SIGN", "ACCESS-TIMESTAMP", "ACCESS-PASSPHRASE",
                                         "locale",     "Content-Type"};
    if (!channel_code().empty()) expected.push_back("X-CHANNEL-API-CODE");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(req.headers.value("ACCESS-PASSPHRASE"), kPassphrase);
    EXPECT_EQ(req.headers.value("Accept"), "application/json");
}

TEST_F(BitgetSendTest, PostSignsItsBodyAndEmptyPostsSendNone) {
    server.set_default(HttpResponse::json(200, R"({"code":"00000","msg":"success","data":{"orderId":"1"}})"));
    auto c = client_at(io.ex(), server.url());
    ASSERT_TRUE(send(c, "POST", "/api/v2/mix/order/place-order", {}, std::string(R"({"a":"1"})")));
    auto req = server.last_request();
    EXPECT_EQ(req.body, R"({"a":"1"})");
    EXPECT_EQ(req.headers.value("ACCESS-SIGN"),
              sign(test_credential(), std::stoll(req.headers.value("ACCESS-TIMESTAMP")), "POST",
                   "/api/v2/mix/order/place-order", "", R"({"a":"1"})"));
    ASSERT_TRUE(send(c, "POST", "/api/v2/mix/order/cancel-order", {}, std::string()));
    req = server.last_request();
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.target, "/api/v2/mix/order/cancel-order");

    // Unsigned: content-type and accept of its own, nothing else.
    auto anon = client_at(io.ex(), server.url(), BitgetAccountMode::Classic, false);
    ASSERT_TRUE(send(anon, "GET", "/api/v2/mix/market/contracts", {{"productType", "USDT-FUTURES"}}));
    req = server.last_request();
    EXPECT_FALSE(req.headers.has("ACCESS-KEY"));
    EXPECT_FALSE(req.headers.has("ACCESS-SIGN"));
    EXPECT_EQ(req.headers.value("Content-Type"), "application/json");
}

TEST_F(BitgetSendTest, AnswersAndErrors) {
    struct Case {
        std::string name;
        HttpResponse answer;
        std::optional<ApiError::Kind> error;  // none: success
        std::string text;                     // the error's message/text, or the data's JSON kind
        std::int32_t code = 0;
    };
    const std::string mode_prefix(kWrongModePrefix);
    const std::vector<Case> cases = {
        // A server failure is no answer, whatever its body says.
        {"500 with success", HttpResponse::json(500, R"({"code":"00000","data":[1,2]})"), ApiError::Api,
         R"(HTTP 500: {"code":"00000","data":[1,2]})", 0},
        {"no data", HttpResponse::json(200, R"({"code":"00000","msg":"success"})"), std::nullopt, "null"},
        {"wrong mode", HttpResponse::json(400, R"({"code":"40084","msg":"m"})"), ApiError::Api,
         mode_prefix + "bitget 40084: m", 40084},
        {"numeric code", HttpResponse::json(200, R"({"code":0,"msg":"m"})"), ApiError::Api, "bitget : m", 0},
        {"letter code", HttpResponse::json(200, R"({"code":"4x1","msg":"m"})"), ApiError::Api, "bitget 4x1: m", 0},
        {"sign alone", HttpResponse::json(200, R"({"code":"-","msg":"m"})"), ApiError::Api, "bitget -: m", 0},
        {"beyond int32", HttpResponse::json(200, R"({"code":"2147483648","msg":"m"})"), ApiError::Api,
         "bitget 2147483648: m", 0},
        {"minus one", HttpResponse::json(200, R"({"code":"-1","msg":"m"})"), ApiError::Api, "bitget -1: m", -1},
        {"msg missing", HttpResponse::json(200, R"({"code":"40001"})"), ApiError::Api,
         R"(bitget 40001: {"code":"40001"})", 40001},
        {"unknown order", HttpResponse::json(400, R"({"code":"45057","msg":"whatever"})"), ApiError::OrderNotFound, ""},
        {"too many", HttpResponse::json(400, R"({"code":"43005","msg":"x"})"), ApiError::TooManyOrders, ""},
        {"429", HttpResponse::json(429, R"({"code":"00000","data":[]})"), ApiError::RateLimited, ""},
        {"html", HttpResponse::text(502, "<html>bad</html>"), ApiError::Parse, ""},
    };
    auto c = client_at(io.ex(), server.url());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        api::host_backoff::clear();
        server.enqueue("GET", "/api/v3/account/settings", k.answer);
        auto r = send(c, "GET", "/api/v3/account/settings");
        if (!k.error) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(k.text == "array" ? r->is_array() : r->is_null(), true);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), *k.error) << r.error().message();
        EXPECT_EQ(r.error().http_status(), k.answer.status);
        if (*k.error == ApiError::Api) {
            EXPECT_EQ(r.error().msg(), k.text);
            EXPECT_EQ(r.error().code(), k.code);
        }
        if (k.name == "429") {
            EXPECT_FALSE(r.error().retry_after_ms());
        }
        if (k.name == "html") {
            EXPECT_TRUE(r.error().text().ends_with(": <html>bad</html>")) << r.error().text();
        }
    }
}

TEST_F(BitgetSendTest, NothingLeavesForABadMethodOrHeader) {
    auto c = client_at(io.ex(), server.url());
    for (std::string method : {"get", "PUT"}) {
        auto r = send(c, method, "/api/v3/account/settings");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ApiError::Network);
        EXPECT_EQ(r.error().text(), "unsupported method: " + method);
    }
    c.credentials->api_key += "\n";
    auto r = send(c, "GET", "/api/v3/account/settings");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid Bitget header value");
    // No secret in what the caller sees.
    EXPECT_EQ(r.error().message().find(kApiSecret), std::string::npos);
    EXPECT_EQ(r.error().message().find(kPassphrase), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::bitget
