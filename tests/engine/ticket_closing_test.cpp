// A ticket's executed size at its end: the fills its position does not show yet count, and a
// ticket that ends (completed, canceled or replaced) while a child still works waits for the
// child to close and for every trade the child made, whichever the venue sends first.
#include "tests/engine/handler_fixture.hpp"

#include <set>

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
    // The venue's order push: its state and cumulative size, no trade of its own (Deribit's and
    // Bybit's order channels; the trade comes on its own).
    void order_push(const std::string& coid, OrderStatus status, double filled, double size) {
        Order u = order(coid, std::move(status), filled);
        u.order_id = "o-" + coid;
        u.size = size;
        u.last_executed_size = 0.0;
        u.last_update_ts_ms = 5;
        handle(ev::OrderUpdate{std::make_unique<Order>(u)});
    }
    // A child sent while the private stream is away: on a venue that acknowledges only there, no
    // answer comes.
    void unacked_child(const std::string& coid, double size) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, kBtc, TimeInForce::PostOnly, size, 100.0, primitives::Side::Buy, false}));
    }
    // A trade of the child read back over REST after a gap in the private stream; `named`: the
    // venue's list names the client order id (Bybit), else only its own (Binance). The update it
    // posts for an order the table holds is handled too.
    void read_back(const std::string& coid, const std::string& trade, double size, bool named = true) {
        Order f = order(named ? coid : "", OrderStatus::other("Fill"), size);
        f.order_id = "o-" + coid;
        f.trade_id = trade;
        f.last_update_ts_ms = 20;
        f.info_source = InfoSource::QueryOrderApi;
        handle(ev::OrderFill{std::make_unique<Order>(f)});
        while (auto next = take_event())
            if (std::holds_alternative<ev::OrderUpdate>(*next)) handle(*next);
    }
    void cancel_refused(const std::string& coid, primitives::ApiError error) {
        handle(ev::CancelOrderError{coid, std::move(error)});
    }
    double tca_fill(const std::string& id) {
        auto r = record(id);
        if (!r.contains("tca")) return -1.0;
        return r.at("tca").as_object().at("fill_size").to_number<double>();
    }
    // A case of a table starts from no position, order or fill.
    void next_case() {
        exec.tickets = ticket_manager::TicketManager{};
        exec.positions.erase(kBtc);
        exec.orders = order_manager::OrderManager{};
        exec.unsettled = unsettled_fills::UnsettledFills{};
    }
    void moved(double size, std::int64_t ts) { handle(ev::PositionUpdate{kBtc, Position{size, 100.0, ts}}); }
    void cancel_ticket(const std::string& id) { handle(ev::CancelTicket{id, kBtc}); }
    double executed(const std::string& id) { return record(id).at("executed_position").to_number<double>(); }
    double init(const std::string& id) { return record(id).at("init_position").to_number<double>(); }
    void supersede(const std::string& id, double target) {
        daemon_record(id);
        handle(ev::NewTicket{primitives::IncomingTicket{id, kBtc, Strategy::MakerL2, target, 300000, utils::now_ms() + 1}});
    }
    // The service's step reports on these tickets, in the order they came, once `n` have come:
    // "TicketCancel tkt_1 0.5" (the executed size on an end).
    std::vector<std::string> reports_in_order(std::size_t n, const std::vector<std::string>& ids) {
        std::vector<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            out.clear();
            for (const auto& r : service.requests()) {
                auto v = json_text::parse(r.body);
                if (!v) continue;
                const auto& o = v->as_object();
                const std::string type(o.at("type").as_string()), id(o.at("ticket_id").as_string());
                if (type == "TicketTca" || std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
                std::string line = type + " " + id;
                if (o.contains("executed_position"))
                    line += " " + json_text::compact(o.at("executed_position"));
                out.push_back(line);
            }
            if (out.size() >= n) break;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return out;
    }
    std::string status(const std::string& id) { return std::string(record(id).at("status").as_string()); }
    // The maker fees of the TCA reports posted on the ticket, once `n` have come.
    std::multiset<std::string> tca_reports(const std::string& id, std::size_t n) {
        std::multiset<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            out.clear();
            for (const auto& r : service.requests()) {
                auto v = json_text::parse(r.body);
                if (!v || v->as_object().at("type") != "TicketTca" || v->as_object().at("ticket_id") != id.c_str())
                    continue;
                out.insert(json_text::compact(v->as_object().at("tca").as_object().at("maker_fill_fee")));
            }
            if (out.size() >= n) break;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return out;
    }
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
        next_case();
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

// The executed size a finished ticket shows is what its orders traded, as the venue counts it,
// also for sizes so large that eight decimals no longer fit a double; a position that moved
// without a trade of its own (another ticket's, the user's) is not the ticket's.
TEST_F(TicketClosingTest, AFinishedTicketShowsItsTradesWithoutABinaryRemainder) {
    next_case();
    exec.positions[kBtc] = Position{96119848.94, 100.0, 10};
    open_ticket("tkt_large", kBtc, 200000000.0);
    child("big", 68374467.3);
    fill("big", "big-1", 60000000.1);
    fill("big", "big-2", 8374467.2);
    moved(164494316.24, 11);
    moved(164494317.24, 12);
    cancel_ticket("tkt_large");
    EXPECT_EQ(status("tkt_large"), "CANCEL");
    EXPECT_EQ(executed("tkt_large"), 68374467.3);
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

// A cancel the venue has not answered (its host's back-off holds it, the connection is away)
// leaves the child working as far as anyone knows: the ticket waits for the venue's word however
// long that takes, saying so once a minute, and counts what the child traded meanwhile.
TEST_F(TicketClosingTest, ACancelNeverAnsweredHoldsTheTicketUntilTheVenueSpeaks) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    cancel_ticket("tkt_1");
    for (int minute = 0; minute < 5; ++minute) {
        clock.advance(std::chrono::milliseconds(handler::kClosingWarnMs));
        handle(ev::TimeTick{events::TickLevel::Ms100});
    }
    EXPECT_EQ(status("tkt_1"), "OPEN");
    EXPECT_EQ(capture.count("ticket still waiting for the venue's word on its orders", log::Level::Warn), 5u);
    fill("c1", "t1", 0.2);
    order_push("c1", OrderStatus::Canceled, 0.2, 0.5);
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.2, 1e-12);
    EXPECT_NEAR(tca_fill("tkt_1"), 0.2, 1e-12);
}

TEST_F(TicketClosingTest, ANewTicketOnTheSymbolLeavesTheWaitingOneItsChildsFills) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    fill("c1", "t1", 0.1);
    cancel_ticket("tkt_1");
    EXPECT_EQ(status("tkt_1"), "OPEN");
    daemon_record("tkt_2");
    handle(ev::NewTicket{primitives::IncomingTicket{"tkt_2", kBtc, Strategy::MakerL2, 2.0, 300000, utils::now_ms()}});
    EXPECT_EQ(status("tkt_2"), "OPEN");
    EXPECT_EQ(status("tkt_1"), "OPEN");
    // The rest of the child fills after the new ticket started: still the old ticket's.
    fill("c1", "t2", 0.4);
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.5, 1e-12);
    EXPECT_NEAR(tca_fill("tkt_1"), 0.5, 1e-12);
    ASSERT_NE(exec.tca.find(kBtc), nullptr);
    EXPECT_EQ(exec.tca.find(kBtc)->ticket_id, "tkt_2");
    EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 0.0);
    // The new ticket starts from the position the old one's fills leave.
    EXPECT_NEAR(exec.tickets.find(kBtc)->init_position, 0.5, 1e-12);
    EXPECT_NEAR(record("tkt_2").at("init_position").to_number<double>(), 0.5, 1e-12);
    EXPECT_NEAR(exec.tca.find(kBtc)->ticket_size, 1.5, 1e-12);
}

