// The Bybit REST sender: signing against a signature computed apart with openssl, the headers
// and bytes on the wire, and every answer the venue gives turned into its result or error.
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::bybit {
namespace {

using namespace bybit_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

// printf '%s' "<ts><key>5000<payload>" | openssl dgst -sha256 -hmac <secret>
constexpr std::string_view kQuery = "category=linear&settleCoin=USDT&limit=200";
constexpr std::string_view kQuerySignature = "7ab4153d2825caa08602ae81ab9c0a065a979f965fe937a35ed098db698a5923";
constexpr std::string_view kBody = R"({"category":"linear","coin":"USDT","mode":0})";
constexpr std::string_view kBodySignature = "7d6efebe1712de7ec7caefca55cddc9ec43731bd0c035e4112363821413d3ca2";
constexpr std::string_view kEmptySignature = "aaff7c87450595da14ef67df17bffe79347a56375772dc77e98f427cbc9be944";
// printf '%s' "GET/realtime1662350400000" | openssl dgst -sha256 -hmac <secret>
constexpr std::string_view kRealtimeSignature = "9f96338b434359fa6300c2d0040ffe25962cbc700dac649bfc7c59ef64431f89";

TEST(BybitSign, MatchesOpensslForQueryBodyAndEmptyPayload) {
    EXPECT_EQ(sign(test_credential(), kTimestamp, "5000", kQuery), kQuerySignature);
    EXPECT_EQ(sign(test_credential(), kTimestamp, "5000", kBody), kBodySignature);
    EXPECT_EQ(sign(test_credential(), kTimestamp, "5000", ""), kEmptySignature);
    EXPECT_EQ(sign_realtime(test_credential(), 1662350400000), kRealtimeSignature);
}

TEST(BybitSign, HeaderSetInOrderByteForByte) {
    auto headers = auth_headers(test_credential(), kQuery, kTimestamp);
    ASSERT_TRUE(headers);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"X-BAPI-API-KEY", "XXXXXXXXXX"},   {"X-BAPI-SIGN", std::string(kQuerySignature)},
        {"X-BAPI-TIMESTAMP", "1658384314791"}, {"X-BAPI-RECV-WINDOW", "5000"},
        {"X-BAPI-SIGN-TYPE", "2"},          {"content-type", "application/json"}};
    ASSERT_EQ(headers->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*headers)[i].name, want[i].first);
        EXPECT_EQ((*headers)[i].value, want[i].second);
    }
}

TEST(BybitSign, KeyThatCannotBeAHeaderIsRefused) {
    auto cred = test_credential();
    cred.api_key = "key\n";
    auto bad = auth_headers(cred, "", kTimestamp);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), ApiError::parse("invalid Bybit header value"));
    cred.api_key = "key\twith-tab";
    EXPECT_TRUE(auth_headers(cred, "", kTimestamp));
}

