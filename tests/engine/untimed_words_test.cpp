// A venue's word on a position that names no time of the venue's (a read, a push with no trade
// beside it) is dated by our clock only: it holds the fills that had reached the executor before
// its request was asked, whatever their venue time, and an older read never undoes what a newer
// one told. A read-back's copy of a pushed trade moves the held position only while no word
// holds the trade, whatever time the copy names. A pushed trade of a pair moves its holding on a
// venue whose holding word names no time, whether the executor followed the pair or not.
#include <map>

#include "tests/engine/handler_fixture.hpp"

namespace corvanite::ticket_executor::test::untimed_words_test {
namespace {

using primitives::InfoSource;
using primitives::TimeInForce;

class UntimedWordsTest : public HandlerTest {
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
    void place(const std::string& coid, double size) {
        ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                        .place_order({coid, kBtc, TimeInForce::PostOnly, size, 100.0, primitives::Side::Buy, false}));
        Order ack = order(coid, OrderStatus::New, 0.0);
        ack.order_id = "o-" + coid;
        ack.size = size;
        handle(ev::OrderResponse{std::make_unique<Order>(ack)});
    }
    // The order's whole size traded at once, as the stream pushes it, at venue time `venue_ms`.
    Order trade(const std::string& coid, double size, std::int64_t venue_ms) {
        Order t = order(coid, OrderStatus::Filled, size);
        t.size = size;
        t.order_id = "o-" + coid;
        t.trade_id = coid + "-t";
        t.avg_price = 100.0;
        t.last_update_ts_ms = venue_ms;
        t.info_source = InfoSource::WebSocket;
        return t;
    }
    // Each row starts from nothing held, seen or ticketed.
    void forget_btc() {
        exec.positions.erase(kBtc);
        exec.position_mismatches.clear();
        exec.unsettled = unsettled_fills::UnsettledFills{};
        exec.tickets = ticket_manager::TicketManager{};
    }
    double held() const { return exec.positions.contains(kBtc) ? exec.positions.at(kBtc).size : 0.0; }
    double seen() {
        const auto& view = exec.unsettled.view(exec.positions, exec.tickets, order_manager::clock_ms());
        return view.contains(kBtc) ? view.at(kBtc).size : 0.0;
    }
};

// A perpetual whose position words name no time: the position a read shows and the pushes after
// it, against the trades pushed meanwhile. `Ask` sends read N (it is answered later by `Answer`).
struct Act {
    enum Kind { Fill, Copy, Ask, Answer, Push, Wait } kind;
    double size = 0.0;             // Fill, Copy: the trade (Copy: read back); Answer, Push: the position; Wait: ms
    const char* coid = "";         // Fill: the order, of 0.5
    int read = 0;                  // Ask, Answer
    std::int64_t venue_ms = 0;     // Fill: the trade's venue time, from the wall clock now
};

TEST_F(UntimedWordsTest, AWordWithoutAVenueTimeHoldsTheFillsThatCameBeforeItsRead) {
    struct Case {
        const char* name;
        std::vector<Act> acts;
        double held, seen;
    };
    const Case cases[] = {
        // The read's answer and the late position push agree: the read was asked before the
        // second trade, so that trade is not in it, however early the venue dates it.
        {"a trade between the read's request and its answer is not in it",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Ask, 0, "", 1}, {Act::Wait, 100}, {Act::Fill, 0.3, "c2", 0, -2000},
          {Act::Wait, 2500}, {Act::Answer, 0.2, "", 1}, {Act::Push, 0.2}},
         0.2, 0.5},
        // The venue's clock runs ahead of ours: its time says nothing against our read.
        {"a trade before the request is in it, whatever its venue time",
         {{Act::Fill, 0.2, "c1", 0, 60'000}, {Act::Wait, 100}, {Act::Ask, 0, "", 1}, {Act::Ask, 0, "", 2},
          {Act::Answer, 0.2, "", 1}, {Act::Answer, 0.2, "", 2}},
         0.2, 0.2},
        // The late push of the first trade and a read asked before the second, answered after the
        // position was taken from newer words, agree on the old size: nothing is taken back.
        {"an older read and a late push never undo a newer read",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Ask, 0, "", 1}, {Act::Wait, 100}, {Act::Fill, 0.3, "c2", 0, -2000},
          {Act::Wait, 100}, {Act::Ask, 0, "", 2}, {Act::Ask, 0, "", 3}, {Act::Answer, 0.5, "", 2},
          {Act::Answer, 0.5, "", 3}, {Act::Push, 0.2}, {Act::Answer, 0.2, "", 1}},
         0.5, 0.5},
        // Two pushes of the same size and no read: the trades that make up the move are in it.
        {"pushes alone hold the first trades that make up their move",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Fill, 0.3, "c2", 0, -2000}, {Act::Push, 0.2}, {Act::Push, 0.2}},
         0.2, 0.5},
        // A sale not ours pushed, then a buy of ours pushed before its report: the read that
        // agrees with the latest push holds the buy, though the net move is smaller than it.
        {"a trade not ours and a fill of ours apart in the pushes",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Push, 0.2}, {Act::Push, 0.2}, {Act::Push, 0.1},
          {Act::Push, 0.4}, {Act::Fill, 0.3, "c2", 0, -1000}, {Act::Ask, 0, "", 1}, {Act::Answer, 0.4, "", 1}},
         0.4, 0.4},
        // The sale not ours makes up the buy of ours: the pushes lead back to the held position.
        {"pushes that lead back to the held position hold the fill between",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Push, 0.2}, {Act::Push, 0.2}, {Act::Fill, 0.3, "c2", 0, -1000},
          {Act::Push, 0.5}, {Act::Push, 0.2}},
         0.2, 0.2},
        // A trade of ours read back moved the held position by itself: the pushes show it too.
        {"a trade read back moves the held position apart from the pushes",
         {{Act::Fill, 0.2, "c1", 0, -3000}, {Act::Push, 0.2}, {Act::Push, 0.2}, {Act::Push, 0.1},
          {Act::Fill, 0.3, "c2", 0, -2000}, {Act::Copy, 0.3, "c2", 0, -2000}, {Act::Push, 0.4},
          {Act::Fill, 0.2, "c3", 0, -1000}, {Act::Push, 0.6}, {Act::Ask, 0, "", 1}, {Act::Answer, 0.6, "", 1}},
         0.6, 0.6},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        forget_btc();
        const std::string id = "tkt_u" + std::to_string(++n);
        open_ticket(id, kBtc, 1.0);
        std::map<int, std::int64_t> asked;
        for (const Act& a : c.acts) {
            const std::string coid = std::string(a.coid) + "-" + id;
            switch (a.kind) {
                case Act::Fill:
                    place(coid, a.size);
                    deliver(ev::OrderUpdate{std::make_unique<Order>(trade(coid, a.size, utils::now_ms() + a.venue_ms))});
                    break;
                case Act::Copy: {
                    Order copy = trade(coid, a.size, utils::now_ms() + a.venue_ms);
                    copy.client_order_id.clear();
                    copy.status = OrderStatus::other("Fill");
                    copy.info_source = InfoSource::QueryOrderApi;
                    deliver(ev::OrderFill{std::make_unique<Order>(copy)});
                    break;
                }
                case Act::Ask: asked[a.read] = runtime::mono_ms(); break;
                case Act::Answer:
                    handle(ev::PositionSnapshot{{{kBtc, Position{a.size, 100.0, 0}}}, asked.at(a.read)});
                    break;
                case Act::Push: handle(ev::PositionUpdate{kBtc, Position{a.size, 100.0, 0}}); break;
                case Act::Wait: clock.advance(std::chrono::milliseconds(static_cast<std::int64_t>(a.size))); break;
            }
        }
        EXPECT_NEAR(held(), c.held, 1e-12);
        EXPECT_NEAR(seen(), c.seen, 1e-12);
    }
}

