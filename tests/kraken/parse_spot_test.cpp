// Kraken spot reply readers, from the venue's documented answers: pairs, assets, balances,
// ticker, OHLC rows, open orders and the order acknowledgements.
#include <gtest/gtest.h>

#include "exchange_lib/api/kraken/parse_spot.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/kraken/fixture.hpp"

namespace corvanite::kraken::parsers_spot {
namespace {

using namespace kraken_test;
using primitives::ApiError;
using primitives::OrderStatus;
using primitives::TimeInForce;

const Symbol kBtcUsdt{"btc", "usdt"};

TEST(KrakenSpotParse, AssetPairs) {
    auto m = parse_asset_pairs(fixture_json("spot_asset_pairs.json"));
    ASSERT_TRUE(m);
    // XBT/USD, XBT/USDT, ETH/XBT, LTC/USD; not the cancel-only, zero-tick, float-decimals and
    // nameless ones.
    EXPECT_EQ(m->size(), 4u);
    const auto& btc = m->at(Symbol{"btc", "usd"});
    EXPECT_EQ(btc.instrument.kind, primitives::InstrumentKind::Spot);
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(btc.lot_size, 1e-8);
    EXPECT_EQ(btc.min_order_size, 0.0001);
    EXPECT_EQ(btc.min_notional, 0.5);
    // A pair quoted in BTC: tick from pair_decimals, no costmin.
    const auto& ethbtc = m->at(Symbol{"eth", "btc"});
    EXPECT_DOUBLE_EQ(ethbtc.tick_size, 0.00001);
    EXPECT_EQ(ethbtc.min_order_size, 0.002);
    EXPECT_EQ(ethbtc.min_notional, 0.0);
    const auto& ltc = m->at(Symbol{"ltc", "usd"});  // no status, no lot_decimals, no ordermin
    EXPECT_DOUBLE_EQ(ltc.tick_size, 0.01);
    EXPECT_DOUBLE_EQ(ltc.min_order_size, 1e-8);
    EXPECT_EQ(parse_asset_pairs(json(R"({"error":[]})")).error(), ApiError::parse("AssetPairs: expected result object"));
}

TEST(KrakenSpotParse, AssetsAndBalances) {
    const auto assets = parse_assets(fixture_json("spot_assets.json"));
    EXPECT_EQ(assets.at("XXBT"), primitives::Asset("btc"));
    // Named as the private stream names it, though its altname keeps the Z.
    EXPECT_EQ(assets.at("ZUSD"), primitives::Asset("usd"));
    EXPECT_EQ(assets.at("XETH"), primitives::Asset("eth"));
    EXPECT_EQ(assets.at("ODD"), primitives::Asset("odd"));  // no altname: the key
    EXPECT_TRUE(parse_assets(json(R"({"result":[]})")).empty());

    log::Capture capture;
    auto b = parse_balance(fixture_json("spot_balance.json"), assets);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->at(primitives::Asset("btc")).amount, 0.0000011028);
    EXPECT_EQ(b->at(primitives::Asset("usdt")).amount, 1000);
    EXPECT_EQ(b->at(primitives::Asset("usd")).amount, 2970172.7962);
    EXPECT_EQ(b->at(primitives::Asset("eth")).amount, 0.0);
    EXPECT_EQ(b->at(primitives::Asset("dot.s")).amount, 12.5);  // unmapped key lower-cased
    // An unreadable amount is unknown: left out with a WARN, never a balance of 0.
    EXPECT_FALSE(b->count(primitives::Asset("bad")));
    EXPECT_EQ(capture.count("kraken balance amount unreadable, skipping asset", log::Level::Warn), 1u);
    // Without an asset map, XBT in any case is btc.
    auto raw = parse_balance(json(R"({"error":[],"result":{"xbt":"1.5","XBT.F":"2"}})"), {});
    EXPECT_EQ(raw->at(primitives::Asset("btc")).amount, 1.5);
    EXPECT_EQ(raw->at(primitives::Asset("xbt.f")).amount, 2);
    EXPECT_EQ(parse_balance(json("null"), {}).error(), ApiError::parse("Balance: expected result object"));
}

TEST(KrakenSpotParse, Ticker) {
    auto t = parse_ticker(fixture_json("spot_ticker.json"), 55);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bid, 30300.0);
    EXPECT_EQ(t->ask, 30300.1);
    EXPECT_EQ(t->bid_size, 1.0);
    EXPECT_EQ(t->ts_ms, 55);
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {R"({"result":[]})", "Ticker: expected result object"},
        {R"({"result":{}})", "Ticker: empty result"},
        {R"({"result":{"X":{"b":[1,"1","1"],"a":["1","1","1"]}}})", "Ticker: no bid"},
        {R"({"result":{"X":{"b":["1","1","1"]}}})", "Ticker: no ask"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ticker(json(c.body), 0).error(), ApiError::parse(c.error)) << c.body;
    EXPECT_EQ(parse_ticker(json(R"({"result":{"X":{"b":["1","1"],"a":["2","1"]}}})"), 0)->bid_size, 0.0);
    // A zero bid is read as written; the valuation leaves such a quote out (quotes.hpp).
    EXPECT_EQ(parse_ticker(json(R"({"result":{"X":{"b":["0","1","1"],"a":["1","1","1"]}}})"), 0)->bid, 0.0);
}

