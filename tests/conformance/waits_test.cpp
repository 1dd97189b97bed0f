// A venue's rate-limit answer, read by that venue's own REST sender, holds its host for the
// wait the venue documents (its header, else the default for a code that names none): every
// later request to that host, queries and new orders alike (reduce-only ones included), waits
// it out; only a stopping executor's cancels and reduce-only orders pass. One row per venue;
// a venue without a row fails the table.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/admission.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::conformance::waits_test {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;
using api::host_backoff::Pass;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::Exchange;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace std::chrono_literals;

using Reply = ApiResult<bj::value>;
// One request through the venue's own REST sender to `base`; `pass` where the sender takes one.
using Query = std::function<asio::awaitable<Reply>(net::HttpClient http, std::string base, Pass pass)>;

asio::awaitable<Reply> as_json(asio::awaitable<ApiResult<std::string>> op) {
    auto body = co_await std::move(op);
    if (!body) co_return tl::unexpected(std::move(body.error()));
    co_return bj::value(nullptr);
}

struct Row {
    Exchange venue;
    // The venue's rate-limit answer; `now_ms` (wall clock) for headers that stamp an instant.
    std::function<HttpResponse(std::int64_t now_ms)> answer;
    std::int64_t wait_ms;  // the hold the answer must open
    Query query;
    // Whether the sender takes a stopping executor's pass (the venues whose orders go over REST).
    bool takes_pass;
};

HttpResponse plain(int status, std::string body) { return HttpResponse::json(status, std::move(body)); }

std::string at(std::int64_t ms) { return std::to_string(ms); }

