// The OKX REST sender and endpoints: signing against signatures computed apart with openssl,
// the demo header, the bytes on the wire, and every answer turned into its envelope or error.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/okx/endpoints.hpp"
#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::okx {
namespace {

using namespace okx_test;
using primitives::ApiError;
using primitives::InstrumentKind;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::int64_t kNowMs = 1607418537715;  // 2020-12-08T09:08:57.715Z
// printf '%s' "<prehash>" | openssl dgst -sha256 -hmac <secret> -binary | base64
constexpr std::string_view kInstrumentsSig = "sLDo4DRyXszSITc3jMqO09nhvd+856DZ/TXiqyERqQ4=";
constexpr std::string_view kBalanceSig = "7Tr2vDEshsErjunjDAKoEr9MBCEou1QmljL4AIbGff0=";
constexpr std::string_view kPostSig = "XsaDUf04HSfX7HEtFRtcOhPKFJxYWBdvtsZn2Yk/jpg=";
constexpr std::string_view kLoginSig = "sgHHyHgiTwXFVZSgOphHSMvWNrzAoD+Yop4zVgIYIrQ=";  // "1538054050GET/users/self/verify"

TEST(OkxSign, MatchesOpensslOverTimestampMethodPathQueryAndBody) {
    EXPECT_EQ(iso_timestamp(kNowMs), "2020-12-08T09:08:57.715Z");
    EXPECT_EQ(iso_timestamp(1607418537005), "2020-12-08T09:08:57.005Z");
    auto h = auth_headers(test_credential(), "GET", "/api/v5/public/instruments?instType=SWAP", "", kNowMs);
    ASSERT_TRUE(h);
    const std::vector<std::pair<std::string, std::string>> want = {{"OK-ACCESS-KEY", std::string(kApiKey)},
                                                                   {"OK-ACCESS-SIGN", std::string(kInstrumentsSig)},
                                                                   {"OK-ACCESS-TIMESTAMP", "2020-12-08T09:08:57.715Z"},
                                                                   {"OK-ACCESS-PASSPHRASE", std::string(kPassphrase)}};
    ASSERT_EQ(h->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*h)[i].name, want[i].first);
        EXPECT_EQ((*h)[i].value, want[i].second);
    }
    auto balance = auth_headers(test_credential(), "GET", "/api/v5/account/balance", "", kNowMs);
    EXPECT_EQ((*balance)[1].value, kBalanceSig);
    auto post = auth_headers(test_credential(), "POST", "/api/v5/trade/order",
                             R"({"instId":"BTC-USDT","tdMode":"cash"})", kNowMs);
    EXPECT_EQ((*post)[1].value, kPostSig);
    EXPECT_EQ(sign_login(test_credential(), 1538054050), kLoginSig);
}

TEST(OkxSign, KeyOrPassphraseThatCannotBeAHeaderIsRefused) {
    auto cred = test_credential();
    cred.api_key = "key\r\n";
    EXPECT_EQ(auth_headers(cred, "GET", "/x", "", kNowMs).error(), ApiError::parse("invalid API key for header"));
    cred = test_credential();
    cred.passphrase = std::string("p\x7f");
    EXPECT_EQ(auth_headers(cred, "GET", "/x", "", kNowMs).error(), ApiError::parse("invalid passphrase for header"));
    cred.passphrase = "tab\tis fine";
    EXPECT_TRUE(auth_headers(cred, "GET", "/x", "", kNowMs));
}

TEST(OkxErrors, CodeTextsAndTheCodeTable) {
    EXPECT_EQ(*parse_error_code("51000"), 51000);
    EXPECT_EQ(*parse_error_code("+5"), 5);
    EXPECT_EQ(*parse_error_code("-7"), -7);
    for (const char* bad : {"", "abc", "1 ", "+-5", "2147483648", "-"}) {
        EXPECT_EQ(parse_error_code(bad).error(), ApiError::parse(std::string("invalid error code: ") + bad)) << bad;
    }
    EXPECT_EQ(map_error_code(50011, "x"), ApiError::rate_limited());
    EXPECT_EQ(map_error_code(51008, "x"), ApiError::insufficient_margin());
    EXPECT_EQ(map_error_code(52924, "x"), ApiError::too_many_orders());
    EXPECT_EQ(map_error_code(51000, "Parameter sz error"), ApiError::api(51000, "Parameter sz error"));
}

