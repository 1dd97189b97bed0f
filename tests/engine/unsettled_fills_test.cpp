// A spot holding moves with the balance push and a perpetual's position with the position push,
// either of which may trail the order push that closed a child: the strategies must count the
// fill meanwhile, or they place one child too many.
#include <cmath>
#include <optional>

#include "exchange_lib/runtime/clock.hpp"
#include "executor/unsettled_fills.hpp"
#include "tests/engine/handler_fixture.hpp"

namespace corvanite::ticket_executor::test::unsettled_fills_test {
namespace {

using order_manager::MonoMs;
using primitives::InfoSource;
using primitives::InstrumentKind;
using unsettled_fills::kSettleTimeoutMs;
using unsettled_fills::kUnshownLeadMs;
using unsettled_fills::UnsettledFills;

const Symbol kEthBtc{"eth", "btc"};

// One step of a sequence: a fill the order's reports have reached at a venue time (or that a
// refused cancel makes likely), the venue's word on the holding at its time (or one the held
// holding does not follow yet, or one read by a request asked just now), a word that names no venue
// time (read by a request asked some ms ago, or not read at all), a trade read back (its own, of
// that size), or a wait.
struct Step {
    enum Kind { Filled, Traded, Guessed, Fee, Moved, Unfollowed, Polled, ReadBack, Trade, Read, Untimed, Pushed, Wait, Sees } kind;
    double size;                // the order's filled size, its fee in the coin, the holding (Pushed: an
                                // untimed push not taken as the held position), ms waited, or the
                                // position the strategies see at that point
    std::int64_t venue_ms = 0;  // of the report or the word; Read: how long ago its request was asked
    const char* coid = "c1";    // Filled: the order
    bool sell = false;          // Filled: its side
    bool sent_now = false;      // Filled: its order was sent no earlier than this step (else not known)
};

struct Case {
    const char* name;
    double held;  // the holding before
    double target;
    std::vector<Step> steps;
    double seen;  // the position the strategies see after the steps
};

void run(const Case& c) {
    SCOPED_TRACE(c.name);
    ticket_manager::MarketStateMap market;
    auto info = instrument(kEthBtc, InstrumentKind::Spot);
    info.tick_size = 0.00001;
    info.min_notional = 0.0001;
    market_state::MarketState m(info);
    m.book_ticker = primitives::BookTicker{0.049, 0.051, 1.0, 1.0, std::nullopt, 1};
    market.emplace(kEthBtc, std::move(m));
    ticket_manager::TicketManager tickets;
    ticket_manager::PositionMap positions{{kEthBtc, Position{c.held, 0.0, 1}}};
    primitives::IncomingTicket t{"tkt", kEthBtc, Strategy::MakerL2, c.target, 300000, utils::now_ms()};
    const auto added = tickets.add_ticket(t, positions, market);
    ASSERT_NE(std::get_if<ticket_manager::add::Activate>(&added), nullptr);
    UnsettledFills unsettled;
    // What the executor asks the clock (a trade read back) and what the steps hand in agree.
    runtime::TestClock clock;
    MonoMs now = order_manager::clock_ms();
    int step = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE(step++);
        if (s.kind == Step::Filled)
            unsettled.on_order_filled(s.coid, kEthBtc, s.sell, s.size, s.venue_ms, now, false, 0.0, {},
                                      s.sent_now ? std::optional(now) : std::nullopt);
        // A trade's own report: the order's filled size, all of it this trade, named by its id.
        if (s.kind == Step::Traded)
            unsettled.on_order_filled(s.coid, kEthBtc, s.sell, s.size, s.venue_ms, now, false, s.size,
                                      std::string(s.coid) + "/" + std::to_string(s.venue_ms));
        if (s.kind == Step::Guessed) unsettled.on_order_filled(s.coid, kEthBtc, s.sell, s.size, 0, now, true);
        if (s.kind == Step::Fee) unsettled.on_holding_fee(s.coid, kEthBtc, s.size, s.venue_ms, now);
        if (s.kind == Step::Wait) {
            clock.advance(std::chrono::milliseconds(static_cast<std::int64_t>(s.size)));
            now = order_manager::clock_ms();
        }
        if (s.kind == Step::Moved || s.kind == Step::Polled) {
            const double before = positions[kEthBtc].size;
            positions[kEthBtc] = Position{s.size, 0.0, s.venue_ms};
            unsettled.position_known_at(kEthBtc, s.venue_ms, before, s.size,
                                        s.kind == Step::Polled ? std::optional(now) : std::nullopt);
        }
        if (s.kind == Step::Unfollowed) unsettled.position_seen_at(kEthBtc, s.venue_ms, s.size, positions[kEthBtc].size);
        // The executor moves the held position by a trade read back unless a word shows it.
        if (s.kind == Step::ReadBack && !unsettled.position_shows(kEthBtc, s.coid, s.venue_ms, s.size, 0.0))
            positions[kEthBtc].size += s.size;
        // A trade read back under its own id, of its venue time: its order's reports wait no longer
        // for it, and it moves the held position unless a word shows it.
        if (s.kind == Step::Trade) {
            const std::string id = std::string(s.coid) + "/" + std::to_string(s.venue_ms);
            const double move = s.sell ? -s.size : s.size;
            unsettled.settle(s.coid, move, id);
            if (!unsettled.position_shows(kEthBtc, s.coid, s.venue_ms, move, 0.0, id)) positions[kEthBtc].size += move;
        }
        if (s.kind == Step::Read || s.kind == Step::Untimed) {
            const double before = positions[kEthBtc].size;
            positions[kEthBtc] = Position{s.size, 0.0, 1};
            std::optional<MonoMs> asked;
            if (s.kind == Step::Read) asked = MonoMs(now.ms - s.venue_ms);
            unsettled.position_read_at(kEthBtc, asked, before, s.size, now);
        }
        if (s.kind == Step::Pushed) unsettled.position_pushed(kEthBtc, positions[kEthBtc].size, s.size);
        if (s.kind == Step::Sees) {
            EXPECT_NEAR(unsettled.view(positions, tickets, now).at(kEthBtc).size, s.size, 1e-9);
        }
    }
    const auto& seen = unsettled.view(positions, tickets, now);
    EXPECT_NEAR(seen.at(kEthBtc).size, c.seen, 1e-9);
    // The held positions themselves never change.
    EXPECT_EQ(&seen == &positions, std::abs(c.seen - positions[kEthBtc].size) < 1e-12);
}

TEST(UnsettledFillsTest, TheVenuesClockDecidesWhetherTheHoldingShowsAFill) {
    const Case cases[] = {
        {"a fill before its balance push", 20.0, 20.5, {{Step::Filled, 0.1, 10}}, 20.1},
        {"the push of its time shows it", 20.0, 20.5, {{Step::Filled, 0.1, 10}, {Step::Moved, 20.1, 10}}, 20.1},
        {"the push first: nothing counted twice", 20.0, 20.5, {{Step::Moved, 20.1, 12}, {Step::Filled, 0.1, 10}},
         20.1},
        {"a push older than the fill, arriving after it, does not show it",
         20.0,
         20.5,
         {{Step::Filled, 0.1, 10}, {Step::Moved, 20.0, 9}},
         20.1},
        {"a push shows the fills before it and not the one after",
         20.0,
         20.5,
         {{Step::Filled, 0.1, 10}, {Step::Filled, 0.1, 20, "c2"}, {Step::Moved, 20.1, 15}},
         20.2},
        {"the order table and the trades report one fill", 20.0, 20.5,
         {{Step::Filled, 0.05, 10}, {Step::Filled, 0.1, 11}, {Step::Filled, 0.1, 11}}, 20.1},
        {"never past the target", 20.0, 20.05, {{Step::Filled, 0.1, 10}}, 20.05},
        {"a sale lowers the holding seen", 1.0, 0.0, {{Step::Filled, 0.4, 10, "c1", true}}, 0.6},
        {"a fill away from the target is no news", 1.0, 0.0, {{Step::Filled, 0.4, 10}}, 1.0},
        {"a reported fill counts while the venue says nothing of the holding",
         20.0,
         20.5,
         {{Step::Filled, 0.1, 10}, {Step::Wait, 30'000}},
         20.1},
        // Until a word on the holding comes, the held position cannot show it.
        {"counted for as long as the venue says nothing of the holding",
         20.0,
         20.5,
         {{Step::Filled, 0.1, 10}, {Step::Wait, kUnshownLeadMs}},
         20.1},
        {"forgotten once a word came that may hold it and the venue stays silent on it", 20.0, 20.5,
         {{Step::Filled, 0.1, 10}, {Step::Filled, 0.2, 11, "c2"}, {Step::Untimed, 20.2}, {Step::Sees, 20.3},
          {Step::Wait, kUnshownLeadMs}},
         20.2},
        {"the word came first; the fill 3.1 s later is in it", 20.0, 20.5,
         {{Step::Moved, 20.1, 10}, {Step::Wait, 3100}, {Step::Filled, 0.1, 10}}, 20.1},
        {"the word came first; the fill 10 s later is in it", 20.0, 20.5,
         {{Step::Moved, 20.1, 10}, {Step::Wait, 10'000}, {Step::Filled, 0.1, 10}, {Step::Wait, 30'000}}, 20.1},
        {"a fill without a venue time is held by the next word", 20.0, 20.5,
         {{Step::Filled, 0.1, 0}, {Step::Moved, 20.1, 5}}, 20.1},
        {"a guess counts for the settle window only",
         20.0,
         20.5,
         {{Step::Guessed, 0.1}, {Step::Wait, kSettleTimeoutMs}},
         20.0},
        {"the venue's report replaces a guess and counts past the window",
         20.0,
         20.5,
         {{Step::Guessed, 0.25}, {Step::Filled, 0.1, 10}, {Step::Wait, kSettleTimeoutMs}},
         20.1},
    };
    for (const Case& c : cases) run(c);
}

// Several trades often share one millisecond, and the venue's word on the position may come
// between them, before them or after them: a word of that millisecond holds exactly the trades its
// size accounts for, in the order they came, so none is counted twice and none dropped.
TEST(UnsettledFillsTest, AWordOfATiedMillisecondHoldsTheTradesItsSizeAccountsFor) {
    const Case cases[] = {
        {"trades first, a word per trade", 20.0, 21.0,
         {{Step::Filled, 0.1, 10, "c1"}, {Step::Filled, 0.1, 10, "c2"}, {Step::Moved, 20.1, 10},
          {Step::Sees, 20.2}, {Step::Moved, 20.2, 10}},
         20.2},
        {"a word between two trades of its millisecond", 20.0, 21.0,
         {{Step::Filled, 0.1, 9, "c0"}, {Step::Moved, 20.1, 9}, {Step::Filled, 0.1, 10, "c1"},
          {Step::Moved, 20.2, 10}, {Step::Filled, 0.1, 10, "c2"}, {Step::Sees, 20.3}, {Step::Moved, 20.3, 10}},
         20.3},
        {"words first, a word per trade", 20.0, 21.0,
         {{Step::Moved, 20.1, 10}, {Step::Filled, 0.1, 10, "c1"}, {Step::Sees, 20.1}, {Step::Moved, 20.2, 10},
          {Step::Filled, 0.1, 10, "c2"}},
         20.2},
        {"one word for three trades that came before it", 20.0, 21.0,
         {{Step::Filled, 0.1, 10, "c1"}, {Step::Filled, 0.1, 10, "c2"}, {Step::Filled, 0.1, 10, "c3"},
          {Step::Moved, 20.3, 10}},
         20.3},
        {"one word for three trades that come after it; a fourth waits", 20.0, 21.0,
         {{Step::Moved, 20.3, 10}, {Step::Filled, 0.1, 10, "c1"}, {Step::Filled, 0.1, 10, "c2"},
          {Step::Filled, 0.1, 10, "c3"}, {Step::Sees, 20.3}, {Step::Filled, 0.1, 10, "c4"}},
         20.4},
        {"two trades of one order in one millisecond, a word after the first", 20.0, 21.0,
         {{Step::Filled, 0.1, 10, "c1"}, {Step::Filled, 0.2, 10, "c1"}, {Step::Moved, 20.1, 10}},
         20.2},
        {"a later word holds a trade of the tie that arrives late", 20.0, 21.0,
         {{Step::Filled, 0.1, 10, "c1"}, {Step::Filled, 0.1, 10, "c2"}, {Step::Moved, 20.1, 10},
          {Step::Moved, 20.3, 11}, {Step::Filled, 0.1, 10, "c3"}},
         20.3},
        {"sales, a word between them", 1.0, 0.0,
         {{Step::Filled, 0.4, 10, "c1", true}, {Step::Moved, 0.6, 10}, {Step::Filled, 0.4, 10, "c2", true}},
         0.2},
        {"spot buys paying their fee in the coin, a word after the first", 20.0, 21.0,
         {{Step::Filled, 0.1, 10, "c1"}, {Step::Fee, 0.0001, 10, "c1"}, {Step::Filled, 0.1, 10, "c2"},
          {Step::Fee, 0.0001, 10, "c2"}, {Step::Moved, 20.0999, 10}, {Step::Sees, 20.1998},
          {Step::Moved, 20.1998, 10}},
         20.1998},
        {"spot buys paying their fee in the coin, the word first", 20.0, 21.0,
         {{Step::Moved, 20.0999, 10}, {Step::Filled, 0.1, 10, "c1"}, {Step::Fee, 0.0001, 10, "c1"},
          {Step::Sees, 20.0999}, {Step::Filled, 0.1, 10, "c2"}, {Step::Fee, 0.0001, 10, "c2"}},
         20.1998},
        // A word of that millisecond larger than the trades of ours before it holds another's trade:
        // one of ours that comes after it is in it only if it makes up exactly what is left.
        {"a word of another's trade, then ours of its millisecond", 20.0, 22.0,
         {{Step::Moved, 20.6, 10}, {Step::Filled, 0.5, 10, "c1"}}, 21.1},
        {"then a second of ours makes the word up exactly", 20.0, 22.0,
         {{Step::Moved, 20.6, 10}, {Step::Filled, 0.5, 10, "c1"}, {Step::Sees, 21.1}, {Step::Filled, 0.1, 10, "c2"}},
         20.6},
        {"then the venue's next word of that millisecond holds ours", 20.0, 22.0,
         {{Step::Moved, 20.6, 10}, {Step::Filled, 0.5, 10, "c1"}, {Step::Moved, 21.1, 10}}, 21.1},
        {"ours first, then a word larger by another's trade", 20.0, 22.0,
         {{Step::Filled, 0.5, 10, "c1"}, {Step::Moved, 20.6, 10}}, 20.6},
        {"a sale of another's in the word, then ours", 1.0, 0.0,
         {{Step::Moved, 0.6, 10}, {Step::Filled, 0.3, 10, "c1", true}}, 0.3},
        // A read of that millisecond asked after ours came was served after it: nothing moved since.
        {"then a read of that millisecond asked after ours came holds it", 20.0, 22.0,
         {{Step::Moved, 20.6, 10}, {Step::Filled, 0.5, 10, "c1"}, {Step::Sees, 21.1}, {Step::Polled, 20.6, 10}},
         20.6},
        {"a read asked before ours came does not", 20.0, 22.0,
         {{Step::Moved, 20.6, 10}, {Step::Polled, 20.6, 10}, {Step::Filled, 0.5, 10, "c1"}}, 21.1},
        {"a base short by a buy nothing reported: the word of our sale has too little room, a read holds it",
         1.0, 0.0,
         {{Step::Moved, 0.65, 10}, {Step::Filled, 0.4, 10, "c1", true}, {Step::Sees, 0.25}, {Step::Polled, 0.65, 10}},
         0.65},
    };
    for (const Case& c : cases) run(c);
}

// An order's report that brings no trade of its own (its state, an expiry, a lookup) is dated by
// the order's last change: its fills are at or before that time. And the base a word's
// millisecond is judged by is the venue's own latest word, not a held position an unseen trade
// put off.
TEST(UnsettledFillsTest, AWordsMillisecondIsJudgedByWhatTheVenueSaidBeforeIt) {
    const Case cases[] = {
        {"an expiry dated after its trade, before the word of the trade", 20.0, 21.0,
         {{Step::Filled, 0.1, 11}, {Step::Moved, 20.1, 10}}, 20.1},
        {"an expiry after the word of its trade: the next word takes it as in that one", 20.0, 21.0,
         {{Step::Moved, 20.1, 10}, {Step::Filled, 0.1, 11}, {Step::Sees, 20.2}, {Step::Moved, 20.2, 20},
          {Step::Filled, 0.1, 20, "c2"}},
         20.2},
        {"a later order's report after the word, which has no room for it", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Moved, 20.1, 10}, {Step::Filled, 0.1, 11, "c2"}}, 20.2},
        {"a fill of the former word's millisecond it had no room for is in it", 20.0, 21.0,
         {{Step::Moved, 20.0, 10}, {Step::Filled, 0.1, 10}, {Step::Moved, 20.2, 20}, {Step::Filled, 0.2, 20, "c2"}},
         20.2},
        {"an outside sale shown by a word the holding does not follow", 20.0, 21.0,
         {{Step::Moved, 20.0, 1}, {Step::Unfollowed, 19.9, 5}, {Step::Filled, 0.1, 10}, {Step::Moved, 20.0, 10}},
         20.0},
        {"our trade read back after that word counts on top of it", 20.0, 21.0,
         {{Step::Moved, 20.0, 1}, {Step::Unfollowed, 19.9, 5}, {Step::ReadBack, 0.1, 7}, {Step::Filled, 0.1, 10, "c2"},
          {Step::Moved, 20.1, 10}, {Step::Filled, 0.1, 10, "c3"}},
         20.2},
        {"two trades of one order read back into a word that shows one", 20.0, 21.0,
         {{Step::Moved, 20.1, 10}, {Step::ReadBack, 0.1, 10}, {Step::ReadBack, 0.1, 10}}, 20.2},
        // Lost trades of two orders; their lookups come after the word that shows them. The one dated
        // before the word, of an order sent after the base's word, is in the base the word's
        // millisecond is judged from, and the other then makes up the room left exactly.
        {"a lookup dated before the word, of an order sent after the base's word, is in the base", 20.0, 21.0,
         {{Step::Moved, 20.0, 5}, {Step::Wait, 100}, {Step::Moved, 20.3, 20}, {Step::Filled, 0.2, 20, "c3"},
          {Step::Sees, 20.5}, {Step::Filled, 0.1, 12, "c2", false, true}},
         20.3},
        {"not so one of an order sent before it", 20.0, 21.0,
         {{Step::Moved, 20.0, 5}, {Step::Moved, 20.3, 20}, {Step::Filled, 0.2, 20, "c3"},
          {Step::Filled, 0.1, 12, "c2"}},
         20.5},
        // The first word says where the position stood before any order of ours: a lookup of an order
        // sent after it is no trade of its millisecond, and the next word's base counts it, so a sale
        // not ours read back is in that word.
        {"a report of an order sent after the former word is not judged in it", 0.0, 21.0,
         {{Step::Moved, 20.0, 5}, {Step::Wait, 100}, {Step::Filled, 0.1, 12, "c1", false, true}, {Step::Sees, 20.1},
          {Step::Moved, 20.05, 20}, {Step::ReadBack, -0.05, 20, "o1"}},
         20.05},
    };
    for (const Case& c : cases) run(c);
}

// A word on the holding that names no venue time (a read, a push with nothing to date it) holds,
// by our clock, every fill that had reached us before its request was asked, whatever the fill's
// venue time; fills of ours that come after that are in it only as far as they make up exactly
// what its size showed beyond the fills before it.
TEST(UnsettledFillsTest, AWordWithoutAVenueTimeHoldsTheFillsThatCameBeforeItsRead) {
    const Case cases[] = {
        {"a fill before the read was asked is in it", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Wait, 100}, {Step::Read, 20.1, 50}}, 20.1},
        {"whatever the fill's venue time", 20.0, 21.0,
         {{Step::Filled, 0.1, 4'000'000'000'000}, {Step::Wait, 100}, {Step::Read, 20.1, 50}}, 20.1},
        {"a fill between the read's request and its answer is not", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Wait, 100}, {Step::Filled, 0.1, 20, "c2"}, {Step::Wait, 100},
          {Step::Read, 20.1, 150}},
         20.2},
        {"nor one after a read that agrees with the holding", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Wait, 100}, {Step::Read, 20.0, 150}}, 20.1},
        {"a fill of ours after the word that makes up its move is in it", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Wait, 3100}, {Step::Filled, 0.1, 10}, {Step::Wait, 30'000}}, 20.1},
        {"one that does not make it up counts on top", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Filled, 0.2, 10}}, 20.3},
        {"the fills after it are in it as far as its move has room", 20.0, 21.0,
         {{Step::Read, 20.2, 0}, {Step::Filled, 0.1, 10}, {Step::Sees, 20.2}, {Step::Filled, 0.1, 11, "c2"},
          {Step::Sees, 20.2}, {Step::Filled, 0.1, 12, "c3"}},
         20.3},
        {"a word with no read to date it holds the first fills that make up its move", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Filled, 0.1, 11, "c2"}, {Step::Untimed, 20.1}}, 20.2},
        {"a move the other way is no fill of ours", 20.0, 21.0,
         {{Step::Read, 19.9, 0}, {Step::Filled, 0.1, 10}}, 20.0},
        // However late its report comes: a trade read back after an outage.
        {"what the word showed holds a trade dated before it, reported long after", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Wait, 2 * kUnshownLeadMs}, {Step::Trade, 0.1, 10}}, 20.1},
        {"but not one the venue dates after it", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Wait, 100}, {Step::Trade, 0.1, 4'000'000'000'000}}, 20.2},
        // The venue's view may lag its own push: asked after the fill, it may still not have it.
        {"a read asked after the fill that agrees with the holding holds none of it", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Wait, 100}, {Step::Traded, 0.1, 4'000'000'000'000}, {Step::Sees, 20.2},
          {Step::Wait, 100}, {Step::Read, 20.1, 50}},
         20.2},
        {"a read that shows part of the fills before it holds that part only", 20.0, 21.0,
         {{Step::Filled, 0.1, 10}, {Step::Filled, 0.1, 11, "c2"}, {Step::Wait, 100}, {Step::Read, 20.1, 50}},
         20.2},
        {"what two reads showed adds up, and the fills after them fill it", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Wait, 10'000}, {Step::Read, 20.2, 0}, {Step::Filled, 0.1, 10},
          {Step::Sees, 20.2}, {Step::Filled, 0.1, 11, "c2"}},
         20.2},
        {"a read that shows a sale leaves what an earlier one showed", 20.0, 21.0,
         {{Step::Read, 20.2, 0}, {Step::Read, 20.1, 0}, {Step::Filled, 0.1, 10}, {Step::Filled, 0.1, 11, "c2"}},
         20.1},
        {"a timed word tells what it holds", 20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Moved, 20.1, 5}, {Step::Filled, 0.1, 10}}, 20.2},
    };
    for (const Case& c : cases) run(c);
}