// A replaced ticket's child filled at the venue while the fill's pushes were held up: the cancel
// finds no order, and the order push and the trade come after the new ticket started.
TEST_F(TicketClosingTest, AReplacedTicketKeepsTheFillsOfItsChildThatCameLate) {
    struct Case {
        const char* name;
        const char* pushes;  // in the order they come: 'o' the order's, 't' the trade, 'p' the position
    };
    const Case cases[] = {
        {"order push, trade, position", "otp"},
        {"trade, order push, position", "top"},
        {"order push, position, trade", "opt"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string old_id = "tkt_old" + std::to_string(++n), new_id = "tkt_new" + std::to_string(n);
        const std::string coid = "c" + std::to_string(n);
        open_ticket(old_id, kBtc, 1.0);
        child(coid, 0.5);
        daemon_record(new_id);
        handle(ev::NewTicket{primitives::IncomingTicket{new_id, kBtc, Strategy::MakerL2, 2.0, 300000,
                                                        utils::now_ms() + 1}});
        EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        EXPECT_EQ(status(new_id), "OPEN");
        cancel_refused(coid, primitives::ApiError::order_not_found());
        // Gone from the venue, but how it went is not known yet.
        EXPECT_EQ(status(old_id), "OPEN");
        clock.advance(std::chrono::milliseconds(1500));
        handle(ev::TimeTick{events::TickLevel::Ms100});
        for (const char* push = c.pushes; *push != '\0'; ++push) {
            // Not before the trade has reached the old ticket's TCA.
            EXPECT_EQ(status(old_id), "OPEN");
            if (*push == 'o') order_push(coid, OrderStatus::Filled, 0.5, 0.5);
            if (*push == 't') fill(coid, coid + "-t", 0.5);
            if (*push == 'p') moved(0.5, 100 * n);
            if (*push == 't') break;
        }
        EXPECT_EQ(status(old_id), "CANCEL");
        if (std::string_view(c.pushes).back() != 't') moved(0.5, 100 * n);
        EXPECT_EQ(record(old_id).at("cancel_reason"), "superseded");
        EXPECT_NEAR(executed(old_id), 0.5, 1e-12);
        EXPECT_NEAR(tca_fill(old_id), 0.5, 1e-12);
        const ticket_tca::ActiveTicketTca* now = exec.tca.find(kBtc);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->ticket_id, new_id);
        EXPECT_EQ(now->fill_size, 0.0);
        EXPECT_TRUE(now->wrong_side_fills.empty());
        EXPECT_NEAR(now->ticket_size, 1.5, 1e-12);
        EXPECT_NEAR(exec.tickets.find(kBtc)->init_position, 0.5, 1e-12);
        EXPECT_NEAR(record(new_id).at("executed_position").to_number<double>(), 0.0, 1e-12);
        EXPECT_EQ(capture.count("TCA on_fill: symbol not in active table"), 0u);
    }
}

