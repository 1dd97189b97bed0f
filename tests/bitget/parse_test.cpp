// Readers of Bitget REST answers, from the venue's documented answer shapes: classic futures,
// unified account and spot.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/bitget/fixture.hpp"

namespace corvanite::bitget {
namespace {

using namespace bitget_test;
using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::Symbol;
using primitives::TimeInForce;

std::string contract(std::string_view fields) {
    return R"({"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","makerFeeRate":"0.0002",)"
           R"("takerFeeRate":"0.0006","supportMarginCoins":["USDT"],"minTradeNum":"0.001","priceEndStep":"1",)"
           R"("volumePlace":"3","pricePlace":"1","sizeMultiplier":"0.001","symbolType":"perpetual",)"
           R"("minTradeUSDT":"5","symbolStatus":"normal","fundInterval":"8",)" +
           std::string(fields) + R"("maxLever":"125"})";
}

boost::json::value one_row(const std::string& row) {
    std::string text;
    text.reserve(row.size() + 2);
    text.push_back('[');
    text.append(row);
    text.push_back(']');
    return json(text);
}

TEST(BitgetParseClassic, Contracts) {
    struct Case {
        std::string name, row;
        bool kept;
        double tick = 0, min_size = 0, min_notional = 0;
    };
    const std::vector<Case> cases = {
        {"documented row", contract(""), true, 0.1, 0.001, 5.0},
        {"place 2 step 5", contract(R"("pricePlace":"2","priceEndStep":"5",)"), true, 0.05, 0.001, 5.0},
        {"step as a number", contract(R"("pricePlace":"2","priceEndStep":5,)"), true, 0.05, 0.001, 5.0},
        {"place as a number", contract(R"("pricePlace":1,)"), false},
        {"maintenance", contract(R"("symbolStatus":"maintain",)"), false},
        {"delivery", contract(R"("symbolType":"delivery",)"), false},
        {"lower-case quote", contract(R"("quoteCoin":"usdt",)"), false},
        {"no lot", contract(R"("sizeMultiplier":"x",)"), false},
        {"no minimum size or notional", contract(R"("minTradeNum":null,"minTradeUSDT":"",)"), true, 0.1, 0.001, 5.0},
        {"NaN step", contract(R"("priceEndStep":"NaN",)"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Later duplicate keys win in Boost.JSON's object: the override fields come after.
        auto r = parsers::parse_contracts(one_row(c.row), InstrumentKind::Perpetual);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), c.kept ? 1u : 0u);
        if (!c.kept) continue;
        const auto& info = r->begin()->second;
        EXPECT_EQ(r->begin()->first, (Symbol{"btc", "usdt"}));
        EXPECT_NEAR(info.tick_size, c.tick, 1e-12);
        EXPECT_EQ(info.lot_size, 0.001);
        EXPECT_EQ(info.min_order_size, c.min_size);
        EXPECT_EQ(info.min_notional, c.min_notional);
        EXPECT_EQ(info.instrument.kind, InstrumentKind::Perpetual);
    }
    auto usdc = parsers::parse_contracts(
        one_row(contract(R"("symbol":"BTCPERP","quoteCoin":"USDC",)")), InstrumentKind::Perpetual);
    ASSERT_TRUE(usdc);
    EXPECT_TRUE(usdc->contains(Symbol{"btc", "usdc"}));
    auto bad = parsers::parse_contracts(json(R"({"list":[]})"), InstrumentKind::Perpetual);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "contracts: data is not an array");
}

TEST(BitgetParseClassic, PositionsAndAccounts) {
    auto positions = parsers::parse_positions(json(R"([
        {"marginCoin":"USDT","symbol":"BTCUSDT","holdSide":"long","total":"0.01","openPriceAvg":"30000"},
        {"marginCoin":"USDT","symbol":"ETHUSDT","holdSide":"short","total":"2"},
        {"marginCoin":"USDT","symbol":"SOLUSDT","holdSide":"long","total":"0"},
        {"marginCoin":"USDC","symbol":"BTCPERP","holdSide":"short","total":"0.5","openPriceAvg":"61000.5"},
        {"marginCoin":"USDT","symbol":"XRPBTC","holdSide":"long","total":"1"}])"));
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->size(), 3u);
    EXPECT_EQ(positions->at(Symbol{"btc", "usdt"}), (primitives::Position{0.01, 30000.0, 0}));
    EXPECT_EQ(positions->at(Symbol{"eth", "usdt"}), (primitives::Position{-2.0, 0.0, 0}));
    EXPECT_EQ(positions->at(Symbol{"btc", "usdc"}), (primitives::Position{-0.5, 61000.5, 0}));
    EXPECT_EQ(parsers::parse_positions(json("null")).error().text(), "all-position: data is not an array");

