// The KuCoin REST sender and endpoints: signatures against values computed apart with openssl,
// the header set per key version and market, the bytes on the wire, paging, and every answer
// turned into its data or error.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/kucoin/endpoints.hpp"
#include "exchange_lib/api/kucoin/sign.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/ws_api/order_values.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::kucoin {
namespace {

using namespace kucoin_test;
using primitives::ApiError;
using primitives::Side;
using primitives::TimeInForce;
using test_support::HttpResponse;
using test_support::HttpServer;

// printf '%s' "<prehash>" | openssl dgst -sha256 -hmac <key> -binary | base64
constexpr std::string_view kGetSig = "Nbu9fl9Nn+vKtCmO5dcPHiWBGWClbcfHTemySAO2KOg=";   // T GET/api/v1/orders?status=active&pageSize=100
constexpr std::string_view kPostSig = "kqr9onSTzurxv/5vYjfUU4m8ahRccEys8zzo66HlF8Y=";  // T POST/api/v1/orders{...}
constexpr std::string_view kPostBody = R"({"clientOid":"c1","symbol":"XBTUSDTM"})";
constexpr std::string_view kSignedPass = "xbQWIA/oC06GYVDV76/atJRUdwIUrfYTvswyFhmrTZ0=";
constexpr std::string_view kSpotPartner = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kFuturesPartner = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
constexpr std::string_view kFuturesPartnerSig = "jAAJxbVLztaoEz9EBGrjcaIRWDu20LsDTTEQYJ2hdnE=";
constexpr std::string_view kSpotPartnerSig = "tK0owyAoXleuPAdGIAiqNRXlmYJXQogWzXLZ8xi0Z6c=";
constexpr PartnerKeys kPartners{kSpotPartner, kFuturesPartner};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const std::vector<net::Header>& h) {
    Pairs out;
    for (const auto& x : h) out.emplace_back(x.name, x.value);
    return out;
}

TEST(KucoinSign, SignaturesMatchOpenssl) {
    EXPECT_EQ(sign(test_credential(), kTs, "GET", "/api/v1/orders?status=active&pageSize=100"), kGetSig);
    // A POST signs path + body; the query never takes part.
    EXPECT_EQ(sign(test_credential(), kTs, "POST", std::string("/api/v1/orders") + std::string(kPostBody)), kPostSig);
    EXPECT_EQ(partner_sign(kFuturesPartner, kTs, kFuturesBroker, kApiKey), kFuturesPartnerSig);
    EXPECT_EQ(partner_sign(kSpotPartner, kTs, kSpotBroker, kApiKey), kSpotPartnerSig);
}

TEST(KucoinSign, KeyVersionTwoSendsAllTenHeadersInOrder) {
    auto h = auth_headers(test_credential("2"), "GET", "/api/v1/orders?status=active&pageSize=100", false, kTs, kPartners);
    ASSERT_TRUE(h);
    const Pairs want = {{"KC-API-KEY", std::string(kApiKey)},
                        {"KC-API-SIGN", std::string(kGetSig)},
                        {"KC-API-TIMESTAMP", "1700000000000"},
                        {"KC-API-PASSPHRASE", std::string(kSignedPass)},
                        {"KC-API-KEY-VERSION", "2"},
                        {"Content-Type", "application/json"},
                        {"KC-API-PARTNER", "MorlivexFutures"},
                        {"KC-API-PARTNER-SIGN", std::string(kFuturesPartnerSig)},
                        {"KC-BROKER-NAME", "MorlivexFutures"},
                        {"KC-API-PARTNER-VERIFY", "true"}};
    EXPECT_EQ(pairs(*h), want);
}

TEST(KucoinSign, KeyVersionOneSendsThePlainPassphraseAndNoVersion) {
    auto h = auth_headers(test_credential("1"), "GET", "/api/v1/orders?status=active&pageSize=100", true, kTs, kPartners);
    ASSERT_TRUE(h);
    const Pairs want = {{"KC-API-KEY", std::string(kApiKey)},
                        {"KC-API-SIGN", std::string(kGetSig)},
                        {"KC-API-TIMESTAMP", "1700000000000"},
                        {"KC-API-PASSPHRASE", std::string(kPassphrase)},
                        {"Content-Type", "application/json"},
                        {"KC-API-PARTNER", "Morlivex"},
                        {"KC-API-PARTNER-SIGN", std::string(kSpotPartnerSig)},
                        {"KC-BROKER-NAME", "Morlivex"},
                        {"KC-API-PARTNER-VERIFY", "true"}};
    EXPECT_EQ(pairs(*h), want);
}