const std::array<Row, primitives::kExchangeCount>& rows() {
    static const std::array<Row, primitives::kExchangeCount> table{{
        {Exchange::BinanceFutures,
         [](std::int64_t) { return plain(429, R"({"code":-1003,"msg":"Too many requests."})").with_header("Retry-After", "7"); },
         7000,
         [](net::HttpClient http, std::string base, Pass) {
             return as_json(binance::send_request(std::move(http), std::move(base), "GET", "/fapi/v1/time", {}, std::nullopt));
         },
         false},
        {Exchange::Binance,
         [](std::int64_t) { return plain(418, R"({"code":-1003,"msg":"Way too many requests; IP banned."})").with_header("Retry-After", "120"); },
         120000,
         [](net::HttpClient http, std::string base, Pass) {
             return as_json(binance::send_request(std::move(http), std::move(base), "GET", "/api/v3/time", {}, std::nullopt));
         },
         false},
        // OKX names no wait with its rate-limit code: the default holds.
        {Exchange::Okx,
         [](std::int64_t) { return plain(200, R"({"code":"50011","msg":"Rate limit reached. Please refer to API documentation and throttle requests accordingly","data":[]})"); },
         ApiError::kDefaultBackoffMs,
         [](net::HttpClient http, std::string base, Pass) {
             return okx::send_request(std::move(http), std::move(base), nullptr, false, "GET", "/api/v5/public/time", {},
                                      std::nullopt);
         },
         false},
        {Exchange::Hyperliquid,
         [](std::int64_t) { return plain(429, "null").with_header("Retry-After", "3"); },
         3000,
         [](net::HttpClient http, std::string base, Pass) {
             return hyperliquid::post_info(std::move(http), std::move(base), bj::value{{"type", "meta"}});
         },
         false},
        {Exchange::Aster,
         [](std::int64_t) { return plain(429, R"({"code":-1003,"msg":"Too many requests."})").with_header("Retry-After", "2"); },
         2000,
         [](net::HttpClient http, std::string base, Pass) {
             return aster::client::send("GET", std::move(base) + "/fapi/v1/time", std::move(http));
         },
         false},
        {Exchange::Orderly,
         [](std::int64_t) { return plain(429, R"({"success":false,"code":-1003,"message":"Too many requests"})").with_header("Retry-After", "4"); },
         4000,
         [](net::HttpClient http, std::string base, Pass pass) {
             return orderly::send_request(std::move(http), std::move(base), "GET", "/v1/public/system_info", {},
                                          std::nullopt, nullptr, pass);
         },
         true},
        {Exchange::Gateio,
         [](std::int64_t now) {
             return plain(429, R"({"label":"TOO_MANY_REQUESTS","message":"Request Rate limit Exceeded"})")
                 .with_header("X-Gate-RateLimit-Reset-Timestamp", at(now + 2500));
         },
         2500,
         [](net::HttpClient http, std::string base, Pass) {
             gateio::GateioClient client{std::move(base), std::nullopt, std::move(http)};
             return [](gateio::GateioClient c) -> asio::awaitable<Reply> {
                 co_return co_await gateio::send_request(c, "GET", "/api/v4/spot/time", {}, std::nullopt, nullptr);
             }(std::move(client));
         },
         false},
        // KuCoin counts down to the reset of its quota in milliseconds: 20 s, not a fixed guess.
        {Exchange::Kucoin,
         [](std::int64_t) {
             return plain(429, R"({"code":"429000","msg":"Too Many Requests"})").with_header("gw-ratelimit-reset", "20000");
         },
         20000,
         [](net::HttpClient http, std::string base, Pass pass) {
             return kucoin::send_request(std::move(http), std::move(base), "GET", "/api/v1/timestamp", {}, std::nullopt,
                                         nullptr, pass);
         },
         true},
        {Exchange::Bybit,
         [](std::int64_t now) {
             return plain(200, R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"retExtInfo":{},"time":1})")
                 .with_header("X-Bapi-Limit-Reset-Timestamp", at(now + 3000));
         },
         3000,
         [](net::HttpClient http, std::string base, Pass) {
             return bybit::send_request(std::move(http), std::move(base), "GET", "/v5/market/time", {}, std::nullopt,
                                        nullptr);
         },
         false},
        {Exchange::Bitget,
         [](std::int64_t) { return plain(429, R"({"code":"429","msg":"Too Many Requests","requestTime":1})").with_header("Retry-After", "1"); },
         1000,
         [](net::HttpClient http, std::string base, Pass pass) {
             return bitget::send_request(std::move(http), std::move(base), nullptr, "GET", "/api/v2/public/time", {},
                                         std::nullopt, pass);
         },
         true},
        {Exchange::KrakenFutures,
         [](std::int64_t) { return plain(200, R"({"result":"error","error":"apiLimitExceeded","serverTime":"2024-01-01T00:00:00.000Z"})"); },
         ApiError::kDefaultBackoffMs,
         [](net::HttpClient http, std::string base, Pass pass) {
             kraken::KrakenFuturesClient client{std::move(base), std::nullopt, std::move(http)};
             return [](kraken::KrakenFuturesClient c, Pass p) -> asio::awaitable<Reply> {
                 co_return co_await kraken::send_query_request(c, "GET", "/api/v3/tickers", std::string(), false, p);
             }(std::move(client), pass);
         },
         true},
        {Exchange::Kraken,
         [](std::int64_t) { return plain(429, R"({"error":["EAPI:Rate limit exceeded"]})").with_header("Retry-After", "6"); },
         6000,
         [](net::HttpClient http, std::string base, Pass) {
             kraken::KrakenSpotClient client{std::move(base), std::nullopt, std::move(http)};
             return [](kraken::KrakenSpotClient c) -> asio::awaitable<Reply> {
                 co_return co_await kraken::client_spot::public_request(c, "Time", {});
             }(std::move(client));
         },
         false},
        // Deribit's too_many_requests names no wait: the code holds the host for the default.
        {Exchange::Deribit,
         [](std::int64_t) {
             return plain(200, R"({"jsonrpc":"2.0","error":{"code":10028,"message":"too_many_requests"},"usIn":1,"usOut":2,"usDiff":1,"testnet":false})");
         },
         ApiError::kDefaultBackoffMs,
         [](net::HttpClient http, std::string base, Pass) {
             return deribit::call(std::move(http), std::move(base), "public/get_time", {}, std::nullopt);
         },
         false},
    }};
    return table;
}

TEST(Waits, EveryVenueHasItsRowOnce) {
    std::array<int, primitives::kExchangeCount> seen{};
    for (const Row& r : rows()) ++seen[static_cast<std::size_t>(r.venue)];
    for (int i = 0; i < primitives::kExchangeCount; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << primitives::exchange_name(static_cast<Exchange>(i));
    }
}