    auto accounts = parsers::parse_accounts(json(R"([
        {"marginCoin":"USDT","locked":"0","available":"5001.2","accountEquity":"1000","usdtEquity":"1000","unrealizedPL":"-50"},
        {"marginCoin":"BTC","accountEquity":"1"},
        {"marginCoin":"USDC","accountEquity":200}])"));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 2u);
    EXPECT_EQ(accounts->at("usdt").amount, 1050.0);
    EXPECT_EQ(accounts->at("usdc").amount, 200.0);
    auto broken = parsers::parse_accounts(json(R"([{"marginCoin":"USDT","accountEquity":"abc"}])"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "accounts: USDT row missing accountEquity");
    EXPECT_EQ(parsers::parse_accounts(json("{}")).error().text(), "accounts: data is not an array");
}

TEST(BitgetParseClassic, OpenOrders) {
    auto orders = parsers::parse_open_orders(json(R"({"entrustedList":[
        {"symbol":"ETHUSDT","size":"100","orderId":"123","clientOid":"12321","baseVolume":"12.1","fee":"",
         "price":"1900","priceAvg":"1903","status":"partially_filled","side":"buy","force":"gtc",
         "totalProfits":"0","posSide":"long","marginCoin":"USDT","orderType":"limit","cTime":"1627293504612",
         "uTime":"1627293505612","reduceOnly":"NO"},
        {"symbol":"BTCPERP","size":"1","orderId":"9","clientOid":"c","baseVolume":"3","price":"60000",
         "status":"live","side":"sell","force":"GTC","cTime":1627293504612,"reduceOnly":true},
        {"symbol":"BTCUSDT","size":"1","orderId":"10","clientOid":"d","baseVolume":"3","status":"mystery",
         "side":"buy","force":"post_only","cTime":"5","reduceOnly":"yes"},
        {"symbol":"ADAEUR","size":"1"},
        {"symbol":"BTCUSDT","size":"1","status":"cancelled","reduceOnly":"Yes"}],"endId":"123"})"));
    ASSERT_EQ(orders.size(), 4u);
    EXPECT_EQ(orders[0].symbol, (Symbol{"eth", "usdt"}));
    EXPECT_EQ(orders[0].status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(orders[0].filled_size, 12.1);
    EXPECT_EQ(orders[0].avg_price, 1903.0);
    EXPECT_EQ(orders[0].create_ts_ms, 1627293504612);
    EXPECT_EQ(orders[0].last_update_ts_ms, 1627293505612);
    EXPECT_FALSE(orders[0].reduce_only);
    EXPECT_EQ(orders[1].symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(orders[1].status, OrderStatus::New);  // "live" with a fill is still New here
    EXPECT_EQ(orders[1].side, primitives::Side::Sell);
    EXPECT_EQ(orders[1].time_in_force, TimeInForce::other("GTC"));
    EXPECT_EQ(orders[1].create_ts_ms, 0);
    EXPECT_TRUE(orders[1].reduce_only);
    EXPECT_EQ(orders[2].status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(orders[2].time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(orders[2].last_update_ts_ms, 5);
    EXPECT_TRUE(orders[2].reduce_only);
    EXPECT_EQ(orders[3].status, OrderStatus::Canceled);
    EXPECT_FALSE(orders[3].reduce_only);
    EXPECT_EQ(orders[3].time_in_force, TimeInForce::Gtc);
    EXPECT_TRUE(parsers::parse_open_orders(json(R"({"entrustedList":null,"endId":""})")).empty());
    EXPECT_TRUE(parsers::parse_open_orders(json("null")).empty());
}

TEST(BitgetParseUta, InstrumentsPositionsAndSettings) {
    auto instruments = parsers_uta::parse_instruments(json(R"([
        {"symbol":"BTCUSDT","category":"USDT-FUTURES","baseCoin":"BTC","quoteCoin":"USDT","minOrderQty":"0.0001",
         "pricePrecision":"1","quantityPrecision":"4","priceMultiplier":"0.1","quantityMultiplier":"0.0001",
         "type":"perpetual","minOrderAmount":"5","status":"online","symbolType":"perpetual"},
        {"symbol":"ETHPERP","category":"USDC-FUTURES","baseCoin":"ETH","quoteCoin":"USDC",
         "priceMultiplier":0.01,"quantityMultiplier":0.01,"symbolType":"perpetual","status":"online"},
        {"symbol":"SOLUSDT","baseCoin":"SOL","quoteCoin":"USDT","priceMultiplier":"0.001",
         "quantityMultiplier":"0.1","symbolType":"delivery","status":"online"},
        {"symbol":"XRPUSDT","baseCoin":"XRP","quoteCoin":"USDT","priceMultiplier":"x",
         "quantityMultiplier":"1","symbolType":"perpetual","status":"online"},
        {"symbol":"DOGEUSDT","baseCoin":"DOGE","quoteCoin":"USDT","priceMultiplier":"0.00001",
         "quantityMultiplier":"1","symbolType":"perpetual","status":"offline"}])"),
                                                      InstrumentKind::Perpetual);
    ASSERT_TRUE(instruments);
    ASSERT_EQ(instruments->size(), 2u);
    EXPECT_EQ(instruments->at(Symbol{"btc", "usdt"}).tick_size, 0.1);
    EXPECT_EQ(instruments->at(Symbol{"btc", "usdt"}).min_order_size, 0.0001);
    EXPECT_EQ(instruments->at(Symbol{"eth", "usdc"}).min_order_size, 0.01);
    EXPECT_EQ(instruments->at(Symbol{"eth", "usdc"}).min_notional, 5.0);
    EXPECT_EQ(parsers_uta::parse_instruments(json("{}"), InstrumentKind::Perpetual).error().text(),
              "instruments: data is not an array");

    auto positions = parsers_uta::parse_positions(json(R"({"list":[
        {"symbol":"BTCUSDT","posSide":"long","total":"0.5","avgPrice":"60000"},
        {"symbol":"ETHUSDT","posSide":"short","size":"2"},
        {"symbol":"SOLUSDT","total":"0","size":"3"},
        {"symbol":"BTCPERP","posSide":"long","total":"1"},
        {"symbol":"BTCUSDC","total":"1"}]})"));
    EXPECT_EQ(positions.size(), 3u);
    EXPECT_EQ(positions.at(Symbol{"eth", "usdt"}), (primitives::Position{-2.0, 0.0, 0}));
    EXPECT_EQ(positions.at(Symbol{"btc", "usdc"}).size, 1.0);
    EXPECT_TRUE(parsers_uta::parse_positions(json("null")).empty());

    auto settings = parsers_uta::parse_account_settings(
        json(R"({"assetMode":"union","holdMode":"one_way_mode","accountMode":"unified","stpMode":"none"})"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, (BitgetAccountSettings{"unified", "one_way_mode", "union"}));
    EXPECT_EQ(*parsers_uta::parse_account_settings(json(R"({"accountMode":"classic"})")),
              (BitgetAccountSettings{"classic", "", ""}));
    EXPECT_EQ(parsers_uta::parse_account_settings(json(R"({"accountMode":1})")).error().text(),
              "account/settings: missing accountMode");
}

TEST(BitgetParseUta, AssetsAndOpenOrders) {
    struct Case {
        std::string name, data;
        std::optional<double> usdt, usdc;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"equity path", R"({"accountEquity":"1000","unrealisedPnL":"50","assets":[{"coin":"USDC","balance":"200"}]})",
         750.0, 200.0},
        {"never negative", R"({"accountEquity":"1000","unrealisedPnl":"1200","assets":[]})", 0.0, std::nullopt},
        {"documented", R"({"accountEquity":"11.13919278","usdtEquity":"11.13921165","unrealisedPnl":"0",
          "assets":[{"coin":"USDT","equity":"6.19300826","balance":"6.19300826","available":"6.19300826"}]})",
         11.13919278, std::nullopt},
        {"rows", R"({"assets":[{"coin":"USDT","balance":"10"},{"coin":"USDC","balance":3}]})", 10.0, 3.0},
        {"row without balance", R"({"assets":[{"coin":"USDT"}]})", std::nullopt, std::nullopt,
         "assets: USDT row missing balance"},
        {"equity covers a bad row", R"({"accountEquity":"5","assets":[{"coin":"USDT"}]})", 5.0, std::nullopt},
        {"no assets", R"({"accountEquity":"5"})", std::nullopt, std::nullopt, "assets: data.assets is not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parsers_uta::parse_assets(json(c.data));
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->contains("usdt"), c.usdt.has_value());
        if (c.usdt) {
            EXPECT_NEAR(r->at("usdt").amount, *c.usdt, 1e-9);
        }
        EXPECT_EQ(r->contains("usdc"), c.usdc.has_value());
        if (c.usdc) {
            EXPECT_EQ(r->at("usdc").amount, *c.usdc);
        }
    }

