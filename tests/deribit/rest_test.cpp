// The Deribit JSON-RPC REST client against a loopback server: the bytes of a call, every reply
// turned into its result or error, and the token cache on the test clock.
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::deribit {
namespace {

using namespace deribit_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

class DeribitRestTest : public ::testing::Test {
protected:
    DeribitRestTest() { api::host_backoff::clear(); }
    ~DeribitRestTest() override { api::host_backoff::clear(); }

    DeribitClient client(bool with_credential = true) { return client_at(io.ex(), server.url(), with_credential); }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    ApiResult<boost::json::value> public_call(std::string method, api::QueryParams params = {}) {
        auto c = client(false);
        return run(call(c.http, c.base_url, std::move(method), std::move(params), std::nullopt));
    }
    std::size_t auth_count() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path() == "/api/v2/public/auth";
        return n;
    }

    test_support::IoThreads io{2};
    HttpServer server;
};

TEST_F(DeribitRestTest, CallIsAGetOfTheMethodWithFormEncodedParamsAndNoQueryWithoutThem) {
    server.route("GET", "/api/v2/public/test", HttpResponse::json(200, R"({"jsonrpc":"2.0","result":{"version":"1.2.26"}})"));
    auto r = public_call("public/test");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.last_request().target, "/api/v2/public/test");
    EXPECT_FALSE(server.last_request().headers.get("Authorization"));
    EXPECT_EQ(json_text_of(*r), R"({"version":"1.2.26"})");

    ASSERT_TRUE(public_call("public/test", {{"a", "x y&z"}, {"a", "ä*-._~"}}));
    EXPECT_EQ(server.last_request().target, "/api/v2/public/test?a=x+y%26z&a=%C3%A4*-._%7E");

    server.route("GET", "/api/v2/private/get_positions", HttpResponse::json(200, R"({"result":[]})"));
    auto c = client();
    ASSERT_TRUE(run(call(c.http, c.base_url, "private/get_positions", {}, std::string("tok"))));
    EXPECT_EQ(server.last_request().headers.get("Authorization"), std::optional<std::string>("Bearer tok"));
}

TEST_F(DeribitRestTest, RepliesBecomeTheirResultOrTheMappedError) {
    struct Row {
        int status;
        std::string body;
        ApiResult<std::string> want;  // the result as compact JSON, or the error
    };
    const std::vector<Row> rows = {
        {200, R"({"jsonrpc":"2.0","error":null,"result":[1,2]})", std::string("[1,2]")},
        {200, R"({"jsonrpc":"2.0","result":{}})", std::string("{}")},
        // Neither a result nor an error: no answer.
        {200, R"({"jsonrpc":"2.0","id":7})", tl::unexpected(ApiError::parse("without a result"))},
        {200, R"([1,2])", tl::unexpected(ApiError::parse("not an object"))},
        {400, R"({"jsonrpc":"2.0","error":{"code":10009,"message":"not_enough_funds"},"result":[]})",
         tl::unexpected(ApiError::insufficient_margin())},
        {200, R"({"error":{"code":10028,"message":"too_many_requests"}})", tl::unexpected(ApiError::rate_limited())},
        // Deribit's table: not_owner_of_order, not a rate limit.
        {200, R"({"error":{"code":10029,"message":"not_owner_of_order"}})",
         tl::unexpected(ApiError::api(10029, "not_owner_of_order"))},
        {400, R"({"error":{"code":-32602,"message":"Invalid params","data":{"reason":"wrong format","param":"amount"}}})",
         tl::unexpected(ApiError::api(-32602, "Invalid params: wrong format"))},
        {200, R"({"error":{"message":"x"}})", tl::unexpected(ApiError::api(0, "x"))},
        {200, R"({"error":{"code":11050}})", tl::unexpected(ApiError::api(11050, "unknown error"))},
        {200, R"({"error":"boom"})", tl::unexpected(ApiError::api(0, "unknown error"))},
        {502, "<html>bad gateway</html>", tl::unexpected(ApiError::parse("syntax error at line 1 column 1: <html>bad gateway</html>"))},
    };
    for (const auto& row : rows) {
        api::host_backoff::clear();  // a rate-limit row holds the host for the next
        server.enqueue("GET", "/api/v2/public/test", HttpResponse::json(row.status, row.body));
        auto got = public_call("public/test");
        if (row.want) {
            ASSERT_TRUE(got) << row.body << " -> " << got.error().message();
            EXPECT_EQ(json_text_of(*got), *row.want) << row.body;
        } else if (row.want.error().kind() == ApiError::Parse) {
            ASSERT_FALSE(got) << row.body;
            EXPECT_EQ(got.error().kind(), ApiError::Parse);
            EXPECT_TRUE(got.error().text().ends_with(": " + row.body)) << got.error().message();
        } else {
            EXPECT_EQ(got, tl::unexpected(row.want.error())) << row.body;
            EXPECT_EQ(got.error().http_status(), row.status) << row.body;
        }
    }
}

TEST_F(DeribitRestTest, Status429IsRateLimitedWithItsRetryAfterAndTheBodyUnread) {
    struct Row {
        std::optional<std::string> retry_after;
        std::optional<std::int64_t> want_ms;
    };
    for (const Row& row : std::vector<Row>{{"3", 3000}, {"2.5", std::nullopt}, {std::nullopt, std::nullopt},
                                           {"-4", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}}) {
        api::host_backoff::clear();
        auto answer = HttpResponse::json(429, R"({"error":{"code":10009,"message":"ignored"}})");
        if (row.retry_after) answer.with_header("Retry-After", *row.retry_after);
        server.enqueue("GET", "/api/v2/public/get_instruments", answer);
        auto got = public_call("public/get_instruments");
        EXPECT_EQ(got, tl::unexpected(ApiError::rate_limited(row.want_ms))) << row.retry_after.value_or("none");
    }
}

