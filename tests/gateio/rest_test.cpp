// The Gate.io REST sender: signing against signatures computed apart with openssl, the headers
// on the wire, and every answer turned into its value or error.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::gateio {
namespace {

using namespace gateio_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

// printf 'GET\n/api/v4/futures/usdt/accounts\n\n<sha512 of "">\n1700000000' | openssl dgst -sha512 -hmac GATESECRETFORTESTS
constexpr std::string_view kAccountsSig =
    "e0627c668a633ad98e4e7775e4e726e4d04113667626de95b972a9634ecea0eb83d499ab05edf995b5b57e84abce62125a152126939de91bd"
    "546ac36561db939";
// The same over POST, query "settle=usdt&x=1" and the body {"contract":"BTC_USDT"}.
constexpr std::string_view kPostSig =
    "4571e82a468103bd848dbbb1546468750a3bbe68e9c0942cd18e323c1a7022da9a066f97bd6360c1b4a6c51374daeeeaf62d8418be0923129"
    "a18ba80e8f728a4";
constexpr std::string_view kEmptySha512 =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a"
    "538327af927da3e";

TEST(GateioSign, MatchesOpensslOverMethodPathQueryBodyHashAndSeconds) {
    EXPECT_EQ(signature_payload("GET", "/api/v4/futures/usdt/accounts", "", "", "1700000000"),
              "GET\n/api/v4/futures/usdt/accounts\n\n" + std::string(kEmptySha512) + "\n1700000000");
    EXPECT_EQ(sign(test_credential(), "GET", "/api/v4/futures/usdt/accounts", "", "", "1700000000"), kAccountsSig);
    EXPECT_EQ(sign(test_credential(), "POST", "/api/v4/futures/usdt/orders", "settle=usdt&x=1",
                   R"({"contract":"BTC_USDT"})", "1700000000"),
              kPostSig);
}

TEST(GateioErrors, LabelMap) {
    EXPECT_EQ(map_error_label(400, "ORDER_NOT_FOUND", "whatever"), ApiError::order_not_found());
    EXPECT_EQ(map_error_label(400, "ORDER_FINISHED", ""), ApiError::order_not_found());
    EXPECT_EQ(map_error_label(429, "TOO_MANY_REQUESTS", ""), ApiError::rate_limited());
    EXPECT_EQ(map_error_label(400, "REQUEST_RATE_LIMITED", ""), ApiError::rate_limited());
    for (const char* l : {"MARGIN_NOT_ENOUGH", "BALANCE_NOT_ENOUGH", "LIQUIDATE_IMMEDIATELY", "INSUFFICIENT_AVAILABLE"})
        EXPECT_EQ(map_error_label(400, l, ""), ApiError::insufficient_margin()) << l;
    // Spot and futures name a crossing post-only order differently.
    EXPECT_EQ(map_error_label(400, "POC_FILL_IMMEDIATELY", ""), ApiError::post_only_rejected());
    EXPECT_EQ(map_error_label(400, "ORDER_POC_IMMEDIATE", ""), ApiError::post_only_rejected());
    EXPECT_EQ(map_error_label(500, "SERVER_ERROR", "x"), ApiError::api(500, "SERVER_ERROR: x").set_server_failure());
    EXPECT_EQ(map_error_label(503, "TOO_BUSY", "x"), ApiError::api(503, "TOO_BUSY: x").set_server_failure());
    EXPECT_EQ(map_error_label(400, "order_not_found", "m"), ApiError::api(400, "order_not_found: m"));
    EXPECT_EQ(map_error_label(0, "", ""), ApiError::api(0, ": "));
}

class GateioSendTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }
    GateioClient client(bool with_credential = true) { return client_at(io.ex(), server.url(), with_credential); }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(GateioSendTest, SignedGetCarriesKeySignTimestampInThatOrder) {
    server.route("GET", "/api/v4/futures/usdt/accounts", HttpResponse::json(200, fixture("http_futures_accounts.json")));
    auto c = client();
    const std::int64_t before = utils::now_ms() / 1000;
    auto r = run(client::get_account(c));
    ASSERT_TRUE(r) << r.error().message();
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v4/futures/usdt/accounts");
    EXPECT_TRUE(req.body.empty());
    EXPECT_EQ(req.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(req.headers.value("Accept"), "application/json");
    std::vector<std::string> order;
    for (const auto& [name, value] : req.headers.fields()) {
        if (name == "KEY" || name == "SIGN" || name == "Timestamp") order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"KEY", "SIGN", "Timestamp"}));
    const std::string ts = req.headers.value("Timestamp");
    EXPECT_GE(std::stoll(ts), before);
    EXPECT_LE(std::stoll(ts), utils::now_ms() / 1000);
    EXPECT_EQ(req.headers.value("KEY"), kApiKey);
    EXPECT_EQ(req.headers.value("SIGN"), sign(test_credential(), "GET", "/api/v4/futures/usdt/accounts", "", "", ts));
}