TEST(Waits, ARateLimitAnswerHoldsEveryRequestToItsHostForTheVenuesWait) {
    runtime::TestClock clock;
    test_support::IoThreads io;
    for (const Row& r : rows()) {
        SCOPED_TRACE(std::string(primitives::exchange_name(r.venue)));
        api::host_backoff::clear();
        HttpServer venue;
        venue.set_default(plain(200, "{}"));
        venue.set_handler([&r](const test_support::HttpRequest& req) -> std::optional<HttpResponse> {
            if (req.index == 0) return r.answer(utils::now_ms());
            return std::nullopt;
        });
        const std::string base = venue.url();
        auto send = [&](Pass pass) { return runtime::block_on(io.ex(), r.query(net::HttpClient(io.ex()), base, pass)); };

        const Reply first = send(Pass::None);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind(), ApiError::RateLimited) << first.error().message();
        // Waits stamped as an instant are read against the wall clock a moment later.
        EXPECT_NEAR(static_cast<double>(api::host_backoff::remaining_ms(base)), static_cast<double>(r.wait_ms), 250.0);

        // A query of any client of the host is refused without reaching the venue.
        const Reply held = send(Pass::None);
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().kind(), ApiError::RateLimited);
        EXPECT_EQ(venue.request_count(), 1u);

        // New orders wait it out, a reduce-only one (a maker's child) among them; so do the
        // cancels of a running executor. A stopping executor's cancels and reduce-only orders pass.
        api_module::Admission admission(60, 360);
        admission.host = base;
        EXPECT_FALSE(admission.admit_order(false, utils::now_ms()));
        EXPECT_FALSE(admission.admit_order(true, utils::now_ms()));
        EXPECT_FALSE(admission.admit_cancel(utils::now_ms()));
        admission.stopping = true;
        EXPECT_TRUE(admission.admit_cancel(utils::now_ms()));
        EXPECT_TRUE(admission.admit_order(true, utils::now_ms()));
        EXPECT_FALSE(admission.admit_order(false, utils::now_ms()));
        if (r.takes_pass) {
            (void)send(Pass::Stop);
            EXPECT_EQ(venue.request_count(), 2u) << "a stopping executor's call reaches the venue";
        }

        // The hold ends with the venue's wait, not before.
        const std::size_t sent = venue.request_count();
        clock.advance(std::chrono::milliseconds(api::host_backoff::remaining_ms(base) - 1));
        EXPECT_FALSE(send(Pass::None));
        EXPECT_EQ(venue.request_count(), sent);
        clock.advance(1ms);
        (void)send(Pass::None);
        EXPECT_EQ(venue.request_count(), sent + 1);
    }
    api::host_backoff::clear();
}

// The clock rarely stands on a whole millisecond when an answer comes: whatever its fraction,
// the hold lasts the whole wait, and a retry that wakes as it ends is not refused again.
TEST(Waits, AHoldLastsItsWholeWaitWhateverTheClocksFraction) {
    runtime::TestClock clock;
    const std::string base = "http://127.0.0.1:9";
    for (const std::int64_t fraction_us : {0, 1, 300, 900, 999}) {
        SCOPED_TRACE(fraction_us);
        api::host_backoff::clear();
        const auto into_ms = clock.now().time_since_epoch() % std::chrono::milliseconds(1);
        clock.advance(std::chrono::milliseconds(1) - into_ms + std::chrono::microseconds(fraction_us));
        api::host_backoff::hold(base, 2000);
        clock.advance(std::chrono::milliseconds(1999) + std::chrono::microseconds(999));
        EXPECT_EQ(api::host_backoff::remaining_ms(base), 1);
        EXPECT_TRUE(api::host_backoff::held_error(base));
        clock.advance(std::chrono::microseconds(1));
        EXPECT_EQ(api::host_backoff::remaining_ms(base), 0);
        EXPECT_FALSE(api::host_backoff::held_error(base));
    }
    api::host_backoff::clear();
}

}  // namespace
}  // namespace corvanite::conformance::waits_test
