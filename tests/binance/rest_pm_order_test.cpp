#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/binance/pm_order.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::api_module::binance::rest_pm_order_test {
namespace {

using namespace binance_rest_test;
using primitives::ApiError;
using primitives::InfoSource;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr const char* kOrderReply = R"({"symbol":"BTCUSDT","orderId":7001,"clientOrderId":"c-9","side":"SELL",
    "status":"CANCELED","price":"25000.5","origQty":"0.002","executedQty":"0","type":"LIMIT","timeInForce":"GTX",
    "reduceOnly":false,"updateTime":1700000000123})";

class BinancePmOrders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(client.base_url, server.url()); }
    void TearDown() override { endpoints::reset(); }

    // The one event the task sent; fails the test when there is not exactly one.
    events::ExecutorEvent only_event() {
        auto first = rx.try_recv();
        EXPECT_TRUE(first.has_value());
        EXPECT_FALSE(rx.try_recv().has_value());
        return first ? std::move(*first) : events::ExecutorEvent{};
    }

    std::vector<std::pair<std::string, std::string>> params() {
        std::string q = server.last_request().query();
        q.resize(q.rfind("&signature="));
        return split_query(q);
    }

    boost::asio::io_context ctx;
    HttpServer server;
    bool host_routed = endpoints::set_override("binance.portfolio.rest", server.url()).has_value();
    BinancePortfolioClient client = BinancePortfolioClient::create(ctx.get_executor(), hmac_credential());
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    events::EventSender& tx = channel.first;
    events::EventReceiver& rx = channel.second;
};

TEST_F(BinancePmOrders, PostOnlyPlacementWithoutReduceOnly) {
    server.route("POST", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    primitives::OrderRequest req{"c-9", Symbol{"btc", "usdt"}, TimeInForce::PostOnly, 0.002, 25000.5, Side::Sell, false};
    run(ctx, place_order_task(client, req, tx));

    const auto p = params();
    ASSERT_EQ(p.size(), 11u);
    EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"type", "LIMIT"}));
    EXPECT_EQ(p[5], (std::pair<std::string, std::string>{"timeInForce", "GTX"}));
    EXPECT_EQ(p[6], (std::pair<std::string, std::string>{"reduceOnly", "false"}));

    auto ev = only_event();
    auto* resp = std::get_if<events::ev::OrderResponse>(&ev);
    ASSERT_NE(resp, nullptr) << events::event_name(ev);
    EXPECT_EQ(resp->order->order_id, "7001");
    EXPECT_EQ(resp->order->info_source, InfoSource::NewOrderApi);
}

TEST_F(BinancePmOrders, TimeInForceAndSideTexts) {
    struct Case {
        TimeInForce tif;
        Side side;
        bool reduce_only;
        const char* tif_text;
        const char* side_text;
    };
    const Case cases[] = {
        {TimeInForce::Gtc, Side::Buy, true, "GTC", "BUY"},
        {TimeInForce::Ioc, Side::Sell, false, "IOC", "SELL"},
        {TimeInForce::Fok, Side::Buy, false, "FOK", "BUY"},
        {TimeInForce::PostOnly, Side::Buy, false, "GTX", "BUY"},
        {TimeInForce::other("GTD"), Side::Sell, true, "GTD", "SELL"},
    };
    server.route("POST", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    for (const auto& c : cases) {
        primitives::OrderRequest req{"c-1", Symbol{"eth", "usdc"}, c.tif, 1e-7, 123456789.125, c.side, c.reduce_only};
        run(ctx, place_order_task(client, req, tx));
        (void)only_event();
        const auto p = params();
        ASSERT_EQ(p.size(), 11u);
        EXPECT_EQ(p[0].second, "ETHUSDC");
        EXPECT_EQ(p[1].second, c.side_text);
        EXPECT_EQ(p[3].second, "0.0000001");
        EXPECT_EQ(p[4].second, "123456789.125");
        EXPECT_EQ(p[5].second, c.tif_text);
        EXPECT_EQ(p[6].second, c.reduce_only ? "true" : "false");
        EXPECT_EQ(p[7].second, "c-1");
    }
}

// A price computed from the book goes out rounded to 15 significant digits, not as its binary
// artefact.
TEST_F(BinancePmOrders, PricesAndSizesLeaveRoundedTo15SignificantDigits) {
    server.route("POST", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    primitives::OrderRequest req{"c-2", Symbol{"btc", "usdt"}, TimeInForce::Gtc, 0.1 + 0.2, 65003.1 - 3 * 0.1,
                                 Side::Buy, false};
    run(ctx, place_order_task(client, req, tx));
    (void)only_event();
    const auto p = params();
    ASSERT_EQ(p.size(), 11u);
    EXPECT_EQ(p[3], (std::pair<std::string, std::string>{"quantity", "0.3"}));
    EXPECT_EQ(p[4], (std::pair<std::string, std::string>{"price", "65002.8"}));
}

TEST_F(BinancePmOrders, CancelSendsFourParametersWithDelete) {
    server.route("DELETE", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    run(ctx, cancel_order_task(client, Symbol{"btc", "usdt"}, "c-9", tx));
    const auto req = server.last_request();
    EXPECT_EQ(req.method, "DELETE");
    const auto p = params();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"symbol", "BTCUSDT"}));
    EXPECT_EQ(p[1], (std::pair<std::string, std::string>{"origClientOrderId", "c-9"}));
    EXPECT_EQ(p[2].first, "timestamp");
    EXPECT_EQ(p[3], (std::pair<std::string, std::string>{"recvWindow", "3000"}));

    auto ev = only_event();
    auto* resp = std::get_if<events::ev::OrderResponse>(&ev);
    ASSERT_NE(resp, nullptr) << events::event_name(ev);
    EXPECT_EQ(resp->order->info_source, InfoSource::CancelOrderApi);
}