TEST_F(GateioSendTest, PublicEndpointsAndClientsWithoutKeysSendNoSignature) {
    server.route("GET", "/api/v4/futures/usdt/contracts", HttpResponse::json(200, fixture("http_futures_contracts.json")));
    server.route("GET", "/api/v4/futures/usdt/positions", HttpResponse::json(200, fixture("http_futures_positions.json")));
    auto signed_client = client();
    ASSERT_TRUE(run(client::get_contracts(signed_client)));
    EXPECT_FALSE(server.last_request().headers.has("KEY"));
    auto bare = client(false);
    ASSERT_TRUE(run(client::get_positions(bare)));
    EXPECT_FALSE(server.last_request().headers.has("SIGN"));
}

TEST_F(GateioSendTest, KeyThatCannotBeAHeaderSendsNothing) {
    auto c = client();
    c.credential->api_key = "key\nwith newline";
    auto r = run(client::get_account(c));
    EXPECT_EQ(r.error(), ApiError::parse("invalid KEY header"));
    c.credential->api_key = std::string("k\x7f");
    EXPECT_EQ(run(client::get_account(c)).error(), ApiError::parse("invalid KEY header"));
    EXPECT_EQ(server.request_count(), 0u);
    auto m = run(send_request(c, "PATCH", "/api/v4/x", {}, std::nullopt, nullptr));
    EXPECT_EQ(m.error(), ApiError::network("unsupported method: PATCH"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GateioSendTest, QueryAndBodyAreSignedAsSent) {
    server.route("POST", "/api/v4/futures/usdt/orders", HttpResponse::json(201, R"({"id":1})"));
    auto c = client();
    api::QueryParams q{{"settle", "usdt"}, {"x", "1"}};
    auto r = run(send_request(c, "POST", "/api/v4/futures/usdt/orders", q, std::string(R"({"contract":"BTC_USDT"})"),
                              c.credential_ptr()));
    ASSERT_TRUE(r) << r.error().message();
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v4/futures/usdt/orders?settle=usdt&x=1");
    EXPECT_EQ(req.body, R"({"contract":"BTC_USDT"})");
    EXPECT_EQ(req.headers.value("SIGN"), sign(test_credential(), "POST", "/api/v4/futures/usdt/orders", "settle=usdt&x=1",
                                              R"({"contract":"BTC_USDT"})", req.headers.value("Timestamp")));
}

TEST_F(GateioSendTest, AnswersBecomeTheirValueOrError) {
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<ApiError> error;  // none: success
    };
    const std::string reset_in_2s = std::to_string(utils::now_ms() + 2000);
    const std::vector<Case> cases = {
        {"2xx any shape", HttpResponse::json(200, "[1]"), std::nullopt},
        {"2xx empty body is null", HttpResponse::json(200, ""), std::nullopt},
        {"429 Retry-After 2", HttpResponse::json(429, "{}").with_header("Retry-After", "2"), ApiError::rate_limited(2000)},
        {"429 Retry-After +2", HttpResponse::json(429, "{}").with_header("Retry-After", "+2"), ApiError::rate_limited(2000)},
        {"429 Retry-After 2.5", HttpResponse::json(429, "{}").with_header("Retry-After", "2.5"), ApiError::rate_limited()},
        {"429 Retry-After abc", HttpResponse::json(429, "{}").with_header("Retry-After", "abc"), ApiError::rate_limited()},
        {"429 Retry-After -1", HttpResponse::json(429, "{}").with_header("Retry-After", "-1"), ApiError::rate_limited()},
        {"429 Retry-After huge", HttpResponse::json(429, "{}").with_header("Retry-After", "86400"),
         ApiError::rate_limited(300000)},
        {"429 none", HttpResponse::json(429, "not json"), ApiError::rate_limited()},
        {"400 ORDER_NOT_FOUND", HttpResponse::json(400, R"({"label":"ORDER_NOT_FOUND","message":"Order not found"})"),
         ApiError::order_not_found()},
        {"400 TOO_MANY_REQUESTS", HttpResponse::json(400, R"({"label":"TOO_MANY_REQUESTS","message":"x"})"),
         ApiError::rate_limited()},
        {"500 unknown label", HttpResponse::json(500, R"({"label":"SERVER_ERROR","message":"x"})"),
         ApiError::api(500, "SERVER_ERROR: x").set_server_failure()},
        {"detail instead of message", HttpResponse::json(400, R"({"label":"INVALID_PARAM_VALUE","detail":"d"})"),
         ApiError::api(400, "INVALID_PARAM_VALUE: d")},
        {"no label no message", HttpResponse::json(400, R"({"label":1})"), ApiError::api(400, R"(: {"label":1})")},
        {"empty error body", HttpResponse::json(502, ""), ApiError::api(502, ": ")},
    };
    auto c = client();
    for (const Case& k : cases) {
        api::host_backoff::clear();
        server.route("GET", "/api/v4/spot/accounts", k.answer);
        auto r = run(get(c, "/api/v4/spot/accounts", {}, true));
        if (k.error) {
            ASSERT_FALSE(r) << k.name;
            EXPECT_EQ(r.error(), *k.error) << k.name << ": " << r.error().message();
        } else {
            EXPECT_TRUE(r) << k.name << ": " << r.error().message();
        }
    }
    api::host_backoff::clear();
    server.route("GET", "/api/v4/spot/accounts", HttpResponse::json(200, "{oops"));
    auto bad = run(get(c, "/api/v4/spot/accounts", {}, true));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ApiError::Parse);
    EXPECT_NE(bad.error().message().find("{oops"), std::string::npos);
}

