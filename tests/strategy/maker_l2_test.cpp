// The level-2 maker against the order manager, in dry-run unless a case needs orders that
// stay live after a cancel (then the test venue's adapter, which admits and never answers).
#include "executor/strategy/maker_l2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy::maker_l2 {
namespace {

using namespace testing;
using events::TickLevel;

class MakerL2Test : public StrategyFixture {
protected:
    MakerL2 maker = *MakerL2::create(MakerL2Config{}, 42);

    void run(const events::ExecutorEvent& e = tick()) {
        auto c = ctx(Strategy::MakerL2);
        maker.execute_for_symbol(c, e);
    }
    // Runs a 100 ms tick after every step of `step_ms` up to `total_ms`.
    void run_for(std::int64_t total_ms, std::int64_t step_ms = 100) {
        for (std::int64_t t = 0; t < total_ms; t += step_ms) {
            advance_ms(step_ms);
            run();
        }
    }
    std::string place_live(Side side, double size, double price) {
        std::string coid = "o";
        coid += std::to_string(om.size() + 1);
        EXPECT_TRUE(orders.place_order({coid, kBtc, TimeInForce::PostOnly, size, price, side, false}));
        return coid;
    }
    bool is_live(const std::string& coid) const { return om.find(coid) && om.find(coid)->live(); }
};

TEST_F(MakerL2Test, WorksATicketWithRestingChildrenThenTakesTheRemainder) {
    add_market(kBtc, 99.9, 100.1);  // mid 100
    add_ticket(kBtc, 10.0);

    run();
    auto live = live_requests();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].side, Side::Buy);
    EXPECT_EQ(live[0].time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(live[0].size, 2.0);     // a fifth of 10 at mid 100
    EXPECT_EQ(live[0].price, 100.0);  // the mid put on the tick grid, floored for a buy
    EXPECT_FALSE(live[0].reduce_only);

    // Nothing more for 10 s, whatever the ticks.
    run_for(9900);
    EXPECT_EQ(all_requests().size(), 1u);
    advance_ms(100);
    run();
    EXPECT_EQ(all_requests().size(), 2u);

    // Past 80 % of the 300 s: resting orders go, one IOC takes the whole remainder at the ask.
    set_book(kBtc, 100.1, 100.3);
    while (now - kStart <= 240000) advance_ms(10000), run();
    live = live_requests();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
    EXPECT_EQ(live[0].side, Side::Buy);
    EXPECT_EQ(live[0].size, 10.0);
    EXPECT_EQ(live[0].price, 100.3);
}

TEST_F(MakerL2Test, RestingPriceIsTheStepAtOrBelowTheMidForBuysAndAboveForSells) {
    add_market(kBtc, 100.0, 100.1);  // mid 100.05
    add_ticket(kBtc, 10.0);
    run();
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_EQ(live_requests()[0].price, 100.0);

    om = order_manager::OrderManager{};
    maker = *MakerL2::create(MakerL2Config{}, 42);
    add_ticket(kBtc, -10.0);
    run();
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_EQ(live_requests()[0].side, Side::Sell);
    EXPECT_EQ(live_requests()[0].price, 100.1);
}

TEST_F(MakerL2Test, OnlyTicksOf100msOrCoarserAct) {
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0);
    run(tick(TickLevel::Ms10));
    run(events::ev::MarketData{});
    run(events::ev::Signal{});
    EXPECT_TRUE(om.orders().empty());
    run(tick(TickLevel::Minute));
    EXPECT_EQ(om.size(), 1u);
}

TEST_F(MakerL2Test, MissingMarketDataSkipsTheSymbolWithoutCancelling) {
    add_ticket(kBtc, 10.0);
    std::string resting = place_live(Side::Buy, 1.0, 99.0);
    run();  // no market state
    auto& m = add_market(kBtc, 99.9, 100.1);
    m.book_ticker.reset();
    run();  // no book ticker
    EXPECT_EQ(om.size(), 1u);
    EXPECT_TRUE(is_live(resting));
}

