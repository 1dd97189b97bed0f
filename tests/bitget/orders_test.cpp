// Bitget order bodies, byte for byte in the venue's key order, and the place-answer readers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/orders.hpp"
#include "tests/bitget/fixture.hpp"

namespace corvanite::bitget {
namespace {

using namespace bitget_test;
using primitives::OrderStatus;

OrderRequest request(Symbol symbol, Side side, double size, double price, TimeInForce tif, bool reduce_only,
                     std::string id = "cv-1") {
    OrderRequest r;
    r.client_order_id = std::move(id);
    r.symbol = std::move(symbol);
    r.side = side;
    r.size = size;
    r.price = price;
    r.time_in_force = std::move(tif);
    r.reduce_only = reduce_only;
    return r;
}

TEST(BitgetOrders, FuturesBodies) {
    const auto eth_usdc = request({"eth", "usdc"}, Side::Sell, 0.5, 3000.25, TimeInForce::Ioc, true);
    EXPECT_EQ(client::order_body(eth_usdc),
              R"({"symbol":"ETHPERP","productType":"USDC-FUTURES","marginMode":"crossed","marginCoin":"USDC",)"
              R"("size":"0.5","side":"sell","clientOid":"cv-1","reduceOnly":"YES","orderType":"limit",)"
              R"("price":"3000.25","force":"ioc"})");
    EXPECT_EQ(client::uta_order_body(eth_usdc),
              R"({"category":"USDC-FUTURES","symbol":"ETHPERP","marginMode":"crossed","qty":"0.5","side":"sell",)"
              R"("clientOid":"cv-1","reduceOnly":"yes","orderType":"limit","price":"3000.25","timeInForce":"ioc"})");

    struct Case {
        OrderRequest r;
        std::string classic;
    };
    const std::vector<Case> cases = {
        {request({"btc", "usdt"}, Side::Buy, 2.0, 65002.799999999996, TimeInForce::PostOnly, false),
         R"({"symbol":"BTCUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
         R"("size":"2","side":"buy","clientOid":"cv-1","reduceOnly":"NO","orderType":"limit",)"
         R"("price":"65002.8","force":"post_only"})"},
        // Any quote other than usdc is margined in USDT; a venue-odd time in force goes as gtc.
        {request({"btc", "fdusd"}, Side::Buy, 0.0001, 0.0000123456, TimeInForce::other("gtx"), false),
         R"({"symbol":"BTCFDUSD","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
         R"("size":"0.0001","side":"buy","clientOid":"cv-1","reduceOnly":"NO","orderType":"limit",)"
         R"("price":"0.0000123456","force":"gtc"})"},
        // The client id is written through the JSON writer: it cannot break the body.
        {request({"sol", "usdt"}, Side::Sell, 1.0, 150.0, TimeInForce::Fok, false, "a\"b\\c"),
         R"({"symbol":"SOLUSDT","productType":"USDT-FUTURES","marginMode":"crossed","marginCoin":"USDT",)"
         R"("size":"1","side":"sell","clientOid":"a\"b\\c","reduceOnly":"NO","orderType":"limit",)"
         R"("price":"150","force":"fok"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(client::order_body(c.r), c.classic);
}

TEST(BitgetOrders, SpotAndCancelBodies) {
    const auto eth_btc = request({"eth", "btc"}, Side::Buy, 0.25, 0.05123, TimeInForce::Gtc, true);
    EXPECT_EQ(client_spot::spot_order_body(BitgetAccountMode::Classic, eth_btc),
              R"({"symbol":"ETHBTC","side":"buy","orderType":"limit","force":"gtc","price":"0.05123",)"
              R"("size":"0.25","clientOid":"cv-1"})");
    const auto btc_usdc = request({"btc", "usdc"}, Side::Sell, 0.001, 60000.0, TimeInForce::PostOnly, false);
    EXPECT_EQ(client_spot::spot_order_body(BitgetAccountMode::Uta, btc_usdc),
              R"({"category":"SPOT","symbol":"BTCUSDC","side":"sell","orderType":"limit","timeInForce":"post_only",)"
              R"("price":"60000","qty":"0.001","clientOid":"cv-1"})");

    EXPECT_EQ(client::cancel_body(BitgetAccountMode::Classic, {"btc", "usdc"}, "c9"),
              R"({"symbol":"BTCPERP","productType":"USDC-FUTURES","marginCoin":"USDC","clientOid":"c9"})");
    EXPECT_EQ(client::cancel_body(BitgetAccountMode::Uta, {"btc", "usdt"}, "c9"),
              R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","clientOid":"c9"})");
    EXPECT_EQ(client_spot::cancel_body(BitgetAccountMode::Classic, {"eth", "btc"}, "c9"),
              R"({"symbol":"ETHBTC","clientOid":"c9"})");
    EXPECT_EQ(client_spot::cancel_body(BitgetAccountMode::Uta, {"eth", "btc"}, "c9"),
              R"({"category":"SPOT","symbol":"ETHBTC","clientOid":"c9"})");
}

TEST(BitgetOrders, PlaceAnswers) {
    const auto r = request({"btc", "usdt"}, Side::Buy, 0.01, 30000.0, TimeInForce::PostOnly, true);
    struct Case {
        std::string data;
        std::string order_id, client_order_id;
    };
    for (const Case& c : std::vector<Case>{{R"({"orderId":"1234567890","clientOid":"cv-1"})", "1234567890", "cv-1"},
                                           {R"({"orderId":"123","clientOid":"abc"})", "123", "abc"},
                                           {R"({"orderId":123,"clientOid":null})", "", "cv-1"},
                                           {R"(null)", "", "cv-1"}}) {
        SCOPED_TRACE(c.data);
        const OpenOrder o = client::parse_place_response(json(c.data), r);
        EXPECT_EQ(o.order_id, c.order_id);
        EXPECT_EQ(o.client_order_id, c.client_order_id);
        EXPECT_EQ(o.status, OrderStatus::New);
        EXPECT_EQ(o.filled_size, 0.0);
        // The answer is no venue state in time: a fill pushed before it arrived must win.
        EXPECT_EQ(o.last_update_ts_ms, 0);
        EXPECT_GT(o.create_ts_ms, 0);
        EXPECT_TRUE(o.reduce_only);
        EXPECT_EQ(o.price, 30000.0);
        EXPECT_EQ(o.time_in_force, TimeInForce::PostOnly);
    }
    EXPECT_FALSE(client_spot::parse_place_response(json(R"({"orderId":"1"})"), r).reduce_only);
}

}  // namespace
}  // namespace corvanite::bitget