TEST_F(BinancePmOrders, AmendmentSendsQuantityBeforePrice) {
    server.route("PUT", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    run(ctx, modify_order_task(client, Symbol{"btc", "usdt"}, "c-9", Side::Buy, 24000.0, 0.003, tx));
    const auto p = params();
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[2], (std::pair<std::string, std::string>{"side", "BUY"}));
    EXPECT_EQ(p[3], (std::pair<std::string, std::string>{"quantity", "0.003"}));
    EXPECT_EQ(p[4], (std::pair<std::string, std::string>{"price", "24000"}));
    auto ev = only_event();
    auto* resp = std::get_if<events::ev::OrderResponse>(&ev);
    ASSERT_NE(resp, nullptr) << events::event_name(ev);
    EXPECT_EQ(resp->order->info_source, InfoSource::ModifyOrderApi);
}

TEST_F(BinancePmOrders, FailuresBecomeTheRequestsErrorEvent) {
    const std::string bad_reply_error = [] {
        // What the order reader says of a reply without an order.
        return primitives::debug_text(corvanite::binance::parsers::parse_order_response(
                                          json_text::parse(R"({"code":200,"msg":"ok"})").value(),
                                          InfoSource::NewOrderApi)
                                          .error());
    }();

    server.route("DELETE", "/papi/v1/um/order",
                 HttpResponse::json(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
    run(ctx, cancel_order_task(client, Symbol{"btc", "usdt"}, "c-cancel", tx));
    {
        auto ev = only_event();
        auto* e = std::get_if<events::ev::CancelOrderError>(&ev);
        ASSERT_NE(e, nullptr) << events::event_name(ev);
        EXPECT_EQ(e->client_order_id, "c-cancel");
        EXPECT_EQ(e->error, ApiError::order_not_found());
    }

    server.route("POST", "/papi/v1/um/order", HttpResponse::json(200, R"({"code":200,"msg":"ok"})"));
    run(ctx, place_order_task(client, {"c-place", Symbol{"btc", "usdt"}, TimeInForce::Gtc, 1, 1, Side::Buy, false}, tx));
    {
        auto ev = only_event();
        auto* e = std::get_if<events::ev::PlaceOrderError>(&ev);
        ASSERT_NE(e, nullptr) << events::event_name(ev);
        EXPECT_EQ(e->client_order_id, "c-place");
        EXPECT_EQ(e->error.kind(), ApiError::Parse);
        EXPECT_EQ(primitives::debug_text(e->error), bad_reply_error);
    }

    server.route("PUT", "/papi/v1/um/order", HttpResponse::json(429, "").with_header("Retry-After", "1"));
    run(ctx, modify_order_task(client, Symbol{"btc", "usdt"}, "c-mod", Side::Sell, 1, 1, tx));
    {
        auto ev = only_event();
        auto* e = std::get_if<events::ev::ModifyOrderError>(&ev);
        ASSERT_NE(e, nullptr) << events::event_name(ev);
        EXPECT_EQ(e->client_order_id, "c-mod");
        EXPECT_EQ(e->error, ApiError::rate_limited(1000));
    }
}

TEST_F(BinancePmOrders, ClosedChannelDropsTheEvent) {
    server.route("POST", "/papi/v1/um/order", HttpResponse::json(200, kOrderReply));
    auto [tx2, rx2] = events::event_channel();
    { auto gone = std::move(rx2); }
    run(ctx, place_order_task(client, {"c-1", Symbol{"btc", "usdt"}, TimeInForce::Gtc, 1, 1, Side::Buy, false}, tx2));
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace corvanite::api_module::binance::rest_pm_order_test
