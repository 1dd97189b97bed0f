// Fills and refusals in the order table: a fill that comes before the answer of its order, fills
// of one order read back together, an order filled the moment it arrives, and an order the venue
// refused as too small.
#include "tests/engine/handler_fixture.hpp"

#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::ticket_executor::test::order_fills_test {
namespace {

using primitives::InfoSource;
using primitives::TimeInForce;

ExecutorEvent response(Order o) { return ev::OrderResponse{std::make_unique<Order>(std::move(o))}; }
ExecutorEvent fill_event(Order o) { return ev::OrderFill{std::make_unique<Order>(std::move(o))}; }

constexpr std::string_view kSkipped = "OrderFill for an order this run never placed — skipping TCA (cross-run replay)";

class OrderFillsTest : public HandlerTest {
protected:
    OrderFillsTest() {
        // Debug lines are counted here.
        log::add_directive("executor::ticket_executor::handler=debug");
    }
    ~OrderFillsTest() override { log::reset_filter(); }

    // Sent (recorded only, as in dry-run) and not answered yet.
    void place(const std::string& coid, double size, TimeInForce tif = TimeInForce::PostOnly) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, kBtc, tif, size, 100.0, primitives::Side::Buy, false}));
    }
    // The venue's answer to the placement: working, nothing filled, its id "o-<coid>".
    void answer(const std::string& coid, double size) {
        Order ack = order(coid, OrderStatus::New, 0.0);
        ack.order_id = "o-" + coid;
        ack.size = size;
        ack.info_source = InfoSource::NewOrderApi;
        handle(response(ack));
    }
    // A pushed fill as Bitget spot sends it: the venue's order id, no client order id.
    Order pushed_fill(const std::string& order_id, const std::string& trade_id, double size) {
        Order f = order("", OrderStatus::PartiallyFilled, size);
        f.order_id = order_id;
        f.trade_id = trade_id;
        f.size = size;
        f.info_source = InfoSource::WebSocket;
        return f;
    }
    // Handles the events the handler posted to its own channel.
    void drain() {
        while (auto next = take_event()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next) || std::holds_alternative<ev::OrderFill>(*next))
                handle(*next);
        }
    }
    double tca_size() { return exec.tca.find(kBtc) ? exec.tca.find(kBtc)->fill_size : -1.0; }
    const order_manager::TrackedOrder& tracked(const std::string& coid) {
        const auto* t = exec.orders.find(coid);
        EXPECT_NE(t, nullptr) << coid;
        static const order_manager::TrackedOrder none;
        return t != nullptr ? *t : none;
    }
};

TEST_F(OrderFillsTest, AFillPushedBeforeThePlaceAnswerCountsOnceTheAnswerNamesItsOrder) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 10.0);
    place("c1", 1.0);
    handle(fill_event(pushed_fill("o-c1", "t1", 0.4)));
    EXPECT_DOUBLE_EQ(tca_size(), 0.0);  // held, not lost
    clock.advance(std::chrono::milliseconds(1));
    answer("c1", 1.0);
    EXPECT_DOUBLE_EQ(tca_size(), 0.4);
    EXPECT_DOUBLE_EQ(tracked("c1").exchange_order->filled_size, 0.4);
    EXPECT_EQ(capture.count(kSkipped), 0u);
    // The answer arrived before the next fill of the same order, which is matched at once.
    handle(fill_event(pushed_fill("o-c1", "t2", 0.6)));
    EXPECT_DOUBLE_EQ(tca_size(), 1.0);
    EXPECT_EQ(tracked("c1").state, order_manager::OrderState::Filled);
    EXPECT_TRUE(exec.held_fills.empty());
}

TEST_F(OrderFillsTest, AFillThatMatchesNothingIsLeftOutAndLoggedOnce) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 10.0);
    // What ends the wait for the orders in flight.
    enum class End { NothingInFlight, AnsweredWithAnotherId, Refused, HoldRunsOut };
    const std::pair<const char*, End> cases[] = {
        {"no order in flight", End::NothingInFlight},
        {"the order in flight is answered with another id", End::AnsweredWithAnotherId},
        {"the order in flight is refused", End::Refused},
        {"no answer within the hold", End::HoldRunsOut},
    };
    int n = 0;
    for (const auto& [name, end] : cases) {
        SCOPED_TRACE(name);
        const std::string trade = "t" + std::to_string(++n);
        capture.clear();
        if (end != End::NothingInFlight) place("c", 1.0);
        handle(fill_event(pushed_fill("o-elsewhere", trade, 0.4)));
        if (end != End::NothingInFlight) {
            EXPECT_EQ(capture.count(kSkipped), 0u);
        }
        switch (end) {
            case End::NothingInFlight: break;
            case End::AnsweredWithAnotherId: answer("c", 1.0); break;
            case End::Refused: handle(ev::PlaceOrderError{"c", primitives::ApiError::api(-1, "refused")}); break;
            case End::HoldRunsOut:
                clock.advance(std::chrono::milliseconds(handler::kFillHoldMs - 1));
                handle(ev::TimeTick{events::TickLevel::Ms100});
                EXPECT_EQ(capture.count(kSkipped), 0u);
                clock.advance(std::chrono::milliseconds(1));
                handle(ev::TimeTick{events::TickLevel::Ms100});
                break;
        }
        EXPECT_EQ(capture.count(kSkipped), 1u);
        EXPECT_TRUE(exec.held_fills.empty());
        // Later events never bring it back.
        handle(ev::TimeTick{events::TickLevel::Ms100});
        answer("c", 1.0);
        EXPECT_EQ(capture.count(kSkipped), 1u);
        EXPECT_DOUBLE_EQ(tca_size(), 0.0);
        exec.orders = order_manager::OrderManager{};
    }
}

