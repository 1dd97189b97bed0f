// The OKX answer parsers, from OKX's documented answers and the edge cases that decide
// between skipping an element and failing the whole answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/okx/parse_market.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "tests/okx/fixture.hpp"

namespace corvanite::okx::parsers {
namespace {

using namespace okx_test;
using primitives::ApiError;
using primitives::InstrumentKind;

const Symbol kBtcUsdt{"btc", "usdt"};
const Symbol kEthUsdt{"eth", "usdt"};
const Symbol kEthBtc{"eth", "btc"};

TEST(OkxParse, EveryParserRefusesAnEnvelopeWithoutDataArray) {
    for (const char* text : {R"({"code":"0","data":{}})", R"({"code":"0"})", R"([1])"}) {
        const auto env = json(text);
        const ApiError want = ApiError::parse("missing data array");
        EXPECT_EQ(parse_candles(env, 60000).error(), want);
        EXPECT_EQ(parse_fee_rates(env).error(), want);
        EXPECT_EQ(parse_positions(env).error(), want);
        EXPECT_EQ(parse_tickers(env).error(), want);
        EXPECT_EQ(parse_instruments(env, InstrumentKind::Spot).error(), want);
        EXPECT_EQ(parse_open_orders(env).error(), want);
        EXPECT_EQ(parse_account_balance(env).error(), want);
        EXPECT_EQ(parse_balance_details(env).error(), want);
        EXPECT_EQ(parse_funding_bills(env).error(), want);
    }
}

TEST(OkxParse, GetI64Reasons) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> want;
        const char* error;
    };
    const std::vector<Case> cases = {
        {R"("+5")", 5, nullptr},
        {R"("-9223372036854775808")", INT64_MIN, nullptr},
        {R"("5 ")", std::nullopt, "invalid n: invalid digit found in string"},
        {R"("")", std::nullopt, "invalid n: cannot parse integer from empty string"},
        {R"("-")", std::nullopt, "invalid n: invalid digit found in string"},
        {R"("9223372036854775808")", std::nullopt, "invalid n: number too large to fit in target type"},
        {R"("-9223372036854775809")", std::nullopt, "invalid n: number too small to fit in target type"},
        {"5", std::nullopt, "missing n"},
    };
    for (const Case& c : cases) {
        const auto obj = json(std::string(R"({"n":)") + c.value + "}");
        auto r = get_i64(obj.as_object(), "n");
        if (c.want) {
            EXPECT_EQ(r.value(), *c.want) << c.value;
        } else {
            EXPECT_EQ(r.error(), ApiError::parse(c.error)) << c.value;
        }
    }
}

TEST(OkxParse, CandlesSkipShortOrBadRowsAndComeOutOldestFirst) {
    auto bars = parse_candles(fixture_json("http_candles.json"), 60000);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 2u);
    EXPECT_EQ((*bars)[0], (primitives::Bar{3.731, 3.799, 3.494, 3.72, 24912403, 37632347.24399722, 1597026383085,
                                           1597026443085}));
    EXPECT_EQ((*bars)[1].open_ts_ms, 1597026443085);
    const auto mixed = json(R"({"data":[["1","1","1","1","1","1","1","1"],["2","1","1","1","x","1","1","1","0"],
        ["3","1","2","0.5","1.5","10","x","20","0"]]})");
    bars = parse_candles(mixed, 60000);
    ASSERT_EQ(bars->size(), 1u);
    EXPECT_EQ((*bars)[0].quote_volume, 20);
    EXPECT_EQ((*bars)[0].close_ts_ms, 60003);
}

// OKX writes a charged rate negative and a rebate positive: a charge becomes a positive rate, a
// maker rebate a negative one.
TEST(OkxParse, FeeRatesTurnOkxSignsIntoChargesAndSwapsReadTheUsdtMarginedRates) {
    EXPECT_EQ(*parse_fee_rates(fixture_json("http_trade_fee.json")), (FeeRate{0.0005, 0.0002}));
    const auto swap = json(R"({"data":[{"maker":"-0.0001","taker":"-0.0003","makerU":"-0.0002","takerU":"-0.0005"}]})");
    EXPECT_EQ(*parse_fee_rates(swap, InstrumentKind::Swap), (FeeRate{0.0005, 0.0002}));
    EXPECT_EQ(*parse_fee_rates(swap, InstrumentKind::Spot), (FeeRate{0.0003, 0.0001}));
    const auto no_u = json(R"({"data":[{"maker":"0.00005","taker":"-0.0003","makerU":"","takerU":""}]})");
    EXPECT_EQ(*parse_fee_rates(no_u, InstrumentKind::Swap), (FeeRate{0.0003, -0.00005}));
    EXPECT_EQ(parse_fee_rates(json(R"({"data":[{"maker":"","taker":"x"}]})")).error(),
              ApiError::parse("invalid maker: cannot parse float from empty string"));
    EXPECT_EQ(parse_fee_rates(json(R"({"data":[]})")).error(), ApiError::parse("empty data array"));
}