TEST_F(MakerL2Test, SmallRemaindersCancelUnlessTheyCloseAPosition) {
    add_market(kBtc, 99.9, 100.1);
    struct Case {
        std::string name;
        double target;
        double position;
        // Expected: the resting order cancelled, and the new order (0: none) and its side.
        bool cancelled;
        double new_size;
        Side side;
    };
    const std::vector<Case> cases = {
        {"remainder below the minimum notional", 10.0, 9.99, true, 0.0, Side::Buy},
        {"beyond the target on the same side is reduced", 10.0, 10.01, true, 0.01, Side::Sell},
        {"a target of zero always flattens", 0.0, 0.02, true, 0.02, Side::Sell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        maker = *MakerL2::create(MakerL2Config{}, 42);
        set_position(kBtc, c.position);
        add_ticket(kBtc, c.target);
        std::string resting = place_live(Side::Buy, 0.5, 99.0);
        run();
        EXPECT_EQ(!is_live(resting), c.cancelled);
        std::vector<primitives::OrderRequest> fresh;
        for (const auto& r : live_requests())
            if (r.client_order_id != resting) fresh.push_back(r);
        if (c.new_size == 0.0) {
            EXPECT_TRUE(fresh.empty());
            continue;
        }
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].size, c.new_size);
        EXPECT_EQ(fresh[0].side, c.side);
        EXPECT_TRUE(fresh[0].reduce_only);
    }
}

// One lot from the target, the difference worked out in binary (0.03 - 0.029 is a hair under
// 0.001): that lot rests at the mid, and once the ticket is in its taking time it is taken.
TEST_F(MakerL2Test, OneLotFromTheTargetRestsThatLotThenTakesIt) {
    struct Case {
        const char* name;
        double position, target;
        Side side;
        double rest_price, take_price;
    };
    const Case cases[] = {
        {"0.029 to 0.03", 0.029, 0.03, Side::Buy, 60000.0, 60000.2},
        {"-0.029 to -0.03", -0.029, -0.03, Side::Sell, 60000.1, 59999.9},
        {"0.7 to 0.701", 0.7, 0.701, Side::Buy, 60000.0, 60000.2},
        {"0.031 to 0.03, reducing", 0.031, 0.03, Side::Sell, 60000.1, 59999.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        maker = *MakerL2::create(MakerL2Config{}, 42);
        now = kStart;
        add_market(kBtc, 59999.9, 60000.2);  // mid 60000.05: one lot is 60 against a minimum of 5
        set_position(kBtc, c.position);
        add_ticket(kBtc, c.target, Strategy::MakerL2, 60000, c.position);
        run();
        auto live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].time_in_force, TimeInForce::PostOnly);
        EXPECT_EQ(live[0].side, c.side);
        EXPECT_EQ(live[0].size, 0.001);
        EXPECT_EQ(live[0].price, c.rest_price);

        advance_ms(48100);  // past 80 % of the minute
        run();
        live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
        EXPECT_EQ(live[0].side, c.side);
        EXPECT_EQ(live[0].size, 0.001);
        EXPECT_EQ(live[0].price, c.take_price);
    }
}

// A resting child (a fifth of the ticket, at least the minimum value) that would leave a rest no
// order can trade takes that rest along; one whose rest can be traded keeps its size.
TEST_F(MakerL2Test, AChildNeverLeavesARestThatNoOrderCanTrade) {
    struct Case {
        const char* name;
        primitives::InstrumentInfo info;
        double position, target, open;  // open: a resting buy of the ticket already working
        double child;
    };
    const auto perp = instrument(kBtc, 1.0, 0.00001, 10.0, 0.00001);
    const Case cases[] = {
        // 0.00016 (10.4 at mid 65000) would leave 0.00004 (2.6).
        {"0.0002 BTC, 10 minimum", perp, 0.0, 0.0002, 0.0, 0.0002},
        {"0.0003 BTC, 10 minimum: 0.00014 would be 9.1", perp, 0.0, 0.0003, 0.0, 0.0003},
        {"0.0004 BTC, 10 minimum: 0.00024 can be traded", perp, 0.0, 0.0004, 0.0, 0.00016},
        {"selling 0.0002 BTC", perp, 0.0002, 0.0, 0.0, 0.0002},
        // 0.00075 wanted, 0.0005 of it resting: 0.00016 would leave 0.00009.
        {"beside an open child", perp, 0.00025, 0.001, 0.0005, 0.00025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        maker = *MakerL2::create(MakerL2Config{}, 42);
        now = kStart;
        add_market(kBtc, 64999.0, 65001.0, c.info);
        set_position(kBtc, c.position);
        add_ticket(kBtc, c.target, Strategy::MakerL2, 300000, c.position);
        std::string open;
        if (c.open > 0.0) open = place_live(Side::Buy, c.open, 64000.0);
        run();
        std::vector<primitives::OrderRequest> fresh;
        for (const auto& r : live_requests())
            if (r.client_order_id != open) fresh.push_back(r);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].time_in_force, TimeInForce::PostOnly);
        EXPECT_EQ(fresh[0].side, c.target > c.position ? Side::Buy : Side::Sell);
        EXPECT_NEAR(fresh[0].size, c.child, 1e-12);
    }
}