TEST_F(OrderFillsTest, TwoFillsOfOneOrderReadBackTogetherBothCountAndCloseIt) {
    open_ticket("tkt_1", kBtc, 10.0);
    place("c", 0.5);
    answer("c", 0.5);
    // One answer of the read-back holds both trades; neither update is applied before the second
    // is built. Equal halves: built from the same state they would be one update twice.
    for (const char* trade : {"t1", "t2"}) {
        Order r = order("", OrderStatus::other("Fill"), 0.25);
        r.order_id = "o-c";
        r.trade_id = trade;
        r.info_source = InfoSource::QueryOrderApi;
        handle(fill_event(r));
    }
    drain();
    EXPECT_DOUBLE_EQ(tca_size(), 0.5);
    EXPECT_EQ(tracked("c").state, order_manager::OrderState::Filled);
    EXPECT_DOUBLE_EQ(tracked("c").exchange_order->filled_size, 0.5);
    // Nothing left to cancel.
    EXPECT_TRUE(exec.orders.live_orders().empty());
}

TEST_F(OrderFillsTest, AnOrderFilledOnArrivalClosesFromItsFillsAlone) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 10.0);
    // The closing notice of such an order may never come (Kraken futures names no instrument in
    // it): the fills are all there is. Whole at once, in two trades, or before the answer.
    struct Case {
        const char* name;
        std::vector<double> trades;
        bool fills_first;
    };
    const Case cases[] = {
        {"one trade", {0.3}, false},
        {"two trades", {0.1, 0.2}, false},
        {"fill before answer", {0.3}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string coid = "ioc" + std::to_string(++n);
        place(coid, 0.3, TimeInForce::Ioc);
        if (!c.fills_first) answer(coid, 0.3);
        int t = 0;
        for (double size : c.trades) {
            Order f = pushed_fill("o-" + coid, coid + "-" + std::to_string(++t), size);
            f.client_order_id = c.fills_first ? "" : coid;
            handle(fill_event(f));
        }
        if (c.fills_first) answer(coid, 0.3);
        EXPECT_EQ(tracked(coid).state, order_manager::OrderState::Filled);
    }
    // No cancel goes out for any of them, and the open-orders snapshot that lacks them is no news.
    sent();
    capture.clear();
    order_manager::OrderContext(exec.orders, exec.api, false).cancel_symbol_orders(kBtc);
    clock.advance(std::chrono::milliseconds(order_manager::kCancelResendMs + 1));
    handle(ev::TimeTick{events::TickLevel::Second});
    handle(ev::OpenOrdersSnapshot{{}});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(capture.count("tracked order missing from snapshot"), 0u);
}

TEST_F(OrderFillsTest, AnOrderRefusedForTheVenueMinimumIsNotSentAgain) {
    const primitives::OrderRequest small{"r1", kBtc, TimeInForce::Ioc, 0.01, 100.0, primitives::Side::Sell, true};
    struct Case {
        const char* name;
        primitives::Exchange venue;
        primitives::ApiError error;
        bool sent_again;
    };
    const Case cases[] = {
        {"orderly below min_notional", primitives::Exchange::Orderly, primitives::ApiError::api(-1102, "below"), false},
        {"orderly, another refusal", primitives::Exchange::Orderly, primitives::ApiError::api(-1005, "bad"), true},
        {"another venue's code", primitives::Exchange::BinanceFutures, primitives::ApiError::api(-1102, "x"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec.orders = order_manager::OrderManager{};
        exec.exchange = c.venue;
        order_manager::OrderContext live(exec.orders, exec.api, false);
        ASSERT_TRUE(live.place_order(small));
        (void)sent();
        handle(ev::PlaceOrderError{"r1", c.error});
        auto again = small;
        again.client_order_id = "r2";
        again.price = 99.0;  // a taker prices each try afresh
        EXPECT_EQ(live.place_order(again), c.sent_again);
        EXPECT_EQ(sent().size(), c.sent_again ? 1u : 0u);
        // Another size, side or reduce-only flag is another order.
        auto bigger = again;
        bigger.client_order_id = "r3";
        bigger.size = 0.02;
        EXPECT_TRUE(live.place_order(bigger));
    }
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::order_fills_test