TEST(GateioRateLimitHint, ResetTimestampStandsInForAMissingRetryAfter) {
    net::HttpResponse r;
    r.status = 429;
    r.head = "X-Gate-RateLimit-Reset-Timestamp: 1700000002500\r\n";
    // The stamp is cut to the millisecond: the wait may run up to one past it.
    EXPECT_EQ(rate_limit_hint(r, 1700000000000), std::optional<std::int64_t>(2501));
    EXPECT_EQ(rate_limit_hint(r, 1700000003000), std::nullopt);  // already passed
    r.head = "X-Gate-RateLimit-Reset-Timestamp: 1700000002\r\n";  // seconds
    EXPECT_EQ(rate_limit_hint(r, 1700000000000), std::optional<std::int64_t>(2000));
    r.head = "X-Gate-RateLimit-Reset-Timestamp: 1800000000000\r\n";
    EXPECT_EQ(rate_limit_hint(r, 1700000000000), std::optional<std::int64_t>(300000));
    r.head = "Retry-After: 1\r\nX-Gate-RateLimit-Reset-Timestamp: 1700000009000\r\n";
    EXPECT_EQ(rate_limit_hint(r, 1700000000000), std::optional<std::int64_t>(1000));
}

TEST_F(GateioSendTest, FeeRequestGoesToTheGeneralHostOfALiveFuturesClient) {
    EXPECT_EQ(general_base_url("https://fx-api.gateio.ws"), "https://api.gateio.ws");
    EXPECT_EQ(general_base_url("https://fx-api-testnet.gateio.ws"), "https://fx-api-testnet.gateio.ws");
    EXPECT_EQ(general_base_url(server.url()), server.url());
    server.route("GET", "/api/v4/wallet/fee", HttpResponse::json(200, fixture("http_wallet_fee.json")));
    auto c = client();
    auto fee = run(client::get_fee(c));
    ASSERT_TRUE(fee) << fee.error().message();
    EXPECT_EQ(server.last_request().target, "/api/v4/wallet/fee?settle=usdt");
    EXPECT_TRUE(server.last_request().headers.has("SIGN"));
    EXPECT_DOUBLE_EQ(fee->maker, -0.0001);  // a maker rebate
    EXPECT_DOUBLE_EQ(fee->taker, 0.0005);
}