TEST(OkxParse, PositionsKeepSignedNonZeroSizes) {
    auto p = parse_positions(fixture_json("http_positions.json"));
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->size(), 1u);  // the zero ETH position with an empty avgPx is skipped unread
    EXPECT_EQ(p->at(kBtcUsdt), (Position{-3, 61320.4, 1619507761462, primitives::Product::Perpetual}));
    EXPECT_EQ(parse_positions(json(R"({"data":[{"pos":"1"}]})")).error(), ApiError::parse("missing instId"));
    EXPECT_TRUE(parse_positions(json(R"({"data":[{"instId":"BTCUSDT","pos":"x"}]})"))->empty());
    EXPECT_EQ(parse_positions(json(R"({"data":[{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"2","uTime":"1x"}]})")).error(),
              ApiError::parse("invalid uTime: invalid digit found in string"));
}

TEST(OkxParse, TickersSkipIncompleteElements) {
    auto t = parse_tickers(fixture_json("http_tickers.json"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 2u);  // ETH has an empty bid
    EXPECT_EQ(t->at(kBtcUsdt), (BookTicker{43000.1, 43000.2, 35, 120, std::nullopt, 1597026383086}));
    EXPECT_FALSE(t->contains(kEthUsdt));
}

TEST(OkxParse, InstrumentsKeepLiveLinearContractsWithTheirCodes) {
    auto swap = parse_instruments(fixture_json("http_instruments_swap.json"), InstrumentKind::Swap);
    ASSERT_TRUE(swap);
    // Inverse BTC-USD and the suspended DOGE contract are left out of both maps.
    ASSERT_EQ(swap->infos.size(), 2u);
    ASSERT_EQ(swap->codes.size(), 2u);
    EXPECT_EQ(swap->codes.at(kBtcUsdt), 10459);
    const auto& btc = swap->infos.at(kBtcUsdt);
    EXPECT_EQ(btc.instrument, (primitives::Instrument{kBtcUsdt, InstrumentKind::Swap}));
    EXPECT_EQ(btc.tick_size, 0.1);
    EXPECT_EQ(btc.lot_size, 0.01);
    EXPECT_EQ(btc.min_order_size, 0.01);
    EXPECT_EQ(btc.contract_value, 0.01);
    EXPECT_EQ(btc.delivery_ts_ms, 0);

    auto spot = parse_instruments(fixture_json("http_instruments_spot.json"), InstrumentKind::Spot);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->infos.size(), 2u);  // XYZ's instIdCode is a text
    EXPECT_EQ(spot->codes.at(kEthBtc), 27);
    EXPECT_EQ(spot->infos.at(kEthBtc).contract_value, 1.0);  // "ctVal" empty
    EXPECT_EQ(spot->infos.at(kEthBtc).tick_size, 0.00001);

    const auto odd = json(R"({"data":[{"instId":"A-USDT-SWAP","ctType":"linear","tickSz":"1","lotSz":"1","minSz":"1","instIdCode":-1},
        {"instId":"B-USDT-SWAP","ctType":"linear","tickSz":"1","lotSz":"1","minSz":"1","instIdCode":1.5},
        {"instId":"C-USDT-SWAP","tickSz":"1","lotSz":"1","minSz":"1","instIdCode":3}]})");
    EXPECT_TRUE(parse_instruments(odd, InstrumentKind::Swap)->infos.empty());
    EXPECT_EQ(parse_instruments(odd, InstrumentKind::Spot)->infos.size(), 1u);  // ctType not read for spot
}