// A trade the stream pushed, then its copy read back after a gap, which may carry another time
// than the push did (the millisecond of the position word that followed): the held position
// moves by the copy only while no word holds the pushed trade, and once.
TEST_F(UntimedWordsTest, ACopyOfAPushedTradeMovesTheHeldPositionOnlyWhileNoWordHoldsIt) {
    enum Word { None, Before, After, UntimedAfter };
    struct Case {
        const char* name;
        Word word;             // the venue's word on the position between the push and the copy
        std::int64_t copy_ms;  // the copy's venue time; the pushed trade's is 1000
    };
    const Case cases[] = {
        {"a word after the trade; the copy carries the word's millisecond", After, 1500},
        {"a word after the trade; the copy carries the trade's", After, 1000},
        {"a word after the trade; the copy carries no time", After, 0},
        {"words without a venue time, read after the trade", UntimedAfter, 1500},
        {"the position push was lost: the copy moves it", None, 1500},
        {"only a word from before the trade came: the copy moves it", Before, 1500},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        forget_btc();
        const std::string coid = "k" + std::to_string(++n);
        open_ticket("tkt_" + coid, kBtc, 1.0);
        place(coid, 0.2);
        const Order pushed = trade(coid, 0.2, 1000);
        deliver(ev::OrderUpdate{std::make_unique<Order>(pushed)});
        clock.advance(std::chrono::milliseconds(100));
        if (c.word == After) handle(ev::PositionUpdate{kBtc, Position{0.2, 100.0, 1500}});
        if (c.word == Before) handle(ev::PositionUpdate{kBtc, Position{0.0, 100.0, 900}});
        for (int i = 0; c.word == UntimedAfter && i < 2; ++i)
            handle(ev::PositionSnapshot{{{kBtc, Position{0.2, 100.0, 0}}}, runtime::mono_ms()});
        Order copy = pushed;
        copy.client_order_id.clear();
        copy.status = OrderStatus::other("Fill");
        copy.info_source = InfoSource::QueryOrderApi;
        copy.last_update_ts_ms = c.copy_ms;
        for (int copies = 0; copies < 2; ++copies) {
            deliver(ev::OrderFill{std::make_unique<Order>(copy)});
            EXPECT_NEAR(held(), 0.2, 1e-12);
            EXPECT_NEAR(seen(), 0.2, 1e-12) << "the trade counts once for the strategies";
        }
    }
}

