// Bybit REST calls against the loopback server: cursor paging (positions, instruments, open
// orders), settle coins in order, page limits, the account refusals and the wallet readings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/endpoints.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::bybit {
namespace {

using namespace bybit_test;
using primitives::ApiError;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

std::string position_page(std::string_view symbol, std::string_view size, std::string_view cursor) {
    std::string page = R"({"list":[{"positionIdx":0,"symbol":")";
    page.append(symbol).append(R"(","side":"Buy","size":")").append(size);
    page.append(R"(","avgPrice":"10"}],"nextPageCursor":")").append(cursor).append(R"("})");
    return envelope(page);
}

class BybitEndpointsTest : public ::testing::Test {
protected:
    template <class T>
    T run(boost::asio::awaitable<T> op) {
        return runtime::block_on(io.ex(), std::move(op));
    }
    BybitClient linear() { return client_at<BybitClient>(io.ex(), server.url()); }
    BybitSpotClient spot() { return client_at<BybitSpotClient>(io.ex(), server.url()); }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const HttpRequest& r : server.requests()) out.push_back(r.target);
        return out;
    }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(BybitEndpointsTest, PositionsPageThroughTheCursorUsdtThenUsdc) {
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(200, position_page("BTCUSDT", "0.5", "c%3D1")));
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(200, position_page("ETHUSDT", "2", "")));
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(200, position_page("BTCPERP", "0.1", "")));
    auto positions = run(client::get_positions(linear()));
    ASSERT_TRUE(positions) << positions.error().message();
    EXPECT_EQ(positions->size(), 3u);
    EXPECT_DOUBLE_EQ(positions->at(Symbol{"btc", "usdc"}).size, 0.1);
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/v5/position/list?category=linear&settleCoin=USDT&limit=200",
                             "/v5/position/list?category=linear&settleCoin=USDT&limit=200&cursor=c%3D1",
                             "/v5/position/list?category=linear&settleCoin=USDC&limit=200",
                         }));
}

TEST_F(BybitEndpointsTest, CursorWithAnUnsafeByteEndsPagingWithParse) {
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(200, position_page("BTCUSDT", "0.5", "a&category=spot")));
    auto positions = run(client::get_positions(linear()));
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(BybitEndpointsTest, PagingFailsPastFiftyPagesAndStopsOnARepeatedCursor) {
    int n = 0;
    server.set_handler([&](const HttpRequest&) {
        std::string cursor = "p";
        cursor.append(std::to_string(++n));
        return std::optional<HttpResponse>(HttpResponse::json(200, position_page("BTCUSDT", "1", cursor)));
    });
    auto positions = run(client::get_positions(linear()));
    // A list cut at the cap is an error, never a short list taken for the whole one.
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error().message(), "parse error: /v5/position/list: truncated at 50 pages");
    EXPECT_EQ(server.request_count(), 50u);

    // The fiftieth page closing the list is a complete list.
    server.clear();
    n = 0;
    server.set_handler([&](const HttpRequest&) {
        std::string cursor;
        if (++n % 50 != 0) cursor.append("p").append(std::to_string(n));
        return std::optional<HttpResponse>(HttpResponse::json(200, position_page("BTCUSDT", "1", cursor)));
    });
    positions = run(client::get_positions(linear()));
    ASSERT_TRUE(positions);
    EXPECT_EQ(server.request_count(), 100u);  // 50 per settle coin

    server.clear();
    server.set_handler([](const HttpRequest& r) {
        // The second page gives back the cursor it was sent: the end.
        const bool second = r.target.find("cursor=same") != std::string::npos;
        return std::optional<HttpResponse>(
            HttpResponse::json(200, position_page(second ? "ETHUSDT" : "BTCUSDT", "1", "same")));
    });
    positions = run(client::get_positions(linear()));
    ASSERT_TRUE(positions);
    EXPECT_TRUE(positions->count(Symbol{"eth", "usdt"}));  // that page's rows count
    EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(BybitEndpointsTest, ErrorOnAUsdcPageReturnsNoUsdtPositions) {
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(200, position_page("BTCUSDT", "0.5", "")));
    server.enqueue("GET", "/v5/position/list", HttpResponse::json(429, "{}"));
    auto positions = run(client::get_positions(linear()));
    ASSERT_FALSE(positions);
    EXPECT_EQ(positions.error(), ApiError::rate_limited());
}

TEST_F(BybitEndpointsTest, InstrumentsThousandAPageWithPerpWinningOverUsdc) {
    const std::string usdc_named = envelope(
        R"({"list":[{"symbol":"BTCUSDC","contractType":"LinearPerpetual","status":"Trading","settleCoin":"USDC",)"
        R"("priceFilter":{"tickSize":"1"},"lotSizeFilter":{"qtyStep":"0.01"}}],"nextPageCursor":""})");
    server.enqueue("GET", "/v5/market/instruments-info", HttpResponse::json(200, [&] {
        std::string page = fixture("http_instruments_linear.json");
        return page.replace(page.find(R"("nextPageCursor":"")"), 19, R"("nextPageCursor":"n1")");
    }()));
    server.enqueue("GET", "/v5/market/instruments-info", HttpResponse::json(200, usdc_named));
    auto instruments = run(client::get_instruments(linear()));
    ASSERT_TRUE(instruments) << instruments.error().message();
    EXPECT_EQ(server.request(0).target, "/v5/market/instruments-info?category=linear&limit=1000");
    EXPECT_EQ(server.request(1).target, "/v5/market/instruments-info?category=linear&limit=1000&cursor=n1");
    EXPECT_FALSE(server.request(0).headers.has("X-BAPI-SIGN"));  // public
    ASSERT_EQ(instruments->size(), 2u);  // BTCUSDT and btc/usdc; dated and pre-launch left out
    EXPECT_DOUBLE_EQ(instruments->at(Symbol{"btc", "usdc"}).tick_size, 0.5);  // from BTCPERP
}