TEST(OkxParse, OpenOrdersReadEveryMemberAndFailOnTheRequiredOnes) {
    auto orders = parse_open_orders(fixture_json("http_orders_pending.json"));
    ASSERT_TRUE(orders) << orders.error().message();
    ASSERT_EQ(orders->size(), 2u);
    const OpenOrder& a = (*orders)[0];
    EXPECT_EQ(a.symbol, kBtcUsdt);
    EXPECT_EQ(a.order_id, "1752588852617379840");
    EXPECT_EQ(a.client_order_id, "c1");
    EXPECT_EQ(a.side, primitives::Side::Buy);
    EXPECT_EQ(a.price, 13013.5);
    EXPECT_EQ(a.size, 0.001);
    EXPECT_EQ(a.status, OrderStatus::New);
    EXPECT_EQ(a.order_type, OrderType::Limit);
    EXPECT_EQ(a.time_in_force, TimeInForce::PostOnly);
    EXPECT_FALSE(a.reduce_only);
    EXPECT_EQ(a.avg_price, 0.0);
    EXPECT_EQ(a.create_ts_ms, 1724733617998);
    const OpenOrder& b = (*orders)[1];
    EXPECT_EQ(b.client_order_id, "");
    EXPECT_EQ(b.side, primitives::Side::Sell);
    EXPECT_EQ(b.status, OrderStatus::PartiallyFilled);
    EXPECT_TRUE(b.reduce_only);
    EXPECT_EQ(b.filled_size, 1.0);

    const std::string base = R"("instId":"BTC-USDT","ordId":"1","sz":"1","accFillSz":"0","cTime":"1","uTime":"2")";
    auto one = [&](const std::string& extra) { return parse_open_orders(json(R"({"data":[{)" + base + extra + "}]}")); };
    EXPECT_EQ(one(R"(,"side":"BUY","state":"live","ordType":"limit")").error(), ApiError::parse("invalid side"));
    auto o = one(R"(,"side":"buy","px":"","state":"mmp_canceled","ordType":"optimal_limit_ioc","reduceOnly":true)");
    ASSERT_TRUE(o);
    EXPECT_EQ((*o)[0].price, 0.0);
    EXPECT_EQ((*o)[0].status, OrderStatus::other("mmp_canceled"));
    EXPECT_EQ((*o)[0].order_type, OrderType::other("optimal_limit_ioc"));
    EXPECT_EQ((*o)[0].time_in_force, TimeInForce::Gtc);
    EXPECT_FALSE((*o)[0].reduce_only);
    EXPECT_EQ(one(R"(,"side":"buy","ordType":"limit")").error(), ApiError::parse("missing state"));
    EXPECT_TRUE(parse_open_orders(json(R"({"data":[{"instId":"BTCUSDT"}]})"))->empty());
    EXPECT_EQ(parse_open_orders(json(R"({"data":[{"ordId":"1"}]})")).error(), ApiError::parse("missing instId"));
}

TEST(OkxParse, AccountBalanceMarginRatioEquityAndDetails) {
    auto b = parse_account_balance(fixture_json("http_balance.json"));
    ASSERT_TRUE(b) << b.error().message();
    ASSERT_EQ(b->balances.size(), 2u);  // ETH's zero balance is skipped
    EXPECT_EQ(b->balances.at(primitives::Asset("usdt")), (Balance{46924.424719833286, 1705474164160}));
    EXPECT_EQ(b->margin_ratio, 12.5);  // account's empty, the USDT detail's
    EXPECT_EQ(b->total_equity, 55415.624719833286);

    auto bare = parse_account_balance(
        json(R"({"data":[{"mgnRatio":"0","totalEq":"","details":[{"ccy":"BTC","cashBal":"1","uTime":"5"},{"ccy":"ETH","cashBal":"0"}]}]})"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->margin_ratio);
    EXPECT_FALSE(bare->total_equity);
    EXPECT_EQ(bare->balances.size(), 1u);

    EXPECT_EQ(parse_account_balance(json(R"({"data":[]})")).error(), ApiError::parse("empty data array"));
    EXPECT_EQ(parse_account_balance(json(R"({"data":[{"totalEq":"1"}]})")).error(),
              ApiError::parse("missing details array"));
    EXPECT_EQ(parse_account_balance(json(R"({"data":[{"totalEq":"1","details":[{"cashBal":"1"}]}]})")).error(),
              ApiError::parse("missing ccy"));
    EXPECT_EQ(parse_balance_details(json(R"({"data":[]})")).error(), ApiError::parse("missing details array"));
    EXPECT_EQ(parse_balance_details(fixture_json("http_balance.json"))->size(), 2u);
}

TEST(OkxParse, FundingBills) {
    auto bills = parse_funding_bills(fixture_json("http_bills.json"));
    ASSERT_TRUE(bills);
    ASSERT_EQ(bills->size(), 1u);
    EXPECT_EQ((*bills)[0], (FundingFeeRecord{kBtcUsdt, -0.021933823221, primitives::Asset("usdt"), 1695033476167,
                                             "623950854533513219"}));
    EXPECT_EQ(parse_funding_bills(json(R"({"data":[{"instId":"BTC-USDT-SWAP","balChg":"1","ccy":"USDT","ts":"1"}]})")).error(),
              ApiError::parse("missing billId"));
}

TEST(OkxParse, SpotPositionsFromBaseBalances) {
    BalanceMap balances{{primitives::Asset("eth"), Balance{2.5, 7}}, {primitives::Asset("btc"), Balance{0.0, 1}}};
    const auto p = spot_positions_from_balances(balances, {kEthBtc, kBtcUsdt});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.at(kEthBtc), (Position{2.5, 0.0, 7}));
}

}  // namespace
}  // namespace corvanite::okx::parsers