TEST(KrakenSpotParse, Ohlc) {
    auto bars = parse_ohlc(fixture_json("spot_ohlc.json"), 60000);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 3u);  // the row with a text time is dropped
    EXPECT_EQ((*bars)[0].open_ts_ms, 1688671200000);
    EXPECT_EQ((*bars)[1].open_ts_ms, 1688671260000);
    EXPECT_EQ((*bars)[1].close_ts_ms, 1688671320000);
    EXPECT_EQ((*bars)[1].volume, 3.39243896);
    EXPECT_EQ((*bars)[2].volume, 0.0);  // no element 6
    auto last_first = parse_ohlc(json(R"({"result":{"last":1,"XXBTZUSD":[[1,"1","2","0.5","1.5","1","3",1]]}})"), 60000);
    ASSERT_TRUE(last_first);
    EXPECT_EQ(last_first->size(), 1u);
    EXPECT_EQ(parse_ohlc(json(R"({"result":{"X":5,"Y":[]}})"), 60000).error(), ApiError::parse("OHLC: no candle array"));
    EXPECT_EQ(parse_ohlc(json(R"({"result":{"last":1}})"), 60000).error(), ApiError::parse("OHLC: no candle array"));
}

TEST(KrakenSpotParse, OpenOrders) {
    auto orders = parse_open_orders(fixture_json("spot_open_orders.json"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 3u);  // the pair "USD" alone is skipped
    const auto& a = (*orders)[0];
    EXPECT_EQ(a.order_id, "OQCLML-BW3P3-BUCMWZ");
    EXPECT_EQ(a.client_order_id, "1714557600000");
    EXPECT_EQ(a.symbol, (Symbol{"btc", "usd"}));
    EXPECT_EQ(a.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(a.size, 1.25);
    EXPECT_EQ(a.filled_size, 0.3712);
    EXPECT_EQ(a.price, 30010.0);
    EXPECT_EQ(a.create_ts_ms, 1688666559897);
    EXPECT_EQ(a.time_in_force, TimeInForce::Gtc);
    const auto& b = (*orders)[1];
    EXPECT_EQ(b.symbol, (Symbol{"btc", "usdc"}));  // lower-case pair upper-cased first
    EXPECT_EQ(b.side, Side::Sell);
    EXPECT_EQ(b.status, OrderStatus::New);
    EXPECT_EQ(b.time_in_force, TimeInForce::PostOnly);
    const auto& c = (*orders)[2];
    EXPECT_EQ(c.symbol, (Symbol{"eth", "btc"}));  // a pair with "/"
    EXPECT_EQ(c.status, OrderStatus::Canceled);   // expired
    EXPECT_EQ(c.time_in_force, TimeInForce::Ioc);  // IOC wins over post
    EXPECT_EQ(parse_open_orders(json(R"({"result":{}})")).error(),
              ApiError::parse("OpenOrders: expected result.open object"));
}

// Kraken names an order's pair by the pair's altname (ETHXBT, XBTCHF), which no quote suffix
// splits: the pair list says how. Its keys (XETHXXBT) name the same pairs.
TEST(KrakenSpotParse, OpenOrdersOnPairsNamedByThePairList) {
    ASSERT_TRUE(parse_asset_pairs(json(R"({"error":[],"result":{
        "XETHXXBT":{"altname":"ETHXBT","wsname":"ETH/XBT","base":"XETH","quote":"XXBT","pair_decimals":5,
                    "lot_decimals":8,"ordermin":"0.002","costmin":"0.00002","tick_size":"0.00001","status":"online"},
        "XBTCHF":{"altname":"XBTCHF","wsname":"XBT/CHF","base":"XXBT","quote":"CHF","pair_decimals":1,
                  "lot_decimals":8,"ordermin":"0.0001","tick_size":"0.1","status":"online"},
        "DOTXBT":{"altname":"DOTXBT","wsname":"DOT/XBT","base":"DOT","quote":"XXBT","pair_decimals":8,
                  "status":"cancel_only"}}})")));
    const auto order = [](std::string_view pair) {
        return json(R"({"error":[],"result":{"open":{"OQCLML-BW3P3-BUCMWZ":{"status":"open","opentm":1688666559.8974,
            "descr":{"pair":")" + std::string(pair) + R"(","type":"buy","ordertype":"limit","price":"0.05123"},
            "vol":"1.25000000","vol_exec":"0","price":"0","oflags":"fciq,post","cl_ord_id":"77"}}}})");
    };
    const struct {
        std::string_view pair;
        Symbol symbol;
    } cases[] = {
        {"ETHXBT", Symbol{"eth", "btc"}},
        {"XETHXXBT", Symbol{"eth", "btc"}},
        {"ethxbt", Symbol{"eth", "btc"}},
        {"XBTCHF", Symbol{"btc", "chf"}},
        {"DOTXBT", Symbol{"dot", "btc"}},  // a pair no longer online still names its resting orders
        {"SOLUSDC", Symbol{"sol", "usdc"}},  // the suffix rule still reads what the list did not name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        auto orders = parse_open_orders(order(c.pair));
        ASSERT_TRUE(orders);
        ASSERT_EQ(orders->size(), 1u);
        EXPECT_EQ((*orders)[0].symbol, c.symbol);
        EXPECT_EQ((*orders)[0].client_order_id, "77");
        EXPECT_EQ((*orders)[0].price, 0.05123);
    }
}

