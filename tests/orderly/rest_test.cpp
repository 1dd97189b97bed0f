// The Orderly REST sender and readers: signatures that verify with the public key over the
// documented message, the bytes on the wire, every reply turned into its data or error, paging
// and the readers over the venue's documented examples.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/orderly/endpoints.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::orderly::rest_test {
namespace {

using namespace orderly_test;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;

std::array<std::uint8_t, 32> public_key() {
    const auto raw = encoding::base58_decode(kPublicB58).value();
    std::array<std::uint8_t, 32> pk{};
    std::copy(raw.begin(), raw.end(), pk.begin());
    return pk;
}

bool verifies(std::string_view signature_b64url, std::string_view message) {
    const auto sig = encoding::base64_decode(signature_b64url, encoding::Base64Alphabet::UrlSafe, false);
    if (!sig || sig->size() != 64) return false;
    const auto pk = public_key();
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk.data()) == 0;
}

std::string header(const test_support::HttpRequest& r, std::string_view name) {
    return std::string(r.headers.get(name).value_or(""));
}

TEST(OrderlySign, HeadersInOrderAndASignatureThatVerifies) {
    const auto signer = OrderlySigner::make(test_credential());
    const std::string body = R"({"symbol":"PERP_ETH_USDC","order_type":"LIMIT"})";
    auto h = auth_headers(*signer, 1649920583000, "POST", "/v1/order", body);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->size(), 4u);
    EXPECT_EQ((*h)[0].name, "orderly-account-id");
    EXPECT_EQ((*h)[0].value, kAccountId);
    EXPECT_EQ((*h)[1].name, "orderly-key");
    EXPECT_EQ((*h)[1].value, "ed25519:" + std::string(kPublicB58));
    EXPECT_EQ((*h)[2].name, "orderly-timestamp");
    EXPECT_EQ((*h)[2].value, "1649920583000");
    EXPECT_EQ((*h)[3].name, "orderly-signature");
    EXPECT_EQ((*h)[3].value.size(), 86u);
    EXPECT_TRUE(verifies((*h)[3].value, "1649920583000POST/v1/order" + body));
    EXPECT_FALSE(verifies((*h)[3].value, "1649920583001POST/v1/order" + body));
}

class OrderlyRestTest : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return runtime::block_on(io.ex(), std::move(task));
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(OrderlyRestTest, SignedGetCarriesTheFourHeadersOverPathAndQuery) {
    server.route("GET", "/v1/client/holding", HttpResponse::json(200, fixture("holding.json")));
    auto client = client_at(io.ex(), server.url());
    auto balances = run(client::get_holding(client));
    ASSERT_TRUE(balances) << balances.error().message();
    EXPECT_EQ(balances->size(), 2u);

    const auto r = server.last_request();
    EXPECT_EQ(r.target, "/v1/client/holding");
    EXPECT_EQ(header(r, "orderly-account-id"), kAccountId);
    EXPECT_EQ(header(r, "orderly-key"), "ed25519:" + std::string(kPublicB58));
    EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");
    const std::string ts = header(r, "orderly-timestamp");
    EXPECT_TRUE(verifies(header(r, "orderly-signature"), ts + "GET/v1/client/holding"));
}

TEST_F(OrderlyRestTest, PublicCallsAreNotSigned) {
    server.route("GET", "/v1/public/info", HttpResponse::json(200, fixture("public_info.json")));
    auto client = client_at(io.ex(), server.url());
    auto infos = run(client::get_instruments(client, primitives::InstrumentKind::Swap));
    ASSERT_TRUE(infos);
    EXPECT_FALSE(server.last_request().headers.get("orderly-signature"));
}