    auto page = parsers_uta::parse_open_orders(json(R"({"list":[
        {"orderId":"1","clientOid":"a","category":"USDT-FUTURES","symbol":"BTCUSDT","orderType":"limit","side":"buy",
         "price":"20000","qty":"0.01","cumExecQty":"3","avgPrice":"0","timeInForce":"post_only","orderStatus":"live",
         "reduceOnly":"YES","createdTime":"1731655300000","updatedTime":"1731655300001"},
        {"orderId":"2","clientOid":"b","symbol":"ETHUSDT","side":"sell","qty":"1","cumExecQty":"3",
         "orderStatus":"odd","reduceOnly":"Yes","createdTime":1731655300000}],"cursor":"1238"})"));
    EXPECT_EQ(page.cursor, "1238");
    ASSERT_EQ(page.orders.size(), 2u);
    EXPECT_EQ(page.orders[0].status, OrderStatus::New);
    EXPECT_EQ(page.orders[0].time_in_force, TimeInForce::PostOnly);
    EXPECT_TRUE(page.orders[0].reduce_only);
    EXPECT_EQ(page.orders[0].last_update_ts_ms, 1731655300001);
    EXPECT_EQ(page.orders[1].status, OrderStatus::PartiallyFilled);
    EXPECT_FALSE(page.orders[1].reduce_only);
    EXPECT_EQ(page.orders[1].create_ts_ms, 0);
    EXPECT_EQ(parsers_uta::parse_open_orders(json(R"({"list":[]})")).cursor, "");
}

