// Strategy table, state construction and the shared order routine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exchange_lib/utils/round.hpp"
#include "executor/strategy/strategy.hpp"
#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy {
namespace {

using namespace testing;
using primitives::InstrumentKind;
using primitives::Strategy;

class SelectionTest : public StrategyFixture {};

TEST_F(SelectionTest, StatesAreMadeOncePerKindAndTakerTextsShareOne) {
    StrategyTable table;
    EXPECT_TRUE(table.empty());
    ASSERT_TRUE(new_strategy_state(table, Strategy::MakerL2));
    ASSERT_TRUE(table.contains(Strategy::MakerL2));

    // A second ticket of the same kind keeps the state and its per-symbol pacing.
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0);
    auto c = ctx();
    run_strategies(table, c, tick());
    auto& maker = std::get<maker_l2::MakerL2>(*table.find(Strategy::MakerL2));
    ASSERT_EQ(maker.next_order_ms().size(), 1u);
    ASSERT_TRUE(new_strategy_state(table, Strategy::MakerL2));
    EXPECT_EQ(std::get<maker_l2::MakerL2>(*table.find(Strategy::MakerL2)).next_order_ms().size(), 1u);

    // "taker" and "twap" both name the one TWAP kind.
    for (const char* text : {"taker", "twap"}) {
        auto kind = primitives::strategy_from_text(text);
        ASSERT_TRUE(kind) << text;
        EXPECT_EQ(*kind, Strategy::SignalTwap);
    }
    ASSERT_TRUE(new_strategy_state(table, Strategy::SignalTwap));
    const auto& twap = std::get<signal_twap::SignalTwap>(*table.find(Strategy::SignalTwap));
    EXPECT_EQ(twap.params().catch_up_ratio, 0.8);
    EXPECT_EQ(twap.params().default_time_constraint_ms, 300000u);
    EXPECT_EQ(twap.params().order_interval, 100u);
    EXPECT_FALSE(twap.params().signal_threshold);
}

TEST_F(SelectionTest, SignalDrivenKindBuildsItsStateOnce) {
    StrategyTable table;
    ASSERT_TRUE(new_strategy_state(table, Strategy::SignalV20));
    auto* state = std::get_if<signal_v20::SignalV20>(table.find(Strategy::SignalV20));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->config().substrategies.size(), 2u);
    ASSERT_TRUE(new_strategy_state(table, Strategy::SignalV20));
    EXPECT_EQ(std::get_if<signal_v20::SignalV20>(table.find(Strategy::SignalV20)), state);
}

TEST_F(SelectionTest, MakerConfigIsChecked) {
    struct Case {
        maker_l2::MakerL2Config config;
        std::string error;
    };
    maker_l2::MakerL2Config half;
    half.taker_interval.reset();
    maker_l2::MakerL2Config none;
    none.taker_interval.reset();
    none.taker_timeout_ratio.reset();
    maker_l2::MakerL2Config zero;
    zero.order_target_pos_ratio = 0.0;
    maker_l2::MakerL2Config big;
    big.order_target_pos_ratio = 1.5;
    maker_l2::MakerL2Config one;
    one.order_target_pos_ratio = 1.0;
    const std::vector<Case> cases = {
        {maker_l2::MakerL2Config{}, ""},
        {none, ""},
        {one, ""},
        {half, "MakerL2Config: taker_timeout_ratio and taker_interval must both be Some or both None"},
        {zero, "MakerL2Config: order_target_pos_ratio must be in (0, 1], got 0"},
        {big, "MakerL2Config: order_target_pos_ratio must be in (0, 1], got 1.5"},
    };
    for (const auto& c : cases) {
        auto made = maker_l2::MakerL2::create(c.config, 1);
        EXPECT_EQ(made ? std::string() : made.error(), c.error);
    }
}

TEST_F(SelectionTest, OnlyKindsWithALiveTicketAreRun) {
    StrategyTable table;
    ASSERT_TRUE(new_strategy_state(table, Strategy::MakerL2));
    ASSERT_TRUE(new_strategy_state(table, Strategy::SignalTwap));
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0, Strategy::SignalTwap);
    tickets.at(kBtc).closed_ts_ms = now;  // canceled: not live

    auto c = ctx();
    run_strategies(table, c, events::ev::NewTicket{});
    EXPECT_TRUE(std::get<signal_twap::SignalTwap>(*table.find(Strategy::SignalTwap)).symbols().empty());

    tickets.at(kBtc).closed_ts_ms.reset();
    run_strategies(table, c, events::ev::NewTicket{});
    EXPECT_EQ(c.strategy, Strategy::SignalTwap);
    EXPECT_EQ(std::get<signal_twap::SignalTwap>(*table.find(Strategy::SignalTwap)).symbols().size(), 1u);
    // The maker has no ticket: never called, so it paced nothing.
    EXPECT_TRUE(std::get<maker_l2::MakerL2>(*table.find(Strategy::MakerL2)).next_order_ms().empty());

    remove_idle_states(table, tickets);
    EXPECT_FALSE(table.contains(Strategy::MakerL2));
    EXPECT_TRUE(table.contains(Strategy::SignalTwap));
}

