// The signal-driven strategy's per-symbol state: what it takes from signals, the book, the
// position and the ticket, which events reach which symbol, and the target history it keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "exchange_lib/log/log.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "executor/strategy/signal_v20/signal_v20.hpp"
#include "executor/strategy/strategy.hpp"
#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy::signal_v20 {
namespace {

using namespace strategy::testing;
using events::TickLevel;
namespace ev = events::ev;

events::ExecutorEvent signal_event(const Symbol& s, double y, double composite = 0.02, double reference = 0.03) {
    ev::Signal e;
    e.signal.source = "alpha-pod";
    e.signal.symbol = s;
    e.signal.mid_price = 100;
    e.signal.y_pred = y;
    e.signal.smoothed_y_pred = std::numeric_limits<double>::quiet_NaN();
    e.signal.composite_volatility = composite;
    e.signal.reference_volatility = reference;
    e.signal.adverse_bp = 0.5;
    return e;
}

class SymbolStrategyTest : public StrategyFixture {
protected:
    SignalV20 state;
    log::Capture capture;

    void SetUp() override { add_market(kBtc, 99.9, 100.1); }
    void run(const events::ExecutorEvent& e) {
        auto c = ctx(Strategy::SignalV20);
        state.on_event(c, e);
    }
    const SymbolStrategy& btc() const { return state.symbols().at(kBtc); }
    std::size_t history_size() const {
        return edge_of(btc().substrategies().front()).history().entries.size();
    }
};

TEST_F(SymbolStrategyTest, MakesANeutralSignalEveryFiveSecondsWithoutALiveSource) {
    add_ticket(kBtc, 10, Strategy::SignalV20);
    run(ev::NewTicket{});
    EXPECT_EQ(btc().last_self_signal_ms(), now);
    EXPECT_EQ(btc().signal().mid_price, 100.0);

    advance_ms(1000);
    run(signal_event(kBtc, 0.003));
    EXPECT_EQ(btc().signal().y_pred, 0.003);
    EXPECT_EQ(btc().signal().adverse_bp, 0.5);
    // A volatility of 0 keeps the one held.
    advance_ms(1000);
    run(signal_event(kBtc, 0.002, 0.0, -1.0));
    EXPECT_EQ(btc().signal().y_pred, 0.002);
    EXPECT_EQ(btc().signal().composite_volatility, 0.02);
    EXPECT_EQ(btc().signal().reference_volatility, 0.03);

    // Five seconds after the last own signal: predictions back to 0, volatilities smoothed
    // towards the bars' estimate (0 with fewer than 20 bars) with weight 0.8 on the old value.
    advance_ms(3000);
    run(tick(TickLevel::Second));
    EXPECT_EQ(btc().signal().y_pred, 0.0);
    EXPECT_DOUBLE_EQ(btc().signal().composite_volatility, 0.016);
    EXPECT_DOUBLE_EQ(btc().signal().reference_volatility, 0.024);

    // With a live source for the symbol the signals stand.
    signal_manager::SignalManager manager(primitives::Exchange::BinanceFutures, 60000);
    manager.set_symbol_source(kBtc, "alpha-pod");
    manager.record_signal("alpha-pod", now);
    signals = &manager;
    run(signal_event(kBtc, 0.004));
    advance_ms(6000);
    run(tick(TickLevel::Second));
    EXPECT_EQ(btc().signal().y_pred, 0.004);
}

TEST_F(SymbolStrategyTest, InputFollowsTargetPositionAndBook) {
    struct Case {
        double target;
        double position;
        bool reduce_only;
        double threshold;
        bool done;
    };
    const Case cases[] = {
        {10, 0, false, 0.051, false},
        {2, 5, true, 0.001, false},          // beyond a target of the same sign
        {2, 2.0000005, true, 0.001, true},   // within a lot of it
        {0, 3, true, 0.001, false},          // closing
        {-2, 5, false, 0.051, false},        // crossing zero
        {10, 9.95, false, 0.051, true},      // less than the minimum left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        add_ticket(kBtc, c.target, Strategy::SignalV20);
        set_position(kBtc, c.position);
        run(ev::NewTicket{});
        const StrategyInput& in = *btc().last_input();
        EXPECT_EQ(in.min_qty, 0.051);  // 5 / 100 * 1.001 on the lot, up
        EXPECT_EQ(in.reduce_only, c.reduce_only);
        EXPECT_EQ(in.threshold, c.threshold);
        EXPECT_EQ(in.done, c.done);
        EXPECT_DOUBLE_EQ(in.remaining, c.target - c.position);
    }
    // A book without prices is ignored like a missing one.
    const auto before = btc().last_input()->now_ms;
    advance_ms(100);
    set_book(kBtc, 0, 0);
    run(tick());
    EXPECT_EQ(btc().last_input()->now_ms, before);
    set_book(kBtc, 99.9, 100.1);

    // Without a live ticket the symbol is done.
    tickets.at(kBtc).closed_ts_ms = now;
    run(ev::CancelTicket{"tkt_1", kBtc});
    EXPECT_FALSE(btc().last_input()->live);
    EXPECT_TRUE(btc().last_input()->done);
    EXPECT_EQ(btc().last_input()->target, 0.0);
}

TEST_F(SymbolStrategyTest, TargetHistoryGrowsOnRealTargetChangesOnly) {
    add_ticket(kBtc, 10, Strategy::SignalV20);
    run(ev::NewTicket{});
    EXPECT_EQ(btc().current_target(), 10.0);
    EXPECT_EQ(btc().initial_size(), 10.0);
    ASSERT_EQ(history_size(), 1u);
    for (const SubStrategy& sub : btc().substrategies())
        EXPECT_EQ(edge_of(sub).history().entries.back(), (TargetEntry{300000, kStart, 10, 100, false}));

    tickets.at(kBtc).ticket.target_position = 10 + 1e-9;
    run(tick(TickLevel::Seconds5));
    EXPECT_EQ(history_size(), 1u);
    // A book ticker never reads the target.
    tickets.at(kBtc).ticket.target_position = -4;
    primitives::DataMsg md;
    md.symbol = kBtc;
    run(ev::MarketData{md});
    EXPECT_EQ(history_size(), 1u);
    set_position(kBtc, 1);
    run(tick(TickLevel::Seconds30));
    ASSERT_EQ(history_size(), 2u);
    EXPECT_EQ(edge_of(btc().substrategies().back()).history().entries.back(),
              (TargetEntry{300000, kStart, 5, 100, true}));
    EXPECT_EQ(btc().initial_size(), 5.0);

    tickets.erase(kBtc);
    add_ticket(kEth, 1, Strategy::SignalV20);  // keeps the strategy running
    run(tick(TickLevel::Seconds5));
    EXPECT_FALSE(btc().current_target());
    EXPECT_EQ(btc().initial_size(), 1.0);  // |0 - 1|
}

TEST_F(SymbolStrategyTest, EventsReachOnlyTheirSymbol) {
    add_ticket(kBtc, 10, Strategy::SignalV20);
    add_market(kEth, 9.9, 10.1);
    run(tick(TickLevel::Ms10));
    EXPECT_TRUE(state.symbols().empty());
    run(tick(TickLevel::Ms100));
    ASSERT_EQ(state.symbols().size(), 1u);
    const std::int64_t self = btc().last_self_signal_ms();

    // A signal for a symbol without a ticket reaches nothing and places nothing.
    const auto before = om.size();
    advance_ms(6000);
    run(signal_event(kEth, 0.05));
    EXPECT_EQ(state.symbols().count(kEth), 0u);
    EXPECT_EQ(btc().last_self_signal_ms(), self);
    EXPECT_EQ(om.size(), before);

    // A symbol taken over by another strategy's ticket is dropped.
    add_ticket(kBtc, 10, Strategy::MakerL2);
    add_ticket(kEth, 1, Strategy::SignalV20);
    run(tick());
    EXPECT_EQ(state.symbols().count(kBtc), 0u);
    EXPECT_EQ(state.symbols().count(kEth), 1u);
}

TEST_F(SymbolStrategyTest, NotANumberPredictionIsIgnoredWithAWarning) {
    add_ticket(kBtc, 10, Strategy::SignalV20);
    run(ev::NewTicket{});
    advance_ms(1000);
    run(signal_event(kBtc, 0.0004));
    const auto held = btc().signal();
    const auto orders = om.orders();
    advance_ms(6000);
    run(signal_event(kBtc, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(btc().signal().y_pred, held.y_pred);
    EXPECT_EQ(btc().signal().composite_volatility, held.composite_volatility);
    EXPECT_EQ(om.orders(), orders);
    EXPECT_EQ(capture.count("signal with a prediction that is not a number ignored", log::Level::Warn), 1u);
    // A prediction the sub-strategies do not read may be missing: the first signal, whose
    // smoothed prediction is not a number, was taken.
    EXPECT_EQ(held.y_pred, 0.0004);
}

TEST_F(SymbolStrategyTest, LaterSubStrategiesSeeWhatEarlierOnesSent) {
    add_ticket(kBtc, 10, Strategy::SignalV20);
    market.at(kBtc).book_ticker->bid_size = market.at(kBtc).book_ticker->ask_size = 50;
    signal_manager::SignalManager manager(primitives::Exchange::BinanceFutures, 60000);
    manager.set_symbol_source(kBtc, "alpha-pod");
    manager.record_signal("alpha-pod", now);
    signals = &manager;
    run(ev::NewTicket{});
    // A strong signal: the taker takes, and the ladder then holds back.
    run(signal_event(kBtc, 0.006));
    const StrategyInput& in = *btc().last_input();
    EXPECT_GT(in.open_taking, 0.0);
    EXPECT_EQ(in.open_resting, 0.0);
    EXPECT_EQ(btc().last_taker_ms(), now);
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_EQ(live_requests()[0].time_in_force, TimeInForce::Ioc);

    // A fill pauses the symbol.
    auto fill = std::make_unique<primitives::Order>();
    fill->symbol = kBtc;
    fill->last_executed_size = 1;
    advance_ms(10);
    run(ev::OrderUpdate{std::move(fill)});
    EXPECT_EQ(btc().last_activity_ms(), now);
    // An error of another symbol's order does not.
    auto c = ctx(Strategy::SignalV20);
    add_market(kEth, 9.9, 10.1);
    place_order(c, kEth, TimeInForce::PostOnly, false, 1, 9.9);
    std::string eth_id;
    for (const auto& [coid, t] : om.orders())
        if (t.request.symbol == kEth) eth_id = coid;
    advance_ms(10);
    run(ev::PlaceOrderError{eth_id, primitives::ApiError::timeout()});
    EXPECT_EQ(btc().last_activity_ms(), now - 10);
}

TEST_F(SymbolStrategyTest, TheStrategyTableRunsItWhileASignalDrivenTicketIsLive) {
    StrategyTable table;
    ASSERT_TRUE(new_strategy_state(table, Strategy::SignalV20));
    auto& held = std::get<SignalV20>(*table.find(Strategy::SignalV20));
    add_ticket(kBtc, 10, Strategy::MakerL2);
    auto c = ctx();
    run_strategies(table, c, ev::NewTicket{});
    EXPECT_TRUE(held.symbols().empty());
    add_ticket(kBtc, 10, Strategy::SignalV20);
    run_strategies(table, c, ev::NewTicket{});
    ASSERT_EQ(held.symbols().count(kBtc), 1u);
    EXPECT_EQ(held.symbols().at(kBtc).current_target(), 10.0);
}

}  // namespace
}  // namespace corvanite::strategy::signal_v20
