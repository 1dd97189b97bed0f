// A trade reaches the held position by several roads: the venue's word on the position (a push,
// an adopted poll, timed or not), the fill read-back after a gap, a lookup's word on its order.
// Whichever comes first and however the others follow, the trade counts once in the held position
// and the strategies never count on top a trade the held position already shows.
#include <map>

#include "tests/engine/handler_fixture.hpp"

namespace corvanite::ticket_executor::test::unsettled_roads_test {
namespace {

using primitives::InfoSource;
using primitives::TimeInForce;

// One event of a schedule, on a perpetual of kBtc held at `Case::held` with a buy ticket to 1.
struct Act {
    enum Kind {
        Place,     // a child `coid` of `size`, acknowledged
        Unacked,   // a child `coid` of `size` whose placement is never answered
        TimedOut,  // the placement of `coid` ends in a time-out
        Filled,    // the order push of `coid`: filled whole at venue time `ms` (no trade, no position)
        Pushed,    // the trade push of `coid` (trade `coid`-t), filled whole at venue time `ms`
        ReadBack,  // the read-back lists the trade of `coid` (`size`, trade `coid`-t) at venue time `ms`
        Done,      // the read-backs asked so far have answered
        Poll,      // two polls of the position answer `size`, at venue time `ms` (0: none)
        Read,      // one poll asked now answers `size` (no venue time)
        Word,      // a position push of `size` at venue time `ms`
        Gone,      // the open-order list leaves every child out
        Lookup,    // the venue's lookup answers `coid` filled whole at venue time `ms`
        Wait,      // `size` ms pass, ticking each second
        Sees,      // the held position is `size`, and the strategies see `ms` / 1000
    } kind;
    const char* coid = "";
    double size = 0.0;
    std::int64_t ms = 0;
};

struct Case {
    const char* id;  // the test's name
    const char* name;
    double held;
    std::vector<Act> acts;
    double end_held, end_seen;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

class UnsettledRoadsTest : public HandlerTest, public ::testing::WithParamInterface<Case> {
protected:
    void deliver(const ExecutorEvent& e) {
        handle(e);
        while (auto next = take_event()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next) || std::holds_alternative<ev::OrderFill>(*next)) {
                handle(*next);
            }
        }
    }
    double held() const { return exec.positions.contains(kBtc) ? exec.positions.at(kBtc).size : 0.0; }
    double seen() {
        const auto& view = exec.unsettled.view(exec.positions, exec.tickets, order_manager::clock_ms());
        return view.contains(kBtc) ? view.at(kBtc).size : 0.0;
    }
    Order filled(const std::string& coid, double size, std::int64_t ms) {
        Order o = order(coid, OrderStatus::Filled, size);
        o.size = size;
        o.order_id = "o-" + coid;
        o.avg_price = 100.0;
        o.last_executed_size = 0.0;
        o.last_update_ts_ms = ms;
        o.info_source = InfoSource::WebSocket;
        return o;
    }
    Order trade(const std::string& coid, double size, std::int64_t ms) {
        Order t = filled(coid, size, ms);
        t.status = OrderStatus::other("Trade");
        t.last_executed_size = size;
        t.last_executed_price = 100.0;
        t.trade_id = coid + "-t";
        return t;
    }

    void run(const Case& c) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        exec.positions[kBtc] = Position{c.held, 100.0, 0};
        open_ticket("tkt", kBtc, 1.0);
        std::map<std::string, double> sizes;
        int step = 0;
        for (const Act& a : c.acts) {
            SCOPED_TRACE(step++);
            const std::string coid = a.coid;
            switch (a.kind) {
                case Act::Place:
                case Act::Unacked: {
                    sizes[coid] = a.size;
                    ASSERT_TRUE(order_manager::OrderContext(exec.orders, exec.api, true)
                                    .place_order({coid, kBtc, TimeInForce::PostOnly, a.size, 100.0,
                                                  primitives::Side::Buy, false}));
                    handler::note_sent_orders(exec);
                    (void)sent();
                    if (a.kind == Act::Unacked) break;
                    Order ack = order(coid, OrderStatus::New, 0.0);
                    ack.order_id = "o-" + coid;
                    ack.size = a.size;
                    deliver(ev::OrderResponse{std::make_unique<Order>(ack)});
                    break;
                }
                case Act::TimedOut: deliver(ev::PlaceOrderError{coid, primitives::ApiError::timeout()}); break;
                case Act::Filled:
                    deliver(ev::OrderUpdate{std::make_unique<Order>(filled(coid, sizes.at(coid), a.ms))});
                    break;
                case Act::Pushed:
                    deliver(ev::OrderFill{std::make_unique<Order>(trade(coid, sizes.at(coid), a.ms))});
                    break;
                case Act::ReadBack: {
                    Order t = trade(coid, a.size, a.ms);
                    t.info_source = InfoSource::QueryOrderApi;
                    deliver(ev::OrderFill{std::make_unique<Order>(t)});
                    break;
                }
                case Act::Done: read_back_done(); break;
                case Act::Poll:
                    for (int i = 0; i < 2; ++i) {
                        const std::int64_t asked = runtime::mono_ms();
                        clock.advance(std::chrono::milliseconds(100));
                        deliver(ev::PositionSnapshot{{{kBtc, Position{a.size, 100.0, a.ms}}}, asked});
                    }
                    break;
                case Act::Read:
                    deliver(ev::PositionSnapshot{{{kBtc, Position{a.size, 100.0, 0}}}, runtime::mono_ms()});
                    break;
                case Act::Word: deliver(ev::PositionUpdate{kBtc, Position{a.size, 100.0, a.ms}}); break;
                case Act::Gone: deliver(ev::OpenOrdersSnapshot{{}, 0}); break;
                case Act::Lookup: looked_up(coid, filled(coid, sizes.at(coid), a.ms)); break;
                case Act::Wait:
                    for (std::int64_t t = 0; t < static_cast<std::int64_t>(a.size); t += 1000) {
                        clock.advance(std::chrono::milliseconds(1000));
                        deliver(ev::TimeTick{events::TickLevel::Second});
                    }
                    break;
                case Act::Sees:
                    EXPECT_NEAR(held(), a.size, 1e-9);
                    EXPECT_NEAR(seen(), static_cast<double>(a.ms) / 1000.0, 1e-9);
                    break;
            }
        }
        EXPECT_NEAR(held(), c.end_held, 1e-9);
        EXPECT_NEAR(seen(), c.end_seen, 1e-9);
    }
};