TEST(BitgetParseSpot, SymbolsTickersAssetsOrders) {
    auto symbols = parsers_spot::parse_symbols(json(R"([
        {"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","minTradeAmount":"0","pricePrecision":"2",
         "quantityPrecision":"6","quotePrecision":"6","status":"online","minTradeUSDT":"1"},
        {"symbol":"ETHBTC","baseCoin":"ETH","quoteCoin":"BTC","pricePrecision":6,"quantityPrecision":"4",
         "status":"online","minOrderQty":"0.001"},
        {"symbol":"XRPBTC","baseCoin":"XRP","quoteCoin":"BTC","pricePrecision":2.0,"quantityPrecision":"0",
         "status":"online"},
        {"symbol":"LUNAUSDT","baseCoin":"LUNA","quoteCoin":"USDT","pricePrecision":"4","quantityPrecision":"2",
         "status":"offline"}])"));
    ASSERT_TRUE(symbols);
    ASSERT_EQ(symbols->size(), 2u);
    const auto& btc = symbols->at(Symbol{"btc", "usdt"});
    EXPECT_NEAR(btc.tick_size, 0.01, 1e-15);
    EXPECT_NEAR(btc.lot_size, 0.000001, 1e-18);
    EXPECT_EQ(btc.min_order_size, btc.lot_size);
    EXPECT_EQ(btc.min_notional, 1.0);
    EXPECT_EQ(btc.instrument.kind, InstrumentKind::Spot);
    EXPECT_EQ(symbols->at(Symbol{"eth", "btc"}).min_order_size, 0.001);
    EXPECT_EQ(symbols->at(Symbol{"eth", "btc"}).min_notional, 0.0);
    // Registered, so a pair quoted in BTC reads back from its native text.
    EXPECT_EQ(registry::lookup(primitives::Exchange::Bitget, "ETHBTC"), (Symbol{"eth", "btc"}));
    EXPECT_EQ(registry::lookup(primitives::Exchange::Bitget, "XRPBTC"), (Symbol{"xrp", "btc"}));
    EXPECT_FALSE(registry::lookup(primitives::Exchange::Bitget, "LUNAUSDT"));

    auto tickers = parsers_spot::parse_tickers(json(R"([
        {"symbol":"BTCUSDT","high24h":"37775.65","lastPr":"34413.1","bidPr":"34413","askPr":"34413.2",
         "bidSz":"0.0663","askSz":"0.0119","ts":"1625125755277"},
        {"symbol":"ETHBTC","bid1Price":"0.05","ask1Price":"0.0501","bid1Size":"2","ask1Size":"3"},
        {"symbol":"SOLUSDT","bidPr":"0","askPr":"150"},
        {"symbol":"ABCXYZ","bidPr":"1","askPr":"2"}])"),
                                                42);
    ASSERT_TRUE(tickers);
    ASSERT_EQ(tickers->size(), 2u);
    EXPECT_EQ(tickers->at(Symbol{"btc", "usdt"}).ts_ms, 1625125755277);
    EXPECT_EQ(tickers->at(Symbol{"btc", "usdt"}).bid_size, 0.0663);
    EXPECT_EQ(tickers->at(Symbol{"eth", "btc"}).ask_size, 3.0);
    EXPECT_EQ(tickers->at(Symbol{"eth", "btc"}).ts_ms, 42);

    auto assets = parsers_spot::parse_assets(json(R"([
        {"coin":"USDT","available":"10","frozen":"2","locked":"1","uTime":"1622697148"},
        {"coin":"btc","balance":"5","available":"1"},
        {"coin":"ETH","available":"0","frozen":"0","locked":"0"}])"));
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->size(), 2u);
    EXPECT_EQ(assets->at("usdt").amount, 13.0);
    EXPECT_EQ(assets->at("btc").amount, 5.0);
    auto unified = parsers_spot::parse_assets(json(R"({"assets":[{"coin":"USDC","balance":"7"}]})"));
    ASSERT_TRUE(unified);
    EXPECT_EQ(unified->at("usdc").amount, 7.0);
    EXPECT_EQ(parsers_spot::parse_assets(json(R"({"x":1})")).error().text(),
              "spot assets: expected array (data[] or data.assets[])");

    auto orders = parsers_spot::parse_orders(json(R"([
        {"userId":"1","symbol":"BTCUSDT","orderId":"11","clientOid":"s1","priceAvg":"25000","size":"0.0002",
         "orderType":"limit","side":"buy","status":"live","baseVolume":"0","cTime":"1622697148","uTime":"1622697149"},
        {"symbol":"ETHBTC","orderId":"12","clientOid":"s2","price":"0.05","size":"1","side":"sell",
         "status":"new","baseVolume":"1"}])"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 2u);
    // A listed limit order without "price" keeps its limit from priceAvg, never 0.
    EXPECT_EQ((*orders)[0].price, 25000.0);
    EXPECT_EQ((*orders)[0].status, OrderStatus::New);
    EXPECT_EQ((*orders)[1].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ((*orders)[1].status, OrderStatus::PartiallyFilled);
    auto v3 = parsers_spot::parse_orders(json(R"({"list":[{"symbol":"BTCUSDT","qty":"2","cumExecQty":"0.5",
        "orderStatus":"live","timeInForce":"post_only","price":"1","createdTime":"7","updatedTime":"8"}]})"));
    ASSERT_TRUE(v3);
    ASSERT_EQ(v3->size(), 1u);
    EXPECT_EQ((*v3)[0].size, 2.0);
    EXPECT_EQ((*v3)[0].filled_size, 0.5);
    EXPECT_EQ((*v3)[0].status, OrderStatus::PartiallyFilled);
    EXPECT_EQ((*v3)[0].time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ((*v3)[0].create_ts_ms, 0);
    EXPECT_EQ(parsers_spot::parse_orders(json("{}")).error().text(),
              "spot orders: expected array (data[] or data.list[])");
}

}  // namespace
}  // namespace corvanite::bitget
