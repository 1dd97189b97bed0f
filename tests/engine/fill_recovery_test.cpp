// Fills a private-stream gap hid: asked for again when the stream is back, and each trade
// counted once (TCA, order table) whichever road brings it first: the push, the read-back, or
// both in either order.
#include "tests/engine/handler_fixture.hpp"

#include <functional>

#include "executor/api_module/fill_recovery.hpp"
#include "executor/fill_ledger.hpp"

namespace corvanite::ticket_executor::test::fill_recovery_test {
namespace {

using primitives::InfoSource;
using primitives::TimeInForce;

ExecutorEvent update(Order o) { return ev::OrderUpdate{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent response(Order o) { return ev::OrderResponse{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent fill(Order o) { return ev::OrderFill{std::make_unique<Order>(std::move(o))}; }

class FillRecoveryTest : public HandlerTest {
protected:
    // Handles `e`, then the order events the handler posted to its own channel meanwhile.
    void deliver(const ExecutorEvent& e) {
        handle(e);
        while (auto next = take_event()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next) || std::holds_alternative<ev::OrderFill>(*next)) {
                handle(*next);
            }
        }
    }
    // A resting buy of `size` the venue acknowledged as order "o-<coid>".
    void place(const std::string& coid, double size, const Symbol& s = kBtc) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, s, TimeInForce::PostOnly, size, 100.0, primitives::Side::Buy, false}));
        Order ack = order(coid, OrderStatus::New, 0.0, s);
        ack.order_id = "o-" + coid;
        ack.size = size;
        handle(response(ack));
    }
    // One trade of the order as each road reports it. Futures pushes carry the fill in the
    // order update; spot pushes send the state, then the fill. A read-back names no client
    // order id on Binance.
    Order trade_of(const std::string& coid, const std::string& trade_id, double size, double cumulative) {
        Order t = order(coid, OrderStatus::PartiallyFilled, cumulative);
        if (const auto* tracked = exec.orders.find(coid)) t.size = tracked->request.size;
        t.order_id = "o-" + coid;
        t.last_executed_size = size;
        t.avg_price = 100.0;
        t.trade_id = trade_id;
        t.info_source = InfoSource::WebSocket;
        return t;
    }
    void push_futures(const Order& t) { deliver(update(t)); }
    void push_spot(const Order& t) {
        Order state = t;
        state.last_executed_size = 0.0;
        state.trade_id.clear();
        deliver(update(state));
        deliver(fill(t));
    }
    void read_back(const Order& t) {
        Order r = t;
        r.client_order_id.clear();
        r.status = OrderStatus::other("Fill");
        r.info_source = InfoSource::QueryOrderApi;
        deliver(fill(r));
    }
    double tca_size() { return exec.tca.find(kBtc) ? exec.tca.find(kBtc)->fill_size : -1.0; }
};

TEST_F(FillRecoveryTest, EachTradeCountsOnceWhicheverRoadBringsItFirst) {
    open_ticket("tkt_1", kBtc, 100.0);
    const std::vector<std::string> sequences[] = {
        {"push"}, {"read"}, {"push", "read"}, {"read", "push"}, {"push", "push"}, {"read", "read"},
        {"read", "push", "read"},
    };
    int n = 0;
    for (const bool spot : {false, true}) {
        for (const auto& seq : sequences) {
            const std::string coid = "c" + std::to_string(++n);
            SCOPED_TRACE((spot ? "spot " : "futures ") + coid);
            place(coid, 1.0);
            const Order t = trade_of(coid, "t" + std::to_string(n), 0.4, 0.4);
            const double before = tca_size();
            capture.clear();
            for (const auto& road : seq) {
                if (road == "read") {
                    read_back(t);
                } else if (spot) {
                    push_spot(t);
                } else {
                    push_futures(t);
                }
            }
            EXPECT_NEAR(tca_size() - before, 0.4, 1e-12);
            const auto* tracked = exec.orders.find(coid);
            ASSERT_NE(tracked, nullptr);
            EXPECT_EQ(tracked->state, order_manager::OrderState::Open);
            EXPECT_DOUBLE_EQ(tracked->exchange_order->filled_size, 0.4);
            EXPECT_EQ(capture.count("missed fill recovered", log::Level::Info), seq.front() == "read" ? 1u : 0u);
        }
    }
}

TEST_F(FillRecoveryTest, AReadBackThatFillsTheOrderClosesItSoNoCancelFollows) {
    open_ticket("tkt_1", kBtc, 100.0);
    exec.strategies->ensure(Strategy::MakerL2);
    place("c", 0.5);
    Order t = trade_of("c", "t9", 0.3, 0.3);
    push_futures(t);
    // The rest of the order filled while the stream was away.
    Order rest = trade_of("c", "t10", 0.2, 0.5);
    rest.last_update_ts_ms = 7;
    read_back(rest);
    const auto* tracked = exec.orders.find("c");
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(tracked->state, order_manager::OrderState::Filled);
    EXPECT_DOUBLE_EQ(tracked->exchange_order->filled_size, 0.5);
    EXPECT_NEAR(tracked->exchange_order->avg_price, 100.0, 1e-9);
    EXPECT_TRUE(exec.orders.live_orders().empty());
    EXPECT_NEAR(tca_size(), 0.5, 1e-12);
    // The strategies saw the trade at once.
    ASSERT_FALSE(strategy_log->steps.empty());
    EXPECT_EQ(strategy_log->steps.back(), "MakerL2 dry_run=0 OrderFill");
    // A stale-cancel sweep long after sends nothing for it.
    handle(ev::TimeTick{events::TickLevel::Second});
    EXPECT_TRUE(sent().empty());

    // Trades of orders this executor never held (another executor on the account) count nowhere.
    Order foreign = trade_of("x", "t11", 1.0, 1.0);
    foreign.order_id = "o-elsewhere";
    read_back(foreign);
    EXPECT_NEAR(tca_size(), 0.5, 1e-12);
    EXPECT_FALSE(exec.fills.seen("o-elsewhere", "t11"));
}