class OkxSendTest : public ::testing::Test {
protected:
    OkxClient client(bool with_credential = true, bool demo = false) {
        return client_at(io.ex(), server.url(), with_credential, demo);
    }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(OkxSendTest, SignedGetCarriesTheSignatureOfThePathWithItsQuery) {
    server.route("GET", "/api/v5/account/positions", HttpResponse::json(200, fixture("http_positions.json")));
    auto c = client(true, /*demo=*/true);
    auto r = run(client::get_positions(c, InstrumentKind::Perpetual));
    ASSERT_TRUE(r) << r.error().message();
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v5/account/positions?instType=SWAP");
    const std::string ts = req.headers.value("OK-ACCESS-TIMESTAMP");
    ASSERT_EQ(ts.size(), 24u);
    std::string prehash = ts + "GET/api/v5/account/positions?instType=SWAP";
    EXPECT_EQ(req.headers.value("OK-ACCESS-SIGN"), sign(kApiSecret, prehash));
    EXPECT_EQ(req.headers.value("OK-ACCESS-KEY"), kApiKey);
    EXPECT_EQ(req.headers.value("OK-ACCESS-PASSPHRASE"), kPassphrase);
    EXPECT_EQ(req.headers.value("Content-Type"), "application/json");
    // The demo marker goes along and is not part of what is signed.
    EXPECT_EQ(req.headers.value("x-simulated-trading"), "1");
    EXPECT_TRUE(req.body.empty());
}

TEST_F(OkxSendTest, DemoHeaderOnlyWhereTheEndpointPassesItOn) {
    server.route("GET", "/api/v5/market/tickers", HttpResponse::json(200, fixture("http_tickers.json")));
    server.route("GET", "/api/v5/public/instruments", HttpResponse::json(200, fixture("http_instruments_swap.json")));
    server.route("GET", "/api/v5/account/balance", HttpResponse::json(200, fixture("http_balance.json")));
    auto demo = client(false, true);
    ASSERT_TRUE(run(client::get_tickers(demo, InstrumentKind::Swap)));
    EXPECT_FALSE(server.last_request().headers.has("x-simulated-trading"));
    ASSERT_TRUE(run(client::get_instruments(demo, InstrumentKind::Swap)));
    auto req = server.last_request();
    EXPECT_EQ(req.headers.value("x-simulated-trading"), "1");
    EXPECT_FALSE(req.headers.has("OK-ACCESS-KEY"));  // public: unsigned even on a client with a key
    auto live = client(true, false);
    ASSERT_TRUE(run(client::get_balance(live)));
    ASSERT_TRUE(run(client::get_account_balance(live)));
    req = server.last_request();
    EXPECT_EQ(req.target, "/api/v5/account/balance");
    EXPECT_FALSE(req.headers.has("x-simulated-trading"));
    EXPECT_TRUE(req.headers.has("OK-ACCESS-SIGN"));
}

// A page of orders-pending: `n` orders with ids first, first - 1, … (newest first), one on an
// instrument no symbol names.
std::string pending_page(std::size_t n, long long first) {
    std::string rows;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string inst = i == 1 ? "NODASH" : "ETH-BTC";
        rows += std::string(i ? "," : "") + R"({"instId":")" + inst + R"(","ordId":")" +
                std::to_string(first - static_cast<long long>(i)) +
                R"(","clOrdId":"","side":"buy","sz":"0.01","px":"0.049","accFillSz":"0","avgPx":"",)" +
                R"("state":"live","ordType":"limit","reduceOnly":"false","cTime":"1","uTime":"1"})";
    }
    return R"({"code":"0","msg":"","data":[)" + rows + "]}";
}