class BybitSendTest : public ::testing::Test {
protected:
    ApiResult<boost::json::value> send(std::string method, std::string path, Params query,
                                       std::optional<std::string> body = std::nullopt, bool with_credential = true) {
        auto client = client_at<BybitClient>(io.ex(), server.url(), with_credential);
        return runtime::block_on(io.ex(), send_request(client.http, client.base_url, std::move(method), std::move(path),
                                                       std::move(query), std::move(body), client.credential_ptr()));
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(BybitSendTest, SignedGetSignsTheQueryItSends) {
    server.route("GET", "/v5/position/list", HttpResponse::json(200, envelope(R"({"list":[]})")));
    auto r = send("GET", "/v5/position/list", {{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "200"}});
    ASSERT_TRUE(r) << r.error().message();
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/v5/position/list?" + std::string(kQuery));
    const std::string ts = req.headers.value("X-BAPI-TIMESTAMP");
    EXPECT_EQ(req.headers.value("X-BAPI-SIGN"), sign(test_credential(), std::stoll(ts), "5000", kQuery));
    EXPECT_EQ(req.headers.value("X-BAPI-API-KEY"), "XXXXXXXXXX");
    EXPECT_EQ(req.headers.value("X-BAPI-RECV-WINDOW"), "5000");
    EXPECT_EQ(req.headers.value("X-BAPI-SIGN-TYPE"), "2");
    EXPECT_EQ(req.headers.value("accept"), "application/json");
    EXPECT_TRUE(req.body.empty());
}

TEST_F(BybitSendTest, PostSignsItsBodyNotItsQueryAndUnsignedCallsCarryNoKey) {
    server.route("POST", "/v5/position/switch-mode", HttpResponse::json(200, envelope("{}")));
    ASSERT_TRUE(send("POST", "/v5/position/switch-mode", {{"x", "1"}}, std::string(kBody)));
    auto req = server.last_request();
    EXPECT_EQ(req.target, "/v5/position/switch-mode?x=1");
    EXPECT_EQ(req.body, kBody);
    EXPECT_EQ(req.headers.value("X-BAPI-SIGN"),
              sign(test_credential(), std::stoll(req.headers.value("X-BAPI-TIMESTAMP")), "5000", kBody));

    server.route("GET", "/v5/market/instruments-info", HttpResponse::json(200, envelope(R"({"list":[]})")));
    ASSERT_TRUE(send("GET", "/v5/market/instruments-info", {}, std::nullopt, /*with_credential=*/false));
    req = server.last_request();
    EXPECT_EQ(req.target, "/v5/market/instruments-info");
    for (const auto& [name, value] : req.headers.fields()) EXPECT_NE(name.rfind("X-BAPI", 0), 0u) << name;
    EXPECT_EQ(req.headers.value("content-type"), "application/json");
}

TEST_F(BybitSendTest, DeleteSignsItsQueryAndEmptyQueryHasNoQuestionMark) {
    server.route("DELETE", "/v5/x", HttpResponse::json(200, envelope("{}")));
    ASSERT_TRUE(send("DELETE", "/v5/x", {{"a", "1"}}));
    auto req = server.last_request();
    EXPECT_EQ(req.target, "/v5/x?a=1");
    EXPECT_EQ(req.headers.value("X-BAPI-SIGN"),
              sign(test_credential(), std::stoll(req.headers.value("X-BAPI-TIMESTAMP")), "5000", "a=1"));
    server.route("GET", "/v5/account/info", HttpResponse::json(200, envelope("{}")));
    ASSERT_TRUE(send("GET", "/v5/account/info", {}));
    req = server.last_request();
    EXPECT_EQ(req.target, "/v5/account/info");
    EXPECT_EQ(req.headers.value("X-BAPI-SIGN"),
              sign(test_credential(), std::stoll(req.headers.value("X-BAPI-TIMESTAMP")), "5000", ""));
}

TEST_F(BybitSendTest, UnsupportedMethodSendsNothing) {
    for (const char* m : {"PATCH", "get"}) {
        auto r = send(m, "/v5/account/info", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ApiError::network(std::string("unsupported method: ") + m));
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(BybitSendTest, AnswersBecomeResultsOrTheirErrors) {
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<ApiError> error;  // none: success
    };
    const std::string busy = R"({"retCode":10006,"retMsg":"Too many visits!","result":{}})";
    const std::string reduce_only =
        R"({"retCode":110017,"retMsg":"current position is zero, cannot fix reduce-only order qty","result":{}})";
    const std::vector<Case> cases = {
        {"429 even with an envelope", HttpResponse::json(429, envelope("{}")), ApiError::rate_limited()},
        {"403 access too frequent", HttpResponse::text(403, "access too frequent"), ApiError::rate_limited(300000)},
        {"retCode 10006", HttpResponse::json(200, busy), ApiError::rate_limited()},
        {"retCode 10018", HttpResponse::json(200, R"({"retCode":10018,"retMsg":"x"})"), ApiError::rate_limited()},
        {"110017 reduce-only refusal", HttpResponse::json(200, reduce_only),
         ApiError::api(110017, "bybit 110017: current position is zero, cannot fix reduce-only order qty")},
        {"110007", HttpResponse::json(200, R"({"retCode":110007,"retMsg":"ab not enough"})"),
         ApiError::insufficient_margin()},
        {"spot 170131", HttpResponse::json(200, R"({"retCode":170131,"retMsg":"Insufficient balance."})"),
         ApiError::insufficient_margin()},
        {"spot 170213", HttpResponse::json(200, R"({"retCode":170213,"retMsg":"Order does not exist."})"),
         ApiError::order_not_found()},
        {"110002 stays Api", HttpResponse::json(200, R"({"retCode":110002,"retMsg":"bad"})"),
         ApiError::api(110002, "bybit 110002: bad")},
        {"retCode as text", HttpResponse::json(200, R"({"retCode":"0","retMsg":"OK","result":{}})"),
         ApiError::api(-1, "bybit -1: OK")},
        {"no retMsg", HttpResponse::json(200, R"({"retCode":10001})"),
         ApiError::api(10001, R"(bybit 10001: {"retCode":10001})")},
        // A server failure is no answer, whatever its body says.
        {"500 with a success envelope", HttpResponse::json(500, envelope(R"({"a":1})")),
         ApiError::api(0, "HTTP 500: " + envelope(R"({"a":1})"))},
    };
    for (const Case& c : cases) {
        api::host_backoff::clear();  // each answer on its own, not inside the last one's back-off
        server.enqueue("GET", "/v5/account/info", c.answer);
        auto r = send("GET", "/v5/account/info", {});
        if (!c.error) {
            EXPECT_TRUE(r) << c.name;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), *c.error) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.error().http_status(), c.answer.status) << c.name;
    }
}

TEST_F(BybitSendTest, BodyThatIsNotJsonIsParseWithTheBody) {
    server.enqueue("GET", "/v5/account/info", HttpResponse::text(502, "<html>bad gateway</html>"));
    auto r = send("GET", "/v5/account/info", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ApiError::Parse);
    EXPECT_TRUE(r.error().text().ends_with(": <html>bad gateway</html>")) << r.error().text();

    server.enqueue("GET", "/v5/account/info", HttpResponse::json(200, R"({"retCode":0,"retMsg":"OK"})"));
    auto none = send("GET", "/v5/account/info", {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
}

}  // namespace
}  // namespace corvanite::bybit