// A trade placed by hand on the account moves its position, counted once whichever road brings it;
// a read-back lists trades of any age, so one from before the start, or of a symbol the executor
// does not follow, moves nothing.
TEST_F(FillRecoveryTest, ATradeNotOursMovesTheHeldPositionOnceWhenItCameAfterTheStart) {
    open_ticket("tkt_1", kBtc, 100.0);
    const std::int64_t start = exec.fills.started_ms();
    int n = 0;
    const auto by_hand = [&](const Symbol& s, std::int64_t venue_ms) {
        Order t = order("", OrderStatus::Filled, 0.5, s);
        t.order_id = "o-hand-" + std::to_string(++n);
        t.trade_id = "h" + std::to_string(n);
        t.size = 0.5;
        t.last_executed_size = 0.5;
        t.last_update_ts_ms = venue_ms;
        return t;
    };
    const auto held = [&] { return exec.positions.contains(kBtc) ? exec.positions.at(kBtc).size : 0.0; };

    read_back(by_hand(kBtc, start - 5000));
    EXPECT_DOUBLE_EQ(held(), 0.0) << "a trade from before the start is in what was read then";
    read_back(by_hand(kEth, start + 5000));
    EXPECT_FALSE(exec.positions.contains(kEth)) << "no position of a symbol not followed";

    const Order listed = by_hand(kBtc, start + 5000);
    read_back(listed);
    EXPECT_DOUBLE_EQ(held(), 0.5);
    read_back(listed);
    EXPECT_DOUBLE_EQ(held(), 0.5) << "listed again, it moves nothing again";

    // Pushed, it waits for the venue's word; the read-back's copy moves the held position once.
    const Order pushed = by_hand(kBtc, start + 6000);
    push_futures(pushed);
    EXPECT_DOUBLE_EQ(held(), 0.5);
    read_back(pushed);
    EXPECT_DOUBLE_EQ(held(), 1.0);
    read_back(pushed);
    EXPECT_DOUBLE_EQ(held(), 1.0);
    EXPECT_NEAR(tca_size(), 0.0, 1e-12) << "no ticket's trade";
}

TEST_F(FillRecoveryTest, AReadBackNeverCountsAnOrderPastItsSize) {
    open_ticket("tkt_1", kBtc, 100.0);
    place("c", 0.4);
    // A push that names no trade cannot be matched by id.
    Order unnamed = trade_of("c", "", 0.4, 0.4);
    unnamed.status = OrderStatus::Filled;
    push_futures(unnamed);
    read_back(trade_of("c", "t1", 0.4, 0.4));
    EXPECT_NEAR(tca_size(), 0.4, 1e-12);
    EXPECT_EQ(capture.count("read-back fill would overfill its order, skipped", log::Level::Warn), 1u);
}

