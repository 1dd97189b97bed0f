#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::binance::rest_send_test {
namespace {

using namespace binance_rest_test;
using test_support::HttpResponse;
using test_support::HttpServer;

class BinanceSend : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"binance.futures.rest", "binance.futures_mm.rest", "binance.futures_testnet.rest",
                                "binance.spot.rest", "binance.spot_testnet.rest", "binance.portfolio.rest"}) {
            ASSERT_TRUE(endpoints::set_override(key, server.url()));
        }
    }
    void TearDown() override { endpoints::reset(); }

    BinanceFuturesClient futures(std::optional<credential::BinanceCredential> c = hmac_credential()) {
        return BinanceFuturesClient::create(ctx.get_executor(), std::move(c));
    }

    boost::asio::io_context ctx;
    HttpServer server;
};

TEST_F(BinanceSend, UnsignedCallWithoutParametersRequestsPathAndBareQuestionMark) {
    server.route("GET", "/fapi/v1/exchangeInfo", HttpResponse::json(200, R"({"symbols":[]})"));
    // The client holds a credential; the endpoint is public and must not use it.
    auto r = run(ctx, futures::get_exchange_info(futures()));
    ASSERT_TRUE(r) << primitives::debug_text(r.error());
    const auto req = server.last_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/fapi/v1/exchangeInfo?");
    EXPECT_FALSE(req.headers.has("X-MBX-APIKEY"));
}

TEST_F(BinanceSend, SignedCallWithoutParametersSignsTheEmptyQuery) {
    server.route("POST", "/fapi/v1/listenKey", HttpResponse::json(200, R"({"listenKey":"lk-1"})"));
    auto r = run(ctx, futures::create_listen_key(futures()));
    ASSERT_TRUE(r) << primitives::debug_text(r.error());
    EXPECT_EQ(*r, "lk-1");
    const auto req = server.last_request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/fapi/v1/listenKey?&signature=" + credential::binance_signature(std::nullopt, kDocSecret, ""));
    EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), kDocApiKey);
    EXPECT_EQ(req.body, "");
}

TEST_F(BinanceSend, Ed25519SignatureArrivesPercentEncoded) {
    server.route("PUT", "/fapi/v1/listenKey", HttpResponse::json(200, "{}"));
    auto r = run(ctx, futures::keepalive_listen_key(futures(ed25519_credential())));
    ASSERT_TRUE(r) << primitives::debug_text(r.error());
    const auto req = server.last_request();
    // RFC 8032 TEST 1: the signature of the empty message.
    EXPECT_EQ(req.target,
              "/fapi/v1/listenKey?&signature=5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc%2BbRr0lv18FlbviRlUUFDjnoQCw%3D%3D");
    EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), "ed-api-key");
}

TEST_F(BinanceSend, BytesSignedAreTheBytesSent) {
    server.route("POST", "/api/v3/order", HttpResponse::json(200, "{}"));
    const Params params{{"symbol", "LTCBTC"},   {"side", "BUY"},           {"type", "LIMIT"},
                        {"timeInForce", "GTC"}, {"quantity", "1"},         {"price", "0.1"},
                        {"recvWindow", "5000"}, {"timestamp", "1499827319559"}};
    auto client = futures();
    auto r = run(ctx, send_request(client, "POST", "/api/v3/order", params, Auth::Signed));
    ASSERT_TRUE(r) << primitives::debug_text(r.error());
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v3/order?" + std::string(kDocQuery) + "&signature=" + std::string(kDocSignature));
    EXPECT_EQ(req.body, "");  // every parameter travels in the URL, whatever the method
}