TEST_F(OrderlyRestTest, ASecretThatCannotSignFailsBeforeSending) {
    auto client = client_at(io.ex(), server.url(), false);
    client.signer = OrderlySigner::make(credential::OrderlyCredential{std::string(kAccountId), "0OIl", "woofi_pro"});
    auto r = run(client::get_holding(client));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ApiError::Parse);
    EXPECT_TRUE(r.error().message().find("orderly key: ") != std::string::npos) << r.error().message();
    auto unsigned_client = client_at(io.ex(), server.url(), false);
    auto r2 = run(client::get_holding(unsigned_client));
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().message().find("orderly key: ") != std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(OrderlyRestTest, RepliesBecomeDataOrErrors) {
    struct Case {
        std::string name;
        HttpResponse response;
        ApiError::Kind kind;
        std::int32_t code = 0;
        std::string text;
        std::int64_t backoff_ms = 0;
    };
    std::vector<Case> cases = {
        {"429 with Retry-After", HttpResponse::json(429, "{}").with_header("Retry-After", "3"), ApiError::RateLimited,
         0, "", 3000},
        {"venue rate limit", HttpResponse::json(200, R"({"success":false,"code":-1003,"message":"slow down"})"),
         ApiError::RateLimited},
        {"unknown order", HttpResponse::json(400, R"({"success":false,"code":-1006,"message":"order not found"})"),
         ApiError::OrderNotFound},
        {"margin", HttpResponse::json(400, R"({"success":false,"code":-1101,"message":"risk too high"})"),
         ApiError::InsufficientMargin},
        {"other code", HttpResponse::json(401, R"({"success":false,"code":-1002,"message":"orderly key error"})"),
         ApiError::Api, -1002, "orderly key error"},
        {"success not a boolean", HttpResponse::json(200, R"({"success":"true","data":{}})"), ApiError::Parse},
        {"no success flag", HttpResponse::json(200, R"({"data":{"order_id":1}})"), ApiError::Parse},
        {"error status without envelope", HttpResponse::json(500, R"({"error":"x"})"), ApiError::Api, 0,
         R"({"error":"x"})"},
        {"not JSON", HttpResponse::text(502, "<html>bad gateway</html>"), ApiError::Parse},
    };
    auto client = client_at(io.ex(), server.url());
    for (auto& c : cases) {
        api::host_backoff::clear();
        server.enqueue("GET", "/v1/client/holding", c.response);
        auto r = run(client::get_holding(client));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().message();
        if (c.kind == ApiError::Api) {
            EXPECT_EQ(r.error().code(), c.code) << c.name;
            EXPECT_EQ(r.error().msg(), c.text) << c.name;
        }
        if (c.backoff_ms != 0) {
            EXPECT_EQ(r.error().backoff_ms(), c.backoff_ms) << c.name;
        }
    }
}

std::string order_rows(int first, int n) {
    std::string rows;
    for (int i = 0; i < n; ++i) {
        if (i > 0) rows += ",";
        rows += R"({"symbol":"PERP_BTC_USDC","status":"NEW","side":"BUY","order_id":)" + std::to_string(first + i) +
                R"(,"price":100,"type":"LIMIT","quantity":1,"executed":0})";
    }
    return rows;
}

std::string order_page(int first, int n, int total, int page) {
    return R"({"success":true,"data":{"meta":{"total":)" + std::to_string(total) +
           R"(,"records_per_page":500,"current_page":)" + std::to_string(page) + R"(},"rows":[)" +
           order_rows(first, n) + "]}}";
}

TEST_F(OrderlyRestTest, OpenOrdersReadEveryPage) {
    server.enqueue("GET", "/v1/orders", HttpResponse::json(200, order_page(0, 500, 501, 1)));
    server.enqueue("GET", "/v1/orders", HttpResponse::json(200, order_page(500, 1, 501, 2)));
    auto client = client_at(io.ex(), server.url());
    auto orders = run(client::get_open_orders(client));
    ASSERT_TRUE(orders) << orders.error().message();
    EXPECT_EQ(orders->size(), 501u);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target, "/v1/orders?status=INCOMPLETE&page=1&size=500");
    EXPECT_EQ(server.request(1).target, "/v1/orders?status=INCOMPLETE&page=2&size=500");
    const auto r = server.request(1);
    EXPECT_TRUE(verifies(header(r, "orderly-signature"),
                         header(r, "orderly-timestamp") + "GET/v1/orders?status=INCOMPLETE&page=2&size=500"));
}

TEST_F(OrderlyRestTest, AnEndlessListIsAnErrorNotAShortList) {
    server.route("GET", "/v1/orders", HttpResponse::json(200, order_page(0, 500, 1000000, 1)));
    auto client = client_at(io.ex(), server.url());
    auto orders = run(client::get_open_orders(client));
    ASSERT_FALSE(orders);
    EXPECT_EQ(orders.error().message().find("truncated at 100 pages") != std::string::npos, true)
        << orders.error().message();
}