// The venue's word is its position at one moment: holding a trade, it holds every trade the venue
// dates before it, of whoever's order. Of the sets of fills that make up a word's move, only those.
TEST(UnsettledFillsTest, AWordHoldsEveryTradeDatedBeforeOneItHolds) {
    const Case cases[] = {
        // The sale alone would be left waiting against a later buy of the same size.
        {"a sale before two buys: a word up by one buy holds the three", 20.0, 21.0,
         {{Step::Traded, 0.1, 5, "c0", true}, {Step::Wait, 30'000}, {Step::Traded, 0.1, 10}, {Step::Traded, 0.1, 20, "c2"},
          {Step::Wait, 100}, {Step::Read, 20.1, 50}, {Step::Traded, 0.1, 30, "c3"}, {Step::Wait, 100},
          {Step::Read, 20.2, 50}, {Step::Wait, 30'000}},
         20.2},
    };
    for (const Case& c : cases) run(c);
}

// An order's report that names no trade (its state, a lookup's filled size) is dated by the order's
// last change: some of its trades may be later than a word it was taken to be in. A trade the
// venue dates within that word, read back later, is the better evidence: the report gives way and
// waits for its own trades.
TEST(UnsettledFillsTest, AReportThatNamesNoTradeGivesWayToATradeDatedInTheWord) {
    const Case cases[] = {
        {"untimed: a lost trade read back after another order's report took the room", 20.0, 21.0,
         {{Step::Read, 20.3, 0}, {Step::Wait, 1000}, {Step::Filled, 0.2, 5000, "c2"}, {Step::Trade, 0.3, 3000},
          {Step::Sees, 20.5}, {Step::Trade, 0.2, 5000, "c2"}},
         20.5},
        {"untimed: the report's trade, named later, is dated after the room: the room is the earlier trade's",
         20.0, 21.0,
         {{Step::Read, 20.1, 0}, {Step::Filled, 0.02, 4'000'000'000'000, "c3"}, {Step::Sees, 20.1},
          {Step::Traded, 0.02, 4'000'000'000'000, "c3"}, {Step::Trade, 0.1, 1000, "c2"}},
         20.12},
        {"untimed: a report within the room still holds its trade when nothing else needs it", 20.0, 21.0,
         {{Step::Read, 20.3, 0}, {Step::Wait, 1000}, {Step::Filled, 0.2, 5000, "c2"}, {Step::Trade, 0.2, 3000, "c2"}},
         20.3},
        {"timed: an early report judged in the word's millisecond; its trades before the word are in the base, "
         "the one after it is not, and a tied trade of another order is in the word",
         20.0, 21.0,
         {{Step::Moved, 20.0, 100}, {Step::Filled, 0.12, 300, "c2"}, {Step::Moved, 20.17, 200},
          {Step::Trade, 0.02, 130, "c2"}, {Step::Trade, 0.03, 150, "c2"}, {Step::Trade, 0.12, 200, "c3"},
          {Step::Trade, 0.07, 300, "c2"}},
         20.24},
    };
    for (const Case& c : cases) run(c);
}

// The account's pushes come in the order sent: each one's move since the one before is what traded
// between them (or, after a lost push, at least that much each way). A trade not ours and a fill of ours the other way sum away in the move from the
// held position to a word at the latest push's size, not in the pushes that showed each.
TEST(UnsettledFillsTest, ThePushesSinceTheHeldPositionSayWhatTheWordAtTheirSizeHolds) {
    const Case cases[] = {
        {"a sale not ours, then a buy of ours reported after its push", 20.0, 21.0,
         {{Step::Pushed, 19.9}, {Step::Pushed, 20.1}, {Step::Filled, 0.2, 10}, {Step::Untimed, 20.1}}, 20.1},
        {"a buy of ours reported before its push, then a sale not ours", 20.0, 21.0,
         {{Step::Filled, 0.2, 10}, {Step::Pushed, 20.2}, {Step::Pushed, 20.1}, {Step::Untimed, 20.1}}, 20.1},
        {"the buy reported only after the word", 20.0, 21.0,
         {{Step::Pushed, 19.9}, {Step::Pushed, 20.1}, {Step::Untimed, 20.1}, {Step::Filled, 0.2, 10}}, 20.1},
        {"pushes that lead back to the held position hold the buy", 20.0, 21.0,
         {{Step::Filled, 0.3, 10}, {Step::Pushed, 20.3}, {Step::Pushed, 20.0}, {Step::Untimed, 20.0}}, 20.0},
        {"a word at another size than the latest push nets its move", 20.0, 21.0,
         {{Step::Filled, 0.2, 10}, {Step::Pushed, 20.2}, {Step::Pushed, 20.1}, {Step::Untimed, 20.05}}, 20.25},
        {"a sale of ours and a buy not ours, on a sell ticket", 20.0, 19.0,
         {{Step::Filled, 0.3, 10, "c1", true}, {Step::Pushed, 19.7}, {Step::Pushed, 19.8}, {Step::Untimed, 19.8}},
         19.8},
        // The push between them lost: one push's move is a buy of ours less a sale not ours.
        {"a push's move is the net of both ways between it and the one before", 20.0, 21.0,
         {{Step::Filled, 0.11, 1000}, {Step::Pushed, 20.11}, {Step::Filled, 0.01, 2100, "c3"},
          {Step::Filled, 0.02, 2800, "h2", true}, {Step::Pushed, 20.10}, {Step::Untimed, 20.10},
          {Step::Trade, 0.01, 2100, "c3"}},
         20.10},
        // The push after the first buy was lost: the first push seen nets it with the sale. The
        // sale would wait against the later buy, which shows on top once the sale's count ends.
        {"a push after a lost one nets trades both ways; the fills that make up the whole move hold", 20.0, 21.0,
         {{Step::Traded, 0.2, 10}, {Step::Traded, 0.3, 20, "c0", true}, {Step::Wait, 30'000},
          {Step::Traded, 0.3, 30, "c2"}, {Step::Pushed, 19.9}, {Step::Pushed, 20.2}, {Step::Wait, 100},
          {Step::Read, 20.2, 50}, {Step::Wait, 30'000}},
         20.2},
    };
    for (const Case& c : cases) run(c);
}

// The executor with the real maker on a spot pair and on a perpetual: the last child of a
// ticket fills, and its balance or position push trails the order push (or the read-back that
// found the fill, or a cancel the venue refused because the order was gone). Ticks in between
// must not place another child.
enum class Road { Pushed, ReadBack, CancelRefused };

class ChildFillTest : public HandlerTest, public ::testing::WithParamInterface<std::tuple<Road, InstrumentKind>> {
protected:
    const bool is_spot = std::get<1>(GetParam()) == InstrumentKind::Spot;
    std::unique_ptr<TicketExecutor> venue = make_exec(is_spot);
    const Symbol kEthUsdt{"eth", "usdt"};

    void SetUp() override {
        auto info = instrument(kEthUsdt, std::get<1>(GetParam()));
        info.min_notional = 25.0;  // a child is 0.25 at 100: the whole ticket
        info.tick_size = 1.0;
        market_state::MarketState m(info);
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        m.bars.push_front(primitives::Bar{100.0, 100.0, 100.0, 100.0, 1.0, 100.0, 0, 59'999});
        venue->market.insert_or_assign(kEthUsdt, std::move(m));
        venue->strategies = std::make_unique<StrategyStates>();
        venue->positions[kEthUsdt] = Position{0.75, 0.0, 1};
        daemon_record("tkt_1");
        primitives::IncomingTicket t{"tkt_1", kEthUsdt, Strategy::MakerL2, 1.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        auto ctx = venue->steps();
        handler::activate_ticket(ctx, a->ticket, utils::now_ms());
        venue->strategies->ensure(Strategy::MakerL2);
    }

    void deliver(const ExecutorEvent& e) {
        handler::handle_event(*venue, e);
        // The read-back posts its order update to the channel, which the fixture's record reads.
        while (auto next = take_event()) {
            if (std::holds_alternative<ev::OrderUpdate>(*next)) handler::handle_event(*venue, *next);
        }
    }
    void tick() { deliver(ev::TimeTick{events::TickLevel::Ms100}); }
    std::vector<std::string> live_children() {
        std::vector<std::string> out;
        for (const auto& [coid, t] : venue->orders.orders())
            if (t.live()) out.push_back(coid);
        return out;
    }
    Order child(const std::string& coid, OrderStatus status, double filled) {
        Order o = order(coid, std::move(status), filled, kEthUsdt);
        o.order_id = "O-" + coid;
        o.size = 0.25;
        o.last_executed_size = 0.0;
        o.info_source = InfoSource::WebSocket;
        return o;
    }
};

TEST_P(ChildFillTest, NoChildIsPlacedBetweenTheFillAndItsPositionPush) {
    tick();
    const std::vector<std::string> placed = live_children();
    ASSERT_EQ(placed.size(), 1u);
    const std::string coid = placed[0];
    ASSERT_NEAR(venue->orders.find(coid)->request.size, 0.25, 1e-9);
    deliver(ev::OrderUpdate{std::make_unique<Order>(child(coid, OrderStatus::New, 0.0))});
    tick();
    ASSERT_EQ(live_children(), placed);

    Order trade = child(coid, OrderStatus::PartiallyFilled, 0.25);
    trade.last_executed_size = 0.25;
    trade.trade_id = "T1";
    trade.last_update_ts_ms = 2;
    if (std::get<0>(GetParam()) == Road::CancelRefused) {
        // The cancel met the filled order; its push comes later.
        deliver(ev::CancelOrderError{coid, primitives::ApiError::order_not_found()});
        ASSERT_FALSE(venue->orders.find(coid)->live());
        for (int i = 0; i < 3; ++i) tick();
        EXPECT_TRUE(live_children().empty());
        EXPECT_EQ(venue->orders.size(), 1u);
    }
    if (std::get<0>(GetParam()) != Road::ReadBack) {
        deliver(ev::OrderUpdate{std::make_unique<Order>(child(coid, OrderStatus::Filled, 0.25))});
        deliver(ev::OrderFill{std::make_unique<Order>(trade)});
    } else {
        trade.client_order_id.clear();
        trade.info_source = InfoSource::QueryOrderApi;
        deliver(ev::OrderFill{std::make_unique<Order>(trade)});
    }
    ASSERT_FALSE(venue->orders.find(coid)->live());
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_TRUE(live_children().empty());
    EXPECT_EQ(venue->orders.size(), 1u);

    // The balance or position push: the ticket is done, and still nothing more goes out.
    deliver(ev::PositionUpdate{kEthUsdt, Position{1.0, 0.0, 5}});
    EXPECT_FALSE(venue->tickets.find(kEthUsdt)->is_open());
    tick();
    EXPECT_EQ(venue->orders.size(), 1u);
}

// A ticket that ends between its child's fill and the balance push counts what the holding will
// show: a fee the fill names in the coin bought comes off (a rebate adds), on any spot venue;
// one paid in another asset, or on a derivative, leaves the size as filled.
TEST_F(HandlerTest, TheExecutedSizeBeforeTheBalancePushIsNetOfAFeePaidInTheCoinBought) {
    struct Case {
        const char* name;
        bool spot;
        bool sell;
        double fee;
        const char* fee_asset;
        double executed;
    };
    const Case cases[] = {
        {"a spot buy paying its fee in the coin bought", true, false, 0.0004, "btc", 0.9996},
        {"a spot buy earning a rebate in the coin bought", true, false, -0.0001, "btc", 1.0001},
        {"a spot buy paying in the quote", true, false, 0.04, "usdt", 1.0},
        {"a spot buy paying in a third coin", true, false, 0.001, "bnb", 1.0},
        {"a spot sale paying in the quote", true, true, 0.04, "usdt", -1.0},
        {"a spot sale paying in the coin sold", true, true, 0.0004, "btc", -1.0004},
        {"a perpetual whose fee is in its base coin", false, false, 0.0004, "btc", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TicketExecutor> venue = make_exec(c.spot);
        market_state::MarketState m(instrument(kBtc, c.spot ? InstrumentKind::Spot : InstrumentKind::Perpetual));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(kBtc, std::move(m));
        venue->positions[kBtc] = Position{2.0, 0.0, 1};
        primitives::IncomingTicket t{"tkt", kBtc, Strategy::MakerL2, c.sell ? 0.0 : 4.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        ASSERT_NE(std::get_if<ticket_manager::add::Activate>(&outcome), nullptr);
        const auto side = c.sell ? primitives::Side::Sell : primitives::Side::Buy;
        ASSERT_TRUE(order_manager::OrderContext(venue->orders, venue->api, true)
                        .place_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0, side, false}));
        // The order push says it filled; the fill push that follows names the fee.
        Order filled = order("c", OrderStatus::Filled, 1.0);
        filled.side = side;
        filled.order_id = "o-c";
        filled.last_executed_size = 0.0;
        handler::handle_event(*venue, ev::OrderUpdate{std::make_unique<Order>(filled)});
        Order trade = order("c", OrderStatus::PartiallyFilled, 1.0);
        trade.side = side;
        trade.order_id = "o-c";
        trade.trade_id = "t1";
        trade.commission_size = c.fee;
        trade.commission_asset = primitives::Asset(c.fee_asset);
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(trade)});
        EXPECT_NEAR(venue->tickets.find(kBtc)->traded, c.executed, 1e-12);
        // The same trade pushed again changes nothing.
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(trade)});
        EXPECT_NEAR(venue->tickets.find(kBtc)->traded, c.executed, 1e-12);
        // The balance push then shows exactly that, and nothing is left waiting.
        handler::handle_event(*venue, ev::PositionUpdate{kBtc, Position{2.0 + c.executed, 0.0, 5}});
        EXPECT_NEAR(venue->tickets.find(kBtc)->traded, c.executed, 1e-12);
        EXPECT_NEAR(venue->unsettled.lead(kBtc), 0.0, 1e-12);
    }
}

// A spot venue whose only word on the holding names no time while its pushed trades do: each
// trade moves the holding at its own venue time, once however many copies come, an outside
// trade of the pair too, and an untimed word only checks it. Where the word carries the venue's
// time, the holding waits for that word instead.
TEST_F(HandlerTest, PushedTradesMoveAHoldingWhoseWordNamesNoTime) {
    struct Case {
        const char* name;
        bool trades_move;
        double after_trade, after_copies, after_stale_word, after_outside_trade;
    };
    const Case cases[] = {
        {"the word names no time", true, 2.5, 2.5, 2.5, 2.75},
        // The read-back's copy moves it once, as after any gap; the outside trade waits for the word.
        {"the word carries the venue's time", false, 2.0, 2.5, 2.5, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TicketExecutor> venue = make_exec(true);
        venue->api.adapter<api_module::scripted::Adapter>().trades_move = c.trades_move;
        market_state::MarketState m(instrument(kBtc, InstrumentKind::Spot));
        m.book_ticker = primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 1};
        venue->market.insert_or_assign(kBtc, std::move(m));
        venue->positions[kBtc] = Position{2.0, 0.0, 1};
        primitives::IncomingTicket t{"tkt", kBtc, Strategy::MakerL2, 4.0, 300000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        ASSERT_NE(std::get_if<ticket_manager::add::Activate>(&outcome), nullptr);
        ASSERT_TRUE(order_manager::OrderContext(venue->orders, venue->api, true)
                        .place_order({"c", kBtc, primitives::TimeInForce::PostOnly, 1.0, 100.0,
                                      primitives::Side::Buy, false}));
        const auto held = [&] { return venue->positions.at(kBtc).size; };
        Order trade = order("c", OrderStatus::PartiallyFilled, 0.5);
        trade.order_id = "o-c";
        trade.trade_id = "t1";
        trade.last_executed_size = 0.5;
        trade.last_update_ts_ms = 100;
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(trade)});
        EXPECT_DOUBLE_EQ(held(), c.after_trade);
        // The same trade on another channel, then read back after a gap.
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(trade)});
        Order read = trade;
        read.client_order_id.clear();
        read.info_source = InfoSource::QueryOrderApi;
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(read)});
        EXPECT_DOUBLE_EQ(held(), c.after_copies);
        // A word from before the trade, untimed: one alone takes nothing back.
        handler::handle_event(*venue, ev::PositionUpdate{kBtc, Position{2.0, 0.0, 0}});
        EXPECT_DOUBLE_EQ(held(), c.after_stale_word);
        // A trade of the pair placed elsewhere (the web site): not the ticket's, but the holding's.
        Order outside = order("", OrderStatus::Filled, 0.25);
        outside.order_id = "o-web";
        outside.trade_id = "t2";
        outside.last_executed_size = 0.25;
        outside.last_update_ts_ms = 200;
        handler::handle_event(*venue, ev::OrderFill{std::make_unique<Order>(outside)});
        EXPECT_DOUBLE_EQ(held(), c.after_outside_trade);
        EXPECT_NEAR(venue->tickets.find(kBtc)->traded, 0.5, 1e-12);
    }
}

