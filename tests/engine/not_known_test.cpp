// An order whose placement's answer never came is the venue's to tell: it is asked about only once
// its request has ended, counts as working meanwhile, and a "not known" is final only once the venue
// can no longer book it. Whatever comes of it later, and however late, is its ticket's.
#include "tests/engine/handler_fixture.hpp"

#include <functional>

#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::ticket_executor::test::not_known_test {
namespace {

using primitives::ApiError;
using primitives::InfoSource;
using primitives::TimeInForce;

class NotKnownTest : public HandlerTest {
protected:
    runtime::TestClock clock;

    void advance(std::int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }
    void tick(events::TickLevel level = events::TickLevel::Second) { handle(ev::TimeTick{level}); }

    // A placement of the ticket working kBtc, handed to the venue; no answer yet.
    void unanswered(const std::string& coid, double size) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, kBtc, TimeInForce::Ioc, size, 100.0, primitives::Side::Buy, false}));
        tick(events::TickLevel::Ms100);  // noted as sent
    }
    // Its request ends without an answer: the order-entry layer's time-out.
    void timed_out(const std::string& coid) { handle(ev::PlaceOrderError{coid, ApiError::timeout()}); }
    // The first "not known": the lookup does not know it, and the read-back lists no trade of it.
    void not_known_once(const std::string& coid) {
        looked_up(coid, std::nullopt);
        read_back_done();
    }
    // Past the time the venue could book it, asked again: it still does not know it.
    void not_known_again(const std::string& coid) {
        advance(exec.api.booking_window_ms());
        tick();
        ASSERT_FALSE(lookups().empty());
        ASSERT_EQ(lookups().back(), coid);
        looked_up(coid, std::nullopt);
        read_back_done();
    }
    // The venue's push of the order, carrying its trade (Binance's execution report).
    void pushed(const std::string& coid, OrderStatus status, double traded, double size = 0.5) {
        Order u = order(coid, std::move(status), traded);
        u.order_id = "o-" + coid;
        u.size = size;
        u.side = primitives::Side::Buy;
        u.time_in_force = TimeInForce::Ioc;
        if (traded > 0) u.trade_id = coid + "-t";
        u.info_source = InfoSource::WebSocket;
        handle(ev::OrderUpdate{std::make_unique<Order>(u)});
    }
    // A trade read back over REST, named only by the venue's order id (Binance, Bitget).
    void read_back_by_venue_id(const std::string& order_id, const std::string& trade_id, double size) {
        Order f = order("", OrderStatus::other("Fill"), size);
        f.order_id = order_id;
        f.trade_id = trade_id;
        f.last_update_ts_ms = 20;
        f.info_source = InfoSource::QueryOrderApi;
        handle(ev::OrderFill{std::make_unique<Order>(f)});
    }
    std::vector<std::string> id_lookups() {
        std::lock_guard lock(adapter().calls->mutex);
        std::vector<std::string> out;
        for (const auto& [symbol, id] : adapter().calls->id_lookups) out.push_back(id);
        return out;
    }
    std::string status(const std::string& id) { return std::string(record(id).at("status").as_string()); }
    double executed(const std::string& id) { return record(id).at("executed_position").to_number<double>(); }
    std::optional<FateStage> stage(const std::string& coid) {
        const auto it = exec.unknown_fate.find(coid);
        if (it == exec.unknown_fate.end()) return std::nullopt;
        return it->second.stage;
    }
    bool working(const std::string& coid) {
        const order_manager::TrackedOrder* t = exec.orders.find(coid);
        return t != nullptr && t->live();
    }
};