TEST(KucoinSign, OtherVersionsSignThePassphraseAndWithoutPartnerKeysNoPartnerHeaders) {
    for (const std::string version : {"3", ""}) {
        auto h = auth_headers(test_credential(version), "GET", "/x", false, kTs, PartnerKeys{});
        ASSERT_TRUE(h);
        const auto p = pairs(*h);
        ASSERT_EQ(p.size(), 6u) << version;
        EXPECT_EQ(p[3].second, kSignedPass);
        EXPECT_EQ(p[4], (std::pair<std::string, std::string>{"KC-API-KEY-VERSION", version}));
        EXPECT_EQ(p[5].first, "Content-Type");
    }
    // Only the market's own partner key counts.
    auto spot_only = auth_headers(test_credential(), "GET", "/x", false, kTs, PartnerKeys{kSpotPartner, ""});
    EXPECT_EQ(spot_only->size(), 6u);
    EXPECT_TRUE(KucoinClient::is_futures_url("https://api-futures.kucoin.com"));
    EXPECT_TRUE(KucoinClient::is_futures_url("https://api-sandbox-futures.kucoin.com"));
    EXPECT_FALSE(KucoinClient::is_futures_url("https://api.kucoin.com"));
}

TEST(KucoinSign, ValuesAHeaderCannotCarryAreRefused) {
    const ApiError bad = ApiError::parse("invalid KuCoin header value");
    auto cred = test_credential();
    cred.api_key = "key\n";
    EXPECT_EQ(auth_headers(cred, "GET", "/x", true, kTs, kPartners).error(), bad);
    cred = test_credential("1");
    cred.passphrase = "p\r";
    EXPECT_EQ(auth_headers(cred, "GET", "/x", true, kTs, kPartners).error(), bad);
    cred.passphrase = std::string("p\x7f");
    EXPECT_EQ(auth_headers(cred, "GET", "/x", true, kTs, kPartners).error(), bad);
    cred.passphrase = "tab\tand \xc3\xa9 pass";
    EXPECT_TRUE(auth_headers(cred, "GET", "/x", true, kTs, kPartners));
    // A signed passphrase is Base64 whatever the stored one holds.
    cred = test_credential("2");
    cred.passphrase = "p\n";
    EXPECT_TRUE(auth_headers(cred, "GET", "/x", true, kTs, kPartners));
}

TEST(KucoinErrors, CodeTable) {
    struct Row {
        std::int32_t code;
        std::string msg;
        ApiError want;
    };
    const std::vector<Row> rows = {
        {100004, "x", ApiError::order_not_found()},
        {200005, "x", ApiError::insufficient_margin()},
        {300003, "x", ApiError::insufficient_margin()},
        {300001, "x", ApiError::too_many_orders()},
        {300011, "x", ApiError::post_only_rejected()},
        {300012, "x", ApiError::post_only_rejected()},
        {400100, "kucoin 400100: order_not_exist", ApiError::order_not_found()},
        {400100, "kucoin 400100: Order_Not_Exist_Or_Not_Allow_To_Cancel", ApiError::order_not_found()},
        {400100, "kucoin 400100: NOT_ALLOW_TO_CANCEL", ApiError::order_not_found()},
        // A parameter error under the same code is neither a missing order nor a margin shortfall.
        {400100, "kucoin 400100: the order does not exist", ApiError::api(400100, "kucoin 400100: the order does not exist")},
        {400100, "kucoin 400100: Parameter error", ApiError::api(400100, "kucoin 400100: Parameter error")},
        {200004, "x", ApiError::insufficient_margin()},
        {400100, "kucoin 400100: account.available.amount", ApiError::insufficient_margin()},
        {411100, "kucoin 411100: User are frozen", ApiError::api(411100, "kucoin 411100: User are frozen")},
    };
    for (const auto& r : rows) EXPECT_EQ(map_error_code(r.code, r.msg), r.want) << r.code << " " << r.msg;
}

class KucoinSendTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    KucoinClient client(bool with_credential = true) { return client_at(io.ex(), server.url(), with_credential); }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    ApiResult<boost::json::value> answer(HttpResponse r) {
        server.enqueue("GET", "/x", std::move(r));
        auto c = client(false);
        return run(send_request(c, "GET", "/x", {}, std::nullopt, false));
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(KucoinSendTest, EnvelopesAndAnswers) {
    EXPECT_EQ(*answer(HttpResponse::json(200, R"({"code":"200000","data":[1,{"a":2}]})")), json(R"([1,{"a":2}])"));
    EXPECT_TRUE(answer(HttpResponse::json(200, R"({"code":"200000"})"))->is_null());
    // The number 200000 is not the success code.
    EXPECT_EQ(answer(HttpResponse::json(200, R"({"code":200000,"msg":"ok"})")).error(), ApiError::api(0, "kucoin : ok"));
    EXPECT_EQ(answer(HttpResponse::json(400, R"({"code":"400100","msg":"order_not_exist"})")).error(),
              ApiError::order_not_found());
    EXPECT_EQ(answer(HttpResponse::json(200, R"({"code":"400001"})")).error(),
              ApiError::api(400001, R"(kucoin 400001: {"code":"400001"})"));
    EXPECT_EQ(answer(HttpResponse::json(200, "[1]")).error(), ApiError::api(0, "kucoin : [1]"));
    EXPECT_EQ(answer(HttpResponse::json(429, R"({"code":"429000","msg":"Too Many Requests"})").with_header("Retry-After", "9"))
                  .error(),
              ApiError::rate_limited());
    api::host_backoff::clear();
    auto html = answer(HttpResponse::text(503, "<html>down</html>"));
    ASSERT_EQ(html.error().kind(), ApiError::Parse);
    EXPECT_TRUE(html.error().text().ends_with(": <html>down</html>")) << html.error().text();
}

TEST_F(KucoinSendTest, SignedGetSignsPathAndQueryAndPostSignsPathAndBody) {
    server.route("GET", "/api/v1/positions", HttpResponse::json(200, R"({"code":"200000","data":[]})"));
    server.route("POST", "/api/v1/orders", HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"1"}})"));
    auto c = client();
    ASSERT_TRUE(run(send_request(c, "GET", "/api/v1/positions", {{"a", "1"}, {"b", "x"}}, std::nullopt, true)));
    auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v1/positions?a=1&b=x");
    const std::string ts = req.headers.value("KC-API-TIMESTAMP");
    EXPECT_EQ(req.headers.value("KC-API-SIGN"),
              sign(test_credential(), std::stoll(ts), "GET", "/api/v1/positions?a=1&b=x"));
    EXPECT_EQ(req.headers.value("KC-API-PASSPHRASE"), kSignedPass);
    EXPECT_EQ(req.headers.value("KC-API-KEY-VERSION"), "2");
    EXPECT_EQ(req.headers.value("Accept"), "application/json");
    EXPECT_TRUE(req.body.empty());

    ASSERT_TRUE(run(send_request(c, "POST", "/api/v1/orders", {{"q", "1"}}, std::string(kPostBody), true)));
    req = server.last_request();
    EXPECT_EQ(req.target, "/api/v1/orders?q=1");
    EXPECT_EQ(req.body, kPostBody);
    EXPECT_EQ(req.headers.value("KC-API-SIGN"),
              sign(test_credential(), std::stoll(req.headers.value("KC-API-TIMESTAMP")), "POST",
                   std::string("/api/v1/orders") + std::string(kPostBody)));
}

