// The signal TWAP against the order manager in dry-run.
#include "executor/strategy/signal_twap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/gateio/user_events.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "executor/ticket_manager.hpp"
#include "executor/unsettled_fills.hpp"
#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy::signal_twap {
namespace {

using namespace testing;
using events::TickLevel;

events::ExecutorEvent signal_event(const Symbol& s, double y) {
    events::ev::Signal e;
    e.signal.source = "pod-a";
    e.signal.symbol = s;
    e.signal.y_pred = y;
    return e;
}

events::ExecutorEvent fill_event(const Symbol& s, double filled) {
    auto o = std::make_unique<primitives::Order>();
    o->symbol = s;
    o->filled_size = filled;
    return events::ev::OrderUpdate{std::move(o)};
}

class SignalTwapTest : public StrategyFixture {
protected:
    SignalTwap twap{TwapParams{}};

    void run(const events::ExecutorEvent& e) {
        auto c = ctx(Strategy::SignalTwap);
        twap.on_event(c, e);
    }
    void sync() { run(events::ev::NewTicket{}); }
    // The ticket 0 -> 10 over 300 s, its record made, and the clock at `elapsed` ms.
    void start(double target = 10.0, std::int64_t elapsed = 0) {
        add_market(kBtc, 99.9, 100.1);
        add_ticket(kBtc, target, Strategy::SignalTwap);
        sync();
        now = kStart + elapsed;
    }
    // A fresh strategy on a ticket `init` -> `target` over `constraint_ms` of a market `info` at
    // `bid`/`ask`, its record made, the clock at its start.
    void start_fresh(const primitives::InstrumentInfo& info, double bid, double ask, double init, double target,
                     std::int64_t constraint_ms) {
        om = order_manager::OrderManager{};
        twap = SignalTwap(TwapParams{});
        now = kStart;
        add_market(kBtc, bid, ask, info);
        set_position(kBtc, init);
        add_ticket(kBtc, target, Strategy::SignalTwap, constraint_ms, init);
        sync();
    }
    void restart_at(std::int64_t elapsed) {
        om = order_manager::OrderManager{};
        twap = SignalTwap(TwapParams{});
        sync();
        now = kStart + elapsed;
    }
};

TEST_F(SignalTwapTest, ANewTicketTradesOnlyOnceARecordExists) {
    add_market(kBtc, 99.9, 100.1);
    add_ticket(kBtc, 10.0, Strategy::SignalTwap);
    now = kStart + 30000;
    run(tick());
    EXPECT_TRUE(om.orders().empty());
    run(tick(TickLevel::Seconds5));  // synchronises only
    EXPECT_TRUE(om.orders().empty());
    ASSERT_EQ(twap.symbols().count(kBtc), 1u);
    EXPECT_EQ(twap.symbols().at(kBtc), (TwapSymbolState{"tkt_1", 300000, 0}));
    run(tick());
    EXPECT_EQ(om.size(), 1u);
}

TEST_F(SignalTwapTest, ScheduleRoundsItsShareUpToWholePercent) {
    start();
    struct Case {
        std::int64_t elapsed;
        double size;
    };
    for (const Case c : {Case{30000, 1.0}, Case{30001, 1.1}, Case{0, 0.0}, Case{150000, 5.0}}) {
        SCOPED_TRACE(c.elapsed);
        restart_at(c.elapsed);
        run(tick());
        const auto live = live_requests();
        if (c.size == 0.0) {
            EXPECT_TRUE(live.empty());
            continue;
        }
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].size, c.size);
        EXPECT_EQ(live[0].side, Side::Buy);
        EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
        EXPECT_EQ(live[0].price, 100.1);  // the ask
        EXPECT_EQ(twap.symbols().at(kBtc).next_order_ms, now + 100);
    }
}