TEST_F(BinanceSend, UnsupportedMethodSendsNothing) {
    auto client = futures();
    for (const char* method : {"PATCH", "get", "Post", ""}) {
        auto r = run(ctx, send_request(client, method, "/fapi/v1/ping", {}, Auth::Signed));
        ASSERT_FALSE(r) << method;
        EXPECT_EQ(r.error(), ApiError::network(std::string("unsupported method: ") + method));
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// The body of a rate-limit answer is not looked at: an HTML page gives no parse error.
TEST_F(BinanceSend, RateLimitAnswerGivesHintWhateverItsBody) {
    server.route("GET", "/fapi/v3/balance",
                 HttpResponse::text(429, "<html>slow down</html>").with_header("Retry-After", "7"));
    auto r = run(ctx, futures::get_balance(futures()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::rate_limited(7000));

    api::host_backoff::clear();  // the 418 on its own, not inside the 429's back-off
    server.route("GET", "/fapi/v3/balance", HttpResponse::text(418, "banned"));
    r = run(ctx, futures::get_balance(futures()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::rate_limited());
}

TEST_F(BinanceSend, HtmlErrorPageGivesParseWithReaderErrorAndPage) {
    const std::string page = "<html><head><title>502 Bad Gateway</title></head></html>";
    server.route("GET", "/fapi/v3/positionRisk", HttpResponse::text(502, page));
    auto r = run(ctx, futures::get_position_risk(futures()));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), ApiError::Parse);
    EXPECT_EQ(r.error().text(), json_text::parse(page).error() + ": " + page);
}

TEST_F(BinanceSend, ErrorCodesOfBinanceAnswersGoThroughTheTable) {
    struct Case {
        int status;
        const char* body;
        ApiError want;
    };
    const Case cases[] = {
        {400, R"({"code":-2019,"msg":"Margin is insufficient."})", ApiError::insufficient_margin()},
        {400, R"({"code":-1121,"msg":"Invalid symbol."})", ApiError::api(-1121, "Invalid symbol.")},
        {500, R"({"code":-1016,"msg":"Service shutting down."})", ApiError::service_unavailable()},
        {503, R"({"code":-1003,"msg":"Too many requests."})", ApiError::rate_limited()},
        {400, "", ApiError::parse(json_text::parse("").error() + ": ")},
    };
    for (const auto& c : cases) {
        api::host_backoff::clear();  // a rate-limit row holds the host for the next
        server.route("GET", "/fapi/v1/openOrders", HttpResponse::json(c.status, c.body));
        auto r = run(ctx, futures::get_open_orders(futures()));
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), c.want) << c.body;
    }
}

TEST_F(BinanceSend, ClientWithoutCredentialSendsSignedEndpointsUnsigned) {
    server.route("GET", "/fapi/v3/account",
                 HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"));
    auto r = run(ctx, futures::get_account(futures(std::nullopt)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::api(-2015, "Invalid API-key, IP, or permissions for action."));
    const auto req = server.last_request();
    EXPECT_EQ(req.query().find("signature"), std::string::npos);
    EXPECT_TRUE(req.query().starts_with("timestamp="));
    EXPECT_FALSE(req.headers.has("X-MBX-APIKEY"));
}

TEST_F(BinanceSend, SuccessBodyThatIsNotJson) {
    server.route("GET", "/x", HttpResponse::text(200, "plain words"));
    server.route("GET", "/empty", HttpResponse::text(200, ""));
    auto client = futures();
    auto text = run(ctx, send_request(client, "GET", "/x", {}, Auth::Unsigned));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "plain words");
    auto json = run(ctx, request_json(client, "GET", "/x", {}, Auth::Unsigned));
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error(), ApiError::parse(json_text::parse("plain words").error() + ": plain words"));

    auto empty = run(ctx, send_request(client, "GET", "/empty", {}, Auth::Unsigned));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    auto empty_json = run(ctx, request_json(client, "GET", "/empty", {}, Auth::Unsigned));
    ASSERT_FALSE(empty_json);
    EXPECT_EQ(empty_json.error().kind(), ApiError::Parse);
}

TEST_F(BinanceSend, CaptivePortalEchoingTheSignedUrlKeepsTheSignatureOutOfTheError) {
    // A 2xx page that is not JSON and quotes the request, as a captive portal or a bad proxy does.
    const std::string sig = credential::binance_signature(std::nullopt, kDocSecret, "");
    server.route("GET", "/fapi/v2/account",
                 HttpResponse::text(200, "<html>blocked: GET /fapi/v2/account?&signature=" + sig + "</html>"));
    auto r = run(ctx, request_json(futures(), "GET", "/fapi/v2/account", {}, Auth::Signed));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), ApiError::Parse);
    EXPECT_EQ(r.error().text().find(sig), std::string::npos) << r.error().text();
    EXPECT_NE(r.error().text().find("signature=***"), std::string::npos) << r.error().text();
}