// A cancel refused for an order that was gone without a fill: its size counts as filled for the
// settle window only, but the venue is asked what it traded and nothing is placed on the symbol
// until it has answered; then the maker places at its own pace.
class RefusedCancelTest : public ChildFillTest {};

TEST_P(RefusedCancelTest, AGoneOrderHoldsPlacementsUntilTheVenueAnswers) {
    runtime::TestClock clock;
    tick();
    const std::vector<std::string> placed = live_children();
    ASSERT_EQ(placed.size(), 1u);
    deliver(ev::OrderUpdate{std::make_unique<Order>(child(placed[0], OrderStatus::New, 0.0))});
    // Any other refusal leaves the order working: nothing counts.
    deliver(ev::CancelOrderError{placed[0], primitives::ApiError::timeout()});
    EXPECT_EQ(venue->unsettled.lead(kEthUsdt), 0.0);
    deliver(ev::CancelOrderError{placed[0], primitives::ApiError::order_not_found()});
    // Nor does a second refusal, or one for an order the table does not hold.
    deliver(ev::CancelOrderError{placed[0], primitives::ApiError::order_not_found()});
    deliver(ev::CancelOrderError{"unknown", primitives::ApiError::order_not_found()});
    EXPECT_NEAR(venue->unsettled.lead(kEthUsdt), 0.25, 1e-12);
    clock.advance(std::chrono::milliseconds(kSettleTimeoutMs - 1));
    tick();
    EXPECT_TRUE(live_children().empty());
    EXPECT_NEAR(venue->unsettled.lead(kEthUsdt), 0.25, 1e-12);
    clock.advance(std::chrono::milliseconds(1));
    tick();
    EXPECT_EQ(venue->unsettled.lead(kEthUsdt), 0.0);
    // The guess is gone, the venue's answer is not in: still nothing placed.
    auto& calls = *venue->api.adapter<api_module::scripted::Adapter>().calls;
    ASSERT_EQ(calls.fill_recoveries.size(), 1u);
    EXPECT_EQ(calls.fill_recoveries[0].first, std::vector<Symbol>{kEthUsdt});
    clock.advance(std::chrono::milliseconds(60'000));
    tick();
    EXPECT_TRUE(live_children().empty());
    EXPECT_TRUE(venue->orders.placements_held(kEthUsdt));
    // The read-back lists no trade of it, which says nothing of whether it still works.
    deliver(ev::FillReadBackDone{1});
    EXPECT_TRUE(venue->orders.placements_held(kEthUsdt));
    // The venue does not know it either: it ended untraded, and the maker may place again.
    ASSERT_EQ(calls.lookups.size(), 1u);
    EXPECT_EQ(calls.lookups[0], std::pair(kEthUsdt, placed[0]));
    deliver(ev::OrderLookedUp{placed[0], kEthUsdt, nullptr});
    EXPECT_FALSE(venue->orders.placements_held(kEthUsdt));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedCancelTest,
                         ::testing::Values(std::tuple(Road::CancelRefused, InstrumentKind::Spot),
                                           std::tuple(Road::CancelRefused, InstrumentKind::Perpetual)));

std::string road_name(const ::testing::TestParamInfo<std::tuple<Road, InstrumentKind>>& info) {
    static constexpr const char* kRoads[] = {"Pushed", "ReadBack", "CancelRefused"};
    return std::string(kRoads[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == InstrumentKind::Spot ? "Spot" : "Perpetual");
}

INSTANTIATE_TEST_SUITE_P(Roads, ChildFillTest,
                         ::testing::Combine(::testing::Values(Road::Pushed, Road::ReadBack, Road::CancelRefused),
                                            ::testing::Values(InstrumentKind::Spot, InstrumentKind::Perpetual)),
                         road_name);

}  // namespace
}  // namespace corvanite::ticket_executor::test::unsettled_fills_test