TEST_F(SignalTwapTest, OpenOrdersCountTowardsTheProjectedPosition) {
    start(10.0, 150000);  // scheduled 5
    set_position(kBtc, 2.0);
    ASSERT_TRUE(orders.place_order({"open", kBtc, TimeInForce::Ioc, 3.0, 100.0, Side::Buy, false}));
    run(tick());
    EXPECT_EQ(om.size(), 1u);
    now += 1;  // scheduled 5.1
    run(tick());
    auto live = live_requests();
    ASSERT_EQ(live.size(), 2u);
    const auto& fresh = live[0].client_order_id == "open" ? live[1] : live[0];
    EXPECT_DOUBLE_EQ(fresh.size, 0.1);
}

TEST_F(SignalTwapTest, CatchUpTakesTheWholeRemainderThroughTheBook) {
    struct Case {
        double target;
        Side side;
        double price;  // ask 100.1 * 1.005 = 100.6005 up; bid 99.9 * 0.995 = 99.4005 down
    };
    for (const Case c : {Case{10.0, Side::Buy, 100.7}, Case{-4.0, Side::Sell, 99.4}}) {
        SCOPED_TRACE(c.target);
        tickets.clear();
        start(c.target);
        restart_at(239999);
        run(tick());
        ASSERT_EQ(live_requests().size(), 1u);
        EXPECT_NE(live_requests()[0].size, std::abs(c.target));  // still on the schedule
        restart_at(240000);
        run(tick());
        const auto live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].size, std::abs(c.target));
        EXPECT_EQ(live[0].side, c.side);
        EXPECT_EQ(live[0].price, c.price);
        EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
    }
}

// The order table and the position learn of a fill at different times; the position the
// strategies are given counts a reported fill until the venue's word on the position holds it.
// At catch-up (the whole remainder at once) neither order may make the step send the remainder
// again, nor sell back what was just bought.
TEST_F(SignalTwapTest, AFillCountsOnceWhicheverOfOrderAndPositionComesFirst) {
    enum class First { OrderTable, Position, PartialThenPosition };
    for (First first : {First::OrderTable, First::Position, First::PartialThenPosition}) {
        SCOPED_TRACE(static_cast<int>(first));
        tickets.clear();
        positions.clear();
        start(10.0);
        restart_at(240000);
        unsettled_fills::UnsettledFills unsettled;
        ticket_manager::TicketManager manager;
        manager.entries_mut() = tickets;
        PositionMap held;
        const auto step = [&] {
            positions = PositionMap(unsettled.view(held, manager, order_manager::clock_ms()));
            run(tick());
        };
        step();
        ASSERT_EQ(live_requests().size(), 1u);
        const std::string ioc = live_requests()[0].client_order_id;
        auto report = [&](double filled, primitives::OrderStatus status) {
            primitives::Order o;
            o.symbol = kBtc;
            o.client_order_id = ioc;
            o.size = 10.0;
            o.price = 100.7;
            o.filled_size = filled;
            o.status = status;
            om.on_order_update(o, order_manager::clock_ms());
            unsettled.on_order_filled(ioc, kBtc, false, filled, 0, order_manager::clock_ms());
        };
        // The venue's word on the position: it holds the fills reported before it.
        auto shows = [&](double size) {
            unsettled.position_known_at(kBtc, 0, 0.0, size);
            held[kBtc] = primitives::Position{size, 0.0, 0};
        };
        switch (first) {
            case First::OrderTable: report(10.0, primitives::OrderStatus::Filled); break;
            case First::Position: shows(10.0); break;
            case First::PartialThenPosition: report(4.0, primitives::OrderStatus::Expired); break;
        }
        now += 200;
        step();
        const auto after = all_requests();
        if (first == First::PartialThenPosition) {
            // The unfilled 6 is still owed, and only that.
            ASSERT_EQ(after.size(), 2u);
            const auto& rest = after[0].client_order_id == ioc ? after[1] : after[0];
            EXPECT_EQ(rest.size, 6.0);
            EXPECT_EQ(rest.side, Side::Buy);
            shows(4.0);
        } else {
            EXPECT_EQ(after.size(), 1u);
            // The other half of the news arrives: still nothing to do.
            if (first == First::OrderTable) shows(10.0);
            if (first == First::Position) report(10.0, primitives::OrderStatus::Filled);
        }
        const std::size_t sent = all_requests().size();
        now += 200;
        step();
        EXPECT_EQ(all_requests().size(), sent);
    }
}