TEST_F(FillRecoveryTest, AReconnectAsksForTheFillsOfTheSymbolsWithOrders) {
    auto& calls = *adapter().calls;
    // Warm-up: nothing could have filled.
    handle(ev::PrivateStreamConnected{});
    EXPECT_TRUE(calls.fill_recoveries.empty());

    place("a", 1.0);
    place("b", 1.0, kEth);
    const std::int64_t now = utils::now_ms();
    handle(ev::PrivateStreamConnected{});
    ASSERT_EQ(calls.fill_recoveries.size(), 1u);
    auto symbols = calls.fill_recoveries[0].first;
    std::sort(symbols.begin(), symbols.end(), [](const Symbol& x, const Symbol& y) { return x.base < y.base; });
    EXPECT_EQ(symbols, (std::vector<Symbol>{kBtc, kEth}));
    // From just before the oldest order went out: no fill was seen yet.
    EXPECT_NEAR(static_cast<double>(calls.fill_recoveries[0].second), static_cast<double>(now - fill_ledger::kSinceMarginMs),
                1000.0);

    // After a fill, from just before it (the venue's time).
    Order t = trade_of("a", "t1", 0.1, 0.1);
    t.last_update_ts_ms = now + 60'000;
    push_futures(t);
    handle(ev::PrivateStreamConnected{});
    ASSERT_EQ(calls.fill_recoveries.size(), 2u);
    EXPECT_EQ(calls.fill_recoveries[1].second, now + 60'000 - fill_ledger::kSinceMarginMs);

    // A back-off holds it; the first second after it ends sends it. The wall clock the back-off
    // is read on stands still until the test moves it past the end, however slow the machine.
    struct Pinned {
        std::int64_t ns = utils::to_ns(utils::wall_clock());
        Pinned() { utils::pin_wall_clock_ns(ns); }
        ~Pinned() { utils::pin_wall_clock_ns(0); }
    } wall;
    exec.api.block_until(utils::now_ms() + 300);
    handle(ev::PrivateStreamConnected{});
    handle(ev::TimeTick{events::TickLevel::Second});
    EXPECT_EQ(calls.fill_recoveries.size(), 2u);
    utils::pin_wall_clock_ns(wall.ns + 301'000'000);
    handle(ev::TimeTick{events::TickLevel::Second});
    EXPECT_EQ(calls.fill_recoveries.size(), 3u);

    // A dry run sends nothing to read back.
    exec.live = false;
    handle(ev::PrivateStreamConnected{});
    EXPECT_EQ(calls.fill_recoveries.size(), 3u);
}

// The stream comes back after orders of ours left the table (one sent while it was away was
// never acknowledged): the read-back still runs, over every symbol with an order of ours that
// may have traded since the stream was last complete, and from that moment, whatever orders the
// table still holds.
TEST_F(FillRecoveryTest, AReconnectReadsBackTheOrdersTheTableNoLongerHolds) {
    runtime::TestClock clock;
    auto& calls = *adapter().calls;
    const auto connect = [&] {
        const std::int64_t before = utils::now_ms();
        handle(ev::PrivateStreamConnected{});
        return std::pair{before, utils::now_ms()};
    };
    const auto sorted = [](std::vector<Symbol> v) {
        std::sort(v.begin(), v.end(), [](const Symbol& x, const Symbol& y) { return x.base < y.base; });
        return v;
    };
    const auto first = connect();
    EXPECT_TRUE(calls.fill_recoveries.empty());
    ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                    .place_order({"lost", kBtc, TimeInForce::PostOnly, 1.0, 100.0, primitives::Side::Buy, false}));
    // Never acknowledged, its fate is asked once its request ended; the venue never knew it, and
    // the table let go of it.
    end_not_known("lost", clock);
    ASSERT_EQ(exec.orders.size(), 0u);
    // Asked when it went unknown, and again with the second "not known".
    ASSERT_EQ(calls.fill_recoveries.size(), 2u);
    EXPECT_EQ(calls.fill_recoveries[0].first, std::vector<Symbol>{kBtc});
    EXPECT_EQ(calls.fill_recoveries[1].first, std::vector<Symbol>{kBtc});
    calls.fill_recoveries.clear();

    const auto second = connect();
    ASSERT_EQ(calls.fill_recoveries.size(), 1u);
    EXPECT_EQ(calls.fill_recoveries[0].first, std::vector<Symbol>{kBtc});
    EXPECT_GE(calls.fill_recoveries[0].second, first.first - fill_ledger::kSinceMarginMs);
    EXPECT_LE(calls.fill_recoveries[0].second, first.second - fill_ledger::kSinceMarginMs);

    // An order of another symbol, held: the lost one is still read back, and from the last connect.
    place("held", 1.0, kEth);
    connect();
    ASSERT_EQ(calls.fill_recoveries.size(), 2u);
    EXPECT_EQ(sorted(calls.fill_recoveries[1].first), (std::vector<Symbol>{kBtc, kEth}));
    EXPECT_GE(calls.fill_recoveries[1].second, second.first - fill_ledger::kSinceMarginMs);
    EXPECT_LE(calls.fill_recoveries[1].second, second.second - fill_ledger::kSinceMarginMs);
}

// A trade the gap hid may be missing from the positions until the read-back brings it: nothing
// new is placed on the symbols it covers until the venue has answered (a maker would buy that
// size again), however long that takes; the strategies still run (re-pricing, cancels), and
// other symbols place as usual. Only the answer to the last ask frees them.
TEST_F(FillRecoveryTest, APendingReadBackHoldsPlacementsOnItsSymbolsUntilAnswered) {
    runtime::TestClock clock;
    exec.live = true;
    add_symbol(kEth, 99.0, 101.0);
    open_ticket("tkt_1", kBtc, 1.0);
    exec.strategies->ensure(Strategy::MakerL2);
    place("c", 1.0);
    const auto steps_after_tick = [&] {
        strategy_log->steps.clear();
        handle(ev::TimeTick{events::TickLevel::Second});
        return strategy_log->steps.size();
    };
    ASSERT_EQ(steps_after_tick(), 1u);

    handle(ev::PrivateStreamConnected{});
    ASSERT_EQ(read_backs_asked(), 1u);
    EXPECT_EQ(steps_after_tick(), 1u) << "the strategies stopped for a read-back";
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    EXPECT_FALSE(exec.orders.placements_held(kEth)) << "a symbol the read-back does not cover";
    EXPECT_FALSE(order_manager::OrderContext(exec.orders, exec.api, false)
                     .place_order({"x", kBtc, TimeInForce::PostOnly, 0.1, 100.0, primitives::Side::Buy, false}));
    clock.advance(std::chrono::milliseconds(3 * handler::kClosingWarnMs));
    handle(ev::TimeTick{events::TickLevel::Second});
    EXPECT_TRUE(exec.orders.placements_held(kBtc)) << "a timer freed the symbol";
    EXPECT_GE(capture.count("the venue has not answered the fills read-back yet, placements held", log::Level::Warn),
              1u);
    // Asked again before the first answer: only the answer to both frees the symbol.
    handle(ev::PrivateStreamConnected{});
    ASSERT_EQ(read_backs_asked(), 2u);
    handle(ev::FillReadBackDone{1});
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    read_back_done();
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
}