TEST(OrderlyParse, HoldingKeepsNonZeroTokensLowerCased) {
    auto b = parsers::parse_holding(fixture_json("holding.json"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 2u);
    EXPECT_EQ(b->at(primitives::Asset("usdc")), (primitives::Balance{1234.5, 1702989203989}));
    EXPECT_EQ(b->at(primitives::Asset("eth")).amount, 0.25);
    for (const char* bad : {R"({"success":true,"data":{}})", R"({"success":true})", R"({"data":{"holding":{}}})"}) {
        auto r = parsers::parse_holding(json(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), ApiError::parse("missing data.holding array").message());
    }
}

TEST(OrderlyParse, InstrumentsFromPublicInfo) {
    auto m = parsers::parse_instruments(fixture_json("public_info.json"), primitives::InstrumentKind::Swap);
    ASSERT_TRUE(m);
    // A zero tick and an unreadable symbol are left out.
    ASSERT_EQ(m->size(), 2u);
    const primitives::Symbol btc{primitives::Asset("btc"), primitives::Asset("usdc")};
    const auto& info = m->at(btc);
    EXPECT_EQ(info.instrument.kind, primitives::InstrumentKind::Swap);
    EXPECT_DOUBLE_EQ(info.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(info.lot_size, 0.00001);
    EXPECT_DOUBLE_EQ(info.min_order_size, 0.00001);
    EXPECT_DOUBLE_EQ(info.min_notional, 1.0);
    const auto& pepe = m->at(primitives::Symbol{primitives::Asset("1000pepe"), primitives::Asset("usdc")});
    EXPECT_DOUBLE_EQ(pepe.tick_size, 0.0000001);
}

TEST(OrderlyParse, OrdersWithTheirPagingMembers) {
    auto page = parsers::parse_orders(fixture_json("orders_incomplete.json"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 2);
    ASSERT_EQ(page->orders.size(), 2u);
    const auto& a = page->orders[0];
    EXPECT_EQ(a.order_id, "13");
    EXPECT_EQ(a.client_order_id, "");
    EXPECT_EQ(a.side, primitives::Side::Buy);
    EXPECT_EQ(a.price, 100.0);
    EXPECT_EQ(a.status, primitives::OrderStatus::New);
    const auto& b = page->orders[1];
    EXPECT_EQ(b.client_order_id, "cv-abc");
    EXPECT_EQ(b.side, primitives::Side::Sell);
    EXPECT_EQ(b.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(b.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(b.filled_size, 0.2);
    EXPECT_TRUE(b.reduce_only);
    EXPECT_FALSE(parsers::parse_orders(json(R"({"success":true,"data":{"meta":{}}})")));
}

TEST(OrderlyParse, TheDocumentedOrderListGivesTheFilledSize) {
    auto page = parsers::parse_orders(fixture_json("orders_filled.json"));
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->orders.size(), 1u);
    const auto& o = page->orders[0];
    EXPECT_EQ(o.order_id, "78151");
    EXPECT_EQ(o.client_order_id, "1");
    EXPECT_EQ(o.symbol, (primitives::Symbol{"woo", "usdc"}));
    EXPECT_EQ(o.status, primitives::OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(o.filled_size, 20.0);
    EXPECT_DOUBLE_EQ(o.avg_price, 0.67772);
}

TEST(OrderlyParse, TradesReadAsFills) {
    auto page = parsers::parse_trades(fixture_json("trades.json"));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->rows, 3u);
    EXPECT_EQ(page->total, 3);
    // A row without an order id cannot be matched to an order: left out.
    ASSERT_EQ(page->fills.size(), 2u);
    const auto& a = page->fills[0];
    EXPECT_EQ(a.symbol, (primitives::Symbol{"btc", "usdc"}));
    EXPECT_EQ(a.order_id, "1");
    EXPECT_EQ(a.trade_id, "2");
    EXPECT_EQ(a.side, primitives::Side::Buy);
    EXPECT_DOUBLE_EQ(a.last_executed_size, 0.05);
    EXPECT_DOUBLE_EQ(a.last_executed_price, 123.0);
    EXPECT_DOUBLE_EQ(a.commission_size, 0.0001);
    EXPECT_EQ(a.commission_asset, primitives::Asset("usdc"));
    EXPECT_TRUE(a.trade_is_maker_side);  // is_maker 1
    EXPECT_EQ(a.last_update_ts_ms, 1567382401000);
    EXPECT_EQ(a.info_source, primitives::InfoSource::QueryOrderApi);
    const auto& b = page->fills[1];  // the texts form
    EXPECT_EQ(b.order_id, "123456789");
    EXPECT_EQ(b.trade_id, "987654321");
    EXPECT_EQ(b.side, primitives::Side::Sell);
    EXPECT_DOUBLE_EQ(b.last_executed_size, 0.5);
    EXPECT_DOUBLE_EQ(b.last_executed_price, 2500.0);
    EXPECT_FALSE(b.trade_is_maker_side);
    EXPECT_FALSE(parsers::parse_trades(json(R"({"success":true,"data":{"meta":{}}})")));
}

std::string trade_page(int first, int n, int total) {
    std::string rows;
    for (int i = 0; i < n; ++i) {
        if (i > 0) rows += ",";
        rows += R"({"id":)" + std::to_string(first + i) +
                R"(,"symbol":"PERP_ETH_USDC","side":"SELL","order_id":7,"executed_price":2000,"executed_quantity":0.01,"fee":0.01,"fee_asset":"USDC","is_maker":0,"executed_timestamp":)" +
                std::to_string(1700000000000 + first + i) + "}";
    }
    return R"({"success":true,"data":{"meta":{"total":)" + std::to_string(total) + R"(},"rows":[)" + rows + "]}}";
}

TEST_F(OrderlyRestTest, TradesReadEveryPageOfTheSymbolSinceTheGivenTime) {
    server.enqueue("GET", "/v1/trades", HttpResponse::json(200, trade_page(0, 500, 502)));
    server.enqueue("GET", "/v1/trades", HttpResponse::json(200, trade_page(500, 2, 502)));
    auto client = client_at(io.ex(), server.url());
    auto fills = run(client::get_trades(client, primitives::Symbol{"eth", "usdc"}, 1700000000000));
    ASSERT_TRUE(fills) << fills.error().message();
    EXPECT_EQ(fills->size(), 502u);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(0).target, "/v1/trades?symbol=PERP_ETH_USDC&start_t=1700000000000&page=1&size=500");
    EXPECT_EQ(server.request(1).target, "/v1/trades?symbol=PERP_ETH_USDC&start_t=1700000000000&page=2&size=500");
    const auto r = server.request(1);
    EXPECT_TRUE(verifies(header(r, "orderly-signature"),
                         header(r, "orderly-timestamp") + "GET" + r.target));

    // A failed page is the read's error, never a short list.
    server.enqueue("GET", "/v1/trades", HttpResponse::json(200, trade_page(0, 500, 1000)));
    server.enqueue("GET", "/v1/trades", HttpResponse::json(400, R"({"success":false,"code":-1005,"message":"bad"})"));
    auto failed = run(client::get_trades(client, primitives::Symbol{"eth", "usdc"}, 1700000000000));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), -1005);
}

TEST_F(OrderlyRestTest, FundingFeesReadEveryPageOfTheWindow) {
    std::string full = R"({"success":true,"data":{"rows":[)";
    for (int i = 0; i < 500; ++i) {
        if (i > 0) full += ",";
        full += R"({"symbol":"PERP_BTC_USDC","funding_fee":-0.5,"created_time":)" + std::to_string(1000 + i) + "}";
    }
    full += "]}}";
    server.enqueue("GET", "/v1/funding_fee/history", HttpResponse::json(200, full));
    server.enqueue("GET", "/v1/funding_fee/history", HttpResponse::json(200, fixture("funding_fee_history.json")));
    auto client = client_at(io.ex(), server.url());
    auto fees = run(client::get_funding_fees(client, 1, 2));
    ASSERT_TRUE(fees) << fees.error().message();
    EXPECT_EQ(fees->size(), 501u);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_EQ(server.request(1).target, "/v1/funding_fee/history?start_t=1&end_t=2&page=2&size=500");
}

}  // namespace
}  // namespace corvanite::orderly::rest_test