TEST_F(OkxSendTest, OpenOrdersPageToOlderOrdersUntilAShortPage) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pages;  // sizes of the pages the venue has
        std::size_t requests;
        std::optional<std::string> error;
    };
    const std::size_t full = client::kOpenOrdersPage;
    const std::vector<std::size_t> too_many(static_cast<std::size_t>(client::kMaxOpenOrderPages) + 1, full);
    const std::vector<Case> cases = {
        {"one short page", {3}, 1, std::nullopt},
        {"a full page then a short one", {full, 5}, 2, std::nullopt},
        {"a full page then an empty one", {full, 0}, 2, std::nullopt},
        {"more pages than the cap", too_many, static_cast<std::size_t>(client::kMaxOpenOrderPages),
         "parse error: /api/v5/trade/orders-pending: truncated at 50 pages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear();
        // Page k starts at id 1000000 - 1000 k; "after" names the last id of the page before.
        server.set_handler([&](const HttpRequest& r) -> std::optional<HttpResponse> {
            std::size_t k = 0;
            const auto at = r.query().find("after=");
            if (at != std::string::npos) {
                const long long after = std::stoll(r.query().substr(at + 6));
                k = static_cast<std::size_t>((1000000 - after) / 1000) + 1;
            }
            if (k >= c.pages.size()) return HttpResponse::json(200, pending_page(0, 0));
            return HttpResponse::json(200, pending_page(c.pages[k], 1000000 - 1000 * static_cast<long long>(k)));
        });
        auto got = run(client::get_open_orders(client(), InstrumentKind::Spot));
        EXPECT_EQ(server.request_count(), c.requests);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        std::size_t named = 0;
        for (std::size_t n : c.pages) named += n > 1 ? n - 1 : n;
        EXPECT_EQ(got->size(), named);
        const auto reqs = server.requests();
        EXPECT_EQ(reqs[0].target, "/api/v5/trade/orders-pending?instType=SPOT");
        if (reqs.size() > 1) {
            // Signed as sent, the cursor included.
            EXPECT_EQ(reqs[1].target, "/api/v5/trade/orders-pending?instType=SPOT&after=" +
                                          std::to_string(1000000 - static_cast<long long>(full) + 1));
            const std::string prehash = reqs[1].headers.value("OK-ACCESS-TIMESTAMP") + "GET" + reqs[1].target;
            EXPECT_EQ(reqs[1].headers.value("OK-ACCESS-SIGN"), sign(kApiSecret, prehash));
        }
    }
}

TEST_F(OkxSendTest, SpotKindsAskForSpotAndCandlesAskForBothEndsOfTheWindow) {
    server.route("GET", "/api/v5/trade/orders-pending", HttpResponse::json(200, fixture("http_orders_pending.json")));
    auto c = client();
    ASSERT_TRUE(run(client::get_open_orders(c, InstrumentKind::Spot)));
    EXPECT_EQ(server.last_request().target, "/api/v5/trade/orders-pending?instType=SPOT");

    server.route("GET", "/api/v5/market/candles", HttpResponse::json(200, fixture("http_candles.json")));
    const std::int64_t t = 1597026360000;
    auto bars = run(client::get_candles(c, primitives::Symbol{"btc", "usdt"}, InstrumentKind::Spot, "1m", t,
                                        t + 599999, 10));
    ASSERT_TRUE(bars) << bars.error().message();
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/api/v5/market/candles?instId=BTC-USDT&bar=1m&before=1597026359999&after=1597026960000&limit=10");
    EXPECT_FALSE(req.headers.has("OK-ACCESS-KEY"));
    ASSERT_EQ(bars->size(), 2u);
    EXPECT_EQ((*bars)[0].close_ts_ms, (*bars)[0].open_ts_ms + 60000);

    auto odd = run(client::get_candles(c, primitives::Symbol{"btc", "usdt"}, InstrumentKind::Spot, "3m", t, t, 1));
    EXPECT_EQ(odd.error(), ApiError::parse("unsupported bar interval: 3m"));
    server.route("GET", "/api/v5/market/candles", HttpResponse::json(200, R"({"code":"51000","msg":"bad bar","data":[]})"));
    odd = run(client::get_candles(c, primitives::Symbol{"btc", "usdt"}, InstrumentKind::Spot, "3m", t, t, 1));
    EXPECT_EQ(odd.error(), ApiError::api(51000, "bad bar"));
}