TEST_P(UnsettledRoadsTest, EachTradeCountsOnce) { run(GetParam()); }

std::string case_id(const ::testing::TestParamInfo<Case>& info) { return info.param.id; }

// Words that name no venue time: each adopted poll holds the part of the trades its move accounts
// for, and the trades read back afterwards are those same trades.
const std::vector<Case> kUntimedPolls = {
    {"PollsHoldPartsReadBackBringsThem", "two polls each hold a part; the read-back brings those trades",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Place, "c3", 0.1}, {Act::Poll, "", 0.7},
      {Act::Wait, "", 10'000}, {Act::Poll, "", 0.8}, {Act::ReadBack, "c1", 0.1, 100},
      {Act::ReadBack, "c2", 0.1, 200}, {Act::ReadBack, "c3", 0.1, 300}, {Act::Done}},
     0.8, 0.8},
    {"TradeAfterLastPollMoves", "a trade after the last poll still moves the position",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Place, "c3", 0.1}, {Act::Place, "c4", 0.1},
      {Act::Poll, "", 0.7}, {Act::Wait, "", 10'000}, {Act::Poll, "", 0.8}, {Act::ReadBack, "c1", 0.1, 100},
      {Act::ReadBack, "c2", 0.1, 200}, {Act::ReadBack, "c3", 0.1, 300}, {Act::ReadBack, "c4", 0.1, 400},
      {Act::Done}},
     0.9, 0.9},
    {"OrderPushesThenPollsThenTrades", "the order pushes came, the polls hold them, the trades follow",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Place, "c3", 0.1}, {Act::Filled, "c1", 0, 100},
      {Act::Filled, "c2", 0, 200}, {Act::Poll, "", 0.7}, {Act::Wait, "", 10'000}, {Act::Poll, "", 0.8},
      {Act::ReadBack, "c1", 0.1, 100}, {Act::ReadBack, "c2", 0.1, 200}, {Act::ReadBack, "c3", 0.1, 300},
      {Act::Done}},
     0.8, 0.8},
    {"LaterSaleKeepsEarlierRoom", "a later poll that shows a sale leaves what the first held",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Poll, "", 0.7}, {Act::Wait, "", 10'000},
      {Act::Poll, "", 0.6}, {Act::ReadBack, "c1", 0.1, 100}, {Act::ReadBack, "c2", 0.1, 200}, {Act::Done}},
     0.6, 0.6},
};
INSTANTIATE_TEST_SUITE_P(UntimedPolls, UnsettledRoadsTest, ::testing::ValuesIn(kUntimedPolls), case_id);

// A word with the venue's time holds every trade of its millisecond its size accounts for, whichever
// road brings them later.
const std::vector<Case> kTiedTrades = {
    {"PushHoldsTwoTiedTradesReadBackLater", "a push holds two trades of its millisecond, read back later",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Word, "", 0.7, 5000}, {Act::ReadBack, "c1", 0.1, 5000},
      {Act::ReadBack, "c2", 0.1, 5000}, {Act::Done}},
     0.7, 0.7},
    {"PushHoldsOneOfTwoTiedTrades", "a push holds one of two trades of its millisecond",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Word, "", 0.6, 5000}, {Act::ReadBack, "c1", 0.1, 5000},
      {Act::ReadBack, "c2", 0.1, 5000}, {Act::Done}},
     0.7, 0.7},
    {"TimedPollsHoldTwoTiedTrades", "timed polls hold two trades of their millisecond, read back later",
     0.5,
     {{Act::Place, "c1", 0.1}, {Act::Place, "c2", 0.1}, {Act::Poll, "", 0.7, 5000}, {Act::ReadBack, "c1", 0.1, 5000},
      {Act::ReadBack, "c2", 0.1, 5000}, {Act::Done}},
     0.7, 0.7},
};
INSTANTIATE_TEST_SUITE_P(TiedTrades, UnsettledRoadsTest, ::testing::ValuesIn(kTiedTrades), case_id);