// The venue's word on the position, whatever its time against the trade, and then a read-back
// listing that trade (a routine reconnect reads back from before the last fill): the held
// position moves once, by the push or by the read-back, never by both.
TEST_F(FillRecoveryTest, AReadBackOfAPushedTradeMovesThePositionOnlyIfNoWordHoldsIt) {
    struct Case {
        const char* name;
        std::int64_t push_ms;  // the position push's venue time; the trade's is 1000
        bool push_shows;       // the push's size includes the trade
        double held;           // after the read-back
    };
    const Case cases[] = {
        {"a position push stamped at the trade", 1000, true, 0.5},
        {"a position push stamped after the trade", 1001, true, 0.5},
        {"a push stamped before the trade, from before it", 999, false, 0.5},
        {"no position push at all", 0, false, 0.5},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec.positions.erase(kBtc);
        exec.unsettled = unsettled_fills::UnsettledFills{};
        exec.tickets = ticket_manager::TicketManager{};
        const std::string coid = "p" + std::to_string(++n);
        open_ticket("tkt_p" + std::to_string(n), kBtc, 1.0);
        place(coid, 0.5);
        Order t = trade_of(coid, coid + "-t", 0.5, 0.5);
        t.last_update_ts_ms = 1000;
        push_futures(t);
        if (c.push_ms > 0) deliver(ev::PositionUpdate{kBtc, Position{c.push_shows ? 0.5 : 0.0, 100.0, c.push_ms}});
        if (!c.push_shows && c.push_ms > 0) {
            // A push from before the trade: the venue's word for then, the trade still counted apart.
            EXPECT_NEAR(exec.unsettled.lead(kBtc), 0.5, 1e-12);
        }
        read_back(t);
        const double held = exec.positions.contains(kBtc) ? exec.positions.at(kBtc).size : 0.0;
        EXPECT_NEAR(held, c.held, 1e-12);
        EXPECT_NEAR(exec.unsettled.lead(kBtc), 0.0, 1e-12) << "counted again for the strategies";
        EXPECT_EQ(exec.tickets.find(kBtc)->is_open(), true);
        read_back(t);
        EXPECT_NEAR(exec.positions.at(kBtc).size, c.held, 1e-12);
    }
}

// The venue's word on the position comes first (its push, or two polls that agree), the fill's
// report seconds later: the word holds the trade by the venue's clock, so the strategies count
// it once at every instant, never on top of the position.
TEST_F(FillRecoveryTest, AFillReportedAfterThePositionWordThatHoldsItCountsOnce) {
    struct Case {
        const char* name;
        bool snapshots;         // else the position push
        std::int64_t delay_ms;  // from the word to the fill's report
    };
    const Case cases[] = {
        {"a position push, its fill 3.1 s later", false, 3100},
        {"a position push, its fill 10 s later", false, 10'000},
        {"two snapshots adopted, the fill 3.1 s later", true, 3100},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        exec.positions.erase(kBtc);
        exec.unsettled = unsettled_fills::UnsettledFills{};
        exec.tickets = ticket_manager::TicketManager{};
        const std::string coid = "w" + std::to_string(++n);
        open_ticket("tkt_w" + std::to_string(n), kBtc, 1.0);
        place(coid, 0.5);
        const std::int64_t trade_ms = utils::now_ms() - 2000;
        const auto seen = [&] {
            const auto& view = exec.unsettled.view(exec.positions, exec.tickets, order_manager::clock_ms());
            return view.contains(kBtc) ? view.at(kBtc).size : 0.0;
        };
        if (c.snapshots) {
            for (int i = 0; i < 2; ++i) handle(ev::PositionSnapshot{{{kBtc, Position{0.5, 100.0, 0}}}});
        } else {
            handle(ev::PositionUpdate{kBtc, Position{0.5, 100.0, trade_ms}});
        }
        ASSERT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
        clock.advance(std::chrono::milliseconds(c.delay_ms));
        Order t = trade_of(coid, coid + "-t", 0.5, 0.5);
        t.last_update_ts_ms = trade_ms;
        push_futures(t);
        std::int64_t at = 0;
        for (const std::int64_t later : {0, 3000, 10'000, 30'000, 55'000, 61'000}) {
            SCOPED_TRACE(later);
            clock.advance(std::chrono::milliseconds(later - at));
            at = later;
            EXPECT_NEAR(seen(), 0.5, 1e-12);
        }
    }
}

// A trade of an order the table dropped, pushed while its position push is lost: the strategies
// count it as they do any pushed trade, until the venue's word on the position holds it.
TEST_F(FillRecoveryTest, APushedTradeOfADroppedOrderCountsForTheStrategies) {
    runtime::TestClock clock;
    open_ticket("tkt_d", kBtc, 1.0);
    ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                    .place_order({"d1", kBtc, TimeInForce::PostOnly, 0.5, 100.0, primitives::Side::Buy, false}));
    handle(ev::TimeTick{events::TickLevel::Ms100});  // noted as sent
    end_not_known("d1", clock);
    ASSERT_EQ(exec.orders.find("d1"), nullptr);
    Order t = order("d1", OrderStatus::PartiallyFilled, 0.3);
    t.order_id = "o-d1";
    t.trade_id = "d1-t";
    t.last_update_ts_ms = 2000;
    t.info_source = InfoSource::WebSocket;
    handle(fill(t));
    EXPECT_NEAR(exec.unsettled.lead(kBtc), 0.3, 1e-12);
    const auto& seen = exec.unsettled.view(exec.positions, exec.tickets, order_manager::clock_ms());
    EXPECT_NEAR(seen.at(kBtc).size, 0.3, 1e-12);
    handle(ev::PositionUpdate{kBtc, Position{0.3, 100.0, 2000}});
    EXPECT_NEAR(exec.unsettled.lead(kBtc), 0.0, 1e-12);
}