TEST_F(KucoinSendTest, UnsignedCarriesOnlyContentTypeAndAccept) {
    server.route("GET", "/api/v1/contracts/active", HttpResponse::json(200, R"({"code":"200000","data":[]})"));
    auto c = client();  // holds a credential; contracts go unsigned anyway
    ASSERT_TRUE(run(client::get_contracts(c)));
    const auto req = server.last_request();
    EXPECT_FALSE(req.headers.has("KC-API-KEY"));
    EXPECT_EQ(req.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(req.headers.value("Accept"), "application/json");
}

TEST_F(KucoinSendTest, LowerCaseMethodOrBadHeaderSendsNothing) {
    auto c = client();
    EXPECT_EQ(run(send_request(c, "get", "/x", {}, std::nullopt, true)).error(),
              ApiError::network("unsupported method: get"));
    c.credentials->api_key = "k\ny";
    EXPECT_EQ(run(send_request(c, "get", "/x", {}, std::nullopt, true)).error(),
              ApiError::parse("invalid KuCoin header value"));
    EXPECT_EQ(server.request_count(), 0u);
}

// A page answer: items of one order each, with the given paging members.
std::string page(int current, std::optional<int> total) {
    std::string s = R"({"code":"200000","data":{"currentPage":)" + std::to_string(current);
    if (total) s += R"(,"totalPage":)" + std::to_string(*total);
    s += R"(,"items":[{"id":"o)" + std::to_string(current) + R"(","symbol":"XBTUSDTM","side":"buy","size":1}]}})";
    return s;
}

TEST_F(KucoinSendTest, OpenOrdersPageToTheLastPage) {
    for (int p = 1; p <= 3; ++p) server.enqueue("GET", "/api/v1/orders", HttpResponse::json(200, page(p, 3)));
    auto c = client();
    auto r = run(client::get_open_orders(c));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[2].order_id, "o3");
    ASSERT_EQ(server.request_count(), 3u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(server.request(p).target,
                  "/api/v1/orders?status=active&currentPage=" + std::to_string(p + 1) + "&pageSize=100");
    }
    // Without totalPage one request is all.
    server.clear();
    server.enqueue("GET", "/api/v1/orders", HttpResponse::json(200, page(1, std::nullopt)));
    ASSERT_TRUE(run(client::get_open_orders(c)));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(KucoinSendTest, OpenOrdersFailOnAFailedPageOrPastTheCap) {
    server.enqueue("GET", "/api/v1/orders", HttpResponse::json(200, page(1, 3)));
    server.enqueue("GET", "/api/v1/orders", HttpResponse::json(500, R"({"code":"500000","msg":"Internal"})"));
    auto c = client();
    EXPECT_EQ(run(client::get_open_orders(c)).error(), ApiError::api(500000, "kucoin 500000: Internal"));
    EXPECT_EQ(server.request_count(), 2u);

    server.clear();
    server.set_handler([](const test_support::HttpRequest& req) -> std::optional<HttpResponse> {
        const auto at = req.target.find("currentPage=");
        return HttpResponse::json(200, page(std::stoi(req.target.substr(at + 12)), 500));
    });
    auto capped = run(client::get_open_orders(c));
    EXPECT_EQ(capped.error(), ApiError::parse("get_open_orders: truncated at 100 pages"));
    EXPECT_EQ(server.request_count(), 100u);
    // Spot pages the same way, with its trade type.
    server.clear();
    auto spot = run(client_spot::get_open_orders(c));
    EXPECT_EQ(spot.error(), ApiError::parse("get_open_orders: truncated at 100 pages"));
    EXPECT_EQ(server.request(0).target, "/api/v1/orders?status=active&tradeType=TRADE&currentPage=1&pageSize=100");
}

TEST_F(KucoinSendTest, FuturesOrderBodyIsExactAndWholeContractsOnly) {
    server.route("POST", "/api/v1/orders",
                 HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"234125150956625920","clientOid":"cid-1"}})"));
    auto c = client();
    auto r = run(client::place_order(c, std::string("cid-1"), sym("btc", "usdt"), Side::Buy, 65000.0, 2.0,
                                     TimeInForce::PostOnly, false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.last_request().body,
              R"({"clientOid":"cid-1","symbol":"XBTUSDTM","side":"buy","size":2,"reduceOnly":false,)"
              R"("marginMode":"CROSS","type":"limit","price":"65000","timeInForce":"GTC","postOnly":true})");
    EXPECT_EQ(r->order_id, "234125150956625920");
    EXPECT_EQ(r->size, 2.0);
    EXPECT_EQ(r->status, primitives::OrderStatus::New);
    EXPECT_EQ(r->create_ts_ms, r->last_update_ts_ms);
    // No venue time in the answer: a push of a fill made before it was read must not look older.
    EXPECT_EQ(r->last_update_ts_ms, 0);

    // Refused before signing: nothing reaches the venue. Part of a contract is refused by the
    // order road before the builder runs.
    server.clear();
    primitives::OrderRequest part;
    part.client_order_id = "cid-2";
    part.symbol = sym("btc", "usdt");
    part.side = Side::Sell;
    part.price = 65000.0;
    part.size = 2.9;
    EXPECT_EQ(ws_api::order_value_refusal(part, {0, 0, true}),
              ApiError::parse("size is not a whole number of contracts: 2.9"));
    auto fok = run(client::place_order(c, std::string("cid-3"), sym("btc", "usdt"), Side::Sell, 65000.0, 2.0,
                                       TimeInForce::Fok, true));
    EXPECT_EQ(fok.error().kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), 0u);

    auto ioc = client::order_body("c", sym("eth", "usdc"), Side::Sell, 0.0001, -1.0, TimeInForce::Ioc, true);
    EXPECT_EQ(*ioc, R"({"clientOid":"c","symbol":"ETHUSDCM","side":"sell","size":-1,"reduceOnly":true,)"
                    R"("marginMode":"CROSS","type":"limit","price":"0.0001","timeInForce":"IOC"})");
    // A client order id that would need escaping in JSON is escaped, not spliced.
    auto quoted = client::order_body("a\"b", sym("btc", "usdt"), Side::Buy, std::nullopt, 1.0, TimeInForce::Gtc, false);
    EXPECT_EQ(*quoted, R"({"clientOid":"a\"b","symbol":"XBTUSDTM","side":"buy","size":1,"reduceOnly":false,)"
                       R"("marginMode":"CROSS","type":"market"})");
}