TEST_F(BybitEndpointsTest, EmptyInstrumentListIsAnError) {
    server.enqueue("GET", "/v5/market/instruments-info",
                   HttpResponse::json(200, envelope(R"({"list":[],"nextPageCursor":""})")));
    auto instruments = run(client::get_instruments(linear()));
    ASSERT_FALSE(instruments);
    EXPECT_EQ(instruments.error().kind(), ApiError::Parse);
}

TEST_F(BybitEndpointsTest, OpenOrdersFiftyAPagePerSettleCoin) {
    server.enqueue("GET", "/v5/order/realtime", HttpResponse::json(200, fixture("http_order_realtime.json")));
    server.enqueue("GET", "/v5/order/realtime",
                   HttpResponse::json(200, envelope(R"({"list":[],"nextPageCursor":""})")));
    server.enqueue("GET", "/v5/order/realtime",
                   HttpResponse::json(200, envelope(R"({"list":[],"nextPageCursor":""})")));
    auto orders = run(client::get_open_orders(linear()));
    ASSERT_TRUE(orders) << orders.error().message();
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/v5/order/realtime?category=linear&settleCoin=USDT&limit=50",
                             "/v5/order/realtime?category=linear&settleCoin=USDT&limit=50&cursor="
                             "page_args%3Dfd4300ae-7847-404e-b947-b46980a4d140%26symbol%3D6%26",
                             "/v5/order/realtime?category=linear&settleCoin=USDC&limit=50",
                         }));
    EXPECT_TRUE(server.request(0).headers.has("X-BAPI-SIGN"));
}

TEST_F(BybitEndpointsTest, SpotOrdersOnRegisteredPairsAreKept) {
    server.enqueue("GET", "/v5/market/instruments-info", HttpResponse::json(200, fixture("http_instruments_spot.json")));
    auto instruments = run(client_spot::get_instruments(spot()));
    ASSERT_TRUE(instruments);
    EXPECT_TRUE(instruments->count(Symbol{"eth", "btc"}));
    EXPECT_EQ(registry::lookup(primitives::Exchange::Bybit, "ETHBTC"), (Symbol{"eth", "btc"}));

    server.enqueue("GET", "/v5/order/realtime",
                   HttpResponse::json(200, envelope(R"({"list":[{"symbol":"ETHBTC","orderLinkId":"s1","qty":"1",)"
                                                    R"("price":"0.05","side":"Sell","orderStatus":"New"}],"nextPageCursor":""})")));
    auto orders = run(client_spot::get_open_orders(spot()));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(server.last_request().target, "/v5/order/realtime?category=spot&limit=50");
}

TEST_F(BybitEndpointsTest, ClassicAccountAndHedgeLegAreRefused) {
    server.route("GET", "/v5/account/info", HttpResponse::json(200, envelope(R"({"unifiedMarginStatus":1})")));
    auto linear_status = run(client::get_account_info(linear()));
    ASSERT_TRUE(linear_status);
    EXPECT_EQ(*linear_status, 1);
    auto spot_status = run(client_spot::get_account_info(spot()));
    ASSERT_FALSE(spot_status);
    EXPECT_EQ(spot_status.error().code(), 0);
    EXPECT_TRUE(spot_status.error().msg().starts_with("bybit unifiedMarginStatus=1 is a CLASSIC account"));

    server.clear();
    server.route("POST", "/v5/position/switch-mode",
                 HttpResponse::json(200, R"({"retCode":110025,"retMsg":"Position mode is not modified"})"));
    server.enqueue("GET", "/v5/position/list",
                   HttpResponse::json(200, envelope(R"({"list":[{"positionIdx":2,"symbol":"BTCUSDT","size":"0"},)"
                                                    R"({"positionIdx":1,"symbol":"ETHUSDT","size":"0.5"}],"nextPageCursor":""})")));
    auto switched = run(client::switch_to_one_way_mode(linear()));
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().code(), 0);
    EXPECT_TRUE(switched.error().msg().starts_with("bybit hedge-mode leg present (positionIdx=1)"));
    EXPECT_EQ(server.request(0).body, R"({"category":"linear","coin":"USDT","mode":0})");
    EXPECT_EQ(server.request_count(), 2u);  // USDC is not switched after the refusal
}

TEST_F(BybitEndpointsTest, SpotWalletGivesBalancesAndBasePositions) {
    server.route("GET", "/v5/account/wallet-balance", HttpResponse::json(200, fixture("http_wallet_balance.json")));
    auto account = run(client_spot::get_wallet_balance(spot(), {Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}}));
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(server.last_request().target, "/v5/account/wallet-balance?accountType=UNIFIED");
    EXPECT_EQ(account->balances.size(), 2u);  // BTC and USDC; ETH is 0
    ASSERT_EQ(account->positions.size(), 1u);
    EXPECT_DOUBLE_EQ(account->positions.at(Symbol{"btc", "usdt"}).size, 0.00102964);
    auto equity = run(client_spot::get_total_equity(spot()));
    ASSERT_TRUE(equity);
    EXPECT_DOUBLE_EQ(*equity, 3.31216591);
}

}  // namespace
}  // namespace corvanite::bybit