// A trade not ours moves the position against the ticket while an order of its own is live (one
// whose end the venue never reported): the next slice makes up for it, and once that slice's
// fill shows, the step does not sell back what it bought.
TEST_F(SignalTwapTest, ATradeNotOursTheOtherWayIsNotTakenForAFillToCome) {
    start(10.0, 30000);
    run(tick());
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_EQ(live_requests()[0].size, 1.0);
    set_position(kBtc, -3.0);  // sold by another
    now = kStart + 240000;
    run(tick());
    const auto both = live_requests();
    ASSERT_EQ(both.size(), 2u);
    const auto& slice = both[0].size == 1.0 ? both[1] : both[0];
    EXPECT_EQ(slice.size, 12.0);
    primitives::Order filled;
    filled.symbol = kBtc;
    filled.client_order_id = slice.client_order_id;
    filled.size = 12.0;
    filled.price = 100.7;
    filled.filled_size = 12.0;
    filled.status = primitives::OrderStatus::Filled;
    om.on_order_update(filled, order_manager::clock_ms());
    set_position(kBtc, 9.0);
    now += 200;
    run(tick());
    EXPECT_EQ(all_requests().size(), 2u);
}

// Gate.io stamps a push frame when it leaves, after what it reports (its own balance example:
// 640 ms), while the rows carry the trade's millisecond. A spot sale's child fills; its order push
// comes first, then the balance push that holds the fill. The strategies then see the holding the
// venue has, not the fill counted a second time, and the catch-up sells the rest; the sale does not
// stop a child short of its target.
TEST_F(SignalTwapTest, AFillPushedBeforeTheBalanceThatHoldsItIsCountedOnce) {
    constexpr std::int64_t kTrade = kStart + 49000;
    exchange = primitives::Exchange::Gateio;
    add_market(kBtc, 59999.9, 60000.0,
               instrument(kBtc, 0.1, 0.00001, 3.0, 0.00001, primitives::InstrumentKind::Spot));
    add_ticket(kBtc, 1.995, Strategy::SignalTwap, 60000, 2.0);
    positions[kBtc] = primitives::Position{1.9952, 0.0, kTrade - 1200};
    sync();
    now = kTrade + 1000;

    const gateio::user::BaseMap bases{{primitives::Asset::lowercased("btc"), kBtc}};
    const auto read = [&](const char* frame) {
        return gateio::user::dispatch(boost::json::parse(frame), true, bases, now);
    };
    const auto order_push = read(
        R"({"time":1700000049,"time_ms":1700000049640,"channel":"spot.orders","event":"update","result":[)"
        R"({"id":"30784435","text":"t-child","create_time":"1700000049","create_time_ms":"1700000049000",)"
        R"("update_time":"1700000049","update_time_ms":"1700000049000","event":"finish","finish_as":"filled",)"
        R"("currency_pair":"BTC_USDT","type":"limit","account":"spot","side":"sell","amount":"0.0001",)"
        R"("price":"59999.9","time_in_force":"ioc","left":"0","filled_total":"5.99999","fee":"0.012",)"
        R"("fee_currency":"USDT"}]})");
    const auto balance_push = read(
        R"({"time":1700000049,"time_ms":1700000049641,"channel":"spot.balances","event":"update","result":[)"
        R"({"timestamp":"1700000049","timestamp_ms":"1700000049000","user":"1000001","currency":"BTC",)"
        R"("change":"-0.0001","total":"1.9951","available":"1.9951","freeze":"0","freeze_change":"0",)"
        R"("change_type":"order-fill"}]})");
    ASSERT_EQ(order_push.size(), 1u);
    ASSERT_FALSE(balance_push.empty());
    const auto& child = *std::get<events::ev::OrderUpdate>(order_push[0]).order;
    const auto& word = std::get<events::ev::PositionUpdate>(balance_push[0]).position;

    unsettled_fills::UnsettledFills unsettled;
    const auto mono = order_manager::clock_ms();
    unsettled.on_order_filled(child.client_order_id, kBtc, true, child.filled_size, child.last_update_ts_ms, mono);
    unsettled.position_known_at(kBtc, word.update_ts_ms, positions[kBtc].size, word.size);
    positions[kBtc] = word;
    ticket_manager::TicketManager manager;
    manager.entries_mut() = tickets;
    positions = PositionMap(unsettled.view(positions, manager, mono));
    EXPECT_DOUBLE_EQ(position_size(positions, kBtc), 1.9951);

    run(tick());
    const auto live = live_requests();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].side, Side::Sell);
    EXPECT_DOUBLE_EQ(live[0].size, 0.0001);
}