TEST_F(BinanceSend, UnreadableListenKeyAnswerKeepsTheKeyOutOfTheError) {
    server.route("POST", "/papi/v1/listenKey", HttpResponse::json(200, R"({"listenKey":"pm-secret-key")"));
    auto client = BinancePortfolioClient::create(ctx.get_executor(), hmac_credential());
    auto r = run(ctx, portfolio::create_listen_key(client));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), ApiError::Parse);
    EXPECT_EQ(r.error().text().find("pm-secret-key"), std::string::npos) << r.error().text();

    server.route("POST", "/papi/v1/listenKey", HttpResponse::json(200, R"({"other":1})"));
    r = run(ctx, portfolio::create_listen_key(client));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ApiError::parse("missing listenKey"));
}

TEST_F(BinanceSend, TransportFailures) {
    HttpServer gone;
    const std::string url = gone.url();
    gone.set_default(HttpResponse::reset_connection());
    auto client = futures();

    client.base_url = "http://127.0.0.1:1";
    auto refused = run(ctx, send_request(client, "GET", "/fapi/v1/time", {}, Auth::Signed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::Network);
    EXPECT_TRUE(refused.error().text().starts_with("connection error: ")) << refused.error().text();

    client.base_url = url;
    auto reset = run(ctx, send_request(client, "GET", "/fapi/v1/time", {}, Auth::Signed));
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), ApiError::Network) << primitives::debug_text(reset.error());
    const std::string sig = credential::binance_signature(std::nullopt, kDocSecret, "");
    EXPECT_EQ(reset.error().text().find(sig), std::string::npos);
}

TEST_F(BinanceSend, ClientsTakeTheirHostsFromTheEndpointTable) {
    endpoints::reset();
    const auto ex = ctx.get_executor();
    struct Case {
        std::string got;
        const char* key;
    };
    const Case cases[] = {
        {BinanceFuturesClient::create(ex, std::nullopt).base_url, "binance.futures.rest"},
        {BinanceFuturesClient::create_market_maker(ex, hmac_credential()).base_url, "binance.futures_mm.rest"},
        {BinanceFuturesClient::create_testnet(ex, std::nullopt).base_url, "binance.futures_testnet.rest"},
        {BinanceSpotClient::create(ex, std::nullopt).base_url, "binance.spot.rest"},
        {BinanceSpotClient::create_testnet(ex, std::nullopt).base_url, "binance.spot_testnet.rest"},
        {BinancePortfolioClient::create(ex, hmac_credential()).base_url, "binance.portfolio.rest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, endpoints::get(c.key)) << c.key;
        EXPECT_TRUE(c.got.starts_with("https://")) << c.key;
        EXPECT_FALSE(c.got.ends_with("/")) << c.key;
    }
    EXPECT_TRUE(BinanceFuturesClient::create(ex, hmac_credential()).signer.has_value());
    EXPECT_FALSE(BinanceFuturesClient::create(ex, std::nullopt).signer.has_value());
}

TEST_F(BinanceSend, SpotTestnetIsRecognisedOnlyByItsExactBaseUrl) {
    endpoints::reset();
    const auto ex = ctx.get_executor();
    auto testnet = BinanceSpotClient::create_testnet(ex, std::nullopt);
    EXPECT_TRUE(testnet.is_testnet());
    EXPECT_FALSE(BinanceSpotClient::create(ex, std::nullopt).is_testnet());

    const std::string exact = testnet.base_url;
    std::string upper = exact;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& other : {exact + "/", upper, futures_base_url(), futures_testnet_base_url(),
                                     portfolio_base_url(), spot_base_url()}) {
        auto c = testnet;
        c.base_url = other;
        EXPECT_FALSE(c.is_testnet()) << other;
    }
}

}  // namespace
}  // namespace corvanite::binance::rest_send_test
