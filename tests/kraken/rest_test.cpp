// The Kraken senders against a loopback server: the bytes on the wire and their signatures,
// nonce order under the signing locks, and every kind of answer turned into a document or an
// ApiError.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/rest_orders.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::kraken {
namespace {

using namespace std::chrono_literals;
using namespace kraken_test;
using primitives::ApiError;
using primitives::TimeInForce;
using test_support::HttpResponse;
using test_support::HttpServer;

const Symbol kBtcUsd{"btc", "usd"};
const Symbol kBtcUsdt{"btc", "usdt"};

class KrakenRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        client_spot::clear_unknown_pairs();
    }
    void TearDown() override { api::host_backoff::clear(); }

    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    KrakenFuturesClient futures(bool with_key = true) { return futures_at(io.ex(), server.url(), with_key); }
    KrakenSpotClient spot(bool with_key = true) { return spot_at(io.ex(), server.url(), with_key); }

    test_support::IoThreads io{2};
    HttpServer server;
};

TEST_F(KrakenRestTest, FuturesOrderGoesInTheQueryWithAnEmptyBodyAndSignsThePathWithoutDerivatives) {
    server.route("POST", "/derivatives/api/v3/sendorder", HttpResponse::json(200, fixture("http_sendorder_placed.json")));
    auto ack = run(client::send_order(futures(), kBtcUsd, Side::Buy, 0.5, 250.5, TimeInForce::Gtc, "123", false));
    ASSERT_TRUE(ack) << ack.error().message();
    EXPECT_EQ(ack->order_id, "179f9af8-e45e-469d-b3e9-2fd4675cb7d0");
    const auto req = server.last_request();
    const std::string query =
        "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.5&limitPrice=250.5&cliOrdId=123&reduceOnly=false";
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/derivatives/api/v3/sendorder?" + query);
    EXPECT_TRUE(req.body.empty());
    EXPECT_FALSE(req.headers.has("Content-Type"));
    EXPECT_EQ(req.headers.value("APIKey"), kApiKey);
    const std::string nonce = req.headers.value("Nonce");
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(req.headers.value("Authent"), authent(test_key(), query, nonce, "/api/v3/sendorder"));

    server.route("POST", "/derivatives/api/v3/editorder", HttpResponse::json(200, fixture("http_editorder.json")));
    auto edit = run(client::edit_order(futures(), kBtcUsd, Side::Buy, "123", 0.25, 251));
    ASSERT_TRUE(edit) << edit.error().message();
    EXPECT_EQ(server.last_request().query(), "cliOrdId=123&size=0.25&limitPrice=251");
}