// A replaced ticket's order that is being canceled is not counted on: the new ticket takes
// the whole remainder.
TEST_F(SignalTwapTest, AnOrderBeingCanceledIsNotCountedAsPending) {
    order_manager::OrderContext live_orders{om, api, false};
    start(10.0, 240000);
    ASSERT_TRUE(live_orders.place_order({"stale", kBtc, TimeInForce::PostOnly, 5.0, 99.0, Side::Buy, false}));
    live_orders.cancel_order("stale");
    ASSERT_TRUE(om.find("stale")->live());
    run(tick());
    const auto live = live_requests();
    ASSERT_EQ(live.size(), 2u);
    const auto& fresh = live[0].client_order_id == "stale" ? live[1] : live[0];
    EXPECT_EQ(fresh.size, 10.0);
}

TEST_F(SignalTwapTest, TicksOf5And30SecondsOnlySynchronise) {
    start(10.0, 30000);
    for (TickLevel level : {TickLevel::Ms10, TickLevel::Seconds5, TickLevel::Seconds30}) run(tick(level));
    EXPECT_TRUE(om.orders().empty());
    run(tick(TickLevel::Seconds10));
    EXPECT_EQ(om.size(), 1u);
    now += 30000;
    run(tick(TickLevel::Minute));
    EXPECT_EQ(om.size(), 2u);
}

TEST_F(SignalTwapTest, AFillHoldsTheNextOrderBack) {
    start(10.0, 30000);
    run(fill_event(kBtc, 0.0));  // no fill: no pause
    EXPECT_EQ(twap.symbols().at(kBtc).next_order_ms, 0);
    run(fill_event(kBtc, 0.5));
    EXPECT_EQ(twap.symbols().at(kBtc).next_order_ms, now + 100);
    run(tick());
    EXPECT_TRUE(om.orders().empty());
    now += 100;
    run(tick());
    EXPECT_EQ(om.size(), 1u);
}

TEST_F(SignalTwapTest, SlicesBelowTheMinimaWaitForALargerOne) {
    start(0.04, 30000);  // scheduled 0.004: 0.4 notional
    run(tick());
    EXPECT_TRUE(om.orders().empty());
    EXPECT_EQ(twap.symbols().at(kBtc).next_order_ms, 0);
    now = kStart + 150000;  // 0.02: 2.0 notional, still small
    run(tick());
    EXPECT_TRUE(om.orders().empty());
    now = kStart + 240000;  // catch-up: all 0.04 is still below 5 notional
    run(tick());
    EXPECT_TRUE(om.orders().empty());
}