TEST_F(KucoinSendTest, SpotOrderBodyAndBothCancels) {
    server.route("POST", "/api/v1/orders", HttpResponse::json(200, R"({"code":"200000","data":{"orderId":"5bd6e9286d"}})"));
    server.set_default(HttpResponse::json(200, R"({"code":"200000","data":{"cancelledOrderIds":["x"]}})"));
    auto c = client();
    auto r = run(client_spot::place_order(c, "s-1", sym("eth", "btc"), Side::Sell, TimeInForce::PostOnly, 0.05123, 0.25));
    ASSERT_TRUE(r);
    EXPECT_EQ(server.last_request().body,
              R"({"clientOid":"s-1","symbol":"ETH-BTC","side":"sell","type":"limit","tradeType":"TRADE",)"
              R"("price":"0.05123","size":"0.25","timeInForce":"GTC","postOnly":true})");
    EXPECT_EQ(r->client_order_id, "s-1");
    EXPECT_EQ(client_spot::order_body("s", sym("btc", "usdt"), Side::Buy, TimeInForce::other("GTT"), 65000.0, 1e-8),
              R"({"clientOid":"s","symbol":"BTC-USDT","side":"buy","type":"limit","tradeType":"TRADE",)"
              R"("price":"65000","size":"0.00000001","timeInForce":"GTC"})");

    ASSERT_TRUE(run(client::cancel_order(c, "cid-1", sym("btc", "usdt"))));
    EXPECT_EQ(server.last_request().method, "DELETE");
    EXPECT_EQ(server.last_request().target, "/api/v1/orders/client-order/cid-1?symbol=XBTUSDTM");
    ASSERT_TRUE(run(client_spot::cancel_order(c, "s-1")));
    EXPECT_EQ(server.last_request().target, "/api/v1/order/client-order/s-1");
    const auto before = server.request_count();
    EXPECT_EQ(run(client_spot::cancel_order(c, "../x")).error().kind(), ApiError::Parse);
    EXPECT_EQ(run(client::cancel_order(c, "a?b", sym("btc", "usdt"))).error().kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(KucoinSendTest, AccountOverviewFilesEachReplyUnderTheCurrencyAsked) {
    server.enqueue("GET", "/api/v1/account-overview", HttpResponse::json(200, fixture("account_overview_usdt.json")));
    server.enqueue("GET", "/api/v1/account-overview", HttpResponse::json(200, fixture("account_overview_usdc.json")));
    auto c = client();
    auto r = run(client::get_account_overview(c));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_DOUBLE_EQ(r->at(primitives::Asset("usdt")).amount, 99.8999305281);
    EXPECT_DOUBLE_EQ(r->at(primitives::Asset("usdc")).amount, 50.5);
    EXPECT_EQ(server.request(0).target, "/api/v1/account-overview?currency=USDT");
    EXPECT_EQ(server.request(1).target, "/api/v1/account-overview?currency=USDC");

    server.clear();
    server.enqueue("GET", "/api/v1/account-overview", HttpResponse::json(200, R"({"code":"200000","data":{}})"));
    EXPECT_EQ(run(client::get_account_overview(c)).error(), ApiError::parse("account-overview: missing marginBalance"));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(KucoinSendTest, AccountAndPositionModeChecks) {
    auto c = client();
    struct Row {
        std::string body;
        std::optional<ApiError> want;
    };
    const std::vector<Row> modes = {
        {R"({"code":"200000","data":{"selfAccountMode":"CLASSIC"}})", std::nullopt},
        {R"({"code":"200000","data":{"selfAccountMode":"classic"}})", ApiError::api(0, client::account_mode_rejection("classic"))},
        {R"({"code":"200000","data":{"selfAccountMode":"UNIFIED"}})", ApiError::api(0, client::account_mode_rejection("UNIFIED"))},
        {R"({"code":"200000","data":{}})", ApiError::parse("account/mode: missing selfAccountMode")},
    };
    for (const auto& m : modes) {
        server.enqueue("GET", "/api/ua/v1/account/mode", HttpResponse::json(200, m.body));
        auto r = run(client::check_account_mode(c));
        if (m.want) {
            EXPECT_EQ(r.error(), *m.want) << m.body;
        } else {
            EXPECT_TRUE(r) << m.body;
        }
    }
    EXPECT_EQ(client::account_mode_rejection("UNIFIED"),
              "kucoin selfAccountMode=UNIFIED is unsupported — corvanite requires a CLASSIC (isolated-futures) account; "
              "switch this account/sub-account out of unified/UTA mode");
    // Spot reads the mode on its own host and names that host in its refusal.
    server.enqueue("GET", "/api/ua/v1/account/mode",
                   HttpResponse::json(200, R"({"code":"200000","data":{"selfAccountMode":"classic"}})"));
    EXPECT_EQ(run(client_spot::check_account_mode(c)).error(),
              ApiError::api(0, "kucoin selfAccountMode=classic is unsupported for spot — corvanite spot trades the "
                               "CLASSIC account (the `trade` sub-account on api.kucoin.com); switch this "
                               "account/sub-account out of unified/UTA mode, or use a classic account"));
    server.enqueue("GET", "/api/ua/v1/account/mode",
                   HttpResponse::json(200, R"({"code":"200000","data":{"selfAccountMode":"CLASSIC"}})"));
    EXPECT_TRUE(run(client_spot::check_account_mode(c)));
    EXPECT_EQ(client::account_mode_base_url("https://api-futures.kucoin.com"), "https://api.kucoin.com");
    EXPECT_EQ(client::account_mode_base_url("http://127.0.0.1:1"), "http://127.0.0.1:1");

    const std::vector<Row> positions = {
        {R"({"code":"200000","data":{"positionMode":0}})", std::nullopt},
        {R"({"code":"200000","data":{"positionMode":1}})",
         ApiError::api(0, "kucoin positionMode=1 is unsupported — corvanite supports one-way (positionMode=0) only; "
                          "set the account to one-way mode")},
        {R"({"code":"200000","data":{"positionMode":"0"}})", ApiError::parse("getPositionMode: missing positionMode")},
        {R"({"code":"200000","data":{"positionMode":0.0}})", ApiError::parse("getPositionMode: missing positionMode")},
    };
    for (const auto& m : positions) {
        server.enqueue("GET", "/api/v2/position/getPositionMode", HttpResponse::json(200, m.body));
        auto r = run(client::get_position_mode(c));
        if (m.want) {
            EXPECT_EQ(r.error(), *m.want) << m.body;
        } else {
            EXPECT_TRUE(r) << m.body;
        }
    }
}

}  // namespace
}  // namespace corvanite::kucoin