// A newer ticket on the symbol while the older one waits for its child: each ticket's executed
// size is what its own orders traded, whichever comes first of the position push and the trade,
// and whichever ticket ends first; the service hears of the older one's end before the newer
// one's start, and of the newer one's end after both.
TEST_F(TicketClosingTest, TwoTicketsOnASymbolEachCountOnlyTheirOwnTrades) {
    struct Case {
        const char* name;
        double new_target;  // 0.5: the position the old child's fill leaves completes the new ticket
        bool cancel_new;    // the user cancels the new ticket inside the old one's wait
        const char* pushes;  // in the order they come: 'p' the position, 'o' the order's, 't' the trade
    };
    const Case cases[] = {
        {"same target, position first", 0.5, false, "pot"},
        {"same target, trade first", 0.5, false, "top"},
        {"new ticket canceled in the wait, position first", 0.8, true, "pot"},
        {"new ticket canceled in the wait, trade first", 0.8, true, "top"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string a = "tkt_a" + std::to_string(++n), b = "tkt_b" + std::to_string(n);
        const std::string coid = "ab" + std::to_string(n);
        open_ticket(a, kBtc, 0.5);
        child(coid, 0.5);
        supersede(b, c.new_target);
        EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        if (c.cancel_new) cancel_ticket(b);
        for (const char* push = c.pushes; *push != '\0'; ++push) {
            if (*push == 'p') moved(0.5, 100 * n);
            if (*push == 'o') order_push(coid, OrderStatus::Filled, 0.5, 0.5);
            if (*push == 't') fill(coid, coid + "-t", 0.5);
        }
        EXPECT_EQ(status(a), "CANCEL");
        EXPECT_EQ(status(b), c.cancel_new ? "CANCEL" : "COMPLETE");
        EXPECT_NEAR(executed(a), 0.5, 1e-12);
        EXPECT_NEAR(executed(b), 0.0, 1e-12);
        EXPECT_NEAR(init(b), 0.5, 1e-12);
        const std::string ends_b = (c.cancel_new ? "TicketCancel " : "TicketComplete ") + b + " 0.0";
        EXPECT_EQ(reports_in_order(4, {a, b}), (std::vector<std::string>{"TicketActivated " + a, "TicketCancel " + a + " 0.5",
                                                                         "TicketActivated " + b, ends_b}));
    }
}

// A cancel the venue answers "no such order" (a repeat, or one that met the order as it went)
// guesses the order filled, so the strategies do not place its size again; that guess is never
// an executed size, and the venue's word that the order was canceled withdraws it at once.
TEST_F(TicketClosingTest, AGoneOrdersGuessedFillIsNeverAnExecutedSize) {
    struct Case {
        const char* name;
        double filled;  // what the child traded before it was canceled
        bool supersede;
    };
    const Case cases[] = {
        {"canceled, never filled", 0.0, false},
        {"canceled, filled in part", 0.2, false},
        {"replaced, filled in part", 0.2, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string a = "tkt_g" + std::to_string(++n), b = "tkt_h" + std::to_string(n);
        const std::string coid = "g" + std::to_string(n);
        open_ticket(a, kBtc, 1.0);
        child(coid, 0.5);
        if (c.filled > 0) fill(coid, coid + "-t", c.filled);
        if (c.supersede) {
            supersede(b, 2.0);
        } else {
            cancel_ticket(a);
        }
        cancel_refused(coid, primitives::ApiError::order_not_found());
        cancel_refused(coid, primitives::ApiError::order_not_found());
        EXPECT_EQ(status(a), "OPEN");
        // The venue's own word comes late: canceled, with what it had filled.
        order_push(coid, OrderStatus::Canceled, c.filled, 0.5);
        EXPECT_EQ(status(a), "CANCEL");
        EXPECT_NEAR(executed(a), c.filled, 1e-12);
        EXPECT_NEAR(tca_fill(a), c.filled, 1e-12);
        EXPECT_NEAR(exec.unsettled.lead(kBtc), c.filled, 1e-12);
        if (c.supersede) {
            EXPECT_NEAR(init(b), c.filled, 1e-12);
            EXPECT_NEAR(exec.tickets.find(kBtc)->init_position, c.filled, 1e-12);
        } else {
            // The next ticket starts from the position, which no guess moved.
            clock.advance(std::chrono::milliseconds(ticket_manager::kClosedRetentionMs + 1));
            handle(ev::TimeTick{events::TickLevel::Second});
            open_ticket(b, kBtc, 1.0);
            EXPECT_NEAR(init(b), 0.0, 1e-12);
        }
    }
}

// Spot: the account poll read the balance that holds the replaced ticket's late fill before the
// new ticket came, and the fill's pushes came after. The seeded holding is a position move like
// any other, so the fill is the old ticket's once, and the new ticket starts from where it leaves
// the holding: its TCA sells what the holding holds above its target.
TEST_F(TicketClosingTest, APolledBalanceBeforeTheLateFillCountsItOnce) {
    runtime::TestClock clock;
    std::unique_ptr<TicketExecutor> spot = make_exec(true);
    spot->strategies = std::make_unique<FakeStrategies>(strategy_log);
    market_state::MarketState m(instrument(kBtc, primitives::InstrumentKind::Spot));
    m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
    spot->market.insert_or_assign(kBtc, std::move(m));
    const auto on = [&](const ExecutorEvent& e) { handler::handle_event(*spot, e); };
    const primitives::Asset btc("btc");

    daemon_record("tkt_sa");
    on(ev::NewTicket{primitives::IncomingTicket{"tkt_sa", kBtc, Strategy::MakerL2, 1.0, 300000, utils::now_ms()}});
    ASSERT_TRUE(order_manager::OrderContext(spot->orders, spot->api, true)
                    .place_order({"s1", kBtc, TimeInForce::PostOnly, 0.5, 100.0, primitives::Side::Buy, false}));
    Order ack = order("s1", OrderStatus::New, 0.0);
    ack.order_id = "o-s1";
    ack.size = 0.5;
    on(ev::OrderResponse{std::make_unique<Order>(ack)});
    // The child filled at the venue, its fee in the coin bought; the poll sees the balance first.
    on(ev::BalanceSnapshot{{{btc, primitives::Balance{0.4995, 50}}}});
    daemon_record("tkt_sb");
    on(ev::NewTicket{primitives::IncomingTicket{"tkt_sb", kBtc, Strategy::MakerL2, 0.2, 300000, utils::now_ms() + 1}});
    Order pushed = order("s1", OrderStatus::Filled, 0.5);
    pushed.order_id = "o-s1";
    pushed.size = 0.5;
    pushed.last_executed_size = 0.0;
    pushed.last_update_ts_ms = 5;
    on(ev::OrderUpdate{std::make_unique<Order>(pushed)});
    Order trade = order("s1", OrderStatus::PartiallyFilled, 0.5);
    trade.order_id = "o-s1";
    trade.trade_id = "s1-t";
    trade.commission_size = 0.0005;
    trade.commission_asset = btc;
    trade.info_source = InfoSource::WebSocket;
    on(ev::OrderFill{std::make_unique<Order>(trade)});
    on(ev::PositionUpdate{kBtc, Position{0.4995, 0.0, 60}});

    EXPECT_EQ(status("tkt_sa"), "CANCEL");
    EXPECT_NEAR(executed("tkt_sa"), 0.4995, 1e-12);
    EXPECT_NEAR(init("tkt_sb"), 0.4995, 1e-12);
    EXPECT_NEAR(executed("tkt_sb"), 0.0, 1e-12);
    const ticket_tca::ActiveTicketTca* b = spot->tca.find(kBtc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ticket_id, "tkt_sb");
    EXPECT_EQ(b->side, primitives::Side::Sell);
    EXPECT_NEAR(b->ticket_size, 0.3, 1e-12);
    EXPECT_NEAR(spot->positions.at(kBtc).size, 0.4995, 1e-12);
    EXPECT_EQ(capture.count("TCA on_fill: wrong side fill"), 0u);
    EXPECT_EQ(capture.count("TCA on_fill: over fill"), 0u);
}

// A venue that lists a frame's orders before its trades (Deribit's user.changes) reports a child
// filled before the trade that filled it: the ticket waiting for the child counts that trade.
TEST_F(TicketClosingTest, AChildFilledBeforeItsTradeArrivesHoldsTheTicketForTheTrade) {
    struct Case {
        const char* name;
        double target;  // 0.5: the fill completes the ticket; 1.0: the ticket is canceled first
        bool cancel_refused;
    };
    const Case cases[] = {
        {"canceled, the cancel refused once, then filled", 1.0, true},
        {"canceled, filled before the cancel came", 1.0, false},
        {"completed by the fill", 0.5, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string id = "tkt_f" + std::to_string(++n), coid = "f" + std::to_string(n);
        open_ticket(id, kBtc, c.target);
        child(coid, 0.5);
        if (c.target > 0.5) {
            cancel_ticket(id);
            if (c.cancel_refused) cancel_refused(coid, primitives::ApiError::api(10041, "settlement in progress"));
        }
        // One frame: the order, then its trade, then the position.
        order_push(coid, OrderStatus::Filled, 0.5, 0.5);
        if (c.target > 0.5) {
            EXPECT_EQ(status(id), "OPEN");
        }
        fill(coid, coid + "-t", 0.5);
        moved(0.5, 100 * n);
        EXPECT_EQ(status(id), c.target > 0.5 ? "CANCEL" : "COMPLETE");
        EXPECT_NEAR(executed(id), 0.5, 1e-12);
        EXPECT_NEAR(tca_fill(id), 0.5, 1e-12);
        EXPECT_EQ(capture.count("TCA on_fill: symbol not in active table"), 0u);
        EXPECT_EQ(capture.count("TCA on_fill: ticket not tracked"), 0u);
    }
}

// A trade the venue never pushes, or a cancel answered "no such order" and nothing after it: the
// venue is asked what the order traded, and the ticket ends on its answer, not on a timer; an
// answer to a read-back asked before leaves it waiting.
TEST_F(TicketClosingTest, AFillThatNeverComesHoldsTheTicketUntilTheVenueAnswers) {
    struct Case {
        const char* name;
        bool not_found;  // else: the order push says filled, its trade never comes
    };
    const Case cases[] = {{"filled, no trade", false}, {"no such order, nothing more", true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string id = "tkt_n" + std::to_string(++n), coid = "n" + std::to_string(n);
        open_ticket(id, kBtc, 1.0);
        child(coid, 0.5);
        // A read-back asked before the order's fate was in doubt.
        handle(ev::PrivateStreamConnected{});
        const std::size_t before = read_backs_asked();
        cancel_ticket(id);
        if (c.not_found) {
            cancel_refused(coid, primitives::ApiError::order_not_found());
            EXPECT_EQ(read_backs_asked(), before + 1) << "asked at once";
        } else {
            order_push(coid, OrderStatus::Filled, 0.5, 0.5);
            clock.advance(std::chrono::milliseconds(handler::kClosingWaitMs));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            EXPECT_EQ(read_backs_asked(), before + 1) << "asked once its trade is overdue";
        }
        EXPECT_EQ(lookups().back(), coid) << "the order is asked about itself";
        clock.advance(std::chrono::milliseconds(10 * handler::kClosingWarnMs));
        handle(ev::TimeTick{events::TickLevel::Ms100});
        EXPECT_EQ(status(id), "OPEN");
        handle(ev::FillReadBackDone{before});
        EXPECT_EQ(status(id), "OPEN") << "an answer to an earlier ask";
        if (c.not_found) {
            read_back_done();
            EXPECT_EQ(status(id), "OPEN") << "a list of fills says nothing of whether the order works";
            looked_up(coid, std::nullopt);
            EXPECT_EQ(status(id), "CANCEL");
            EXPECT_NEAR(executed(id), 0.0, 1e-12);
        } else {
            Order held = order(coid, OrderStatus::Filled, 0.5);
            held.order_id = "o-" + coid;
            held.size = 0.5;
            looked_up(coid, held);
            EXPECT_EQ(status(id), "OPEN") << "its trade is still to be read";
            read_back(coid, coid + "-t", 0.5, false);
            read_back_done();
            EXPECT_EQ(status(id), "CANCEL");
            EXPECT_NEAR(executed(id), 0.5, 1e-12);
        }
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
    }
}

// The replaced ticket ended on the venue's answer before its child's trade was pushed: the trade
// is no running ticket's, and the new ticket's TCA does not take it.
TEST_F(TicketClosingTest, AFillAfterTheVenueAnsweredIsNotTheNewTickets) {
    runtime::TestClock clock;
    open_ticket("tkt_1", kBtc, 1.0);
    child("c1", 0.5);
    daemon_record("tkt_2");
    handle(ev::NewTicket{primitives::IncomingTicket{"tkt_2", kBtc, Strategy::MakerL2, 2.0, 300000, utils::now_ms() + 1}});
    cancel_refused("c1", primitives::ApiError::order_not_found());
    EXPECT_EQ(status("tkt_1"), "OPEN");
    read_back_done();
    looked_up("c1", std::nullopt);
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    order_push("c1", OrderStatus::Filled, 0.5, 0.5);
    fill("c1", "t1", 0.5);
    ASSERT_NE(exec.tca.find(kBtc), nullptr);
    EXPECT_EQ(exec.tca.find(kBtc)->ticket_id, "tkt_2");
    EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 0.0);
    EXPECT_EQ(capture.count("fill of a finished ticket's order, after its report"), 1u);
    // Still the finished ticket's own: its record shows it.
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.5, 1e-12);
}

// A trade is the ticket's that sent its order, whatever the order table forgot meanwhile and
// however late the trade comes: never the next ticket's, and it moves the position once.
TEST_F(TicketClosingTest, ATradeIsItsOrdersTicketsWhateverTheTableForgot) {
    struct Case {
        const char* name;
        char gone;  // 'u' ended unacknowledged, 's' swept after its close, 'f' "Filled" 3 s before its trade
    };
    const Case cases[] = {
        {"never acknowledged, not known, then read back", 'u'},
        {"swept after closing, then read back", 's'},
        {"its trade more than 3 s after its \"Filled\", a new ticket meanwhile", 'f'},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string a = "tkt_r" + std::to_string(++n), b = "tkt_s" + std::to_string(n);
        const std::string coid = "r" + std::to_string(n);
        open_ticket(a, kBtc, 1.0);
        if (c.gone == 'u') {
            unacked_child(coid, 0.5);
            end_not_known(coid, clock);
            ASSERT_EQ(exec.orders.find(coid), nullptr);
            read_back(coid, coid + "-t", 0.5);
        } else if (c.gone == 's') {
            child(coid, 0.5);
            order_manager::OrderContext(exec.orders, exec.api, false).cancel_order(coid);
            cancel_refused(coid, primitives::ApiError::order_not_found());
            clock.advance(std::chrono::milliseconds(order_manager::kClosedRetentionMs + 1));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            ASSERT_EQ(exec.orders.find(coid), nullptr);
            read_back(coid, coid + "-t", 0.5, false);
        } else {
            child(coid, 0.5);
            order_push(coid, OrderStatus::Filled, 0.5, 0.5);
            clock.advance(std::chrono::milliseconds(handler::kClosingWaitMs + 500));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            supersede(b, 2.0);
            EXPECT_EQ(status(a), "OPEN");
            fill(coid, coid + "-t", 0.5);
            EXPECT_EQ(status(a), "CANCEL");
            EXPECT_NEAR(init(b), 0.5, 1e-12);
            EXPECT_NEAR(executed(b), 0.0, 1e-12);
            ASSERT_NE(exec.tca.find(kBtc), nullptr);
            EXPECT_EQ(exec.tca.find(kBtc)->ticket_id, b);
            EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 0.0);
            moved(0.5, 100 * n);
        }
        EXPECT_NEAR(executed(a), 0.5, 1e-12);
        if (c.gone == 'f') {
            EXPECT_NEAR(tca_fill(a), 0.5, 1e-12);
        } else {
            ASSERT_NE(exec.tca.find(kBtc), nullptr);
            EXPECT_EQ(exec.tca.find(kBtc)->ticket_id, a);
            EXPECT_NEAR(exec.tca.find(kBtc)->fill_size, 0.5, 1e-12);
        }
        ASSERT_TRUE(exec.positions.contains(kBtc));
        EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
        // Read back again (a later gap's read-back lists it too): counted and moved once.
        if (c.gone != 'f') {
            read_back(coid, coid + "-t", 0.5, c.gone == 'u');
            EXPECT_NEAR(executed(a), 0.5, 1e-12);
            EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
        }
    }
}

// A ticket that ends while the private stream is away waits for the read-back that tells what
// its child traded: asked the moment its cancel finds no order, whether the stream is back or
// not; however long the venue takes, and the next ticket places nothing on the symbol meanwhile.
// The trade is in its record and its report.
TEST_F(TicketClosingTest, ATicketEndingInAnOutageKeepsItsChildsTradeReadBackLater) {
    for (const bool stream_back : {true, false}) {
        SCOPED_TRACE(stream_back ? "the stream back, its read-back under way" : "the stream still away");
        runtime::TestClock clock;
        next_case();
        service.clear();
        const std::size_t asked = read_backs_asked();
        const std::string id = stream_back ? "tkt_o1" : "tkt_o2", coid = stream_back ? "o1" : "o2";
        open_ticket(id, kBtc, 1.0);
        child(coid, 0.5);
        cancel_ticket(id);
        EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        // The child had filled unseen: the cancel finds nothing, and the venue is asked at once.
        cancel_refused(coid, primitives::ApiError::order_not_found());
        EXPECT_EQ(read_backs_asked(), asked + 1);
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        if (stream_back) {
            handle(ev::PrivateStreamConnected{});
            EXPECT_EQ(read_backs_asked(), asked + 2);
        }
        // The activation's report is in before the clock jumps: a request still unanswered then
        // would time out on the moved clock and go twice.
        ASSERT_EQ(reports_in_order(1, {id}), std::vector<std::string>{"TicketActivated " + id});
        clock.advance(std::chrono::milliseconds(5 * handler::kClosingWarnMs));
        handle(ev::TimeTick{events::TickLevel::Ms100});
        EXPECT_EQ(status(id), "OPEN");
        read_back(coid, coid + "-t", 0.5, false);
        EXPECT_EQ(status(id), "OPEN") << "the read-back's answer is not all in yet";
        read_back_done();
        EXPECT_EQ(status(id), "OPEN") << "the order's own answer is not in yet";
        Order held = order(coid, OrderStatus::Filled, 0.5);
        held.order_id = "o-" + coid;
        held.size = 0.5;
        looked_up(coid, held);
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_NEAR(executed(id), 0.5, 1e-12);
        EXPECT_NEAR(tca_fill(id), 0.5, 1e-12);
        EXPECT_EQ(reports_in_order(2, {id}),
                  (std::vector<std::string>{"TicketActivated " + id, "TicketCancel " + id + " 0.5"}));
        EXPECT_EQ(capture.count("fill of a finished ticket's order, after its report"), 0u);
    }
}

// A cancel held by the host's back-off reaches the venue long after the ticket was canceled and a
// new one placed, and meets an order that filled meanwhile: the old ticket's TCA and record hold
// the trade and its fee, the new ticket starts from the position it leaves and places nothing
// while the venue is asked.
TEST_F(TicketClosingTest, ACancelHeldByTheBackOffStillEndsOnTheVenuesWord) {
    runtime::TestClock clock;
    open_ticket("tkt_a", kBtc, 0.1);
    child("a1", 0.1);
    cancel_ticket("tkt_a");
    (void)sent();
    // A new ticket of the same target, placed while the old one waits.
    supersede("tkt_b", 0.1);
    EXPECT_EQ(status("tkt_b"), "OPEN");
    EXPECT_NEAR(init("tkt_b"), 0.0, 1e-12);
    clock.advance(std::chrono::milliseconds(27'000));
    handle(ev::TimeTick{events::TickLevel::Ms100});
    EXPECT_EQ(status("tkt_a"), "OPEN");
    cancel_refused("a1", primitives::ApiError::order_not_found());
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    Order t = order("", OrderStatus::other("Fill"), 0.1);
    t.order_id = "o-a1";
    t.trade_id = "a1-t";
    t.last_update_ts_ms = 20;
    t.commission_size = 0.026;
    t.commission_asset = primitives::Asset("usdt");
    t.time_in_force = TimeInForce::PostOnly;
    t.info_source = InfoSource::QueryOrderApi;
    handle(ev::OrderFill{std::make_unique<Order>(t)});
    Order held = order("a1", OrderStatus::Filled, 0.1);
    held.order_id = "o-a1";
    held.size = 0.1;
    looked_up("a1", held);
    read_back_done();
    EXPECT_EQ(status("tkt_a"), "CANCEL");
    EXPECT_NEAR(executed("tkt_a"), 0.1, 1e-12);
    EXPECT_NEAR(tca_fill("tkt_a"), 0.1, 1e-12);
    EXPECT_NEAR(record("tkt_a").at("tca").as_object().at("maker_fill_fee").to_number<double>(), 0.026, 1e-12);
    EXPECT_NEAR(init("tkt_b"), 0.1, 1e-12);
    EXPECT_NEAR(exec.positions.at(kBtc).size, 0.1, 1e-12);
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
}

// A margin refusal ends the ticket at once, yet like any ending ticket it cancels its resting
// child and waits for it: the child's trades are its own, never the next ticket's.
TEST_F(TicketClosingTest, AMarginRefusalCancelsTheRestingChildWhoseTradesStayTheEndedTickets) {
    struct Case {
        const char* name;
        double traded;      // by the resting child before its cancel took
        bool after_report;  // its trade comes after the wait ran out
    };
    const Case cases[] = {
        {"canceled untraded", 0.0, false},
        {"traded, then canceled", 0.3, false},
        {"its trade long after the cancel, the ticket still waiting for it", 0.3, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        (void)sent();
        const std::string a = "tkt_m" + std::to_string(++n), b = "tkt_p" + std::to_string(n);
        const std::string c1 = "m" + std::to_string(n) + "-1", c2 = "m" + std::to_string(n) + "-2";
        open_ticket(a, kBtc, 1.0);
        child(c1, 0.5);
        unacked_child(c2, 0.5);
        handle(ev::PlaceOrderError{c2, primitives::ApiError::insufficient_margin()});
        EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + c1});
        if (c.after_report) {
            clock.advance(std::chrono::milliseconds(2 * handler::kClosingWarnMs));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            EXPECT_EQ(status(a), "OPEN");
        }
        open_ticket(b, kBtc, 2.0);
        if (c.traded > 0) fill(c1, c1 + "-t", c.traded);
        order_push(c1, OrderStatus::Canceled, c.traded, 0.5);
        EXPECT_EQ(status(a), "CANCEL");
        EXPECT_EQ(record(a).at("cancel_reason"), "insufficient_margin");
        // Reported before its child's trade came, it is the ended ticket's all the same: its record shows it.
        EXPECT_NEAR(executed(a), c.traded, 1e-12);
        EXPECT_NEAR(executed(b), 0.0, 1e-12);
        ASSERT_NE(exec.tca.find(kBtc), nullptr);
        EXPECT_EQ(exec.tca.find(kBtc)->ticket_id, b);
        EXPECT_EQ(exec.tca.find(kBtc)->fill_size, 0.0);
        EXPECT_EQ(capture.count("fill of a finished ticket's order, after its report"), 0u);
        capture.clear();
    }
}

// An order of ours left unacknowledged that the venue holds open is canceled by the open-order
// reconciliation, also while paused (an order that is not ours is left alone then); what it
// traded before the cancel took is its ticket's, which waits for it.
TEST_F(TicketClosingTest, AnOrderLeftUnacknowledgedThatWorksIsCanceledAndStaysItsTickets) {
    runtime::TestClock clock;
    open_ticket("tkt_z", kBtc, 1.0);
    unacked_child("z1", 0.5);
    clock.advance(std::chrono::milliseconds(order_manager::kUnackedTimeoutMs + 1));
    handle(ev::TimeTick{events::TickLevel::Second});
    // Its request may still be on its way: it stays tracked, nothing is canceled, and its lookup's
    // "not known" only means "not yet".
    ASSERT_NE(exec.orders.find("z1"), nullptr);
    EXPECT_EQ(lookups(), std::vector<std::string>{"z1"});
    looked_up("z1", std::nullopt);
    EXPECT_TRUE(exec.orders.find("z1")->live());
    EXPECT_TRUE(sent().empty());
    handle(ev::PauseStateSnapshot{true});
    EXPECT_EQ(status("tkt_z"), "OPEN");
    const auto listed = [](const std::string& coid) {
        primitives::OpenOrder o;
        o.symbol = kBtc;
        o.order_id = "o-" + coid;
        o.client_order_id = coid;
        o.size = 0.5;
        o.price = 100.0;
        o.status = OrderStatus::New;
        return o;
    };
    handle(ev::OpenOrdersSnapshot{{listed("z1"), listed("someone-elses")}});
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel z1"});
    fill("z1", "z1-t", 0.2);
    order_push("z1", OrderStatus::Canceled, 0.2, 0.5);
    ASSERT_NE(exec.orders.find("z1"), nullptr);
    EXPECT_FALSE(exec.orders.find("z1")->live());
    EXPECT_EQ(status("tkt_z"), "CANCEL");
    EXPECT_EQ(record("tkt_z").at("cancel_reason"), "paused");
    EXPECT_NEAR(executed("tkt_z"), 0.2, 1e-12);
    EXPECT_NEAR(tca_fill("tkt_z"), 0.2, 1e-12);
}

// A placement the venue refused never worked: the ticket's end waits for nothing of it, however
// long ago the table dropped it. One whose placement timed out, met a server failure or was
// answered "duplicate client order id" may work, or be booked still: the venue is asked at once,
// and the ticket ends on its answer once the venue can no longer book the order.
TEST_F(TicketClosingTest, ARefusedPlacementNeverHoldsItsTicketsEnd) {
    struct Case {
        const char* name;
        primitives::ApiError error;
        bool waits;
    };
    const Case cases[] = {
        {"refused as post-only", primitives::ApiError::post_only_rejected(), false},
        {"refused by a parameter code", primitives::ApiError::api(-1013, "Filter failure: PRICE_FILTER").set_http_status(400), false},
        {"timed out", primitives::ApiError::timeout(), true},
        // The id is held by an order the venue already has: the first try got there.
        {"a duplicate client order id", primitives::ApiError::duplicate_order(-4116, "ClientOrderId is duplicated."), true},
        {"a server failure", primitives::ApiError::api(-1000, "An unknown error occurred.").set_http_status(500), true},
        {"a status-unknown code", primitives::ApiError::api(-1007, "execution status unknown").set_server_failure(), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        const std::string id = "tkt_q" + std::to_string(++n), coid = "q" + std::to_string(n);
        const std::size_t asked = read_backs_asked();
        open_ticket(id, kBtc, 1.0);
        unacked_child(coid, 0.5);
        handle(ev::PlaceOrderError{coid, c.error});
        EXPECT_EQ(read_backs_asked(), asked + (c.waits ? 1 : 0));
        EXPECT_EQ(exec.orders.placements_held(kBtc), c.waits);
        cancel_ticket(id);
        EXPECT_EQ(status(id), c.waits ? "OPEN" : "CANCEL");
        clock.advance(std::chrono::milliseconds(order_manager::kClosedRetentionMs + 1));
        handle(ev::TimeTick{events::TickLevel::Ms100});
        EXPECT_EQ(status(id), c.waits ? "OPEN" : "CANCEL");
        // The venue lists no trade of it, and does not know it, now nor once it can no longer book it.
        read_back_done();
        if (c.waits) {
            EXPECT_EQ(status(id), "OPEN");
            looked_up(coid, std::nullopt);
            EXPECT_EQ(status(id), "OPEN") << "the venue may still book it";
            EXPECT_FALSE(exec.orders.placements_held(kBtc));
            clock.advance(std::chrono::milliseconds(exec.api.booking_window_ms()));
            handle(ev::TimeTick{events::TickLevel::Second});
            looked_up(coid, std::nullopt);
            EXPECT_EQ(status(id), "OPEN") << "until the read-back asked then lists no trade of it";
            read_back_done();
        }
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        // The next reconnect has nothing of a refused one to read back; one the venue did not know
        // keeps its record, so a trade of it would still be found.
        handle(ev::PrivateStreamConnected{});
        EXPECT_EQ(read_backs_asked(), asked + (c.waits ? 3 : 0));
    }
}

// The venue's open-order list of one working order of ours, as its REST list shows it.
primitives::OpenOrder listed_open(const std::string& coid, double size, double filled = 0.0) {
    primitives::OpenOrder o;
    o.symbol = kBtc;
    o.order_id = "o-" + coid;
    o.client_order_id = coid;
    o.side = primitives::Side::Buy;
    o.size = size;
    o.price = 100.0;
    o.filled_size = filled;
    o.status = filled > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    o.time_in_force = TimeInForce::PostOnly;
    o.last_update_ts_ms = 2;
    return o;
}

// A placement answered by a time-out that the venue took and rests: asked about itself (its
// lookup, or the open-order list where the venue has none), it is found working and is its
// ticket's child again: its trades, read back and pushed, are the ticket's, and it is canceled
// when the ticket ends or the executor pauses. Found only after its ticket ended, it is canceled
// at once. Nothing of its fate is told while the venue has not answered about it.
TEST_F(TicketClosingTest, ATimedOutPlacementTheVenueTookIsItsTicketsChildAgain) {
    struct Case {
        const char* name;
        bool lookup;  // the venue has an order lookup
        char end;     // 'c' ticket canceled, 'p' executor paused, 'e' ticket canceled before the answer
    };
    const Case cases[] = {
        {"lookup, ticket canceled", true, 'c'},
        {"lookup, paused", true, 'p'},
        {"lookup, found after its ticket ended", true, 'e'},
        {"open-order list, ticket canceled", false, 'c'},
        {"open-order list, paused", false, 'p'},
        {"open-order list, found after its ticket ended", false, 'e'},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        handle(ev::PauseStateSnapshot{false});
        (void)sent();
        adapter().looks_up = c.lookup;
        const std::string id = "tkt_w" + std::to_string(++n), coid = "w" + std::to_string(n);
        const std::size_t lists = adapter().calls->refresh_open_orders;
        const std::size_t lookups_before = lookups().size();
        open_ticket(id, kBtc, 1.0);
        unacked_child(coid, 1.0);
        handle(ev::PlaceOrderError{coid, primitives::ApiError::timeout()});
        EXPECT_EQ(lookups().size(), lookups_before + (c.lookup ? 1 : 0));
        EXPECT_EQ(adapter().calls->refresh_open_orders, lists + (c.lookup ? 0 : 1));
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        // The read-back lists nothing of it yet: no fate is told by that.
        read_back_done();
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        ASSERT_TRUE(exec.sent.contains(coid));
        if (c.end == 'e') {
            cancel_ticket(id);
            clock.advance(std::chrono::milliseconds(order_manager::kClosedRetentionMs + 1));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            EXPECT_EQ(status(id), "OPEN") << "waits for the venue's word on it";
        }
        if (c.lookup) {
            Order held = order(coid, OrderStatus::New, 0.0);
            held.order_id = "o-" + coid;
            held.last_executed_price = 0.0;
            looked_up(coid, held);
        } else {
            handle(ev::OpenOrdersSnapshot{{listed_open(coid, 1.0)}});
        }
        const order_manager::TrackedOrder* t = exec.orders.find(coid);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->live());
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        if (c.end == 'e') {
            EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        } else {
            EXPECT_FALSE(t->cancel_pending()) << "its ticket's child, working";
            EXPECT_TRUE(sent().empty());
        }
        // A later gap reads its symbol back; its trade names only the venue's id.
        const std::size_t asked = read_backs_asked();
        handle(ev::PrivateStreamConnected{});
        ASSERT_EQ(read_backs_asked(), asked + 1);
        read_back(coid, coid + "-t1", 0.5, false);
        read_back_done();
        fill(coid, coid + "-t2", 0.1);
        if (c.end == 'c') cancel_ticket(id);
        if (c.end == 'p') handle(ev::PauseStateSnapshot{true});
        if (c.end != 'e') {
            EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        }
        EXPECT_EQ(status(id), "OPEN") << "waits for its child";
        order_push(coid, OrderStatus::Canceled, 0.6, 1.0);
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_EQ(record(id).at("cancel_reason"), c.end == 'p' ? "paused" : "external");
        EXPECT_NEAR(executed(id), 0.6, 1e-12);
        EXPECT_NEAR(tca_fill(id), 0.6, 1e-12);
        EXPECT_EQ(capture.count("OrderFill for an order this run never placed — skipping TCA (cross-run replay)"), 0u);
    }
}

// Whether a placement that timed out works is its own answer: the venue does not know it (or its
// open-order list leaves it out) and the read-back lists no trade of it. Either answer alone
// tells nothing, whichever comes first; together they end it untraded.
TEST_F(TicketClosingTest, AnOrderTheVenueDoesNotKnowEndsOnlyWithAnEmptyReadBack) {
    struct Case {
        const char* name;
        bool lookup;
        bool read_back_first;
    };
    const Case cases[] = {
        {"not known, then the read-back", true, false},
        {"the read-back, then not known", true, true},
        {"not listed, then the read-back", false, false},
        {"the read-back, then not listed", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        adapter().looks_up = c.lookup;
        const std::string id = "tkt_k" + std::to_string(++n), coid = "k" + std::to_string(n);
        open_ticket(id, kBtc, 1.0);
        unacked_child(coid, 1.0);
        handle(ev::PlaceOrderError{coid, primitives::ApiError::network("connection reset")});
        cancel_ticket(id);
        const auto venue_answers = [&] {
            if (c.lookup) {
                looked_up(coid, std::nullopt);
            } else {
                handle(ev::OpenOrdersSnapshot{{}});
            }
        };
        if (c.read_back_first) {
            read_back_done();
        } else {
            venue_answers();
        }
        EXPECT_EQ(status(id), "OPEN");
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        EXPECT_TRUE(exec.sent.contains(coid));
        if (c.read_back_first) {
            venue_answers();
        } else {
            read_back_done();
        }
        // Both answered: its symbol is free, but the venue may still book it.
        EXPECT_EQ(status(id), "OPEN");
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_TRUE(exec.orders.find(coid)->live());
        // Asked again once it can no longer be booked, it ends untraded.
        clock.advance(std::chrono::milliseconds(exec.api.booking_window_ms()));
        handle(ev::TimeTick{events::TickLevel::Second});
        venue_answers();
        EXPECT_EQ(status(id), "OPEN") << "until the read-back asked then lists no trade of it";
        read_back_done();
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_NEAR(executed(id), 0.0, 1e-12);
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
    }
}

// An order held working that the open-order list leaves out is asked about: listed working again,
// it works on; filled unseen, its trade is read back and counted for its ticket, which completes
// on it.
TEST_F(TicketClosingTest, AnOrderMissingFromTheOpenOrderListIsAskedAboutAndItsFillCounted) {
    for (const bool lookup : {true, false}) {
        SCOPED_TRACE(lookup ? "lookup" : "open-order list");
        runtime::TestClock clock;
        next_case();
        adapter().looks_up = lookup;
        const std::string id = lookup ? "tkt_m1" : "tkt_m2", coid = lookup ? "mo1" : "mo2";
        open_ticket(id, kBtc, 0.5);
        child(coid, 0.5);
        // A list read before the order was taken leaves it out; the next one lists it working.
        handle(ev::OpenOrdersSnapshot{{}});
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        handle(ev::OpenOrdersSnapshot{{listed_open(coid, 0.5)}});
        read_back_done();
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_TRUE(exec.orders.find(coid)->live());
        EXPECT_FALSE(exec.orders.find(coid)->cancel_pending());
        // Then it fills unseen, and the next list leaves it out.
        const std::size_t asked = read_backs_asked();
        handle(ev::OpenOrdersSnapshot{{}});
        EXPECT_EQ(read_backs_asked(), asked + 1);
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        if (lookup) {
            EXPECT_EQ(lookups().back(), coid);
            Order held = order(coid, OrderStatus::Filled, 0.5);
            held.order_id = "o-" + coid;
            held.size = 0.5;
            looked_up(coid, held);
        } else {
            handle(ev::OpenOrdersSnapshot{{}});
        }
        read_back(coid, coid + "-t", 0.5, false);
        read_back_done();
        EXPECT_FALSE(exec.orders.find(coid)->live());
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
        EXPECT_EQ(status(id), "COMPLETE");
        EXPECT_NEAR(executed(id), 0.5, 1e-12);
        EXPECT_NEAR(tca_fill(id), 0.5, 1e-12);
        EXPECT_TRUE(sent().empty()) << "nothing works to cancel";
    }
}

// While a ticket waits for the venue's word on its orders, its record shows what they traded
// meanwhile, whatever status it holds: the daemon's CANCEL (it answered the user's cancel) or the
// executor's own OPEN.
TEST_F(TicketClosingTest, AWaitingTicketsRecordShowsWhatItsOrdersTradedMeanwhile) {
    for (const bool daemon_answered : {true, false}) {
        SCOPED_TRACE(daemon_answered ? "the daemon answered the cancel" : "the executor ends it");
        runtime::TestClock clock;
        next_case();
        const std::string id = daemon_answered ? "tkt_w1" : "tkt_w2", coid = daemon_answered ? "w1" : "w2";
        open_ticket(id, kBtc, 1.0);
        child(coid, 0.5);
        if (daemon_answered) {
            table->update(id, [](boost::json::object& r) {
                r["status"] = "CANCEL";
                r["cancel_reason"] = "user";
            });
        }
        const std::string shown = daemon_answered ? "CANCEL" : "OPEN";
        cancel_ticket(id);
        ASSERT_EQ(exec.closing.size(), 1u);
        // Traded after the cancel left, before the venue said the order is gone.
        fill(coid, coid + "-t1", 0.2);
        EXPECT_EQ(status(id), shown);
        EXPECT_NEAR(executed(id), 0.2, 1e-12);
        fill(coid, coid + "-t2", 0.1);
        EXPECT_NEAR(executed(id), 0.3, 1e-12);
        EXPECT_EQ(exec.closing.size(), 1u) << "still waiting for the venue's word";
        order_push(coid, OrderStatus::Canceled, 0.3, 0.5);
        EXPECT_TRUE(exec.closing.empty());
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_NEAR(executed(id), 0.3, 1e-12);
    }
}

// A trade the venue's list names without its fee (Kraken futures' fills) never holds its ticket:
// the ticket ends on the venue's word on its order, its TCA books the fee at the account's rate
// and says so; the stream's copy naming the fee then replaces it once, before or after the end,
// and an ended ticket's stored and reported TCA shows the correction.
TEST_F(TicketClosingTest, ATradeReadWithoutItsFeeNeverHoldsItsTicket) {
    struct Case {
        const char* name;
        bool rates;           // the account's rates were read
        bool copy_while_open;  // the stream's copy comes while the ticket still runs
        double fee_at_rate;   // maker fee of 0.5 @ 100 until the copy comes
        bool sized_end = true;  // the order's end names its filled size (Kraken's names none)
    };
    const Case cases[] = {
        {"rates read, the copy after the end", true, false, 0.01},
        {"no rates read, the copy after the end", false, false, 0.0},
        {"the copy while the ticket runs", true, true, 0.01},
        {"\"Filled\" without a size, the copy after the end", true, false, 0.01, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        next_case();
        exec.tca = ticket_tca::TicketTca{};
        if (c.rates) exec.tca.set_fee_rates(primitives::FeeRate{0.0005, 0.0002});
        const std::string id = "tkt_k" + std::to_string(++n), coid = "k" + std::to_string(n);
        const auto tca = [&] { return record(id).at("tca").as_object(); };
        const auto copy_with_fee = [&] {
            Order f = order(coid, OrderStatus::PartiallyFilled, 0.5);
            f.order_id = "o-" + coid;
            f.trade_id = coid + "-t";
            f.trade_is_maker_side = true;
            f.commission_size = 0.012;
            f.commission_asset = primitives::Asset("usdt");
            f.info_source = InfoSource::WebSocket;
            handle(ev::OrderFill{std::make_unique<Order>(f)});
        };
        open_ticket(id, kBtc, 1.0);
        child(coid, 0.5);
        // The order push says it filled; the trade's push was lost on a live stream.
        order_push(coid, OrderStatus::Filled, c.sized_end ? 0.5 : 0.0, c.sized_end ? 0.5 : 0.0);
        if (!c.copy_while_open) {
            // Canceled, it waits for that trade, and asks the venue what the order traded.
            cancel_ticket(id);
            clock.advance(std::chrono::milliseconds(handler::kClosingWaitMs));
            handle(ev::TimeTick{events::TickLevel::Ms100});
            EXPECT_EQ(status(id), "OPEN");
        }
        // The venue's trade list names it, without a fee.
        Order listed = order("", OrderStatus::other("Fill"), 0.5);
        listed.order_id = "o-" + coid;
        listed.trade_id = coid + "-t";
        listed.trade_is_maker_side = true;
        listed.commission_at_rate = true;
        listed.last_update_ts_ms = 20;
        listed.info_source = InfoSource::QueryOrderApi;
        handle(ev::OrderFill{std::make_unique<Order>(listed)});
        while (auto next = take_event())
            if (std::holds_alternative<ev::OrderUpdate>(*next)) handle(*next);
        if (c.copy_while_open) {
            copy_with_fee();
            cancel_ticket(id);
        }
        read_back_done();
        EXPECT_EQ(status(id), "CANCEL");
        EXPECT_NEAR(executed(id), 0.5, 1e-12);
        EXPECT_NEAR(tca_fill(id), 0.5, 1e-12);
        if (!c.copy_while_open) {
            EXPECT_NEAR(tca().at("maker_fill_fee").to_number<double>(), c.fee_at_rate, 1e-12);
            ASSERT_NE(tca().if_contains("fees_at_rate"), nullptr);
            EXPECT_EQ(tca().at("fees_at_rate"), true);
            for (int i = 0; i < 2; ++i) copy_with_fee();
        }
        EXPECT_NEAR(tca().at("maker_fill_fee").to_number<double>(), 0.012, 1e-12);
        EXPECT_EQ(tca().at("taker_fill_fee").to_number<double>(), 0.0);
        EXPECT_EQ(tca().if_contains("fees_at_rate"), nullptr);
        EXPECT_EQ(capture.count("ticket still waiting for the venue's word on its orders", log::Level::Warn), 0u);
        // The service hears the ticket's TCA as it ended and, when the fee came later, corrected.
        std::multiset<std::string> reported{"0.012"};
        if (!c.copy_while_open) reported.insert(json_text::compact(boost::json::value(c.fee_at_rate)));
        EXPECT_EQ(tca_reports(id, reported.size()), reported);
    }
}

// A trade whose push named no fee (booked at the account's rate) is read back once when its ticket
// ends: the venue's list names the fee (by the venue's order id only, as Binance's does), and the
// ended ticket's TCA takes it and no longer says it stands at the rate. A later end asks nothing.
TEST_F(TicketClosingTest, ATicketsEndReadsBackTheFeesItsTradesWereBookedWithout) {
    runtime::TestClock clock;
    next_case();
    exec.tca = ticket_tca::TicketTca{};
    exec.tca.set_fee_rates(primitives::FeeRate{0.0005, 0.0002});
    const std::string id = "tkt_fee";
    const auto tca = [&] { return record(id).at("tca").as_object(); };
    open_ticket(id, kBtc, 1.0);
    child("f1", 0.5);
    Order pushed = order("f1", OrderStatus::Filled, 0.5);
    pushed.order_id = "o-f1";
    pushed.trade_id = "f1-t";
    pushed.trade_is_maker_side = true;
    pushed.commission_at_rate = true;
    const std::int64_t traded_at = utils::now_ms() - 5000;
    pushed.last_update_ts_ms = traded_at;
    pushed.info_source = InfoSource::WebSocket;
    handle(ev::OrderFill{std::make_unique<Order>(pushed)});
    order_push("f1", OrderStatus::Filled, 0.5, 0.5);
    const std::size_t asked = read_backs_asked();
    cancel_ticket(id);
    ASSERT_EQ(status(id), "CANCEL");
    ASSERT_EQ(read_backs_asked(), asked + 1);
    {
        std::lock_guard lock(adapter().calls->mutex);
        EXPECT_EQ(adapter().calls->fill_recoveries.back().second, traded_at - fill_ledger::kSinceMarginMs);
    }
    EXPECT_NEAR(tca().at("maker_fill_fee").to_number<double>(), 0.01, 1e-12);
    EXPECT_EQ(tca().at("fees_at_rate"), true);

    Order listed = order("", OrderStatus::other("Fill"), 0.5);
    listed.order_id = "o-f1";
    listed.trade_id = "f1-t";
    listed.trade_is_maker_side = true;
    listed.commission_size = 0.012;
    listed.commission_asset = primitives::Asset("usdt");
    listed.last_update_ts_ms = traded_at;
    listed.info_source = InfoSource::QueryOrderApi;
    handle(ev::OrderFill{std::make_unique<Order>(listed)});
    read_back_done();
    EXPECT_NEAR(tca().at("maker_fill_fee").to_number<double>(), 0.012, 1e-12);
    EXPECT_EQ(tca().if_contains("fees_at_rate"), nullptr);
    EXPECT_EQ(tca_reports(id, 2), (std::multiset<std::string>{"0.01", "0.012"}));

    open_ticket("tkt_fee_2", kBtc, 1.0);
    cancel_ticket("tkt_fee_2");
    EXPECT_EQ(status("tkt_fee_2"), "CANCEL");
    EXPECT_EQ(read_backs_asked(), asked + 1);
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::ticket_closing_test