// A slice is held to the lot and the minima by one rule that a binary remainder does not break:
// a ticket one lot from its target (0.03 - 0.029) takes that lot, and a slice whose notional comes
// out a hair under the minimum (0.29 x 100 is 28.999999999999996 against 29) goes out.
TEST_F(SignalTwapTest, ASliceAtTheEdgeOfTheMinimaGoesOut) {
    struct Case {
        const char* name;
        primitives::InstrumentInfo info;
        double bid, ask, position, target;
        std::int64_t elapsed;
        Side side;
        double size;
    };
    const Case cases[] = {
        {"0.029 to 0.03 at the catch-up", instrument(kBtc), 59999.9, 60000.1, 0.029, 0.03, 250000, Side::Buy, 0.001},
        {"-0.029 to -0.03 at the catch-up", instrument(kBtc), 59999.9, 60000.1, -0.029, -0.03, 250000, Side::Sell,
         0.001},
        {"0.029 to 0.03 half way", instrument(kBtc), 59999.9, 60000.1, 0.029, 0.03, 150001, Side::Buy, 0.001},
        {"a quarter in, a notional of 29 at the ask", instrument(kBtc, 0.01, 1.0, 29.0, 1.0), 0.28, 0.29, 0.0, 400.0,
         75000, Side::Buy, 100.0},
        // That slice would leave 100, worth 28.5 at the mid: it takes it along.
        {"half way, the rest worth 28.5 at the mid", instrument(kBtc, 0.01, 1.0, 29.0, 1.0), 0.28, 0.29, 0.0, 200.0,
         150000, Side::Buy, 200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_fresh(c.info, c.bid, c.ask, c.position, c.target, 300000);
        now = kStart + c.elapsed;
        run(tick());
        const auto live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].time_in_force, TimeInForce::Ioc);
        EXPECT_EQ(live[0].side, c.side);
        EXPECT_EQ(live[0].size, c.size);
    }
}

// A ticket worked from start to end, every IOC filled whole: a slice that would leave a rest no
// order can trade (below the minimum value or size) takes that rest along, so the whole ticket is
// traded; a rest that can be traded stays on the schedule.
TEST_F(SignalTwapTest, ASliceNeverLeavesARestThatNoOrderCanTrade) {
    using primitives::InstrumentKind;
    struct Case {
        const char* name;
        primitives::InstrumentInfo info;  // tick, lot, minimum value, minimum size
        double bid, ask, init, target;
        std::vector<std::pair<std::int64_t, double>> slices;  // (elapsed ms, signed size) as sent
    };
    const auto perp = instrument(kBtc, 1.0, 0.00001, 10.0, 0.00001);
    const auto spot = instrument(kBtc, 0.001, 0.01, 10.0, 0.01, InstrumentKind::Spot);
    const auto btc_quoted = instrument(kBtc, 0.00001, 0.00000001, 0.00002, 0.002, InstrumentKind::Spot);
    const Case cases[] = {
        // 0.00016 (10.4) would leave 0.00004 (2.6): the first tradeable slice takes all 13.
        {"0.0002 BTC, 10 minimum", perp, 64999.0, 65001.0, 0.0, 0.0002, {{46500, 0.0002}}},
        // 0.00016 would leave 0.00014 (9.1).
        {"0.0003 BTC, 10 minimum", perp, 64999.0, 65001.0, 0.0, 0.0003, {{31000, 0.0003}}},
        // Every rest can be traded: the schedule, then the catch-up.
        {"0.00051 BTC, 10 minimum",
         perp,
         64999.0,
         65001.0,
         0.0,
         0.00051,
         {{18500, 0.00016}, {37000, 0.00016}, {48000, 0.00019}}},
        {"-0.0002 BTC, 10 minimum", perp, 64999.0, 65001.0, 0.0, -0.0002, {{46500, -0.0002}}},
        // 0.34 (10.2) leaves 0.66; the next 0.34 would leave 0.32 (9.6).
        {"1.0 HYPE spot, 10 minimum", spot, 29.99, 30.01, 0.0, 1.0, {{20000, 0.34}, {40500, 0.66}}},
        {"selling 1.0 HYPE spot", spot, 29.99, 30.01, 1.0, 0.0, {{20000, -0.34}, {40500, -0.66}}},
        // 0.00201 ETH would leave 0.00099, below the 0.002 minimum size.
        {"0.003 ETH/BTC, 0.002 minimum size", btc_quoted, 0.04999, 0.05001, 0.0, 0.003, {{40000, 0.003}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_fresh(c.info, c.bid, c.ask, c.init, c.target, 60000);
        std::vector<std::pair<std::int64_t, double>> sent;
        for (std::int64_t elapsed = 0; elapsed <= 60000; elapsed += 500) {
            now = kStart + elapsed;
            run(tick());
            for (const auto& r : live_requests()) {
                const double size = r.side == Side::Buy ? r.size : -r.size;
                sent.emplace_back(elapsed, size);
                primitives::Order o;
                o.symbol = kBtc;
                o.client_order_id = r.client_order_id;
                o.size = o.filled_size = r.size;
                o.price = r.price;
                o.status = primitives::OrderStatus::Filled;
                om.on_order_update(o, order_manager::clock_ms());
                set_position(kBtc, position_size(positions, kBtc) + size);
            }
        }
        ASSERT_EQ(sent.size(), c.slices.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].first, c.slices[i].first) << i;
            EXPECT_NEAR(sent[i].second, c.slices[i].second, 1e-12) << i;
        }
        EXPECT_NEAR(position_size(positions, kBtc), c.target, 1e-12);
    }
}