// The venue's lookup says an order filled after polls with the venue's time adopted its trade;
// the read-back then brings the trade.
const std::vector<Case> kLookupAfterPolls = {
    {"PollsThenLookupThenReadBack", "polls of the trade's millisecond, the lookup, the read-back",
     0.6,
     {{Act::Place, "c4", 0.2}, {Act::Poll, "", 0.8, 4000}, {Act::Wait, "", 20'000}, {Act::Gone},
      {Act::Lookup, "c4", 0, 4000}, {Act::ReadBack, "c4", 0.2, 4000}, {Act::Done}},
     0.8, 0.8},
    {"PollsThenLookupOfLaterTime", "the lookup names the order's later time",
     0.6,
     {{Act::Place, "c4", 0.2}, {Act::Poll, "", 0.8, 4000}, {Act::Wait, "", 20'000}, {Act::Gone},
      {Act::Lookup, "c4", 0, 4500}, {Act::ReadBack, "c4", 0.2, 4000}, {Act::Done}},
     0.8, 0.8},
    {"PollsThenReadBackThenLookup", "polls of the trade's millisecond, the read-back, then the lookup",
     0.6,
     {{Act::Place, "c4", 0.2}, {Act::Poll, "", 0.8, 4000}, {Act::Wait, "", 20'000}, {Act::Gone},
      {Act::ReadBack, "c4", 0.2, 4000}, {Act::Lookup, "c4", 0, 4000}, {Act::Done}},
     0.8, 0.8},
    {"EarlierTradePushedThenPolls", "an earlier trade pushed, polls of the last trade's millisecond",
     0.4,
     {{Act::Place, "c3", 0.2}, {Act::Place, "c4", 0.2}, {Act::Pushed, "c3", 0, 3000}, {Act::Poll, "", 0.8, 4000},
      {Act::Wait, "", 20'000}, {Act::Gone}, {Act::Lookup, "c4", 0, 4000}, {Act::ReadBack, "c3", 0.2, 3000},
      {Act::ReadBack, "c4", 0.2, 4000}, {Act::Done}},
     0.8, 0.8},
};
INSTANTIATE_TEST_SUITE_P(LookupAfterPolls, UnsettledRoadsTest, ::testing::ValuesIn(kLookupAfterPolls), case_id);

// A child trades while its placement is unanswered and every push of it is lost.
const std::vector<Case> kUnansweredPlacement = {
    {"TimedPollsThenTimeOutReadBack", "timed polls show the trade, the time-out's read-back brings it",
     0.6,
     {{Act::Unacked, "c1", 0.2}, {Act::Wait, "", 6000}, {Act::Poll, "", 0.8, 5000}, {Act::Wait, "", 10'000},
      {Act::Poll, "", 0.8, 5000}, {Act::TimedOut, "c1"}, {Act::ReadBack, "c1", 0.2, 4900},
      {Act::Lookup, "c1", 0, 5100}, {Act::Done}, {Act::Poll, "", 0.8, 5000}, {Act::Wait, "", 2000}},
     0.8, 0.8},
    {"UntimedPollsThenTimeOutReadBack", "polls without a venue time, then the time-out's read-back",
     0.6,
     {{Act::Unacked, "c1", 0.2}, {Act::Wait, "", 6000}, {Act::Poll, "", 0.8}, {Act::Wait, "", 10'000},
      {Act::Poll, "", 0.8}, {Act::TimedOut, "c1"}, {Act::ReadBack, "c1", 0.2, 4900}, {Act::Lookup, "c1", 0, 5100},
      {Act::Done}, {Act::Poll, "", 0.8}, {Act::Wait, "", 2000}},
     0.8, 0.8},
};
INSTANTIATE_TEST_SUITE_P(UnansweredPlacement, UnsettledRoadsTest, ::testing::ValuesIn(kUnansweredPlacement), case_id);

// A read that names no venue time and shows no move holds none of the fills waiting: the venue's
// account view often lags its own push.
const std::vector<Case> kAgreeingReads = {
    {"StaleReadsKeepThePushedFill", "reads built before the venue's view had the fill",
     0.0,
     {{Act::Place, "c1", 0.5}, {Act::Filled, "c1", 0, 100}, {Act::Pushed, "c1", 0, 100}, {Act::Wait, "", 1000},
      {Act::Read, "", 0.0}, {Act::Sees, "", 0.0, 500}, {Act::Wait, "", 5000}, {Act::Read, "", 0.0},
      {Act::Sees, "", 0.0, 500}, {Act::Wait, "", 5000}, {Act::Read, "", 0.5}, {Act::Read, "", 0.5}},
     0.5, 0.5},
};
INSTANTIATE_TEST_SUITE_P(AgreeingReads, UnsettledRoadsTest, ::testing::ValuesIn(kAgreeingReads), case_id);

}  // namespace
}  // namespace corvanite::ticket_executor::test::unsettled_roads_test
