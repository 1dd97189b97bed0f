// Bybit REST answer readers: wallets, positions, instruments and open orders, from the
// venue's documented answers and the cases that matter around them.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/parse_market.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/bybit/fixture.hpp"

namespace corvanite::bybit::parsers {
namespace {

using namespace bybit_test;
using primitives::ApiError;
namespace bj = boost::json;

bj::value wallet(std::string_view account_members, std::string_view coins) {
    std::string text = R"({"list":[{)";
    text.append(account_members);
    if (!account_members.empty()) text.push_back(',');
    text.append(R"("coin":[)").append(coins).append("]}]}");
    return bj::parse(text);
}

TEST(BybitParseAccount, LinearWalletFollowsTheEquityRule) {
    struct Case {
        const char* account;
        const char* coins;
        std::optional<double> usdt, usdc;  // usdc none: absent from the map
    };
    const std::vector<Case> cases = {
        {R"("totalEquity":"1000","totalPerpUPL":"50")", R"({"coin":"USDC","walletBalance":"200"})", 750, 200},
        {R"("totalEquity":"1000","totalPerpUPL":"-50")", R"({"coin":"USDC","walletBalance":"200"})", 850, 200},
        {R"("totalEquity":"100","totalPerpUPL":"0")", R"({"coin":"USDC","walletBalance":"200"})", 0, 200},
        {R"("totalEquity":"100")", R"({"coin":"USDT","walletBalance":"999"})", 100, std::nullopt},
        {R"("totalEquity":"")", R"({"coin":"USDT","walletBalance":"70"},{"coin":"USDC","walletBalance":"0"})", 70, 0},
        {R"("totalEquity":"x")", R"({"coin":"BTC","walletBalance":"1"})", 0, 0},
    };
    for (const Case& c : cases) {
        auto r = parse_wallet_balance(wallet(c.account, c.coins));
        ASSERT_TRUE(r) << c.account << " " << r.error().message();
        EXPECT_DOUBLE_EQ(r->at("usdt").amount, *c.usdt) << c.account;
        if (c.usdc) {
            EXPECT_DOUBLE_EQ(r->at("usdc").amount, *c.usdc) << c.account;
        } else {
            EXPECT_FALSE(r->count("usdc")) << c.account;
        }
    }
}

TEST(BybitParseAccount, WalletShapesAndUnreadableBalancesFail) {
    EXPECT_EQ(parse_wallet_balance(bj::parse(R"({"list":[]})")).error(), ApiError::parse("wallet-balance: empty list"));
    EXPECT_EQ(parse_spot_wallet_balance(bj::parse(R"({"list":[{}]})")).error(),
              ApiError::parse("wallet-balance: missing coin array"));
    EXPECT_EQ(parse_wallet_balance(wallet(R"("totalEquity":"")", R"({"coin":"USDT","walletBalance":""})")).error(),
              ApiError::parse("wallet-balance: USDT row missing walletBalance"));
    // A USDC balance that cannot be read leaves the balances unknown rather than 0.
    EXPECT_FALSE(parse_wallet_balance(wallet(R"("totalEquity":"10")", R"({"coin":"USDC","walletBalance":""})")));
}

TEST(BybitParseAccount, DocumentedWalletForSpotAndEquity) {
    const auto result = fixture_result("http_wallet_balance.json");
    auto spot = parse_spot_wallet_balance(result);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->size(), 2u);  // ETH at 0 left out
    EXPECT_DOUBLE_EQ(spot->at("btc").amount, 0.00102964);
    EXPECT_DOUBLE_EQ(spot->at("usdc").amount, 2.5);
    EXPECT_DOUBLE_EQ(*parse_total_equity(result), 3.31216591);
    EXPECT_FALSE(parse_total_equity(bj::parse(R"({"list":[{"totalEquity":"nan"}]})")));
    const auto pos = positions_from_balances(*spot, {Symbol{"btc", "usdt"}, Symbol{"btc", "usdc"}, Symbol{"sol", "usdt"}});
    EXPECT_EQ(pos.size(), 2u);
    EXPECT_DOUBLE_EQ(pos.at(Symbol{"btc", "usdc"}).size, 0.00102964);
}

TEST(BybitParseAccount, PositionsKeepOneWayRowsWithSize) {
    auto r = parse_positions(fixture_result("http_position_list.json"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);  // the hedge leg and the empty row are left out
    EXPECT_DOUBLE_EQ(r->at(Symbol{"btc", "usdt"}).size, -0.3);
    EXPECT_DOUBLE_EQ(r->at(Symbol{"btc", "usdt"}).entry_price, 27464.5);
    EXPECT_DOUBLE_EQ(r->at(Symbol{"eth", "usdt"}).size, 1.5);
    EXPECT_EQ(parse_positions(bj::parse("{}")).error(), ApiError::parse("position/list: missing list array"));
    EXPECT_EQ(parse_account_status(bj::parse(R"({"unifiedMarginStatus":"1"})")).error(),
              ApiError::parse("account/info: missing unifiedMarginStatus"));
}

TEST(BybitParseAccount, NumberReading) {
    const auto v = bj::parse(R"({"a":5,"b":-5,"c":2.5,"d":"2.5","e":"1e3","f":"","g":" 1","h":true,"i":null,"j":"inf"})");
    EXPECT_EQ(get_f64(v, "a"), 5.0);
    EXPECT_EQ(get_f64(v, "b"), -5.0);
    EXPECT_EQ(get_f64(v, "c"), 2.5);
    EXPECT_EQ(get_f64(v, "d"), 2.5);
    EXPECT_EQ(get_f64(v, "e"), 1000.0);
    for (const char* k : {"f", "g", "h", "i", "j", "missing"}) EXPECT_FALSE(get_f64(v, k)) << k;
}

TEST(BybitParseMarket, DocumentedInstruments) {
    auto linear = parse_instruments(fixture_result("http_instruments_linear.json"), primitives::InstrumentKind::Perpetual);
    ASSERT_TRUE(linear);
    ASSERT_EQ(linear->size(), 2u);
    const auto& btc = linear->at(Symbol{"btc", "usdt"});
    EXPECT_DOUBLE_EQ(btc.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(btc.lot_size, 0.001);
    EXPECT_DOUBLE_EQ(btc.min_order_size, 0.001);
    EXPECT_DOUBLE_EQ(btc.min_notional, 5.0);
    EXPECT_EQ(btc.instrument.kind, primitives::InstrumentKind::Perpetual);

    auto spot = parse_spot_instruments(fixture_result("http_instruments_spot.json"));
    ASSERT_TRUE(spot);
    const auto& ethbtc = spot->at(Symbol{"eth", "btc"});
    EXPECT_DOUBLE_EQ(ethbtc.lot_size, 0.0001);
    EXPECT_DOUBLE_EQ(ethbtc.min_notional, 0.00001);
    EXPECT_EQ(ethbtc.instrument.kind, primitives::InstrumentKind::Spot);
    EXPECT_EQ(parse_spot_instruments(bj::parse(R"({"list":{}})")).error(),
              ApiError::parse("spot instruments-info: missing list array"));
}

TEST(BybitParseMarket, NumbersAsTextOrJsonAndSpotPairsWithoutTickStillRegistered) {
    auto linear = parse_instruments(
        bj::parse(R"({"list":[{"symbol":"ETHUSDT","contractType":"LinearPerpetual","status":"Trading","settleCoin":"USDT",)"
                  R"("priceFilter":{"tickSize":0.01},"lotSizeFilter":{"qtyStep":"0.1"}},)"
                  R"({"symbol":"SOLUSDT","contractType":"LinearPerpetual","status":"Trading","settleCoin":"USDT",)"
                  R"("priceFilter":{"tickSize":"x"},"lotSizeFilter":{"qtyStep":"0.1"}}]})"),
        primitives::InstrumentKind::Perpetual);
    ASSERT_TRUE(linear);
    ASSERT_EQ(linear->size(), 1u);
    const auto& eth = linear->at(Symbol{"eth", "usdt"});
    EXPECT_DOUBLE_EQ(eth.tick_size, 0.01);
    EXPECT_DOUBLE_EQ(eth.min_order_size, 0.1);  // qtyStep when minOrderQty is absent
    EXPECT_DOUBLE_EQ(eth.min_notional, 5.0);

    auto spot = parse_spot_instruments(bj::parse(
        R"({"list":[{"symbol":"XYZEUR","baseCoin":"XYZ","quoteCoin":"EUR","status":"Trading","lotSizeFilter":{"basePrecision":"1"}}]})"));
    ASSERT_TRUE(spot);
    EXPECT_TRUE(spot->empty());
    EXPECT_EQ(registry::lookup(primitives::Exchange::Bybit, "XYZEUR"), (Symbol{"xyz", "eur"}));
}

TEST(BybitParseMarket, PerpNameWinsWhicheverComesFirst) {
    auto entry = [](const char* symbol, const char* tick) {
        std::string e = R"({"symbol":")";
        e.append(symbol).append(R"(","contractType":"LinearPerpetual","status":"Trading","settleCoin":"USDC",)");
        e.append(R"("priceFilter":{"tickSize":")").append(tick).append(R"("},"lotSizeFilter":{"qtyStep":"0.01"}})");
        return e;
    };
    for (bool perp_first : {true, false}) {
        std::string list = perp_first ? entry("BTCPERP", "0.5") + "," + entry("BTCUSDC", "1")
                                      : entry("BTCUSDC", "1") + "," + entry("BTCPERP", "0.5");
        auto r = parse_instruments(bj::parse(R"({"list":[)" + list + "]}"), primitives::InstrumentKind::Perpetual);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->at(Symbol{"btc", "usdc"}).tick_size, 0.5) << perp_first;
    }
}

TEST(BybitParseOrder, DocumentedOpenOrderAndStatusTables) {
    auto r = parse_open_orders(fixture_result("http_order_realtime.json"), false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const auto& o = (*r)[0];
    EXPECT_EQ(o.symbol, (Symbol{"eth", "usdt"}));
    EXPECT_EQ(o.client_order_id, "test-000005");
    EXPECT_DOUBLE_EQ(o.price, 1600);
    EXPECT_DOUBLE_EQ(o.size, 0.1);
    EXPECT_EQ(o.status, OrderStatus::New);
    EXPECT_EQ(o.create_ts_ms, 1684738540559);
    EXPECT_EQ(o.last_update_ts_ms, 1684738540561);

    struct S {
        const char* json;
        double filled;
        OrderStatus want;
    };
    const std::vector<S> statuses = {
        {R"("New")", 1, OrderStatus::New},
        {R"("PartiallyFilledCanceled")", 1, OrderStatus::Canceled},
        {R"("Deactivated")", 0, OrderStatus::Canceled},
        {R"("Rejected")", 0, OrderStatus::other("Rejected")},
        {R"("Triggered")", 0.5, OrderStatus::PartiallyFilled},
        {"null", 0, OrderStatus::New},
    };
    for (const S& s : statuses) {
        const bj::value v = bj::parse(s.json);
        EXPECT_EQ(order_status(api::json_read::text(&v), s.filled), s.want) << s.json;
    }
    EXPECT_EQ(time_in_force("GTC"), TimeInForce::Gtc);
    EXPECT_EQ(time_in_force("gtc"), TimeInForce::other("gtc"));
    EXPECT_EQ(time_in_force(""), TimeInForce::other(""));
    EXPECT_EQ(time_in_force(std::nullopt), TimeInForce::Gtc);
}

TEST(BybitParseOrder, TimesAndFlagsAsBybitWritesThem) {
    auto r = parse_open_orders(bj::parse(R"({"list":[{"symbol":"BTCUSDT","createdTime":1700,"updatedTime":"x",)"
                                         R"("reduceOnly":"true","side":"sell","orderType":"Weird"},)"
                                         R"({"symbol":"ETHBTC"}]})"),
                               false);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);  // ETHBTC is not a linear name
    const auto& o = (*r)[0];
    EXPECT_EQ(o.create_ts_ms, 0);
    EXPECT_EQ(o.last_update_ts_ms, 0);
    EXPECT_FALSE(o.reduce_only);
    EXPECT_EQ(o.side, primitives::Side::Buy);
    EXPECT_EQ(o.order_type, OrderType::Limit);
}

}  // namespace
}  // namespace corvanite::bybit::parsers