TEST_F(MakerL2Test, OpenOrdersOnTheNeededSideCoverTheRemainder) {
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0);
    std::string other_side = place_live(Side::Sell, 1.0, 101.0);
    std::string covering = place_live(Side::Buy, 10.0, 99.0);
    run();
    EXPECT_FALSE(is_live(other_side));  // the side opposite the need goes first
    EXPECT_TRUE(is_live(covering));
    EXPECT_EQ(om.size(), 2u);  // nothing new
    EXPECT_EQ(maker.next_order_ms().count(kBtc), 0u);

    // Once paced, a tick that finds nothing to place resets the pace.
    om = order_manager::OrderManager{};
    run();
    ASSERT_EQ(maker.next_order_ms().at(kBtc), now + 10000);
    place_live(Side::Buy, 8.0, 99.0);  // now 2 + 8 cover the 10
    advance_ms(100);
    run();
    EXPECT_EQ(maker.next_order_ms().at(kBtc), 0);
}

TEST_F(MakerL2Test, NoRestingOrderWithoutBars) {
    auto& m = add_market(kBtc, 99.9, 100.1);
    m.bars.clear();
    add_ticket(kBtc, 10.0);
    run();
    EXPECT_TRUE(om.orders().empty());
}

TEST_F(MakerL2Test, OldOrdersAreCancelledAlsoWithoutATicket) {
    add_market(kEth, 9.95, 10.05);
    ASSERT_TRUE(orders.place_order({"orphan", kEth, TimeInForce::PostOnly, 1.0, 9.0, Side::Buy, false}));
    ASSERT_TRUE(orders.place_order({"twap", kBtc, TimeInForce::Ioc, 1.0, 99.0, Side::Buy, false}));
    add_ticket(kBtc, 5.0, Strategy::SignalTwap);  // another strategy's symbol: its orders are its own

    advance_ms(60000);
    run();
    EXPECT_TRUE(is_live("orphan"));  // exactly at the time-out: kept
    advance_ms(1);
    run();
    EXPECT_FALSE(is_live("orphan"));
    EXPECT_TRUE(is_live("twap"));
}

// A child outlives its ticket: completed, canceled or replaced by a ticket of another
// strategy, it is still canceled once older than 60 s, and the state says it has children
// until then.
TEST_F(MakerL2Test, ChildrenOfEndedOrReplacedTicketsAreSweptAfter60s) {
    enum class End { Completed, ReplacedByTaker };
    for (End end : {End::Completed, End::ReplacedByTaker}) {
        SCOPED_TRACE(end == End::Completed ? "completed" : "replaced by a taker ticket");
        om = order_manager::OrderManager{};
        maker = *MakerL2::create(MakerL2Config{}, 42);
        add_market(kBtc, 99.9, 100.1);
        add_ticket(kBtc, 1.0, Strategy::MakerL2);
        run();
        ASSERT_EQ(live_requests().size(), 1u);
        const std::string child = live_requests()[0].client_order_id;
        EXPECT_TRUE(maker.has_children());

        if (end == End::Completed)
            tickets.at(kBtc).closed_ts_ms = now;
        else
            add_ticket(kBtc, 1.0, Strategy::SignalTwap, 300000, 0.0, "tkt_2");
        advance_ms(60000);
        run();
        EXPECT_TRUE(is_live(child));
        advance_ms(1);
        run();
        EXPECT_FALSE(is_live(child));
        EXPECT_FALSE(maker.has_children());
    }
}