TEST_F(GateioSendTest, OpenOrdersReadEveryPageAndRefuseAListCutAtTheCap) {
    std::string page;
    page.push_back('[');
    for (int i = 0; i < kOpenOrderPageLimit; ++i) {
        if (i) page.push_back(',');
        page += R"({"id":)" + std::to_string(i + 1) + R"(,"contract":"BTC_USDT","size":1,"left":1,"price":"1","status":"open"})";
    }
    page.push_back(']');
    server.enqueue("GET", "/api/v4/futures/usdt/orders", HttpResponse::json(200, page));
    server.enqueue("GET", "/api/v4/futures/usdt/orders", HttpResponse::json(200, fixture("http_futures_orders.json")));
    auto c = client();
    auto orders = run(client::get_open_orders(c));
    ASSERT_TRUE(orders) << orders.error().message();
    EXPECT_EQ(orders->size(), static_cast<std::size_t>(kOpenOrderPageLimit) + 2);  // the order without id skipped
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target, "/api/v4/futures/usdt/orders?status=open&limit=100&offset=0");
    EXPECT_EQ(server.request(1).target, "/api/v4/futures/usdt/orders?status=open&limit=100&offset=100");

    server.route("GET", "/api/v4/futures/usdt/orders", HttpResponse::json(200, page));
    auto capped = run(client::get_open_orders(c));
    EXPECT_EQ(capped.error(), ApiError::parse("get_open_orders: truncated at 50 pages"));
}

TEST_F(GateioSendTest, UnifiedModeCheck) {
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<ApiError> error;
    };
    const std::string unified_msg =
        " — corvanite spot supports the classic spot account only (a Unified account's spot funds live in the pooled "
        "unified wallet, so /spot/accounts under-reports NAV); switch the account out of Unified, or use a classic spot "
        "account";
    const std::vector<Case> cases = {
        {"classic", HttpResponse::json(200, R"({"mode":"classic","settings":{}})"), std::nullopt},
        {"spaces", HttpResponse::json(200, R"({"mode":" classic "})"), std::nullopt},
        {"number 0", HttpResponse::json(200, R"({"mode":0})"), std::nullopt},
        {"text 0", HttpResponse::json(200, R"({"mode":"0"})"), std::nullopt},
        {"null", HttpResponse::json(200, R"({"mode":null})"), std::nullopt},
        {"403 counts as classic", HttpResponse::json(403, R"({"label":"FORBIDDEN","message":"no scope"})"), std::nullopt},
        {"single_currency", HttpResponse::json(200, R"({"mode":"single_currency"})"),
         ApiError::parse("gateio account is in Unified mode single_currency" + unified_msg)},
        {"Classic capitalised", HttpResponse::json(200, R"({"mode":"Classic"})"),
         ApiError::parse("gateio account is in Unified mode Classic" + unified_msg)},
        {"number 2", HttpResponse::json(200, R"({"mode":2})"), ApiError::parse("gateio account is in Unified mode 2" + unified_msg)},
        {"401", HttpResponse::json(401, R"({"label":"INVALID_KEY","message":"m"})"), ApiError::api(401, "INVALID_KEY: m")},
    };
    auto c = client();
    for (const Case& k : cases) {
        server.route("GET", "/api/v4/unified/unified_mode", k.answer);
        auto r = run(client_spot::get_unified_mode(c));
        if (k.error) {
            ASSERT_FALSE(r) << k.name;
            EXPECT_EQ(r.error(), *k.error) << k.name << ": " << r.error().message();
        } else {
            EXPECT_TRUE(r) << k.name << ": " << r.error().message();
        }
    }
}

TEST_F(GateioSendTest, SpotNavReadsTickersOnlyForANonEmptyAccount) {
    server.route("GET", "/api/v4/spot/accounts", HttpResponse::json(200, R"([{"currency":"BTC","available":"0","locked":"0"}])"));
    auto c = client();
    auto nav = run(client_spot::get_spot_account_state(c));
    EXPECT_EQ(nav, std::optional<double>(0.0));
    EXPECT_EQ(server.request_count(), 1u);
    server.route("GET", "/api/v4/spot/accounts",
                 HttpResponse::json(200, R"([{"currency":"BTC","available":"0.5","locked":"0"},{"currency":"USDT","available":"100"}])"));
    server.route("GET", "/api/v4/spot/tickers", HttpResponse::json(200, fixture("http_spot_tickers.json")));
    nav = run(client_spot::get_spot_account_state(c));
    ASSERT_TRUE(nav);
    EXPECT_NEAR(*nav, 100 + 0.5 * 50000, 1e-6);
    server.route("GET", "/api/v4/spot/tickers", HttpResponse::json(500, R"({"label":"X","message":"down"})"));
    EXPECT_EQ(run(client_spot::get_spot_account_state(c)), std::nullopt);
}

}  // namespace
}  // namespace corvanite::gateio