TEST_F(KrakenRestTest, FuturesPairTexts) {
    struct Case {
        TimeInForce tif;
        Side side;
        double size, price;
        bool reduce_only;
        const char* want;
    };
    const Case cases[] = {
        {TimeInForce::PostOnly, Side::Buy, 1.0, 250.0, false,
         "orderType=post&symbol=PF_XBTUSD&side=buy&size=1&limitPrice=250&cliOrdId=c&reduceOnly=false"},
        {TimeInForce::Ioc, Side::Sell, 0.1 + 0.2, 0.0000001, true,
         "orderType=ioc&symbol=PF_XBTUSD&side=sell&size=0.3&limitPrice=0.0000001&cliOrdId=c&reduceOnly=true"},
        {TimeInForce::Fok, Side::Buy, 2, 65002.799999999996, false,
         "orderType=fok&symbol=PF_XBTUSD&side=buy&size=2&limitPrice=65002.8&cliOrdId=c&reduceOnly=false"},
        {TimeInForce::other("GTD"), Side::Buy, 2, 3, false,
         "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=2&limitPrice=3&cliOrdId=c&reduceOnly=false"},
    };
    for (const auto& c : cases) {
        auto p = client::send_order_params(kBtcUsd, c.side, c.size, c.price, c.tif, "c", c.reduce_only);
        ASSERT_TRUE(p);
        EXPECT_EQ(build_query(*p), c.want);
    }
    // What the venue could not take as meant never reaches the signer: the order road refuses
    // it before the venue's builder runs.
    const auto venue = api_module::kraken::order_venue(futures());
    for (double price : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        primitives::OrderRequest o;
        o.client_order_id = "c";
        o.symbol = kBtcUsd;
        o.size = 1;
        o.price = price;
        auto [tx, rx] = events::event_channel();
        run(api_module::rest_orders::run_request(venue, ws_api::req::Place{o}, tx));
        auto e = rx.try_recv();
        ASSERT_TRUE(e);
        const auto* refused = std::get_if<events::ev::PlaceOrderError>(&*e);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->error.kind(), ApiError::Parse);
        EXPECT_TRUE(refused->unsent);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(KrakenRestTest, FuturesGetWithoutParametersAndPublicCalls) {
    server.route("GET", "/derivatives/api/v3/openorders", HttpResponse::json(200, fixture("http_openorders.json")));
    server.route("GET", "/derivatives/api/v3/instruments", HttpResponse::json(200, fixture("http_instruments.json")));
    ASSERT_TRUE(run(client::get_open_orders(futures())));
    auto req = server.last_request();
    EXPECT_EQ(req.target, "/derivatives/api/v3/openorders");
    EXPECT_EQ(req.headers.value("Authent"),
              authent(test_key(), "", req.headers.value("Nonce"), "/api/v3/openorders"));
    // Instruments are public even for a client with a key.
    ASSERT_TRUE(run(client::get_instruments(futures())));
    req = server.last_request();
    EXPECT_FALSE(req.headers.has("APIKey"));
    EXPECT_FALSE(req.headers.has("Nonce"));
    EXPECT_FALSE(req.headers.has("Authent"));
    // Without a key the private read goes out unsigned.
    ASSERT_TRUE(run(client::get_open_orders(futures(false))));
    EXPECT_FALSE(server.last_request().headers.has("Authent"));
}

TEST_F(KrakenRestTest, FuturesCandlesSendWholeSecondsWithoutDerivatives) {
    server.route("GET", "/api/charts/v1/trade/PF_XBTUSD/1m", HttpResponse::json(200, fixture("http_candles.json")));
    auto bars = run(client::get_candles(futures(), "PF_XBTUSD", "1m", 1714557300999, 1714557600999));
    ASSERT_TRUE(bars) << bars.error().message();
    EXPECT_EQ(bars->size(), 3u);
    EXPECT_EQ(server.last_request().target, "/api/charts/v1/trade/PF_XBTUSD/1m?from=1714557300&to=1714557600");
    server.route("GET", "/api/charts/v1/trade/PF_XBTUSD/2h", HttpResponse::json(200, fixture("http_candles.json")));
    EXPECT_EQ(run(client::get_candles(futures(), "PF_XBTUSD", "2h", 0, 0)).error(),
              ApiError::parse("unsupported interval: 2h"));
}

TEST_F(KrakenRestTest, FuturesHeaderAndMethodFailuresSendNothing) {
    auto c = futures();
    c.key = *SigningKey::create("key\nwith break", kSecret);
    EXPECT_EQ(run(client::get_open_orders(c)).error(), ApiError::parse("invalid APIKey header"));
    EXPECT_FALSE(signing_lock_held());
    EXPECT_EQ(run(send_request(futures(false), "PUT", "/api/v3/x", {}, false)).error(),
              ApiError::network("unsupported method: PUT"));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(KrakenRestTest, FuturesReplyCheck) {
    struct Case {
        int status;
        const char* body;
        std::optional<ApiError> error;  // none: the whole document
    };
    const Case cases[] = {
        {429, R"({"result":"success"})", ApiError::rate_limited()},
        {200, R"({"result":"error","error":"apiLimitExceeded","serverTime":"2024-05-01T12:00:00.000Z"})",
         ApiError::rate_limited()},
        {200, R"({"result":"error","error":"tooManyRequests"})", ApiError::rate_limited()},
        {200, R"({"result":"wonky","x":1})", std::nullopt},
        {200, R"({"x":1})", std::nullopt},
        {400, R"({"result":"error","errors":[{"code":11,"message":"orderNotFound"}]})", ApiError::order_not_found()},
        {400, R"({"errors":["postWouldExecute"]})", ApiError::post_only_rejected()},
        {200, R"({"result":"error","error":"insufficientAvailableFunds"})", ApiError::insufficient_margin()},
        {401, "", ApiError::api(401, "")},
        {502, "", ApiError::api(502, "")},
        {401, R"({"result":"error","error":"authenticationError"})", ApiError::api(401, "auth: authenticationError")},
        {200, R"({"result":"error","error":"requireAuthentication"})", ApiError::api(200, "auth: requireAuthentication")},
        {400, R"({"result":"error","error":"marketSuspended"})", ApiError::api(400, "marketSuspended")},
        {403, R"({"result":"error"})", ApiError::api(403, R"({"result":"error"})")},
    };
    for (const auto& c : cases) {
        net::HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        auto got = read_reply(r);
        if (c.error) {
            ASSERT_FALSE(got) << c.status << " " << c.body;
            EXPECT_EQ(got.error(), *c.error) << c.status << " " << c.body;
        } else {
            EXPECT_TRUE(got) << c.status << " " << c.body;
        }
    }
    net::HttpResponse html;
    html.status = 500;
    html.body = "<html>oops</html>";
    auto parse = read_reply(html);
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().kind(), ApiError::Parse);
    EXPECT_TRUE(parse.error().text().ends_with(": <html>oops</html>")) << parse.error().text();
    net::HttpResponse empty;
    empty.status = 200;
    EXPECT_TRUE(read_reply(empty)->is_null());

    // Over the wire, 429 is RateLimited without the body being judged.
    server.route("GET", "/derivatives/api/v3/tickers", HttpResponse::json(429, R"({"result":"success"})"));
    EXPECT_EQ(run(client::get_tickers(futures())).error(), ApiError::rate_limited());
}

// A server that notes when each request arrived and holds its first answer for a while.
struct SlowFirstAnswer {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::string body;

    std::optional<HttpResponse> operator()(const test_support::HttpRequest&) {
        std::lock_guard lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        auto r = HttpResponse::json(200, body);
        if (arrivals.size() == 1) r.after(300ms);
        return r;
    }
};

TEST_F(KrakenRestTest, FuturesSignedCallsGoOneAtATimeInNonceOrder) {
    auto slow = std::make_shared<SlowFirstAnswer>();
    slow->body = fixture("http_openorders.json");
    server.set_handler([slow](const test_support::HttpRequest& r) { return (*slow)(r); });
    auto c = futures();
    auto first = boost::asio::co_spawn(io.ex(), client::get_open_orders(c), boost::asio::use_future);
    ASSERT_TRUE(server.wait_for_requests(1));
    auto second = boost::asio::co_spawn(io.ex(), client::get_open_orders(c), boost::asio::use_future);
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    ASSERT_EQ(server.request_count(), 2u);
    // The second request was signed only once the first had its answer.
    EXPECT_GE(slow->arrivals[1] - slow->arrivals[0], 290ms);
    EXPECT_GT(std::stoll(server.request(1).headers.value("Nonce")), std::stoll(server.request(0).headers.value("Nonce")));
    EXPECT_FALSE(signing_lock_held());
}

// A deadline 10.123 s past 2023-11-14T22:13:20Z.
constexpr std::int64_t kDeadline = 1700000010123;

TEST_F(KrakenRestTest, SpotPrivateRequestSignsTheBodyItSends) {
    server.route("POST", "/0/private/AddOrder", HttpResponse::json(200, fixture("spot_add_order.json")));
    auto ack = run(client_spot::add_order(spot(), kBtcUsdt, Side::Buy, 0.5, 64000.0, TimeInForce::PostOnly, "abc-1",
                                          false));
    ASSERT_TRUE(ack) << ack.error().message();
    EXPECT_EQ(ack->order_id, "OUF4EM-FRGI2-MQMWZD");
    const auto req = server.last_request();
    EXPECT_EQ(req.target, "/0/private/AddOrder");
    EXPECT_EQ(req.headers.value("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(req.headers.value("API-Key"), kApiKey);
    ASSERT_TRUE(req.body.starts_with("nonce="));
    const std::string nonce = req.body.substr(6, req.body.find('&') - 6);
    // Exactly these keys after the nonce: no validate, broker, timeinforce or reduce_only; the
    // deadline last, some 10 s ahead of the nonce's time.
    const std::string after = req.body.substr(req.body.find('&') + 1);
    const std::string keys = "pair=XBTUSDT&type=buy&ordertype=limit&price=64000&volume=0.5&cl_ord_id=abc-1"
                             "&oflags=post%2Cfciq&deadline=";
    ASSERT_TRUE(after.starts_with(keys)) << after;
    // The nonce counts finer than milliseconds.
    std::int64_t nonce_ms = std::stoll(nonce);
    while (nonce_ms > 100'000'000'000'000) nonce_ms /= 1000;
    std::string deadline = after.substr(keys.size());
    for (std::size_t at; (at = deadline.find("%3A")) != std::string::npos;) deadline.replace(at, 3, ":");
    // Fixed-width texts: their order is the times' order.
    EXPECT_GE(deadline, client_spot::Rfc3339(nonce_ms + 9'000).view());
    EXPECT_LE(deadline, client_spot::Rfc3339(nonce_ms + 10'000).view());
    EXPECT_EQ(req.headers.value("API-Sign"), spot_sign(test_key(), "/0/private/AddOrder", nonce, req.body));
}

TEST_F(KrakenRestTest, SpotOrderPairs) {
    auto text = [](const ApiResult<api::QueryParams>& p) { return api::form_encode(*p); };
    EXPECT_EQ(text(client_spot::add_order_params(kBtcUsdt, Side::Sell, 1.0, 64000.5, TimeInForce::Ioc, "x", true,
                                                 kDeadline)),
              "pair=XBTUSDT&type=sell&ordertype=limit&price=64000.5&volume=1&cl_ord_id=x&oflags=fciq&timeinforce=IOC"
              "&reduce_only=true&deadline=2023-11-14T22%3A13%3A30.123Z");
    EXPECT_EQ(text(client_spot::add_order_params(Symbol{"eth", "btc"}, Side::Buy, 2, 0.05123, TimeInForce::Gtc, "x",
                                                 false, kDeadline)),
              "pair=ETHXBT&type=buy&ordertype=limit&price=0.05123&volume=2&cl_ord_id=x&oflags=fciq"
              "&deadline=2023-11-14T22%3A13%3A30.123Z");
    // Kraken spot takes no fill-or-kill: refused here, not rested as a plain limit order.
    for (const TimeInForce& tif : {TimeInForce(TimeInForce::Fok), TimeInForce::other("GTX")}) {
        auto p = client_spot::add_order_params(kBtcUsdt, Side::Buy, 1, 1, tif, "x", false, kDeadline);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().kind(), ApiError::Parse);
    }
    EXPECT_EQ(text(client_spot::amend_order_params("x", 0.25, 64100, kDeadline)),
              "cl_ord_id=x&order_qty=0.25&limit_price=64100&deadline=2023-11-14T22%3A13%3A30.123Z");
    // The deadline's text across a second, a day and a year.
    for (const auto& [ms, want] : std::vector<std::pair<std::int64_t, std::string_view>>{
             {0, "1970-01-01T00:00:00.000Z"}, {1700000009999, "2023-11-14T22:13:29.999Z"},
             {1704067199000, "2023-12-31T23:59:59.000Z"}, {1704067200001, "2024-01-01T00:00:00.001Z"}})
        EXPECT_EQ(client_spot::Rfc3339(ms).view(), want);
    EXPECT_EQ(api::form_encode({{"a b", "x&y*~é"}}), "a+b=x%26y*%7E%C3%A9");
}

// The order texts written in place are the pair lists' encodings byte for byte, refusals
// included: across time in force, sides, reduce-only, a pair quoted in BTC and client ids that
// need escaping in either encoding.
TEST_F(KrakenRestTest, OrderTextsWrittenInPlaceEqualTheEncodedPairs) {
    struct Case {
        Symbol symbol;
        Side side;
        double size, price;
        TimeInForce tif;
        bool reduce_only;
        std::string id;
    };
    const Case cases[] = {
        {kBtcUsd, Side::Buy, 0.5, 64000.5, TimeInForce::Gtc, false, "cv1702555534000001"},
        {kBtcUsd, Side::Sell, 0.1 + 0.2, 65002.799999999996, TimeInForce::PostOnly, true, "abc-1"},
        {Symbol{"eth", "btc"}, Side::Buy, 0.25, 0.05312, TimeInForce::PostOnly, false, "x"},
        {Symbol{"eth", "btc"}, Side::Sell, 12, 0.0000001, TimeInForce::Ioc, true, "a b~*&=%/é"},
        {kBtcUsdt, Side::Buy, 1, 1, TimeInForce::Fok, false, "c"},
        {kBtcUsdt, Side::Buy, 1, 1, TimeInForce::other("GTD"), false, "c"},
        {kBtcUsdt, Side::Buy, 1, 0, TimeInForce::Gtc, false, "c"},
        {kBtcUsdt, Side::Buy, 0, 1, TimeInForce::Gtc, false, "c"},
        {kBtcUsdt, Side::Buy, 1, std::nan(""), TimeInForce::Gtc, false, "c"},
    };
    auto same = [](const auto& text, const auto& pairs, auto encode) {
        ASSERT_EQ(text.has_value(), pairs.has_value());
        if (text) {
            EXPECT_EQ(*text, encode(*pairs));
        } else {
            EXPECT_EQ(text.error(), pairs.error());
        }
    };
    const auto query = [](const api::QueryParams& p) { return build_query(p); };
    const auto form = [](const api::QueryParams& p) { return api::form_encode(p); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.price));
        same(client::send_order_query(c.symbol, c.side, c.size, c.price, c.tif, c.id, c.reduce_only),
             client::send_order_params(c.symbol, c.side, c.size, c.price, c.tif, c.id, c.reduce_only), query);
        same(client::edit_order_query(c.id, c.size, c.price), client::edit_order_params(c.id, c.size, c.price), query);
        EXPECT_EQ(client::cancel_order_query(c.id), build_query({{"cliOrdId", c.id}}));
        same(client_spot::add_order_form(c.symbol, c.side, c.size, c.price, c.tif, c.id, c.reduce_only, kDeadline),
             client_spot::add_order_params(c.symbol, c.side, c.size, c.price, c.tif, c.id, c.reduce_only, kDeadline),
             form);
        same(client_spot::amend_order_form(c.id, c.size, c.price, kDeadline),
             client_spot::amend_order_params(c.id, c.size, c.price, kDeadline), form);
        EXPECT_EQ(client_spot::cancel_order_form(c.id), api::form_encode({{"cl_ord_id", c.id}}));
    }
    // Sizes at the edges of the range are taken or refused as the pair lists take them.
    for (double size : {5e-324, -5e-324, -0.0, 1e-310, std::numeric_limits<double>::min(), 1e300,
                        std::numeric_limits<double>::max(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(size);
        same(client::send_order_query(kBtcUsd, Side::Buy, size, 1, TimeInForce::Gtc, "c", false),
             client::send_order_params(kBtcUsd, Side::Buy, size, 1, TimeInForce::Gtc, "c", false), query);
        same(client_spot::add_order_form(kBtcUsd, Side::Buy, size, 1, TimeInForce::Gtc, "c", false, kDeadline),
             client_spot::add_order_params(kBtcUsd, Side::Buy, size, 1, TimeInForce::Gtc, "c", false, kDeadline), form);
    }
}

TEST_F(KrakenRestTest, SpotWithoutCredentialIsRefusedWithoutANonce) {
    const auto before = spot_last_nonce();
    auto r = run(client_spot::get_balance_map(spot(false), {}));
    EXPECT_EQ(r.error(), ApiError::api(401, "Kraken Spot Balance: missing credential"));
    EXPECT_EQ(spot_last_nonce(), before);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(client_spot::signing_lock_held());
}

TEST_F(KrakenRestTest, SpotPrivateCallsGoOneAtATimeInNonceOrder) {
    auto slow = std::make_shared<SlowFirstAnswer>();
    slow->body = fixture("spot_balance.json");
    server.set_handler([slow](const test_support::HttpRequest& r) { return (*slow)(r); });
    auto c = spot();
    // The coroutine keeps a reference to its asset map until it ends, after this statement.
    const parsers_spot::AssetMap no_assets;
    auto first = boost::asio::co_spawn(io.ex(), client_spot::get_balance_map(c, no_assets), boost::asio::use_future);
    ASSERT_TRUE(server.wait_for_requests(1));
    auto second = boost::asio::co_spawn(io.ex(), client_spot::get_open_orders(c), boost::asio::use_future);
    ASSERT_TRUE(first.get());
    (void)second.get();
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_GE(slow->arrivals[1] - slow->arrivals[0], 290ms);
    auto nonce_of = [](const std::string& body) { return std::stoull(body.substr(6, body.find('&') - 6)); };
    EXPECT_GT(nonce_of(server.request(1).body + "&"), nonce_of(server.request(0).body + "&"));
}

// Holds its first answer until the test lets it go, then refuses it with the venue's rate-limit
// text; any later request gets `answer`.
struct HeldRefusal {
    std::string refusal;
    std::string answer;
    std::promise<void> go;
    std::shared_future<void> gone = go.get_future().share();
    std::atomic<int> seen{0};

    std::optional<HttpResponse> operator()(const test_support::HttpRequest&) {
        if (seen.fetch_add(1) != 0) return HttpResponse::json(200, answer);
        gone.wait_for(test_support::kPatience);
        return HttpResponse::json(200, refusal);
    }
};

// A signed call that queued for the signing lock behind a call the venue refuses for its rate
// limit does not leave: the back-off is set before the lock passes on, and the queued call sees it.
// `call` starts a signed call and gives its future; `waiting` counts the calls queued for the lock.
template <class Call>
void queued_call_waits_out_the_refusal(HttpServer& server, std::string refusal, std::string answer, Call call,
                                       std::size_t (*waiting)(), bool (*held)()) {
    runtime::TestClock clock;  // the back-off lasts as long as the test needs
    auto venue = std::make_shared<HeldRefusal>();
    venue->refusal = std::move(refusal);
    venue->answer = std::move(answer);
    server.set_handler([venue](const test_support::HttpRequest& r) { return (*venue)(r); });

    auto first = call();
    ASSERT_TRUE(server.wait_for_requests(1));
    auto second = call();
    // The second call has passed the back-off check before the refusal and waits for the lock.
    EXPECT_TRUE(test_support::eventually([&] { return waiting() == 1; }));
    venue->go.set_value();

    const auto refused = first.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ApiError::RateLimited);
    const auto held_back = second.get();
    ASSERT_FALSE(held_back);
    EXPECT_EQ(held_back.error().kind(), ApiError::RateLimited);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_GT(api::host_backoff::remaining_ms(server.url()), 0);
    EXPECT_FALSE(held());
}

TEST_F(KrakenRestTest, SpotBalanceQueuedBehindARateLimitRefusalWaitsOutTheBackOff) {
    auto c = spot();
    const parsers_spot::AssetMap no_assets;
    queued_call_waits_out_the_refusal(
        server, R"({"error":["EAPI:Rate limit exceeded"]})", fixture("spot_balance.json"),
        [&] { return boost::asio::co_spawn(io.ex(), client_spot::get_balance_map(c, no_assets), boost::asio::use_future); },
        client_spot::signing_lock_waiting, client_spot::signing_lock_held);
}

TEST_F(KrakenRestTest, FuturesSignedCallQueuedBehindARateLimitRefusalWaitsOutTheBackOff) {
    auto c = futures();
    queued_call_waits_out_the_refusal(
        server, R"({"result":"error","serverTime":"2026-12-17T02:00:00.000Z","error":"apiLimitExceeded"})",
        fixture("http_openorders.json"),
        [&] { return boost::asio::co_spawn(io.ex(), client::get_open_orders(c), boost::asio::use_future); },
        signing_lock_waiting, signing_lock_held);
}

TEST_F(KrakenRestTest, SpotEnvelopeAndErrorTable) {
    struct Case {
        int status;
        const char* body;
        std::optional<ApiError> error;
    };
    const Case cases[] = {
        {200, R"({"error":[],"result":{}})", std::nullopt},
        {200, R"({"result":{}})", std::nullopt},
        {200, "", std::nullopt},
        {429, R"({"error":[]})", ApiError::rate_limited()},
        {200, R"({"error":["EAPI:Rate limit exceeded"]})", ApiError::rate_limited()},
        {200, R"({"error":["EGeneral:Too many requests"]})", ApiError::rate_limited()},
        {200, R"({"error":["EOrder:Insufficient funds"]})", ApiError::insufficient_margin()},
        {200, R"({"error":["EOrder:Unknown order"]})", ApiError::order_not_found()},
        {200, R"({"error":["EOrder:Post only order"]})", ApiError::post_only_rejected()},
        {200, R"({"error":["EAPI:Invalid key"]})", ApiError::api(200, "auth: EAPI:Invalid key")},
        {403, R"({"error":["EGeneral:Permission denied"]})", ApiError::api(403, "auth: EGeneral:Permission denied")},
        {200, R"({"error":["EGeneral:Invalid arguments"]})", ApiError::api(200, "EGeneral:Invalid arguments")},
        {200, R"({"error":[5]})", ApiError::api(200, R"({"error":[5]})")},
        {503, R"({"error":[]})", ApiError::api(503, R"({"error":[]})")},
        {502, "", ApiError::api(502, "")},
    };
    for (const auto& c : cases) {
        net::HttpResponse r;
        r.status = c.status;
        r.body = c.body;
        auto got = client_spot::parse_envelope(r);
        if (c.error) {
            ASSERT_FALSE(got) << c.status << " " << c.body;
            EXPECT_EQ(got.error(), *c.error) << c.status << " " << c.body;
        } else {
            EXPECT_TRUE(got) << c.status << " " << c.body;
        }
    }
    // Over the wire: a permission refusal of a private call.
    server.route("POST", "/0/private/Balance", HttpResponse::json(200, R"({"error":["EGeneral:Permission denied"]})"));
    EXPECT_EQ(run(client_spot::get_balance_map(spot(), {})).error(),
              ApiError::api(200, "auth: EGeneral:Permission denied"));
}

TEST_F(KrakenRestTest, SpotPublicRequestEncodesItsQuery) {
    server.route("GET", "/0/public/OHLC", HttpResponse::json(200, fixture("spot_ohlc.json")));
    ASSERT_TRUE(run(client_spot::get_ohlc(spot(false), "XBTUSD", 1, 0)));
    EXPECT_EQ(server.last_request().target, "/0/public/OHLC?pair=XBTUSD&interval=1");
    ASSERT_TRUE(run(client_spot::get_ohlc(spot(false), "XBT USD", 5, 1688671200)));
    EXPECT_EQ(server.last_request().target, "/0/public/OHLC?pair=XBT+USD&interval=5&since=1688671200");
    server.route("GET", "/0/public/AssetPairs", HttpResponse::json(200, fixture("spot_asset_pairs.json")));
    ASSERT_TRUE(run(client_spot::get_asset_pairs(spot())));
    EXPECT_EQ(server.last_request().target, "/0/public/AssetPairs");
    EXPECT_FALSE(server.last_request().headers.has("API-Key"));
}

TEST_F(KrakenRestTest, SpotValuationAsksTickersOnlyForHeldAssets) {
    server.route("GET", "/0/public/Assets", HttpResponse::json(200, fixture("spot_assets.json")));
    server.route("POST", "/0/private/Balance",
                 HttpResponse::json(200, R"({"error":[],"result":{"USDT":"100","XXBT":"0.5","XETH":"0.0000000000","ADA":"10"}})"));
    // btc is priced against usdt; ada has no usdt..fdusd pair and is priced from dai.
    server.route("GET", "/0/public/Ticker?pair=XBTUSDT",
                 HttpResponse::json(200, R"({"error":[],"result":{"XBTUSDT":{"a":["60002","1","1"],"b":["59998","1","1"]}}})"));
    for (const char* q : {"ADAUSDT", "ADAUSDC", "ADAUSD1", "ADAFDUSD"}) {
        server.route("GET", std::string("/0/public/Ticker?pair=") + q,
                     HttpResponse::json(200, R"({"error":["EQuery:Unknown asset pair"]})"));
    }
    server.route("GET", "/0/public/Ticker?pair=ADADAI",
                 HttpResponse::json(200, R"({"error":[],"result":{"ADADAI":{"a":["0.5","1","1"],"b":["0.5","1","1"]}}})"));
    auto nav = run(client_spot::get_spot_account_state(spot()));
    ASSERT_TRUE(nav);
    EXPECT_DOUBLE_EQ(*nav, 100 + 0.5 * 60000 + 10 * 0.5);
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) {
        if (r.path() == "/0/public/Ticker") asked.push_back(r.query());
    }
    // eth's balance is zero: never asked; ada stops at dai, usd not tried. (Assets are walked
    // in hash order: compare sorted.)
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"pair=ADADAI", "pair=ADAFDUSD", "pair=ADAUSD1", "pair=ADAUSDC",
                                               "pair=ADAUSDT", "pair=XBTUSDT"}));
    // The pairs Kraken does not list are not asked again.
    server.clear();
    ASSERT_TRUE(run(client_spot::get_spot_account_state(spot())));
    std::size_t tickers = 0;
    for (const auto& r : server.requests()) tickers += r.path() == "/0/public/Ticker";
    EXPECT_EQ(tickers, 2u);  // XBTUSDT and ADADAI

    // Only stablecoins and dollars (ZUSD): their sum, no ticker at all.
    server.clear();
    server.route("POST", "/0/private/Balance", HttpResponse::json(200, R"({"error":[],"result":{"USDT":"12.5","ZUSD":"1"}})"));
    EXPECT_DOUBLE_EQ(*run(client_spot::get_spot_account_state(spot())), 13.5);
    for (const auto& r : server.requests()) EXPECT_NE(r.path(), "/0/public/Ticker") << r.query();
}

}  // namespace
}  // namespace corvanite::kraken