// A placement the venue never saw gives its pacing back: the symbol places again within
// half a second, not after the whole maker interval. Refusals by the venue keep the pacing.
TEST_F(MakerL2Test, APlacementThatNeverLeftDoesNotUseUpTheInterval) {
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 1.0, Strategy::MakerL2);
    run();
    ASSERT_EQ(live_requests().size(), 1u);
    const std::string first = live_requests()[0].client_order_id;
    ASSERT_EQ(maker.next_order_ms().at(kBtc), now + 10000);

    // Refused by the venue: the interval holds.
    run(events::ev::PlaceOrderError{first, primitives::ApiError::post_only_rejected()});
    EXPECT_EQ(maker.next_order_ms().at(kBtc), now + 10000);
    // An unsent refusal of some other order changes nothing.
    run(events::ev::PlaceOrderError{"other", primitives::ApiError::network("no connection available"), true});
    EXPECT_EQ(maker.next_order_ms().at(kBtc), now + 10000);

    om.mark_rejected(first, order_manager::clock_ms());
    run(events::ev::PlaceOrderError{first, primitives::ApiError::network("no connection available"), true});
    EXPECT_EQ(maker.next_order_ms().at(kBtc), now + kUnsentRetryMs);
    advance_ms(kUnsentRetryMs - 100);
    run();
    EXPECT_TRUE(live_requests().empty());
    advance_ms(100);
    run();
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_NE(live_requests()[0].client_order_id, first);
}

TEST_F(MakerL2Test, TakingWaitsForTheBookToEmptyAndIsPacedBySeconds) {
    order_manager::OrderContext live_orders{om, api, false};
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, -3.0, Strategy::MakerL2, std::nullopt);  // no time constraint: 300 s
    auto run_live = [&] {
        StrategyContext c{now, nullptr, positions, market, tickets, live_orders, exchange, Strategy::MakerL2};
        maker.execute_for_symbol(c, tick());
    };
    run_live();
    ASSERT_EQ(om.size(), 1u);
    const std::string resting = om.orders().begin()->first;

    advance_ms(240000);  // exactly 80 %: still resting
    run_live();
    EXPECT_EQ(om.size(), 2u);
    advance_ms(1);
    run_live();
    // The cancels are asked for, but the orders are live until the venue says so.
    EXPECT_EQ(om.size(), 2u);
    for (const auto& [coid, t] : om.orders()) EXPECT_TRUE(t.cancel_pending()) << coid;

    for (const auto& [coid, t] : std::vector(om.orders().begin(), om.orders().end())) {
        primitives::Order gone;
        gone.symbol = kBtc;
        gone.client_order_id = coid;
        gone.status = primitives::OrderStatus::Canceled;
        om.on_order_update(gone, order_manager::clock_ms());
    }
    run_live();
    EXPECT_TRUE(live_requests().empty());  // the last resting child still paces it
    advance_ms(10000);
    run_live();
    auto live = live_requests();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
    EXPECT_EQ(live[0].side, Side::Sell);
    EXPECT_EQ(live[0].size, 3.0);
    EXPECT_EQ(live[0].price, 99.9);
    EXPECT_EQ(maker.next_order_ms().at(kBtc), now + 1000);
}

TEST_F(MakerL2Test, JitterIsDrawnFromTheSeededGeneratorWithinItsBounds) {
    MakerL2Config config;
    config.maker_interval_jitter_ratio = 0.5;
    config.size_jitter_ratio = 0.25;
    config.price_jitter_ratio = 0.001;
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0);

    std::vector<std::vector<double>> runs;
    for (int i = 0; i < 2; ++i) {
        om = order_manager::OrderManager{};
        maker = *MakerL2::create(config, 7);
        run();
        const auto live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        const double pace = static_cast<double>(maker.next_order_ms().at(kBtc) - now);
        EXPECT_GE(live[0].size, 1.5);
        EXPECT_LE(live[0].size, 2.5);
        EXPECT_LE(live[0].price, 100.0);
        EXPECT_GE(live[0].price, 99.9);
        EXPECT_GE(pace, 5000.0);
        EXPECT_LT(pace, 15000.0);
        runs.push_back({live[0].size, live[0].price, pace});
    }
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace corvanite::strategy::maker_l2
