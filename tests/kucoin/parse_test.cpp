// The KuCoin REST readers over the venue's documented answers: what is kept, what is
// dropped, and how each member is read.
#include <gtest/gtest.h>

#include "exchange_lib/api/kucoin/parsers.hpp"
#include "tests/kucoin/fixture.hpp"

namespace corvanite::kucoin {
namespace {

using namespace kucoin_test;
using primitives::ApiError;
using primitives::Asset;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::TimeInForce;

TEST(KucoinParse, ContractsKeepLinearUsdtAndUsdcOnly) {
    auto r = parsers::parse_contracts(data_of("contracts_active.json"), InstrumentKind::Perpetual);
    ASSERT_TRUE(r);
    // Kept: XBTUSDTM, ETHUSDCM, LTCUSDTM. Dropped: coin-margined, inverse, lower-case settle, no multiplier.
    ASSERT_EQ(r->size(), 3u);
    const auto& btc = r->at(sym("btc", "usdt"));
    EXPECT_EQ(btc.instrument.kind, InstrumentKind::Perpetual);
    EXPECT_DOUBLE_EQ(btc.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(btc.lot_size, 1.0);
    EXPECT_DOUBLE_EQ(btc.contract_value, 0.001);
    EXPECT_EQ(btc.min_notional, 0.0);
    EXPECT_FALSE(btc.price_sig_figs);
    EXPECT_DOUBLE_EQ(r->at(sym("eth", "usdc")).tick_size, 0.01);  // given as text
    EXPECT_DOUBLE_EQ(r->at(sym("ltc", "usdt")).min_order_size, 1.0);  // null lotSize
    EXPECT_EQ(parsers::parse_contracts(json("{}"), InstrumentKind::Perpetual).error(),
              ApiError::parse("contracts: expected JSON array"));
    EXPECT_TRUE(parsers::parse_contracts(json("[]"), InstrumentKind::Perpetual)->empty());
}

// The documented answers of the two trade-fee endpoints: futures one object, spot a list.
TEST(KucoinParse, TradeFeesOfBothMarkets) {
    EXPECT_EQ(*parsers::parse_trade_fees(json(R"({"symbol":"XBTUSDTM","takerFeeRate":"0.0006","makerFeeRate":"0.0002"})")),
              (primitives::FeeRate{0.0006, 0.0002}));
    EXPECT_EQ(*parsers::parse_trade_fees(json(R"([{"symbol":"ETH-BTC","takerFeeRate":"0.002","makerFeeRate":"-0.0005"},)"
                                              R"({"symbol":"KCS-USDT","takerFeeRate":"0.001","makerFeeRate":"0.001"}])")),
              (primitives::FeeRate{0.002, -0.0005}));
    EXPECT_FALSE(parsers::parse_trade_fees(json("[]")));
    EXPECT_FALSE(parsers::parse_trade_fees(json(R"({"symbol":"XBTUSDTM","takerFeeRate":"0.0006"})")));
}

TEST(KucoinParse, PositionsKeepNonZeroQuantities) {
    auto r = parsers::parse_positions(data_of("positions.json"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    // At the row's "currentTimestamp"; a row without one carries no time.
    EXPECT_EQ(r->at(sym("btc", "usdt")), (primitives::Position{-5.0, 65000.0, 1700000100000}));
    EXPECT_EQ(r->at(sym("ada", "usdt")), (primitives::Position{12.0, 0.0, 0}));
    EXPECT_EQ(parsers::parse_positions(json("null")).error(), ApiError::parse("positions: expected JSON array"));
}

TEST(KucoinParse, FuturesOpenOrders) {
    auto r = parsers::parse_open_orders(data_of("orders_active.json"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->current_page, 1);
    EXPECT_EQ(r->total_page, 1);
    ASSERT_EQ(r->orders.size(), 3u);
    const auto& post = r->orders[0];
    EXPECT_EQ(post.symbol, sym("btc", "usdt"));
    EXPECT_EQ(post.order_id, "64507d02921f1c0001ff6892");
    EXPECT_EQ(post.client_order_id, "c-post");
    EXPECT_EQ(post.side, Side::Buy);
    EXPECT_EQ(post.time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(post.status, OrderStatus::New);
    EXPECT_DOUBLE_EQ(post.price, 65000.0);
    EXPECT_EQ(post.last_update_ts_ms, 1700000000500);
    const auto& ioc = r->orders[1];
    EXPECT_EQ(ioc.time_in_force, TimeInForce::Ioc);
    EXPECT_EQ(ioc.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(ioc.side, Side::Sell);
    EXPECT_TRUE(ioc.reduce_only);
    EXPECT_EQ(ioc.last_update_ts_ms, 1700000001000);  // copies createdAt
    const auto& other = r->orders[2];
    EXPECT_EQ(other.time_in_force, TimeInForce::other("GTT"));
    EXPECT_EQ(other.side, Side::Buy);  // only the exact "sell" sells
    EXPECT_EQ(other.order_type, OrderType::Market);
    EXPECT_EQ(other.create_ts_ms, 0);  // createdAt as text
    EXPECT_EQ(parsers::parse_open_orders(json("{}")).error(), ApiError::parse("orders: missing items array"));
}

TEST(KucoinParse, SpotSymbols) {
    auto r = parsers_spot::parse_symbols(data_of("symbols.json"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    const auto& btc = r->at(sym("btc", "usdt"));
    EXPECT_EQ(btc.instrument.kind, InstrumentKind::Spot);
    EXPECT_DOUBLE_EQ(btc.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(btc.lot_size, 1e-8);
    EXPECT_DOUBLE_EQ(btc.min_order_size, 0.00001);
    EXPECT_DOUBLE_EQ(btc.min_notional, 0.1);
    const auto& eth = r->at(sym("eth", "btc"));
    EXPECT_DOUBLE_EQ(eth.min_notional, 0.00001);  // minFunds null
    const auto& kcs = r->at(sym("kcs", "usdt"));
    EXPECT_DOUBLE_EQ(kcs.min_notional, 1.0);
    EXPECT_DOUBLE_EQ(kcs.min_order_size, 0.0001);  // baseIncrement stands in
    EXPECT_EQ(parsers_spot::parse_symbols(json("{}")).error(), ApiError::parse("symbols: expected JSON array"));
}

TEST(KucoinParse, SpotTickersAndAccounts) {
    auto t = parsers_spot::parse_all_tickers(data_of("all_tickers.json"), 42);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 2u);  // KCS has no bid: no quote, never one at 0
    const auto& btc = t->at(sym("btc", "usdt"));
    EXPECT_DOUBLE_EQ(btc.bid, 65000.1);
    EXPECT_DOUBLE_EQ(btc.ask_size, 0.7);
    EXPECT_EQ(btc.ts_ms, 1700000000123);
    EXPECT_FALSE(t->contains(sym("kcs", "usdt")));
    auto no_time = parsers_spot::parse_all_tickers(json(R"({"ticker":[{"symbol":"BTC-USDT","buy":"1","sell":"2"}]})"), 42);
    EXPECT_EQ(no_time->at(sym("btc", "usdt")).ts_ms, 42);
    EXPECT_EQ(parsers_spot::parse_all_tickers(json("{}"), 0).error(), ApiError::parse("allTickers: missing ticker array"));

    auto a = parsers_spot::parse_accounts(data_of("accounts.json"));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 3u);  // main account and zero balance dropped
    EXPECT_DOUBLE_EQ(a->at(Asset("btc")).amount, 0.5);
    EXPECT_DOUBLE_EQ(a->at(Asset("usdt")).amount, 1000.0);
    EXPECT_DOUBLE_EQ(a->at(Asset("kcs")).amount, 3.0);  // no type, no balance: available + holds
    EXPECT_EQ(parsers_spot::parse_accounts(json("{}")).error(), ApiError::parse("accounts: expected JSON array"));
}

TEST(KucoinParse, SpotOpenOrders) {
    auto r = parsers_spot::parse_open_orders(data_of("spot_orders_active.json"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->orders.size(), 2u);
    const auto& a = r->orders[0];
    EXPECT_EQ(a.symbol, sym("btc", "usdt"));
    EXPECT_DOUBLE_EQ(a.filled_size, 0.5);
    EXPECT_DOUBLE_EQ(a.avg_price, 20.0);
    EXPECT_EQ(a.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(a.time_in_force, TimeInForce::PostOnly);
    EXPECT_FALSE(a.reduce_only);
    const auto& b = r->orders[1];
    EXPECT_EQ(b.symbol, sym("eth", "btc"));
    EXPECT_EQ(b.status, OrderStatus::New);
    EXPECT_EQ(b.avg_price, 0.0);
    EXPECT_EQ(b.time_in_force, TimeInForce::other("GTT"));
    EXPECT_EQ(b.create_ts_ms, 0);
    EXPECT_EQ(b.last_update_ts_ms, 0);
    EXPECT_EQ(parsers_spot::parse_open_orders(json("{}")).error(), ApiError::parse("spot orders: missing items array"));
}

TEST(KucoinParse, OrderReplies) {
    auto o = client::parse_order_response(json("null"), sym("btc", "usdt"), Side::Sell, OrderType::Limit,
                                          TimeInForce::Gtc, 100.5, 2.0, true, "sent");
    EXPECT_EQ(o.order_id, "");
    EXPECT_EQ(o.client_order_id, "sent");
    EXPECT_TRUE(o.reduce_only);
    auto s = client_spot::parse_order_response(json(R"({"orderId":"x"})"), sym("btc", "usdt"), Side::Buy,
                                               TimeInForce::Ioc, "sent", 1.0, 0.25);
    EXPECT_EQ(s.order_id, "x");
    EXPECT_EQ(s.client_order_id, "sent");
    EXPECT_EQ(s.order_type, OrderType::Limit);
    EXPECT_DOUBLE_EQ(s.size, 0.25);
}

}  // namespace
}  // namespace corvanite::kucoin