TEST_F(SelectionTest, PriceStepFollowsSignificantFigures) {
    auto info = instrument(kBtc, 0.1);
    EXPECT_EQ(price_step(123456.7, info), 0.1);
    info.price_sig_figs = 0;
    EXPECT_EQ(price_step(123456.7, info), 0.1);
    info.price_sig_figs = 5;
    EXPECT_EQ(price_step(0.0, info), 0.1);
    EXPECT_EQ(price_step(123456.7, info), 10.0);
    EXPECT_EQ(round_to_step(123456.7, price_step(123456.7, info)), 123460.0);
    EXPECT_EQ(price_step(1.2345, info), 0.1);  // the tick is the larger
    EXPECT_EQ(price_step(std::nan(""), info), 0.1);
    // A value on the grid stays on it; binary artefacts of the quotient do not move it.
    EXPECT_EQ(floor_to_step(100.3, 0.1), 100.3);
    EXPECT_EQ(ceil_to_step(100.3, 0.1), 100.3);
    EXPECT_EQ(floor_to_step(100.35, 0.1), 100.3);
    EXPECT_EQ(ceil_to_step(100.31, 0.1), 100.4);
}

// One placement through the shared routine: what reached the order table.
struct PlaceCase {
    std::string name;
    InstrumentKind kind;
    primitives::Exchange exchange;
    double position;
    bool is_sell;
    double size;
    double price;
    double min_notional;
    // Expected: the size sent (0: nothing), and its reduce-only flag and price.
    double sent;
    bool reduce_only;
    double sent_price;
};

TEST_F(SelectionTest, PlaceOrderSnapsAndAppliesMinimaAndReduceOnly) {
    using primitives::Exchange;
    const std::vector<PlaceCase> cases = {
        {"plain buy snapped to lot and tick", InstrumentKind::Perpetual, Exchange::BinanceFutures, 0.0, false, 0.12345,
         100.04, 5.0, 0.123, false, 100.0},
        {"below minimum notional", InstrumentKind::Perpetual, Exchange::BinanceFutures, 0.0, false, 0.01, 100.0, 5.0,
         0.0, false, 0.0},
        {"futures close below minimum goes reduce-only", InstrumentKind::Perpetual, Exchange::BinanceFutures, 0.01,
         true, 0.01, 100.0, 5.0, 0.01, true, 100.0},
        {"futures partial reduce below minimum", InstrumentKind::Perpetual, Exchange::BinanceFutures, -0.05, false,
         0.02, 100.0, 5.0, 0.02, true, 100.0},
        {"futures flip is not reduce-only", InstrumentKind::Perpetual, Exchange::BinanceFutures, 0.02, true, 0.1, 100.0,
         5.0, 0.1, false, 100.0},
        {"spot sell cut to the holding", InstrumentKind::Spot, Exchange::Binance, 0.0559, true, 1.0, 100.0, 1.0, 0.055,
         false, 100.0},
        {"spot sell with no holding", InstrumentKind::Spot, Exchange::Binance, 0.0, true, 1.0, 100.0, 1.0, 0.0, false,
         0.0},
        {"spot sell with no holding and no minima", InstrumentKind::Spot, Exchange::Binance, 0.0, true, 1.0, 100.0, 0.0,
         0.0, false, 0.0},
        {"spot buy is never reduce-only", InstrumentKind::Spot, Exchange::Binance, -1.0, false, 0.5, 100.0, 1.0, 0.5,
         false, 100.0},
        {"hyperliquid small reduce widened to the whole position", InstrumentKind::Perpetual, Exchange::Hyperliquid,
         0.03, true, 0.01, 100.0, 10.0, 0.03, true, 100.0},
        {"hyperliquid small reduce of a large position is not sent", InstrumentKind::Perpetual, Exchange::Hyperliquid,
         0.5, true, 0.01, 100.0, 10.0, 0.0, false, 0.0},
        {"orderly reduce below its minimum is not sent", InstrumentKind::Perpetual, Exchange::Orderly, 0.01, true,
         0.01, 100.0, 5.0, 0.0, false, 0.0},
        {"orderly reduce above its minimum goes reduce-only", InstrumentKind::Perpetual, Exchange::Orderly, 0.1, true,
         0.06, 100.0, 5.0, 0.06, true, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        positions.clear();
        exchange = c.exchange;
        set_position(kBtc, c.position);
        add_market(kBtc, 99.9, 100.1, instrument(kBtc, 0.1, 0.001, c.min_notional, 0.001, c.kind));
        auto cx = ctx();
        EXPECT_EQ(place_order(cx, kBtc, TimeInForce::PostOnly, c.is_sell, c.size, c.price), c.sent);
        auto sent = all_requests();
        if (c.sent == 0.0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].size, c.sent);
        EXPECT_EQ(sent[0].price, c.sent_price);
        EXPECT_EQ(sent[0].reduce_only, c.reduce_only);
        EXPECT_EQ(sent[0].side, c.is_sell ? Side::Sell : Side::Buy);
        EXPECT_EQ(sent[0].time_in_force, TimeInForce::PostOnly);
    }
}