// A venue whose trade list names no fee (Kraken futures): the read-back's copy costs the account's
// rate until the stream's own copy names the fee the venue charged, which then stands, once.
TEST_F(FillRecoveryTest, ALaterCopyOfATradeCompletesItsFeeOnce) {
    open_ticket("tkt_f", kBtc, 1.0);
    place("k1", 0.5);
    Order listed = trade_of("k1", "k1-t", 0.5, 0.5);
    listed.commission_at_rate = true;
    listed.trade_is_maker_side = true;
    read_back(listed);
    const auto* rec = exec.tca.find(kBtc);
    ASSERT_NE(rec, nullptr);
    EXPECT_NEAR(rec->maker_rated.maker, 50.0, 1e-9);
    EXPECT_EQ(rec->maker_fill_fee, 0.0);
    Order pushed = trade_of("k1", "k1-t", 0.5, 0.5);
    pushed.commission_size = 0.01;
    pushed.commission_asset = primitives::Asset("usdt");
    pushed.trade_is_maker_side = true;
    for (int i = 0; i < 2; ++i) deliver(fill(pushed));
    rec = exec.tca.find(kBtc);
    EXPECT_NEAR(rec->fill_size, 0.5, 1e-12);
    EXPECT_EQ(rec->maker_rated.maker, 0.0);
    EXPECT_NEAR(rec->maker_fill_fee, 0.01, 1e-12);
}