// The placement's own request may still reach the venue: a lookup asked meanwhile can only tell
// whether the venue has it yet, and its "not known" means "not yet". The symbol waits, nothing is
// read back, and the order is asked about for good once the request has ended, whichever way.
TEST_F(NotKnownTest, ALookupWhileThePlacementsRequestIsOpenSaysOnlyNotYet) {
    struct Case {
        const char* name;
        char end;  // 't' a time-out at 35 s, 'r' the venue's answer at 35 s, 's' nothing ever (accepted silently)
    };
    const Case cases[] = {{"timed out", 't'}, {"answered", 'r'}, {"accepted silently, its push lost", 's'}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec.orders = order_manager::OrderManager{};
        const std::string coid = "f" + std::to_string(++n);
        const std::size_t before = lookups().size();
        const std::size_t read_backs = read_backs_asked();
        open_ticket("tkt_f" + std::to_string(n), kBtc, 1.0);
        unanswered(coid, 0.5);
        advance(order_manager::kUnackedTimeoutMs + 1);
        tick();
        ASSERT_EQ(lookups().size(), before + 1) << "looked up while its request is open";
        EXPECT_EQ(lookups().back(), coid);
        looked_up(coid, std::nullopt);
        EXPECT_EQ(stage(coid), FateStage::Unanswered) << "not known yet";
        EXPECT_TRUE(exec.orders.placements_held(kBtc)) << "an unanswered order's symbol waits";
        EXPECT_TRUE(working(coid)) << "it counts as working";
        advance(30'000);
        tick();
        ASSERT_EQ(lookups().size(), before + 2) << "asked again while the request stays open";
        looked_up(coid, std::nullopt);
        EXPECT_EQ(read_backs_asked(), read_backs);
        EXPECT_TRUE(exec.orders.placements_held(kBtc));
        if (c.end == 't') {
            timed_out(coid);
            EXPECT_EQ(lookups().size(), before + 3);
            EXPECT_EQ(lookups().back(), coid);
            EXPECT_EQ(read_backs_asked(), read_backs + 1);
            EXPECT_EQ(stage(coid), FateStage::Asked);
            EXPECT_TRUE(exec.orders.placements_held(kBtc));
            EXPECT_TRUE(working(coid));
        } else if (c.end == 'r') {
            Order ack = order(coid, OrderStatus::New);
            ack.order_id = "o-" + coid;
            ack.size = 0.5;
            handle(ev::OrderResponse{std::make_unique<Order>(ack)});
            EXPECT_FALSE(exec.orders.placements_held(kBtc));
            advance(handler::kPlacementAnswerDueMs);
            tick();
            EXPECT_EQ(lookups().size(), before + 2);
        } else {
            advance(handler::kPlacementAnswerDueMs - 35'000);
            tick();
            EXPECT_EQ(lookups().size(), before + 3);
            EXPECT_EQ(lookups().back(), coid);
            EXPECT_EQ(stage(coid), FateStage::Asked);
            EXPECT_TRUE(exec.orders.placements_held(kBtc));
        }
        read_back_done();
        exec.unknown_fate.clear();
        exec.tickets = ticket_manager::TicketManager{};
    }
}

// A first "not known" frees the symbol but not the order: it works on for the strategies (they
// place only the rest of the gap), its ticket waits for it, and only a second "not known" past the
// time the venue could book it ends it.
TEST_F(NotKnownTest, TheSecondLookupPastTheBookingWindowEndsIt) {
    open_ticket("tkt_1", kBtc, 1.0);
    unanswered("a1", 0.5);
    timed_out("a1");
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    not_known_once("a1");
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    EXPECT_TRUE(working("a1"));
    handle(ev::CancelTicket{"tkt_1", kBtc});
    EXPECT_EQ(status("tkt_1"), "OPEN") << "waits for its order's final word";
    advance(exec.api.booking_window_ms() - 1);
    tick();
    EXPECT_EQ(lookups().size(), 1u) << "asked again before the venue could no longer book it";
    EXPECT_EQ(status("tkt_1"), "OPEN");
    advance(1);
    tick();
    ASSERT_EQ(lookups(), (std::vector<std::string>{"a1", "a1"}));
    EXPECT_FALSE(exec.orders.placements_held(kBtc)) << "the second question holds nothing";
    const std::size_t read_backs = read_backs_asked();
    looked_up("a1", std::nullopt);
    EXPECT_EQ(read_backs_asked(), read_backs + 1) << "the second \"not known\" reads the fills back too";
    EXPECT_TRUE(working("a1")) << "until that read-back has answered";
    EXPECT_EQ(status("tkt_1"), "OPEN");
    read_back_done();
    EXPECT_FALSE(working("a1"));
    EXPECT_EQ(status("tkt_1"), "CANCEL");
    EXPECT_NEAR(executed("tkt_1"), 0.0, 1e-12);
    ASSERT_NE(exec.sent.find("a1"), nullptr) << "its record stays";
    EXPECT_TRUE(exec.sent.find("a1")->not_known);
    EXPECT_TRUE(exec.unknown_fate.empty());

    // Asked again and found: it was booked late and filled; its trade is read back for its ticket.
    exec.tickets = ticket_manager::TicketManager{};
    open_ticket("tkt_2", kBtc, 1.0);
    unanswered("a2", 0.5);
    timed_out("a2");
    not_known_once("a2");
    advance(exec.api.booking_window_ms());
    tick();
    Order held = order("a2", OrderStatus::Filled, 0.5);
    held.order_id = "o-a2";
    held.size = 0.5;
    const std::size_t asked = read_backs_asked();
    looked_up("a2", held);
    EXPECT_EQ(read_backs_asked(), asked + 1);
    read_back_by_venue_id("o-a2", "a2-t", 0.5);
    read_back_done();
    EXPECT_NEAR(executed("tkt_2"), 0.5, 1e-12);
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
}

// The read-back asked with the lookup lists a trade of the order that the venue dates after its
// "not known": booked since, so that answer says nothing now. The order is asked about again, and
// what the venue then says it filled is read back for its ticket, not ended with the one trade.
TEST_F(NotKnownTest, ATradeDatedAfterTheNotKnownAsksAgain) {
    open_ticket("tkt_1", kBtc, 1.0);
    unanswered("a1", 0.5);
    timed_out("a1");
    looked_up("a1", std::nullopt);
    ASSERT_EQ(stage("a1"), FateStage::NotOpen);
    Order first = order("", OrderStatus::other("Fill"), 0.1);
    first.order_id = "o-a1";
    first.client_order_id = "a1";
    first.trade_id = "a1-t1";
    first.last_update_ts_ms = utils::now_ms() + 10'000;
    first.info_source = InfoSource::QueryOrderApi;
    handle(ev::OrderFill{std::make_unique<Order>(first)});
    read_back_done();
    ASSERT_EQ(lookups(), (std::vector<std::string>{"a1", "a1"})) << "asked again, not ended";
    EXPECT_EQ(stage("a1"), FateStage::Asked);

    Order held = order("a1", OrderStatus::Filled, 0.5);
    held.order_id = "o-a1";
    held.size = 0.5;
    const std::size_t asked = read_backs_asked();
    looked_up("a1", held);
    EXPECT_EQ(read_backs_asked(), asked + 1) << "its filled size is past the one trade counted";
    read_back_by_venue_id("o-a1", "a1-t2", 0.4);
    read_back_done();
    handle(ev::CancelTicket{"tkt_1", kBtc});
    EXPECT_NEAR(executed("tkt_1"), 0.5, 1e-12);
}

// The venue books the order long after it said it did not know it: whenever its push comes, the
// order and its trade are its ticket's, a working one canceled if that ticket has ended meanwhile.
TEST_F(NotKnownTest, AnOrderPushedTenMinutesAfterItsNotKnownCountsForItsTicket) {
    struct Case {
        const char* name;
        bool ticket_ended;
        bool working;  // the push shows it resting, its trade after
    };
    const Case cases[] = {
        {"its ticket still running, filled", false, false},
        {"its ticket ended, filled", true, false},
        {"its ticket ended, resting then filled", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec.tickets = ticket_manager::TicketManager{};
        (void)sent();
        const std::string id = "tkt_t" + std::to_string(++n), coid = "t" + std::to_string(n);
        open_ticket(id, kBtc, 1.0);
        unanswered(coid, 0.5);
        timed_out(coid);
        not_known_once(coid);
        if (c.ticket_ended) handle(ev::CancelTicket{id, kBtc});
        not_known_again(coid);
        advance(10 * 60'000);
        tick(events::TickLevel::Ms100);
        tick();
        EXPECT_EQ(exec.orders.find(coid), nullptr) << "the table forgot it long ago";
        EXPECT_EQ(status(id), c.ticket_ended ? "CANCEL" : "OPEN");
        capture.clear();
        if (c.working) {
            pushed(coid, OrderStatus::New, 0.0);
            EXPECT_EQ(sent(), std::vector<std::string>{"Cancel " + coid});
        }
        pushed(coid, OrderStatus::Filled, 0.5);
        EXPECT_NEAR(executed(id), 0.5, 1e-12);
        EXPECT_EQ(capture.count("zombie order detected, tracking"), 0u);
        if (!c.ticket_ended) {
            ASSERT_NE(exec.tca.find(kBtc), nullptr);
            EXPECT_NEAR(exec.tca.find(kBtc)->fill_size, 0.5, 1e-12);
        }
    }
}

// However many orders ended "not known", each keeps its record for as long as ended orders are
// kept: a trade of any of them later is still its ticket's.
TEST_F(NotKnownTest, AHundredOrdersNotKnownThenPushedAllCount) {
    open_ticket("tkt_h", kBtc, 1000.0);
    constexpr int kOrders = 100;
    const auto coid = [](int i) { return "h" + std::to_string(i); };
    for (int i = 0; i < kOrders; ++i) {
        unanswered(coid(i), 1.0);
        timed_out(coid(i));
    }
    for (int i = 0; i < kOrders; ++i) looked_up(coid(i), std::nullopt);
    read_back_done();
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    advance(exec.api.booking_window_ms());
    tick();
    ASSERT_EQ(lookups().size(), 2u * kOrders);
    for (int i = 0; i < kOrders; ++i) looked_up(coid(i), std::nullopt);
    read_back_done();
    EXPECT_TRUE(exec.unknown_fate.empty());
    advance(order_manager::kClosedRetentionMs + 1);
    tick(events::TickLevel::Ms100);
    for (int i = 0; i < kOrders; ++i) {
        Order u = order(coid(i), OrderStatus::Filled, 1.0);
        u.order_id = "o-" + coid(i);
        u.trade_id = coid(i) + "-t";
        u.info_source = InfoSource::WebSocket;
        handle(ev::OrderUpdate{std::make_unique<Order>(u)});
    }
    EXPECT_NEAR(executed("tkt_h"), 100.0, 1e-9);
    ASSERT_NE(exec.tca.find(kBtc), nullptr);
    EXPECT_NEAR(exec.tca.find(kBtc)->fill_size, 100.0, 1e-9);
}

// The venue's word that an order ended, about an order this executor holds nowhere (its record
// dropped on an earlier "canceled untraded", or another's): nothing works to cancel, and nothing
// is asked.
TEST_F(NotKnownTest, AnEndedOrderIsNeverCanceledAsAZombie) {
    struct Case {
        const char* name;
        OrderStatus status;
        bool response;  // a request's answer, else a push
    };
    const Case cases[] = {
        {"a cancel's answer naming it canceled", OrderStatus::Canceled, true},
        {"a push naming it canceled", OrderStatus::Canceled, false},
        {"a push naming it expired", OrderStatus::Expired, false},
        {"a push naming it filled", OrderStatus::Filled, false},
    };
    // Ours, canceled untraded: the venue's own word drops its record.
    ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                    .place_order({"gone", kBtc, TimeInForce::PostOnly, 0.5, 100.0, primitives::Side::Buy, false}));
    tick(events::TickLevel::Ms100);
    Order canceled = order("gone", OrderStatus::Canceled);
    canceled.info_source = InfoSource::WebSocket;
    handle(ev::OrderUpdate{std::make_unique<Order>(canceled)});
    advance(order_manager::kClosedRetentionMs + 1);
    tick(events::TickLevel::Ms100);
    ASSERT_EQ(exec.orders.find("gone"), nullptr);
    ASSERT_FALSE(exec.sent.contains("gone"));
    for (const std::string coid : {"gone", "someone-elses"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(coid + ": " + c.name);
            Order o = order(coid, c.status);
            o.order_id = "o-" + coid;
            if (c.response) {
                handle(ev::OrderResponse{std::make_unique<Order>(o)});
            } else {
                handle(ev::OrderUpdate{std::make_unique<Order>(o)});
            }
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(exec.orders.find(coid), nullptr);
            EXPECT_TRUE(lookups().empty());
        }
    }
    // One working is a zombie still.
    handle(ev::OrderUpdate{std::make_unique<Order>(order("someone-elses", OrderStatus::New))});
    EXPECT_EQ(sent(), std::vector<std::string>{"Cancel someone-elses"});
}

// The order-entry layer's own time-out of a placement comes after the venue's word settled its
// order: nothing more is asked, and its symbol is not held again.
TEST_F(NotKnownTest, ATimeOutAfterTheOrdersFateIsToldAsksNothing) {
    struct Case {
        const char* name;
        bool found;  // else not known, for good
    };
    for (const Case& c : {Case{"found working", true}, Case{"not known for good", false}}) {
        SCOPED_TRACE(c.name);
        exec.orders = order_manager::OrderManager{};
        const std::string coid = c.found ? "w1" : "w2";
        open_ticket(c.found ? "tkt_w1" : "tkt_w2", kBtc, 1.0);
        unanswered(coid, 0.5);
        advance(handler::kPlacementAnswerDueMs + 1);
        tick();
        ASSERT_EQ(lookups().back(), coid);
        if (c.found) {
            Order held = order(coid, OrderStatus::New);
            held.order_id = "o-" + coid;
            held.size = 0.5;
            looked_up(coid, held);
            read_back_done();
        } else {
            not_known_once(coid);
            not_known_again(coid);
        }
        const std::size_t asked = lookups().size();
        const std::size_t read_backs = read_backs_asked();
        timed_out(coid);
        handle(ev::PlaceOrderError{coid, ApiError::network("connection lost")});
        tick();
        EXPECT_EQ(lookups().size(), asked);
        EXPECT_EQ(read_backs_asked(), read_backs);
        EXPECT_FALSE(exec.orders.placements_held(kBtc));
        EXPECT_EQ(working(coid), c.found);
        exec.tickets = ticket_manager::TicketManager{};
    }
}

// Some venues list a trade under their own order id only: one under an id this executor never
// learned, on a symbol where an order of ours was never confirmed, is asked about by that id, and
// counts for the order the venue names. Where the venue cannot be asked, it is a WARN.
TEST_F(NotKnownTest, AReadBackTradeOfAnUnknownVenueOrderIdIsAskedAbout) {
    open_ticket("tkt_b", kBtc, 1.0);
    unanswered("b1", 0.5);
    timed_out("b1");
    not_known_once("b1");
    read_back_by_venue_id("o-b1", "b1-t", 0.5);
    EXPECT_EQ(id_lookups(), std::vector<std::string>{"o-b1"});
    EXPECT_TRUE(exec.orders.placements_held(kBtc)) << "until the venue names its order";
    EXPECT_NEAR(executed("tkt_b"), 0.0, 1e-12);
    Order held = order("b1", OrderStatus::Filled, 0.5);
    held.order_id = "o-b1";
    held.size = 0.5;
    handle(ev::OrderLookedUp{.client_order_id = "b1", .symbol = kBtc, .order = std::make_unique<Order>(held),
                             .order_id = "o-b1"});
    EXPECT_NEAR(executed("tkt_b"), 0.5, 1e-12);
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    EXPECT_FALSE(working("b1"));

    // The venue names an order not ours: the trade is nobody's here, and said so.
    unanswered("b2", 0.5);
    timed_out("b2");
    not_known_once("b2");
    capture.clear();
    read_back_by_venue_id("o-x", "x-t", 0.3);
    handle(ev::OrderLookedUp{.client_order_id = "manual-1", .symbol = kBtc, .order = nullptr, .order_id = "o-x"});
    EXPECT_NEAR(executed("tkt_b"), 0.5, 1e-12);
    EXPECT_EQ(capture.count("read-back fill of an order this executor does not hold, the venue names no order of ours",
                            log::Level::Info),
              1u);
    // A venue without that lookup: a WARN naming the symbol, never a DEBUG line.
    adapter().looks_up_by_id = false;
    read_back_by_venue_id("o-y", "y-t", 0.3);
    EXPECT_EQ(id_lookups().size(), 2u);
    const auto warned = capture.find(
        "read-back fill of an order this executor does not hold, on a symbol with an order the venue never confirmed",
        log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].field("symbol"), "");
    EXPECT_EQ(warned[0].field("order_id"), "o-y");
    // A symbol without such an order asks nothing.
    adapter().looks_up_by_id = true;
    add_symbol(kEth, 99.0, 101.0);
    Order other = order("", OrderStatus::other("Fill"), 0.1, kEth);
    other.order_id = "o-z";
    other.trade_id = "z-t";
    other.info_source = InfoSource::QueryOrderApi;
    handle(ev::OrderFill{std::make_unique<Order>(other)});
    EXPECT_EQ(id_lookups().size(), 2u);
}

// A lookup the venue keeps refusing gives up: the open-order list and the fill read-back answer
// instead, and the order takes the same road to its end.
TEST_F(NotKnownTest, ALookupThatGaveUpGoesToTheOpenOrderList) {
    open_ticket("tkt_g", kBtc, 1.0);
    unanswered("g1", 0.5);
    timed_out("g1");
    ASSERT_EQ(lookups(), std::vector<std::string>{"g1"});
    const int lists = adapter().calls->refresh_open_orders;
    const std::size_t asked = read_backs_asked();
    handle(ev::OrderLookedUp{.client_order_id = "g1", .symbol = kBtc, .order = nullptr, .gave_up = true});
    EXPECT_EQ(adapter().calls->refresh_open_orders, lists + 1);
    EXPECT_EQ(read_backs_asked(), asked + 1);
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    read_back_done();
    EXPECT_TRUE(exec.orders.placements_held(kBtc)) << "the list is still to come";
    handle(ev::OpenOrdersSnapshot{{}});
    EXPECT_FALSE(exec.orders.placements_held(kBtc));
    EXPECT_TRUE(working("g1")) << "not known yet: it may still be booked";
    // Asked again past the booking window: the same road, not the lookup.
    advance(exec.api.booking_window_ms());
    tick();
    EXPECT_EQ(lookups().size(), 1u);
    EXPECT_EQ(adapter().calls->refresh_open_orders, lists + 2);
    handle(ev::OpenOrdersSnapshot{{}});
    EXPECT_TRUE(working("g1")) << "its read-back is still to answer";
    read_back_done();
    EXPECT_FALSE(working("g1"));
    EXPECT_TRUE(exec.sent.find("g1")->not_known);
}

// Two account polls agree on a change nothing reported, on a symbol where an order of ours was
// never confirmed: its fills are read back before the change is taken, so a trade of that order
// counts for its ticket.
TEST_F(NotKnownTest, AnUnexplainedPollChangeReadsTheSymbolsFillsFirst) {
    open_ticket("tkt_p", kBtc, 1.0);
    unanswered("p1", 0.5);
    timed_out("p1");
    not_known_once("p1");
    const std::size_t asked = read_backs_asked();
    const auto poll = [&] { handle(ev::PositionSnapshot{{{kBtc, Position{0.5, 100.0, 0}}}}); };
    poll();
    poll();
    EXPECT_EQ(read_backs_asked(), asked + 1);
    EXPECT_FALSE(exec.positions.contains(kBtc)) << "taken before its fills were read";
    poll();
    EXPECT_FALSE(exec.positions.contains(kBtc));
    read_back_by_venue_id("o-p1", "p1-t", 0.5);
    handle(ev::OrderLookedUp{.client_order_id = "p1", .symbol = kBtc, .order = nullptr, .order_id = "o-p1"});
    read_back_done();
    EXPECT_NEAR(executed("tkt_p"), 0.5, 1e-12);
    ASSERT_TRUE(exec.positions.contains(kBtc));
    EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
    poll();
    EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
    EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 0u);
}

// The same, with a trade not ours in the change: once the read-back has moved the held position by
// our trade, the next poll that still agrees is taken, not counted as the first of two anew.
TEST_F(NotKnownTest, APollChangeTheReadBackLeavesUnexplainedIsTakenAtTheNextPoll) {
    open_ticket("tkt_p", kBtc, 1.0);
    unanswered("p1", 0.5);
    timed_out("p1");
    not_known_once("p1");
    const auto poll = [&] { handle(ev::PositionSnapshot{{{kBtc, Position{0.6, 100.0, 0}}}}); };
    poll();
    poll();
    read_back_by_venue_id("o-p1", "p1-t", 0.5);
    handle(ev::OrderLookedUp{.client_order_id = "p1", .symbol = kBtc, .order = nullptr, .order_id = "o-p1"});
    read_back_done();
    ASSERT_TRUE(exec.positions.contains(kBtc));
    EXPECT_NEAR(exec.positions.at(kBtc).size, 0.5, 1e-12);
    poll();
    EXPECT_NEAR(exec.positions.at(kBtc).size, 0.6, 1e-12);
    EXPECT_EQ(capture.count("position taken from snapshot", log::Level::Warn), 1u);
}

// Every stage of an order of unknown fate is reached by the venue's words alone, each step from the
// one before; whether its symbol is held follows from the stage.
TEST_F(NotKnownTest, EachStageFollowsFromTheVenuesWords) {
    struct Step {
        const char* what;
        std::function<void()> act;
        std::optional<FateStage> want;  // none: the question is closed
        bool held;
    };
    const auto chain = [&](const std::string& coid, const std::vector<Step>& steps) {
        for (const Step& st : steps) {
            SCOPED_TRACE(coid + ": " + st.what);
            st.act();
            const auto got = stage(coid);
            EXPECT_EQ(got ? fate_stage_name(*got) : "closed", st.want ? fate_stage_name(*st.want) : "closed");
            EXPECT_EQ(exec.orders.placements_held(kBtc), st.held);
        }
    };
    open_ticket("tkt_s", kBtc, 10.0);
    chain("n1", {
        {"placement unanswered for 5 s", [&] { unanswered("n1", 0.5); advance(5001); tick(); },
         FateStage::Unanswered, true},
        {"its lookup meanwhile: not known", [&] { looked_up("n1", std::nullopt); }, FateStage::Unanswered, true},
        {"its request times out", [&] { timed_out("n1"); }, FateStage::Asked, true},
        {"its lookup: not known", [&] { looked_up("n1", std::nullopt); }, FateStage::NotOpen, true},
        {"the read-back lists nothing", [&] { read_back_done(); }, FateStage::NotYet, false},
        {"the booking window ends", [&] { advance(exec.api.booking_window_ms()); tick(); }, FateStage::AskedAgain,
         false},
        // The read-back it asks holds the symbol, as every read-back does, until it answers.
        {"its lookup: not known again", [&] { looked_up("n1", std::nullopt); }, FateStage::NotKnownAgain, true},
        {"the read-back asked then lists nothing", [&] { read_back_done(); }, std::nullopt, false},
    });
    EXPECT_TRUE(exec.sent.find("n1")->not_known);
    chain("c1", {
        {"acknowledged, then its cancel answered \"no such order\"",
         [&] {
             unanswered("c1", 0.5);
             Order ack = order("c1", OrderStatus::New);
             ack.order_id = "o-c1";
             ack.size = 0.5;
             handle(ev::OrderResponse{std::make_unique<Order>(ack)});
             handle(ev::CancelOrderError{"c1", ApiError::order_not_found()});
         },
         FateStage::Asked, true},
        {"its lookup: filled, its trade not counted",
         [&] {
             Order held = order("c1", OrderStatus::Filled, 0.5);
             held.order_id = "o-c1";
             held.size = 0.5;
             looked_up("c1", held);
         },
         FateStage::Told, true},
        {"the read-back answered", [&] { read_back_done(); }, std::nullopt, false},
    });
    chain("g1", {
        {"its request times out", [&] { unanswered("g1", 0.5); timed_out("g1"); }, FateStage::Asked, true},
        {"its lookup gives up",
         [&] { handle(ev::OrderLookedUp{.client_order_id = "g1", .symbol = kBtc, .order = nullptr, .gave_up = true}); },
         FateStage::Asked, true},
        {"the open-order list leaves it out", [&] { handle(ev::OpenOrdersSnapshot{{}}); }, FateStage::NotOpen, true},
        {"the read-back lists nothing", [&] { read_back_done(); }, FateStage::NotYet, false},
        {"its trade is pushed: the venue has it", [&] { pushed("g1", OrderStatus::Filled, 0.5); }, std::nullopt, false},
    });
}

// An open-order list the venue built before an order's booking window ended cannot say the order
// will never trade: only one asked after the window ends the order.
TEST_F(NotKnownTest, AListAskedInsideTheWindowEndsNothing) {
    adapter().looks_up = false;  // the open-order list is the venue's only word
    const auto now = [] { return order_manager::clock_ms().ms; };
    const auto lists = [&]() -> int { return adapter().calls->refresh_open_orders.load(); };
    open_ticket("tkt_w", kBtc, 1.0);
    unanswered("w1", 0.5);
    timed_out("w1");
    handle(ev::OpenOrdersSnapshot{{}, now()});
    read_back_done();
    ASSERT_EQ(stage("w1"), FateStage::NotYet);
    // Inside the window another question sends for a list.
    advance(1000);
    unanswered("w2", 0.1);
    timed_out("w2");
    const std::int64_t inside = now();
    const int asked = lists();
    advance(exec.api.booking_window_ms());
    tick();
    ASSERT_EQ(stage("w1"), FateStage::AskedAgain);
    EXPECT_EQ(lists(), asked) << "one list on its way at a time";
    handle(ev::OpenOrdersSnapshot{{}, inside});
    EXPECT_EQ(stage("w1"), FateStage::AskedAgain) << "a list asked inside its window says nothing of it";
    EXPECT_TRUE(working("w1"));
    EXPECT_EQ(lists(), asked + 1) << "a list of its own is asked";
    handle(ev::OpenOrdersSnapshot{{}, now()});
    EXPECT_EQ(stage("w1"), FateStage::NotKnownAgain);
    read_back_done();
    EXPECT_FALSE(working("w1"));
    EXPECT_TRUE(exec.sent.find("w1")->not_known);
}

// A trade read back under a venue order id not known, while every lookup slot is taken, waits for
// one: it holds its symbol, is asked about once a slot frees and counts once the venue names its
// order, however often read-backs list it meanwhile.
TEST_F(NotKnownTest, ATradeUnderAnUnknownIdWaitsForAFreeLookup) {
    open_ticket("tkt_u", kBtc, 10.0);
    adapter().lookups_full = true;
    for (int i = 0; i < 50; ++i) {
        unanswered("busy" + std::to_string(i), 0.01);
        timed_out("busy" + std::to_string(i));
    }
    unanswered("u1", 0.5);
    timed_out("u1");
    capture.clear();
    read_back_by_venue_id("o-u1", "u1-t", 0.5);
    EXPECT_TRUE(id_lookups().empty());
    EXPECT_EQ(exec.trades_of_unknown_ids.size(), 1u) << "held, not dropped";
    EXPECT_EQ(capture.count("read-back fill of an order this executor does not hold, on a symbol with an order the "
                            "venue never confirmed",
                            log::Level::Warn),
              0u);
    EXPECT_TRUE(exec.orders.placements_held(kBtc));
    tick();
    EXPECT_TRUE(id_lookups().empty()) << "no slot free yet";
    adapter().lookups_full = false;
    tick();
    EXPECT_EQ(id_lookups(), std::vector<std::string>{"o-u1"});
    read_back_by_venue_id("o-u1", "u1-t", 0.5);
    EXPECT_EQ(id_lookups().size(), 1u) << "asked once";
    EXPECT_NEAR(executed("tkt_u"), 0.0, 1e-12);
    Order held = order("u1", OrderStatus::Filled, 0.5);
    held.order_id = "o-u1";
    held.size = 0.5;
    handle(ev::OrderLookedUp{.client_order_id = "u1", .symbol = kBtc, .order = std::make_unique<Order>(held),
                             .order_id = "o-u1"});
    EXPECT_NEAR(executed("tkt_u"), 0.5, 1e-12);
    ASSERT_NE(exec.tca.find(kBtc), nullptr);
    EXPECT_NEAR(exec.tca.find(kBtc)->fill_size, 0.5, 1e-12);
    EXPECT_TRUE(exec.trades_of_unknown_ids.empty());
}

// A trade of an order that ended "not known" comes after its ticket was reported: the ticket's
// record, TCA and end report take it, each posted again once.
TEST_F(NotKnownTest, ALateTradeAfterTheTicketEndedCorrectsRecordTcaAndReport) {
    open_ticket("tkt_z", kBtc, 1.0);
    unanswered("z1", 0.5);
    timed_out("z1");
    not_known_once("z1");
    handle(ev::CancelTicket{"tkt_z", kBtc});
    not_known_again("z1");
    ASSERT_EQ(status("tkt_z"), "CANCEL");
    ASSERT_EQ(reports(3), (std::vector<std::string>{"TicketActivated", "TicketCancel", "TicketTca"}));
    EXPECT_NEAR(record("tkt_z").at("tca").as_object().at("fill_size").to_number<double>(), 0.0, 1e-12);
    Order u = order("z1", OrderStatus::Filled, 0.5);
    u.order_id = "o-z1";
    u.size = 0.5;
    u.side = primitives::Side::Buy;
    u.time_in_force = TimeInForce::Ioc;
    u.last_executed_price = 100.0;
    u.trade_id = "z1-t";
    u.commission_size = 0.02;
    u.commission_asset = primitives::Asset("usdt");
    u.info_source = InfoSource::WebSocket;
    handle(ev::OrderUpdate{std::make_unique<Order>(u)});
    EXPECT_EQ(status("tkt_z"), "CANCEL");
    EXPECT_NEAR(executed("tkt_z"), 0.5, 1e-12);
    const boost::json::object tca = record("tkt_z").at("tca").as_object();
    EXPECT_NEAR(tca.at("fill_size").to_number<double>(), 0.5, 1e-12);
    EXPECT_NEAR(tca.at("taker_fill_fee").to_number<double>(), 0.02, 1e-12);
    EXPECT_EQ(reports(5), (std::vector<std::string>{"TicketActivated", "TicketCancel", "TicketCancel", "TicketTca",
                                                    "TicketTca"}));
    std::vector<double> ends;
    for (const auto& r : service.requests()) {
        const auto v = json_text::parse(r.body);
        if (v && v->as_object().at("type").as_string() == "TicketCancel")
            ends.push_back(v->as_object().at("executed_position").to_number<double>());
    }
    EXPECT_EQ(ends, (std::vector<double>{0.0, 0.5}));
    // The same trade again changes nothing and posts nothing.
    handle(ev::OrderUpdate{std::make_unique<Order>(u)});
    EXPECT_NEAR(executed("tkt_z"), 0.5, 1e-12);
    EXPECT_EQ(reports(5).size(), 5u);
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::not_known_test