class DeribitTokenTest : public DeribitRestTest {
protected:
    void SetUp() override {
        log::add_directive("corvanite=trace");
        server.route("GET", "/api/v2/private/get_positions", HttpResponse::json(200, fixture("http_positions.json")));
    }
    void TearDown() override { log::reset_filter(); }

    void expect_no_secret() {
        for (const auto& e : logs.events()) {
            EXPECT_EQ(e.message.find(kClientSecret), std::string::npos) << e.message;
            for (const auto& [k, v] : e.fields) EXPECT_EQ(v.find(kClientSecret), std::string::npos) << k;
        }
    }

    runtime::TestClock clock;
    log::Capture logs;
};

TEST_F(DeribitTokenTest, TwoPrivateCallsOnAnEmptyCacheLogInOnce) {
    server.route("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-1", 900)).after(std::chrono::milliseconds(200)));
    auto c = client();
    auto first = boost::asio::co_spawn(io.ex(), client::get_positions(c), boost::asio::use_future);
    auto second = boost::asio::co_spawn(io.ex(), client::get_positions(c), boost::asio::use_future);
    const auto positions = first.get();
    ASSERT_TRUE(positions);
    ASSERT_TRUE(second.get());
    EXPECT_EQ(auth_count(), 1u);
    // The list names no time: no row claims the time it came in as the venue's.
    ASSERT_FALSE(positions->empty());
    for (const auto& [symbol, position] : *positions) EXPECT_EQ(position.update_ts_ms, 0);
    const auto login = server.request(0);
    EXPECT_EQ(login.target, "/api/v2/public/auth?grant_type=client_credentials&client_id=" + std::string(kClientId) +
                                "&client_secret=" + std::string(kClientSecret));
    for (const auto& r : server.requests()) {
        if (r.path() == "/api/v2/private/get_positions") {
            EXPECT_EQ(r.headers.get("Authorization"), std::optional<std::string>("Bearer tok-1"));
        }
    }
    expect_no_secret();
}

TEST_F(DeribitTokenTest, ATokenIsReusedWhileMoreThanAMinuteIsLeft) {
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-1", 900)));
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-2", 900)));
    auto c = client();
    ASSERT_TRUE(run(client::access_token(c)));
    clock.advance(std::chrono::milliseconds(900000 - 60001));
    EXPECT_EQ(run(client::access_token(c)), std::string("tok-1"));
    EXPECT_EQ(auth_count(), 1u);
    clock.advance(std::chrono::milliseconds(1));  // 60000 ms left
    EXPECT_EQ(run(client::access_token(c)), std::string("tok-2"));
    EXPECT_EQ(auth_count(), 2u);
    // A copy shares the cache; a client built apart does not.
    auto copy = c;
    EXPECT_EQ(run(client::access_token(copy)), std::string("tok-2"));
    EXPECT_EQ(auth_count(), 2u);
}

TEST_F(DeribitTokenTest, ATokenTheVenueRefusesIsDroppedAndTheNextCallLogsInAgain) {
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-1", 900)));
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-2", 900)));
    server.enqueue("GET", "/api/v2/private/get_positions",
                   HttpResponse::json(200, R"({"jsonrpc":"2.0","error":{"code":13009,"message":"unauthorized","data":{"reason":"invalid_token"}}})"));
    auto c = client();
    EXPECT_EQ(run(client::get_positions(c)), tl::unexpected(ApiError::api(13009, "unauthorized: invalid_token")));
    ASSERT_TRUE(run(client::get_positions(c)));
    EXPECT_EQ(auth_count(), 2u);
    EXPECT_EQ(server.last_request().headers.get("Authorization"), std::optional<std::string>("Bearer tok-2"));
}

TEST_F(DeribitTokenTest, LoginFailuresKeepTheCacheAndNeverShowTheSecret) {
    auto c = client();
    // A server page quoting the request, then a login refused, then one without a token.
    server.enqueue("GET", "/api/v2/public/auth",
                   HttpResponse::text(502, "<pre>GET /api/v2/public/auth?client_secret=" + std::string(kClientSecret) + "</pre>"));
    auto page = run(client::access_token(c));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), ApiError::Parse);
    EXPECT_EQ(page.error().message().find(kClientSecret), std::string::npos) << page.error().message();
    server.enqueue("GET", "/api/v2/public/auth",
                   HttpResponse::json(400, R"({"error":{"code":13004,"message":"invalid_credentials"}})"));
    EXPECT_EQ(run(client::access_token(c)), tl::unexpected(ApiError::api(13004, "invalid_credentials")));
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, R"({"result":{"expires_in":900}})"));
    EXPECT_EQ(run(client::access_token(c)), tl::unexpected(ApiError::parse("deribit auth: missing access_token")));
    // No expiry: the token serves this call only.
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, R"({"result":{"access_token":"short"}})"));
    server.enqueue("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok-9", 900)));
    EXPECT_EQ(run(client::access_token(c)), std::string("short"));
    EXPECT_EQ(run(client::access_token(c)), std::string("tok-9"));
    expect_no_secret();
}

TEST_F(DeribitTokenTest, AClientWithoutCredentialSendsNoPrivateCall) {
    auto c = client(false);
    EXPECT_EQ(run(client::get_positions(c)),
              tl::unexpected(ApiError::parse("deribit: credential required for a private call")));
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::deribit