TEST_F(FillRecoveryTest, ACompletionShortOfItsFillsWaitsForTheReadBack) {
    open_ticket("tkt_1", kBtc, 1.0);
    place("c", 1.0);
    push_futures(trade_of("c", "t1", 0.6, 0.6));
    // The position reached the target: the ticket completes with 0.4 not yet seen.
    (void)exec.tca.finalize_complete(kBtc, utils::now_ms() - 5'000, exec.market.at(kBtc));
    handle(ev::PrivateStreamConnected{});
    handle(ev::TimeTick{events::TickLevel::Ms100});
    ASSERT_NE(exec.tca.find(kBtc), nullptr) << "flushed short before the read-back came";
    read_back(trade_of("c", "t2", 0.4, 1.0));
    EXPECT_EQ(exec.tca.find(kBtc), nullptr) << "the read-back balanced it";
}

// A placement that never left the process (no order-entry connection took it) was not placed:
// the venue is asked nothing about it and its symbol is not held, however often the strategies
// try while the order session is down. One that left and met a time-out or a lost connection
// may have traded: it is asked, and a refused read holds its symbol until the venue answers.
TEST_F(FillRecoveryTest, APlacementThatNeverLeftAsksTheVenueNothing) {
    exec.live = true;
    open_ticket("tkt_1", kBtc, 10.0);
    order_manager::OrderContext live(exec.orders, exec.api, false);
    // Handles the placement errors the adapter posts until `n` came back.
    const auto answered = [&](std::size_t n) {
        std::size_t got = 0;
        EXPECT_TRUE(test_support::eventually([&] {
            while (auto e = take_event()) {
                if (const auto* p = std::get_if<ev::PlaceOrderError>(&*e)) {
                    EXPECT_TRUE(p->unsent) << p->error.message();
                    ++got;
                }
                handle(*e);
            }
            return got >= n;
        }));
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(live.place_order(
            {"u" + std::to_string(i), kBtc, TimeInForce::PostOnly, 0.1, 100.0 - i, primitives::Side::Buy, false}));
        answered(1);
    }
    EXPECT_EQ(read_backs_asked(), 0u);
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    EXPECT_TRUE(exec.unknown_fate.empty());

    struct Case {
        const char* name;
        primitives::ApiError error;
    };
    const Case cases[] = {
        {"timed out", primitives::ApiError::timeout()},
        {"connection lost after it left", primitives::ApiError::network("connection lost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = read_backs_asked();
        const std::string coid = std::string("s-") + c.name;
        exec.orders.track_order({coid, kBtc, TimeInForce::PostOnly, 0.1, 99.0, primitives::Side::Buy, false},
                                order_manager::clock_ms());
        handle(ev::PlaceOrderError{coid, c.error});
        EXPECT_EQ(read_backs_asked(), before + 1);
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        // The venue refused the read: no word on the order, the symbol stays held.
        handle(ev::RestQueryError{api_module::kOpUserTrades,
                                  primitives::ApiError::api(-1000, "An unknown error occurred while processing the request.")});
        handle(ev::TimeTick{events::TickLevel::Second});
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        EXPECT_TRUE(exec.unknown_fate.contains(coid));
        read_back_done();
        // The venue's list of fills is in, its word on the order not yet.
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        looked_up(coid, std::nullopt);
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
    }
}

TEST(FillLedger, ForgetsTheOldestTradesBeyondItsCapacity) {
    fill_ledger::FillLedger ledger(1000, 2);
    const auto trade = [](std::string id, std::int64_t ts) {
        Order o;
        o.order_id = "o";
        o.trade_id = std::move(id);
        o.last_update_ts_ms = ts;
        return o;
    };
    EXPECT_EQ(ledger.last_fill_ms(), 1000);
    EXPECT_TRUE(ledger.record(trade("a", 5000)));
    EXPECT_TRUE(ledger.record(trade("b", 4000)));
    EXPECT_FALSE(ledger.record(trade("a", 5000)));
    EXPECT_TRUE(ledger.record(trade("c", 6000)));
    EXPECT_FALSE(ledger.seen("o", "a"));
    EXPECT_TRUE(ledger.seen("o", "c"));
    EXPECT_FALSE(ledger.seen("p", "c"));  // trade ids are per order
    EXPECT_EQ(ledger.last_fill_ms(), 6000);
    EXPECT_TRUE(ledger.record(trade("", 7000)));  // no id: never matched
    EXPECT_TRUE(ledger.record(trade("", 7000)));
    EXPECT_EQ(ledger.size(), 2u);
}

// A trade recorded at the account's rate that leaves the ledger at its capacity can no longer be
// completed: its order stops awaiting its fee, while another trade of it still at the rate keeps it.
TEST(FillLedger, ATradeAtTheRateForgottenNoLongerAwaitsItsFee) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rated;  // order id, trade id, oldest first
        bool awaits;  // order "o" after one more trade pushes the oldest out
    };
    const Case cases[] = {
        {"its only trade at the rate forgotten", {{"o", "a"}}, false},
        {"one of its two forgotten", {{"o", "a"}, {"o", "b"}}, true},
        {"another order's forgotten", {{"p", "a"}, {"o", "b"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill_ledger::FillLedger ledger(1000, c.rated.size());
        for (const auto& [order_id, trade_id] : c.rated) {
            Order t;
            t.order_id = order_id;
            t.trade_id = trade_id;
            t.last_executed_size = 0.1;
            t.commission_at_rate = true;
            ASSERT_TRUE(ledger.record(t));
        }
        EXPECT_TRUE(ledger.awaits_fee("o"));
        Order next;
        next.order_id = "q";
        next.trade_id = "z";
        next.commission_asset = primitives::Asset("usdt");
        ASSERT_TRUE(ledger.record(next));
        EXPECT_EQ(ledger.awaits_fee("o"), c.awaits);
        // A copy naming the forgotten trade's fee completes nothing.
        Order copy;
        copy.order_id = c.rated.front().first;
        copy.trade_id = c.rated.front().second;
        copy.commission_asset = primitives::Asset("usdt");
        EXPECT_EQ(ledger.completes_fee(copy), std::nullopt);
    }
}

TEST(FillLedger, APendingReadBackHoldsTcaForAWhileNotForGood) {
    fill_ledger::FillLedger ledger(1000);
    constexpr std::int64_t kMost = fill_ledger::FillLedger::kMostReadBackHoldMs;
    EXPECT_FALSE(ledger.holds_tca(10'000, false));
    EXPECT_TRUE(ledger.holds_tca(10'000, true));
    EXPECT_TRUE(ledger.holds_tca(10'000 + kMost - 1, true));
    EXPECT_FALSE(ledger.holds_tca(10'000 + kMost, true)) << "a venue that keeps refusing holds results for good";
    // The next pending spell counts from its own start; a hold of its own still holds.
    EXPECT_FALSE(ledger.holds_tca(20'000 + kMost, false));
    EXPECT_TRUE(ledger.holds_tca(30'000 + kMost, true));
    ledger.hold_tca_until(1'000'000'000);
    EXPECT_TRUE(ledger.holds_tca(40'000 + 2 * kMost, true));
}

TEST(FillLedger, AnOrderFilledInPartsCountsItsSizeExactly) {
    fill_ledger::FillLedger ledger(1000);
    int n = 0;
    for (int i = 0; i < 29; ++i) {
        Order o;
        o.order_id = "o";
        o.trade_id = std::to_string(n++);
        o.last_executed_size = 0.001;
        ASSERT_TRUE(ledger.record(o));
    }
    // Summed as plain doubles the 29 parts come to 0.02900000000000002, past the order's 0.029.
    EXPECT_EQ(ledger.counted("o"), 0.029);
}

// A ticket on a perpetual or on a spot pair whose child filled while the private stream was
// away: the read-back counts the trade in the position at once, as its push would have.
class RecoveredPositionTest : public HandlerTest, public ::testing::WithParamInterface<bool> {
protected:
    const bool is_spot = GetParam();
    runtime::TestClock clock;
    std::unique_ptr<TicketExecutor> venue = make_exec(is_spot);
    // Venue times: the position as the stream last reported it, then the trade it missed.
    const std::int64_t held_ms = utils::now_ms() - 60'000;
    const std::int64_t trade_ms = held_ms + 1'000;
    static constexpr double kHeld = 0.5;
    bool sell = false;  // the ticket sells the position down to 0

    void SetUp() override {
        const auto kind = is_spot ? primitives::InstrumentKind::Spot : primitives::InstrumentKind::Perpetual;
        market_state::MarketState m(instrument(kBtc, kind));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(kBtc, std::move(m));
        venue->positions[kBtc] = Position{kHeld, 0.0, held_ms};
        daemon_record("tkt_1");
        primitives::IncomingTicket t{"tkt_1", kBtc, Strategy::MakerL2, sell ? 0.0 : 2.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        auto ctx = venue->steps();
        handler::activate_ticket(ctx, a->ticket, utils::now_ms());
        ASSERT_TRUE(order_manager::OrderContext(venue->orders, venue->api, true)
                        .place_order({"c", kBtc, TimeInForce::PostOnly, 1.0, 100.0, side(), false}));
        Order ack = order("c", OrderStatus::New);
        ack.order_id = "o-c";
        ack.side = side();
        ack.last_update_ts_ms = held_ms;
        deliver(response(ack));
    }

    // Handles `e` on the venue's executor, then the order events it posted to itself meanwhile.
    void deliver(const ExecutorEvent& e) {
        handler::handle_event(*venue, e);
        while (auto next = take_event()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next) || std::holds_alternative<ev::OrderFill>(*next))
                handler::handle_event(*venue, *next);
        }
    }
    primitives::Side side() const { return sell ? primitives::Side::Sell : primitives::Side::Buy; }
    double size() const { return sell ? 0.5 : 0.4; }
    // The trade as the read-back lists it: a spot buy pays its fee in the coin bought.
    Order trade(InfoSource source = InfoSource::QueryOrderApi) {
        Order t = order(source == InfoSource::QueryOrderApi ? "" : "c", OrderStatus::other("Fill"), size());
        t.side = side();
        t.order_id = "o-c";
        t.trade_id = "t1";
        t.last_update_ts_ms = trade_ms;
        const bool base_fee = is_spot && !sell;
        t.commission_size = base_fee ? 0.0004 : 0.02;
        t.commission_asset = primitives::Asset(base_fee ? "btc" : "usdt");
        t.info_source = source;
        return t;
    }
    double moved() const { return sell ? -0.5 : is_spot ? 0.3996 : 0.4; }
    double held() const {
        auto it = venue->positions.find(kBtc);
        return it == venue->positions.end() ? 0.0 : it->second.size;
    }
    double published() { return record("tkt_1").at("executed_position").to_number<double>(); }
    // The position the strategies size from, now and once no push can settle anything any more.
    double seen() {
        const auto& view = venue->unsettled.view(venue->positions, venue->tickets, order_manager::clock_ms());
        auto it = view.find(kBtc);
        return it == view.end() ? 0.0 : it->second.size;
    }
    void expect_seen(double size) {
        // A ticket the push completed before the trade came (a dry run waits for no order) was
        // reported without it: the trade is no ticket's then.
        const bool open = venue->tickets.find(kBtc) != nullptr && venue->tickets.find(kBtc)->is_open();
        EXPECT_NEAR(seen(), size, 1e-12);
        if (open) {
            EXPECT_NEAR(published(), size - kHeld, 1e-12);
        }
        clock.advance(std::chrono::milliseconds(unsettled_fills::kSettleTimeoutMs));
        EXPECT_NEAR(seen(), size, 1e-12);
        if (open) {
            EXPECT_NEAR(published(), size - kHeld, 1e-12);
        }
    }
    double tca_fills() { return venue->tca.find(kBtc) ? venue->tca.find(kBtc)->fill_size : -1.0; }
};

TEST_P(RecoveredPositionTest, AReadBackCountsInThePositionTheTicketAndTheStrategiesAtOnce) {
    deliver(fill(trade()));
    EXPECT_NEAR(held(), kHeld + moved(), 1e-12);
    EXPECT_NEAR(published(), moved(), 1e-12);
    expect_seen(kHeld + moved());
    EXPECT_NEAR(tca_fills(), size(), 1e-12);

    // What the venue says afterwards shows the same trade: nothing counts twice.
    Order pushed = trade(InfoSource::WebSocket);
    pushed.status = OrderStatus::PartiallyFilled;
    deliver(update(pushed));
    deliver(fill(pushed));
    deliver(fill(trade()));
    deliver(ev::PositionUpdate{kBtc, Position{kHeld + moved(), 0.0, trade_ms + 10}});
    for (int i = 0; i < 2; ++i) {
        deliver(ev::PositionSnapshot{{{kBtc, Position{kHeld + moved(), 0.0, is_spot ? 0 : trade_ms}}}});
    }
    EXPECT_NEAR(held(), kHeld + moved(), 1e-12);
    EXPECT_NEAR(published(), moved(), 1e-12);
    expect_seen(kHeld + moved());
    EXPECT_NEAR(tca_fills(), size(), 1e-12);
    EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 0u);
}

TEST_P(RecoveredPositionTest, AReadBackThePositionShowsAlreadyDoesNotMoveItAgain) {
    struct Case {
        const char* name;
        bool sell;
        bool snapshots;  // two snapshots the stream stayed away for, else a push after the trade
    };
    const Case cases[] = {
        {"a position push after the trade", false, false},
        {"a push after the trade that shows the position flat", true, false},
        // A spot account's snapshot carries no time.
        {"two snapshots taken after the trade, adopted", false, true},
        // A flat position is no entry of a snapshot: nothing shows the trade but the read-back.
        {"snapshots that leave the flat position out", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sell = c.sell;
        venue = make_exec(is_spot);
        SetUp();
        const Position after{kHeld + moved(), 0.0, c.snapshots ? 0 : trade_ms + 5};
        if (c.snapshots) {
            events::PositionMap listed;
            if (!c.sell) listed.emplace(kBtc, after);
            for (int i = 0; i < 2; ++i) deliver(ev::PositionSnapshot{listed});
        } else {
            deliver(ev::PositionUpdate{kBtc, after});
        }
        deliver(fill(trade()));
        EXPECT_NEAR(held(), kHeld + moved(), 1e-12);
        expect_seen(kHeld + moved());
        EXPECT_NEAR(tca_fills(), size(), 1e-12);
    }
}

// The stream delivered the trade, but the position push of it was lost in the same drop: the
// read-back after the reconnect finds the trade counted and moves the position by it, once, so
// the strategies do not wait for two snapshots to agree.
TEST_P(RecoveredPositionTest, ACountedTradeWhosePositionPushWasLostMovesThePositionOnce) {
    Order pushed = trade(InfoSource::WebSocket);
    pushed.status = OrderStatus::PartiallyFilled;
    deliver(fill(pushed));
    EXPECT_NEAR(held(), kHeld, 1e-12);
    EXPECT_NEAR(published(), moved(), 1e-12);
    // Past the settle window the strategies still count it: the venue said nothing of the
    // position since.
    clock.advance(std::chrono::milliseconds(unsettled_fills::kSettleTimeoutMs));
    EXPECT_NEAR(held(), kHeld, 1e-12);
    EXPECT_NEAR(seen(), kHeld + moved(), 1e-12);

    deliver(fill(trade()));
    EXPECT_NEAR(held(), kHeld + moved(), 1e-12);
    EXPECT_NEAR(seen(), kHeld + moved(), 1e-12);
    // Read back again, and the venue's own word after it: nothing counts twice.
    deliver(fill(trade()));
    deliver(ev::PositionUpdate{kBtc, Position{kHeld + moved(), 0.0, trade_ms + 10}});
    EXPECT_NEAR(held(), kHeld + moved(), 1e-12);
    EXPECT_NEAR(published(), moved(), 1e-12);
    EXPECT_NEAR(tca_fills(), size(), 1e-12);
    EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecoveredPositionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Spot" : "Perpetual"; });

// The venue's lookup tells how an order of unknown fate ended, never what it traded: a filled
// size beyond the trades counted asks the read-back, whose trades then count once, for the order's
// ticket, and the symbol stays held until it has answered.
TEST_F(FillRecoveryTest, ALookedUpFilledSizeBeyondTheCountedTradesIsReadBack) {
    runtime::TestClock clock;
    open_ticket("tkt_f", kBtc, 1.0);
    place("f1", 0.5);
    handle(ev::CancelOrderError{"f1", primitives::ApiError::order_not_found()});
    ASSERT_EQ(lookups(), std::vector<std::string>{"f1"});
    // The read-back asked when it went unknown lists nothing yet.
    read_back_done();
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    const std::size_t asked = read_backs_asked();
    Order held = order("f1", OrderStatus::Filled, 0.5);
    held.order_id = "o-f1";
    held.size = 0.5;
    held.last_update_ts_ms = 10;
    looked_up("f1", held);
    EXPECT_EQ(read_backs_asked(), asked + 1) << "its trades are asked for";
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    EXPECT_EQ(tca_size(), 0.0) << "a filled size is no trade";
    read_back(trade_of("f1", "f1-t", 0.5, 0.5));
    read_back_done();
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    EXPECT_EQ(tca_size(), 0.5);
    EXPECT_FALSE(exec.orders.find("f1")->live());
    // The same trade pushed late counts nothing more.
    push_futures(trade_of("f1", "f1-t", 0.5, 0.5));
    EXPECT_EQ(tca_size(), 0.5);

    // A placement's time-out that comes after its order was found working asks nothing again.
    place("f2", 0.2);
    handle(ev::PlaceOrderError{"f2", primitives::ApiError::timeout()});
    EXPECT_EQ(lookups().size(), 1u);
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::fill_recovery_test