// A trade of the account placed elsewhere, pushed on a pair the executor never held nor ticketed:
// where the venue's holding word names no time its trade moves the holding at once, the pair is
// followed from then on, and a ticket given next starts from it.
TEST_F(UntimedWordsTest, APushedTradeOpensTheHoldingOfAPairNeverFollowed) {
    struct Case {
        const char* name;
        bool trades_move;
        double coin;  // the wallet's balance of the pair's base coin before the trade
        double held;  // after it
    };
    const Case cases[] = {
        {"a flat pair", true, 0.0, 0.25},
        {"a pair whose coin the wallet holds", true, 1.0, 1.25},
        {"the holding word names the venue's time: it waits for that word", false, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TicketExecutor> venue = make_exec(true);
        venue->api.adapter<api_module::scripted::Adapter>().trades_move = c.trades_move;
        market_state::MarketState m(instrument(kEth, primitives::InstrumentKind::Spot));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(kEth, std::move(m));
        if (c.coin > 0.0) venue->wallet_balances.insert_or_assign(kEth.base, primitives::Balance{c.coin, 0});
        Order outside = order("", OrderStatus::Filled, 0.25, kEth);
        outside.order_id = "o-web";
        outside.trade_id = "t-web";
        outside.last_update_ts_ms = 200;
        for (int copies = 0; copies < 2; ++copies)
            handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(outside)});
        const auto held = venue->positions.find(kEth);
        EXPECT_NEAR(held == venue->positions.end() ? 0.0 : held->second.size, c.held, 1e-12);
        const auto followed = venue->api.adapter<api_module::scripted::Adapter>().symbols->snapshot();
        EXPECT_EQ(std::count(followed.begin(), followed.end(), kEth), c.trades_move ? 1 : 0);
        if (!c.trades_move) continue;
        daemon_record("tkt_e");
        primitives::IncomingTicket t{"tkt_e", kEth, Strategy::MakerL2, c.held + 1.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->ticket.init_position, c.held, 1e-12);
    }
}

}  // namespace
}  // namespace corvanite::ticket_executor::test::untimed_words_test