TEST_F(SignalTwapTest, RecordsFollowTheTickets) {
    start(10.0);
    now = kStart + 30000;
    run(tick());
    const std::int64_t paced = twap.symbols().at(kBtc).next_order_ms;
    // A superseding ticket keeps the pacing and takes its own time constraint.
    add_ticket(kBtc, 10.0, Strategy::SignalTwap, 600000, 0.0, "tkt_2");
    sync();
    EXPECT_EQ(twap.symbols().at(kBtc), (TwapSymbolState{"tkt_1", 600000, paced}));
    // A ticket without a time constraint gets the default one.
    add_ticket(kEth, 1.0, Strategy::SignalTwap, std::nullopt, 0.0, "tkt_3");
    sync();
    EXPECT_EQ(twap.symbols().at(kEth).time_constraint_ms, 300000u);
    // Canceled or gone: the record goes.
    tickets.at(kBtc).closed_ts_ms = now;
    tickets.erase(kEth);
    run(events::ev::PositionUpdate{});
    EXPECT_TRUE(twap.symbols().empty());
}

TEST_F(SignalTwapTest, ASymbolWithALiveSourceMovesOnlyOnItsSignals) {
    signal_manager::SignalManager registry(primitives::Exchange::BinanceFutures, 5000);
    registry.set_symbol_source(kBtc, "pod-a");
    registry.record_signal("pod-a", now);
    signals = &registry;
    start(10.0, 30000);
    run(tick());
    EXPECT_TRUE(om.orders().empty());
    run(signal_event(kBtc, std::nan("")));  // no threshold: the schedule, on the signal
    ASSERT_EQ(live_requests().size(), 1u);
    EXPECT_EQ(live_requests()[0].size, 1.0);
    // Once the source falls silent, ticks step it again.
    registry.drop_silent_sources(kStart + 5001);
    now += 1000;
    run(tick());
    EXPECT_EQ(om.size(), 2u);
}

TEST_F(SignalTwapTest, StrongSignalsTakeTheRemainderAndPushThePrice) {
    TwapParams params;
    params.signal_threshold = 0.5;
    params.signal_price_coef = 0.01;
    params.schedule_power = 0.5;
    start(10.0, 30000);
    struct Case {
        std::string name;
        double y;
        double size;
        double price;
    };
    const std::vector<Case> cases = {
        // 100.1 * e^0.01 = 101.106: floored to the tick for a buy.
        {"strong, in the ticket's direction", 1.0, 10.0, 101.1},
        // Weak: the schedule with the power, ceil(sqrt(0.1) * 100) / 100 = 0.32 of 10;
        // 100.1 * e^0.002 = 100.3004 floored.
        {"weak", 0.2, 3.2, 100.3},
        {"against the ticket: schedule, price never below the ask", -1.0, 3.2, 100.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        om = order_manager::OrderManager{};
        twap = SignalTwap(params);
        sync();
        run(signal_event(kBtc, c.y));
        const auto live = live_requests();
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].size, c.size);
        EXPECT_EQ(live[0].price, c.price);
    }
    // A signal for a symbol another strategy works does nothing.
    add_ticket(kBtc, 10.0, Strategy::MakerL2);
    om = order_manager::OrderManager{};
    run(signal_event(kBtc, 1.0));
    EXPECT_TRUE(om.orders().empty());
}

}  // namespace
}  // namespace corvanite::strategy::signal_twap