TEST_F(OkxSendTest, UnsupportedMethodSendsNothing) {
    auto c = client();
    auto r = run(send_request(c.http, c.base_url, c.credential_ptr(), false, "PUT", "/api/v5/x", {}, std::nullopt));
    EXPECT_EQ(r.error(), ApiError::network("unsupported method: PUT"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OkxSendTest, AnswersBecomeTheEnvelopeOrTheirError) {
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<ApiError> error;  // none: success
    };
    const std::vector<Case> cases = {
        {"code string 0 whatever data", HttpResponse::json(200, R"({"code":"0","msg":"","data":{}})"), std::nullopt},
        {"code number 0", HttpResponse::json(200, R"({"code":0,"data":[]})"), ApiError::parse("missing code field")},
        {"no code", HttpResponse::json(200, R"({"data":[]})"), ApiError::parse("missing code field")},
        {"array body", HttpResponse::json(200, R"([1])"), ApiError::parse("missing code field")},
        {"00 is not success", HttpResponse::json(200, R"({"code":"00","msg":"m"})"), ApiError::api(0, "m")},
        {"51008 under 200", HttpResponse::json(200, R"({"code":"51008","msg":"x"})"), ApiError::insufficient_margin()},
        {"51008 under 400", HttpResponse::json(400, R"({"code":"51008","msg":"x"})"), ApiError::insufficient_margin()},
        {"50011", HttpResponse::json(200, R"({"code":"50011","msg":"Too Many Requests"})"), ApiError::rate_limited()},
        {"52924", HttpResponse::json(200, R"({"code":"52924","msg":"x"})"), ApiError::too_many_orders()},
        {"abc", HttpResponse::json(200, R"({"code":"abc"})"), ApiError::parse("invalid error code: abc")},
        {"no msg", HttpResponse::json(200, R"({"code":"51000"})"), ApiError::api(51000, "unknown error")},
        {"429 seconds", HttpResponse::json(429, "{}").with_header("Retry-After", "2"), ApiError::rate_limited(2000)},
        {"429 date", HttpResponse::json(429, "{}").with_header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
         ApiError::rate_limited()},
        {"429 negative", HttpResponse::json(429, "{}").with_header("Retry-After", "-1"), ApiError::rate_limited()},
        {"429 huge", HttpResponse::json(429, "{}").with_header("Retry-After", "86400"), ApiError::rate_limited(300000)},
        {"429 none", HttpResponse::json(429, "{}"), ApiError::rate_limited()},
    };
    auto c = client();
    for (const Case& k : cases) {
        api::host_backoff::clear();  // each answer on its own, not inside the last one's back-off
        server.route("GET", "/api/v5/account/balance", k.answer);
        auto r = run(send_request(c, "/api/v5/account/balance", {}, true, true));
        if (k.error) {
            ASSERT_FALSE(r) << k.name;
            EXPECT_EQ(r.error(), *k.error) << k.name << ": " << r.error().message();
        } else {
            EXPECT_TRUE(r) << k.name << ": " << r.error().message();
        }
    }
    api::host_backoff::clear();
    server.route("GET", "/api/v5/account/balance", HttpResponse::text(502, "<html>bad gateway</html>"));
    auto html = run(send_request(c, "/api/v5/account/balance", {}, true, true));
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().kind(), ApiError::Parse);
    EXPECT_NE(html.error().text().find(": <html>bad gateway</html>"), std::string::npos);
}

TEST_F(OkxSendTest, PositionModeCheckNamesTheSetting) {
    server.route("GET", "/api/v5/account/config", HttpResponse::json(200, fixture("http_account_config.json")));
    auto c = client();
    auto r = run(client::check_position_mode(c));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("long_short_mode"), std::string::npos) << r.error().message();
    server.route("GET", "/api/v5/account/config",
                 HttpResponse::json(200, R"({"code":"0","msg":"","data":[{"posMode":"net_mode","acctLv":"2"}]})"));
    EXPECT_TRUE(run(client::check_position_mode(c)));
}

}  // namespace
}  // namespace corvanite::okx