TEST(KrakenSpotParse, OrderAcknowledgements) {
    auto add = parse_add_order(fixture_json("spot_add_order.json"), kBtcUsdt, Side::Buy, "42", 0.5, 64000);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->order_id, "OUF4EM-FRGI2-MQMWZD");
    EXPECT_EQ(add->status, OrderStatus::New);
    EXPECT_EQ(add->size, 0.5);
    // Without a transaction id the reply does not show the order exists: Parse, fate unknown.
    for (const char* body : {R"({"error":[],"result":{}})", R"({"error":[],"result":{"txid":[]}})",
                             R"({"error":[],"result":{"txid":[1]}})", R"({"error":[]})"}) {
        EXPECT_EQ(parse_add_order(json(body), kBtcUsdt, Side::Buy, "42", 1, 1).error(),
                  ApiError::parse("AddOrder: missing result.txid"))
            << body;
    }
    auto amend = parse_amend_order(json(R"({"error":[],"result":{"amend_id":"TTW6PD-RC36L-ZZSWNU"}})"), kBtcUsdt,
                                   Side::Sell, "42", 0.25, 64100);
    ASSERT_TRUE(amend);
    EXPECT_EQ(amend->order_id, "");
    EXPECT_EQ(amend->price, 64100);
    EXPECT_EQ(parse_amend_order(json(R"({"error":[],"result":{}})"), kBtcUsdt, Side::Buy, "42", 1, 1).error(),
              ApiError::api(0, "AmendOrder: missing result.amend_id"));
    auto cancel = parse_cancel_order(json(R"({"error":[],"result":{"count":1}})"), kBtcUsdt, "42");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, OrderStatus::Canceled);
    EXPECT_EQ(cancel->side, Side::Buy);
    for (const char* body : {R"({"result":{"count":0}})", R"({"result":{"count":1.5}})", R"({"result":{}})"}) {
        EXPECT_EQ(parse_cancel_order(json(body), kBtcUsdt, "42").error(), ApiError::order_not_found()) << body;
    }
}

}  // namespace
}  // namespace corvanite::kraken::parsers_spot