TEST_F(SelectionTest, PlaceOrderNeedsAMarketAndAUsablePrice) {
    auto c = ctx();
    EXPECT_EQ(place_order(c, kEth, TimeInForce::Ioc, false, 1.0, 100.0), 0.0);  // no market state
    add_market(kBtc, 99.9, 100.1);
    EXPECT_EQ(place_order(c, kBtc, TimeInForce::Ioc, false, 1.0, std::nan("")), 0.0);
    EXPECT_EQ(place_order(c, kBtc, TimeInForce::Ioc, false, 1.0, -5.0), 0.0);
    EXPECT_TRUE(om.orders().empty());
    // Client order ids follow the executor's venue.
    EXPECT_EQ(place_order(c, kBtc, TimeInForce::Ioc, false, 1.0, 100.0), 1.0);
    ASSERT_EQ(all_requests().size(), 1u);
    EXPECT_EQ(all_requests()[0].client_order_id.rfind("x-", 0), 0u);
}

}  // namespace
}  // namespace corvanite::strategy

namespace corvanite::strategy {
namespace {

using namespace testing;
using primitives::InstrumentKind;

class SpotSellLots : public StrategyFixture {};

// A whole number of lots is sold whole: floor(size / lot) would drop a lot whenever the
// quotient lands just below the whole number (0.3 / 0.1 = 2.9999999999999996).
TEST_F(SpotSellLots, WholeLotsGoOutWhole) {
    const Symbol eth_btc{"eth", "btc"};
    struct Case {
        double lot;
        double size;
        double holding;
        double sent;
    };
    const Case cases[] = {
        {0.1, 0.3, 0.3, 0.3},           {0.001, 0.043, 0.043, 0.043}, {0.1, 0.3, 1.0, 0.3},
        {0.001, 0.043, 0.0439, 0.043},  {0.1, 0.7, 0.7, 0.7},         {0.01, 0.29, 0.29, 0.29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " at lot " + std::to_string(c.lot));
        om = order_manager::OrderManager{};
        exchange = primitives::Exchange::Binance;
        set_position(eth_btc, c.holding);
        add_market(eth_btc, 0.05, 0.0501, instrument(eth_btc, 0.00001, c.lot, 0.0, 0.0, InstrumentKind::Spot));
        auto cx = ctx();
        EXPECT_EQ(place_order(cx, eth_btc, TimeInForce::Ioc, true, c.size, 0.05), c.sent);
    }
    // At lot 1e-5 every whole-lot size from 1 to 5000 lots leaves whole.
    add_market(eth_btc, 0.05, 0.0501, instrument(eth_btc, 0.00001, 1e-5, 0.0, 0.0, InstrumentKind::Spot));
    int short_by_a_lot = 0;
    for (int k = 1; k <= 5000; ++k) {
        om = order_manager::OrderManager{};
        const double size = k * 1e-5;
        set_position(eth_btc, size);
        auto cx = ctx();
        if (place_order(cx, eth_btc, TimeInForce::Ioc, true, size, 0.05) != utils::round_1e8(size)) ++short_by_a_lot;
    }
    EXPECT_EQ(short_by_a_lot, 0);
}

}  // namespace
}  // namespace corvanite::strategy
