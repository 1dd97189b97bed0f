// A ticket's executed size at its end: the fills its position does not show yet count, and a
// ticket that ends while a child still works waits for the child to close.
#include "tests/engine/handler_fixture.hpp"

#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::ticket_executor::test::ticket_closing_test {
namespace {

using primitives::InfoSource;
using primitives::TimeInForce;

class TicketClosingTest : public HandlerTest {
protected:
    // A working child of the ticket, answered by the venue.
    void child(const std::string& coid, double size, bool sell = false) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, kBtc, TimeInForce::PostOnly, size, 100.0,
                                      sell ? primitives::Side::Sell : primitives::Side::Buy, false}));
        Order ack = order(coid, OrderStatus::New, 0.0);
        ack.order_id = "o-" + coid;
        ack.size = size;
        ack.side = sell ? primitives::Side::Sell : primitives::Side::Buy;
        handle(ev::OrderResponse{std::make_unique<Order>(ack)});
    }
    // A pushed fill of the child (Hyperliquid's userFills, Bitget's fill channel).
    void fill(const std::string& coid, const std::string& trade, double size, bool sell = false) {
        Order f = order(coid, OrderStatus::PartiallyFilled, size);
        f.order_id = "o-" + coid;
        f.trade_id = trade;
        f.side = sell ? primitives::Side::Sell : primitives::Side::Buy;
        f.info_source = InfoSource::WebSocket;
        handle(ev::OrderFill{std::make_unique<Order>(f)});
    }
    void moved(double size, std::int64_t ts) { handle(ev::PositionUpdate{kBtc, Position{size, 100.0, ts}}); }
    void cancel_ticket(const std::string& id) { handle(ev::CancelTicket{id, kBtc}); }
    double executed(const std::string& id) { return record(id).at("executed_position").to_number<double>(); }
    std::string status(const std::string& id) { return std::string(record(id).at("status").as_string()); }
};

TEST_F(TicketClosingTest, ACanceledTicketCountsTheFillsItsPositionDoesNotShowYet) {
    struct Case {
        const char* name;
        double target;
        bool sell;
        // Before the cancel: the fills and the position's moves, in the order they came.
        std::vector<std::pair<char, double>> before;  // 'f' fill size, 'm' position size
        double executed;
    };
    const Case cases[] = {
        {"a fill the position snapshot has not shown yet", 1.0, false, {{'f', 0.01}}, 0.01},
        {"the position caught up", 1.0, false, {{'f', 0.01}, {'m', 0.01}}, 0.01},
        {"the position moved first", 1.0, false, {{'m', 0.01}, {'f', 0.01}}, 0.01},
        {"a push covering one of two fills", 1.0, false, {{'f', 0.01}, {'f', 0.02}, {'m', 0.01}}, 0.03},
        {"a sale", -1.0, true, {{'f', 0.02}}, -0.02},
        {"nothing filled", 1.0, false, {}, 0.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        exec.positions.erase(kBtc);
        exec.orders = order_manager::OrderManager{};
        exec.unsettled = unsettled_fills::UnsettledFills{};
        const std::string id = "tkt_" + std::to_string(++n);
        open_ticket(id, kBtc, c.target);
        int trade = 0;
        std::int64_t ts = 10 * n;
        for (const auto& [kind, size] : c.before) {
            if (kind == 'm') {
                moved(c.sell ? -size : size, ++ts);
            } else {
                const std::string coid = id + "-c" + std::to_string(++trade);
                child(coid, size, c.sell);
                fill(coid, coid + "-t", size, c.sell);
            }
            clock.advance(std::chrono::milliseconds(100));
        }
        cancel_ticket(id);
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_NEAR(executed(id), c.executed, 1e-12);
    }
}

TEST_F(TicketClosingTest, ATicketDoneWhileItsChildWorksWaitsForTheChildToClose) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    fill("c1", "t1", 0.25);
    cancel_ticket("tkt_1");
    // The child is canceled at once; the ticket waits for the answer.
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel c1"});
    EXPECT_EQ(status("tkt_1"), "OPEN");
    // A fill that came before the cancel reached the venue counts.
    fill("c1", "t2", 0.25);
    EXPECT_EQ(exec.orders.find("c1")->state, order_manager::OrderState::Filled);
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.5, 1e-12);
    EXPECT_NEAR(exec.tca.find(kBtc) ? exec.tca.find(kBtc)->fill_size : 0.5, 0.5, 1e-12);
}

TEST_F(TicketClosingTest, ACancelNeverAnsweredHoldsTheTicketOnlySoLong) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    cancel_ticket("tkt_1");
    clock.advance(std::chrono::milliseconds(handler::kClosingWaitMs - 1));
    handle(ev::TimeTick{events::TickLevel::Ms100});
    EXPECT_EQ(status("tkt_1"), "OPEN");
    clock.advance(std::chrono::milliseconds(1));
    handle(ev::TimeTick{events::TickLevel::Ms100});
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.0, 1e-12);
}

TEST_F(TicketClosingTest, ANewTicketOnTheSymbolReportsTheWaitingOneFirst) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    fill("c1", "t1", 0.1);
    cancel_ticket("tkt_1");
    EXPECT_EQ(status("tkt_1"), "OPEN");
    daemon_record("tkt_2");
    handle(ev::NewTicket{primitives::IncomingTicket{"tkt_2", kBtc, Strategy::MakerL2, 2.0, 300000, utils::now_ms()}});
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.1, 1e-12);
    EXPECT_EQ(status("tkt_2"), "OPEN");
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::ticket_closing_test
