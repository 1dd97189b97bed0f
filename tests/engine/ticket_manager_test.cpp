#include "executor/ticket_manager.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"

namespace corvanite::ticket_manager::ticket_manager_test {
namespace {

using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;

const Symbol kBtcPerp{"btc", "usdt"};   // perpetual, mid 100
const Symbol kEthUsdt{"eth", "usdt"};   // spot, mid 100
const Symbol kEthUsdc{"eth", "usdc"};   // spot, same base
const Symbol kSolPerp{"sol", "usdt"};   // perpetual without a book ticker yet
const Symbol kXrpPerp{"xrp", "usdt"};   // not listed
constexpr std::int64_t kNow = 1'717'200'000'000;

MarketState state(const Symbol& s, InstrumentKind kind, std::optional<double> mid) {
    InstrumentInfo info;
    info.instrument = {s, kind};
    info.tick_size = 0.01;
    info.lot_size = 0.001;
    info.min_order_size = 0.001;
    info.min_notional = 5.0;
    info.contract_value = 1.0;
    MarketState m(info);
    if (mid) m.book_ticker = BookTicker{*mid - 0.5, *mid + 0.5, 1.0, 1.0, std::nullopt, kNow};
    return m;
}

MarketStateMap market() {
    MarketStateMap m;
    m.emplace(kBtcPerp, state(kBtcPerp, InstrumentKind::Perpetual, 100.0));
    m.emplace(kEthUsdt, state(kEthUsdt, InstrumentKind::Spot, 100.0));
    m.emplace(kEthUsdc, state(kEthUsdc, InstrumentKind::Spot, 100.0));
    m.emplace(kSolPerp, state(kSolPerp, InstrumentKind::Perpetual, std::nullopt));
    return m;
}

IncomingTicket ticket(std::string id, const Symbol& s, double target, std::int64_t created = kNow,
                      std::optional<std::int64_t> constraint = std::nullopt) {
    return IncomingTicket{std::move(id), s, primitives::Strategy::MakerL2, target, constraint, created};
}

PositionMap positions(std::initializer_list<std::pair<Symbol, double>> sizes) {
    PositionMap p;
    for (const auto& [s, size] : sizes) p[s] = Position{size, 100.0, kNow};
    return p;
}

std::string text(const AddOutcome& o) {
    if (const auto* a = std::get_if<add::Activate>(&o)) return "Activate " + a->ticket.ticket_id;
    if (const auto* s = std::get_if<add::Supersede>(&o)) return "Supersede " + s->ticket.ticket_id + " over " + s->old.ticket_id;
    const auto& d = std::get<Declined>(o);
    return "Declined " + d.ticket_id + " " + std::string(cancel_reason_text(d.reason));
}

struct AddCase {
    const char* name;
    std::vector<IncomingTicket> before;  // added first
    bool cancel_before = false;          // and then canceled (still kept as closed)
    PositionMap positions;
    IncomingTicket ticket;
    std::string expected;
};

TEST(TicketManager, AddTicketRulesInOrder) {
    const std::vector<AddCase> cases = {
        {"unknown symbol", {}, false, {}, ticket("t", kXrpPerp, 1.0), "Declined t rejected"},
        {"no book ticker", {}, false, {}, ticket("t", kSolPerp, 1.0), "Declined t rejected"},
        {"plain activation", {}, false, {}, ticket("t", kBtcPerp, 1.0), "Activate t"},
        {"spot, same base on another quote is open", {ticket("a", kEthUsdt, 1.0)}, false, {},
         ticket("t", kEthUsdc, 1.0), "Declined t same_base_active"},
        {"spot, same symbol supersedes instead", {ticket("a", kEthUsdt, 1.0)}, false, {},
         ticket("t", kEthUsdt, 2.0, kNow + 1), "Supersede t over a"},
        {"same base check runs before the age check", {ticket("a", kEthUsdt, 1.0, kNow + 5)}, false, {},
         ticket("t", kEthUsdc, 1.0), "Declined t same_base_active"},
        {"later ticket wins", {ticket("a", kBtcPerp, 1.0, kNow)}, false, {}, ticket("t", kBtcPerp, 2.0, kNow + 1),
         "Supersede t over a"},
        {"equal creation time supersedes", {ticket("a", kBtcPerp, 1.0, kNow)}, false, {},
         ticket("t", kBtcPerp, 2.0, kNow), "Supersede t over a"},
        {"older ticket arriving second", {ticket("a", kBtcPerp, 1.0, kNow)}, false, {},
         ticket("t", kBtcPerp, 2.0, kNow - 1), "Declined t superseded"},
        {"closed entry neither supersedes nor blocks", {ticket("a", kBtcPerp, 1.0, kNow + 9)}, true, {},
         ticket("t", kBtcPerp, 2.0, kNow), "Activate t"},
        {"closed spot entry does not block the same base", {ticket("a", kEthUsdt, 1.0)}, true, {},
         ticket("t", kEthUsdc, 1.0), "Activate t"},
        {"spot negative target", {}, false, {}, ticket("t", kEthUsdt, -0.5), "Declined t rejected"},
        {"spot target a hair below zero is allowed", {}, false, positions({{kEthUsdt, 1.0}}),
         ticket("t", kEthUsdt, -1e-9), "Activate t"},
        {"perpetual negative target", {}, false, {}, ticket("t", kBtcPerp, -0.5), "Activate t"},
        {"perpetual reducing skips notional", {}, false, positions({{kBtcPerp, 2.0}}), ticket("t", kBtcPerp, 1.99),
         "Activate t"},
        {"perpetual reducing still needs a lot", {}, false, positions({{kBtcPerp, 2.0}}),
         ticket("t", kBtcPerp, 1.9995), "Declined t min_notional"},
        {"perpetual to zero skips notional", {}, false, positions({{kBtcPerp, 0.002}}), ticket("t", kBtcPerp, 0.0),
         "Activate t"},
        {"perpetual reduction below notional", {}, false, positions({{kBtcPerp, 0.02}}), ticket("t", kBtcPerp, 0.01),
         "Activate t"},
        {"perpetual flip is not a reduction", {}, false, positions({{kBtcPerp, 0.02}}), ticket("t", kBtcPerp, -0.01),
         "Declined t min_notional"},
        {"spot to zero below notional", {}, false, positions({{kEthUsdt, 0.001}}), ticket("t", kEthUsdt, 0.0),
         "Declined t min_notional"},
        {"notional below minimum", {}, false, {}, ticket("t", kBtcPerp, 0.04), "Declined t min_notional"},
        {"notional exactly at minimum", {}, false, {}, ticket("t", kBtcPerp, 0.05), "Activate t"},
        {"rejection keeps the open ticket", {ticket("a", kEthUsdt, 1.0)}, false, {},
         ticket("t", kEthUsdt, -1.0, kNow + 1), "Declined t rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TicketManager tm;
        const MarketStateMap m = market();
        for (const auto& b : c.before) {
            ASSERT_TRUE(std::holds_alternative<add::Activate>(tm.add_ticket(b, {}, m)));
            if (c.cancel_before) {
                ASSERT_TRUE(tm.cancel_symbol(b.symbol, kNow));
            }
        }
        EXPECT_EQ(text(tm.add_ticket(c.ticket, c.positions, m)), c.expected);
    }
}

TEST(TicketManager, ActivationAndSupersessionRecords) {
    TicketManager tm;
    const MarketStateMap m = market();
    const auto first = tm.add_ticket(ticket("a", kBtcPerp, 1.0, kNow, 60'000), positions({{kBtcPerp, 0.25}}), m);
    const auto& a = std::get<add::Activate>(first).ticket;
    EXPECT_EQ(a.init_position, 0.25);
    EXPECT_EQ(a.start_price, 100.0);
    EXPECT_EQ(a.target_position, 1.0);
    EXPECT_EQ(a.time_constraint_ms, 60'000);

    // The old ticket's executed position is what its orders traded, and the new ticket starts
    // from where that leaves it, whatever the position shows yet.
    EXPECT_EQ(tm.add_traded(kBtcPerp, 0.1), 0.1);
    EXPECT_EQ(tm.add_traded(kBtcPerp, 0.2), 0.3);
    const auto second = tm.add_ticket(ticket("b", kBtcPerp, 2.0, kNow + 1), positions({{kBtcPerp, 0.35}}), m);
    const auto& s = std::get<add::Supersede>(second);
    EXPECT_EQ(s.old, (ClosedTicket{"a", kBtcPerp, 0.3}));
    EXPECT_EQ(s.ticket.init_position, 0.55);
    EXPECT_EQ(tm.find(kBtcPerp)->init_position, 0.55);
    EXPECT_EQ(tm.find(kBtcPerp)->traded, 0.0);
    ASSERT_NE(tm.find(kBtcPerp), nullptr);
    EXPECT_EQ(tm.find(kBtcPerp)->ticket.ticket_id, "b");
    EXPECT_EQ(tm.entries().size(), 1u);
}

// A spot position is a venue's free and locked parts added in binary (0.1 + 0.2 is
// 0.30000000000000004): the started ticket is shown and reported from 0.3.
TEST(TicketManager, TheStartedTicketCarriesThePositionWithoutABinaryRemainder) {
    TicketManager tm;
    const auto added = tm.add_ticket(ticket("a", kEthUsdt, 1.0), positions({{kEthUsdt, 0.1 + 0.2}}), market());
    EXPECT_EQ(std::get<add::Activate>(added).ticket.init_position, 0.3);
}

TEST(TicketManager, CancelByIdAndBySymbol) {
    TicketManager tm;
    const MarketStateMap m = market();
    tm.add_ticket(ticket("a", kBtcPerp, 1.0), positions({{kBtcPerp, 0.1}}), m);

    EXPECT_FALSE(tm.cancel_ticket("other", kBtcPerp, kNow));
    EXPECT_FALSE(tm.cancel_ticket("a", kEthUsdt, kNow));
    tm.add_traded(kBtcPerp, 0.3);
    const auto closed = tm.cancel_ticket("a", kBtcPerp, kNow + 10);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, (ClosedTicket{"a", kBtcPerp, 0.3}));
    EXPECT_EQ(tm.find(kBtcPerp)->closed_ts_ms, kNow + 10);
    // A second cancel of a closed ticket yields nothing, by id or by symbol; nor does a trade.
    EXPECT_FALSE(tm.cancel_ticket("a", kBtcPerp, kNow + 20));
    EXPECT_FALSE(tm.cancel_symbol(kBtcPerp, kNow + 20));
    EXPECT_FALSE(tm.add_traded(kBtcPerp, 0.1));
    EXPECT_EQ(tm.find_open_by_id("a"), nullptr);

    tm.add_ticket(ticket("b", kEthUsdt, 1.0), {}, m);
    // Nothing traded: 0.
    EXPECT_EQ(tm.cancel_symbol(kEthUsdt, kNow), (ClosedTicket{"b", kEthUsdt, 0.0}));
}

struct CompleteCase {
    const char* name;
    InstrumentKind kind;
    double target, init, position;
    std::optional<double> mid;
    bool complete;
};

TEST(TicketManager, CompletionRule) {
    const CompleteCase cases[] = {
        {"reducing perpetual reached", InstrumentKind::Perpetual, 1.0, 2.0, 1.0, 100.0, true},
        {"reducing perpetual one lot short", InstrumentKind::Perpetual, 1.0, 2.0, 1.001, 100.0, false},
        {"reducing perpetual to zero reached", InstrumentKind::Perpetual, 0.0, -2.0, 0.0, 100.0, true},
        {"reducing perpetual rest below notional keeps going", InstrumentKind::Perpetual, 1.0, 2.0, 1.01, 100.0, false},
        {"opening rest below notional", InstrumentKind::Perpetual, 1.0, 0.0, 0.96, 100.0, true},
        {"opening rest at notional", InstrumentKind::Perpetual, 1.0, 0.0, 0.95, 100.0, false},
        {"opening rest below min size", InstrumentKind::Perpetual, 1.0, 0.0, 0.9995, std::nullopt, true},
        {"overshoot", InstrumentKind::Perpetual, 1.0, 0.0, 1.2, 100.0, false},
        {"spot to zero, dust left", InstrumentKind::Spot, 0.0, 1.0, 0.0004, 100.0, true},
        {"spot to zero, plenty left", InstrumentKind::Spot, 0.0, 1.0, 0.5, 100.0, false},
        // Without a quote the notional of the rest is unknown: only the size minima decide.
        {"no quote, large rest", InstrumentKind::Perpetual, 1.0, 0.0, 0.0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstrumentInfo info = state(kBtcPerp, c.kind, 100.0).instrument_info;
        EXPECT_EQ(is_complete(c.target, c.init, c.position, info, c.mid), c.complete);
    }
}

// The distance to the target is worked out in binary: a whole lot that comes out a hair short
// (0.03 - 0.029) is still a lot, so the ticket is admitted and not complete; less than a lot is
// neither, however fine the lot.
struct LotEdgeCase {
    const char* name;
    InstrumentKind kind;
    double lot, min_size, min_notional;
    double position, target;
    bool tradable;  // admitted, and not complete while the position stands
};

TEST(TicketManager, OneLotFromTheTargetIsAdmittedAndNotComplete) {
    const LotEdgeCase cases[] = {
        {"0.029 to 0.03", InstrumentKind::Perpetual, 0.001, 0.001, 0.1, 0.029, 0.03, true},
        {"0.031 to 0.03, reducing", InstrumentKind::Perpetual, 0.001, 0.001, 0.1, 0.031, 0.03, true},
        {"spot 0.029 to 0.03", InstrumentKind::Spot, 0.001, 0.001, 0.1, 0.029, 0.03, true},
        {"the minimum size one lot up", InstrumentKind::Perpetual, 0.001, 0.003, 0.0, 0.027, 0.03, true},
        {"one lot of 1e-8", InstrumentKind::Spot, 1e-8, 0.0, 0.0, 0.3, 0.30000001, true},
        {"half a lot of 1e-8", InstrumentKind::Spot, 1e-8, 0.0, 0.0, 0.5, 0.500000005, false},
        {"half a lot of 1e-8, reducing", InstrumentKind::Perpetual, 1e-8, 0.0, 0.0, 0.500000005, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarketState m = state(kBtcPerp, c.kind, 100.0);
        m.instrument_info.lot_size = c.lot;
        m.instrument_info.min_order_size = c.min_size;
        m.instrument_info.min_notional = c.min_notional;
        MarketStateMap markets;
        markets.emplace(kBtcPerp, m);
        TicketManager tm;
        const AddOutcome added = tm.add_ticket(ticket("t", kBtcPerp, c.target), positions({{kBtcPerp, c.position}}),
                                               markets);
        EXPECT_EQ(text(added), c.tradable ? "Activate t" : "Declined t min_notional");
        EXPECT_EQ(is_complete(c.target, c.position, c.position, m.instrument_info, 100.0), !c.tradable);
    }
}

TEST(TicketManager, CheckCompleteIgnoresStaleUpdatesAndClosedEntries) {
    TicketManager tm;
    MarketStateMap m = market();
    tm.add_ticket(ticket("a", kBtcPerp, 1.0), {}, m);
    const MarketState& ms = m.at(kBtcPerp);

    EXPECT_FALSE(tm.check_complete(kBtcPerp, Position{0.5, 100.0, kNow + 100}, ms, kNow + 100));
    tm.add_traded(kBtcPerp, 1.0);
    // An older update that would complete the ticket arrives late: ignored.
    EXPECT_FALSE(tm.check_complete(kBtcPerp, Position{1.0, 100.0, kNow + 50}, ms, kNow + 150));
    EXPECT_TRUE(tm.find(kBtcPerp)->is_open());
    const auto done = tm.check_complete(kBtcPerp, Position{1.0, 100.0, kNow + 200}, ms, kNow + 200);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (ClosedTicket{"a", kBtcPerp, 1.0}));
    EXPECT_FALSE(tm.check_complete(kBtcPerp, Position{1.0, 100.0, kNow + 300}, ms, kNow + 300));
    EXPECT_FALSE(tm.check_complete(kEthUsdt, Position{1.0, 100.0, kNow + 300}, ms, kNow + 300));
}

// A ticket completing with at least a lot of its target left that no order can trade says so,
// and why; at the target, past it, within a lot of it, or only reducing, it does not.
TEST(TicketManager, ACompletionShortOfTheTargetNamesTheRestAndWhy) {
    struct Case {
        const char* name;
        double min_size, init, target, position;
        std::optional<ShortEnd> short_end;
        double executed;                // what its orders traded at the report
        std::optional<double> remainder;  // remainder_size then
    };
    const Case cases[] = {
        {"0.04 left, worth 4 of 5", 0.001, 0.0, 1.0, 0.96, ShortEnd{1.0, RemainderReason::MinNotional}, 0.96, 0.04},
        {"a late trade made it up", 0.001, 0.0, 1.0, 0.96, ShortEnd{1.0, RemainderReason::MinNotional}, 1.0,
         std::nullopt},
        {"selling: -0.04 left", 0.001, 0.0, -1.0, -0.96, ShortEnd{-1.0, RemainderReason::MinNotional}, -0.96, 0.04},
        {"0.06 left, below a minimum size of 0.1", 0.1, 0.0, 1.0, 0.94, ShortEnd{1.0, RemainderReason::MinOrderSize},
         0.94, 0.06},
        {"at the target", 0.001, 0.0, 1.0, 1.0, std::nullopt, 1.0, std::nullopt},
        {"within a lot of it", 0.001, 0.0, 1.0, 0.9995, std::nullopt, 0.9995, std::nullopt},
        {"past it", 0.001, 0.0, 1.0, 1.02, std::nullopt, 1.02, std::nullopt},
        {"only reducing, at its target", 0.001, 2.0, 1.0, 1.0, std::nullopt, -1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarketStateMap m = market();
        m.at(kBtcPerp).instrument_info.min_order_size = c.min_size;
        TicketManager tm;
        tm.add_ticket(ticket("a", kBtcPerp, c.target), positions({{kBtcPerp, c.init}}), m);
        const auto done = tm.check_complete(kBtcPerp, Position{c.position, 100.0, kNow}, m.at(kBtcPerp), kNow);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->short_end, c.short_end);
        ClosedTicket reported = *done;
        reported.executed_position = c.executed;
        EXPECT_EQ(remainder_size(reported, 0.001), c.remainder);
    }
    // The sweep and a restored ticket found complete say the same.
    MarketStateMap m = market();
    TicketManager tm;
    tm.add_ticket(ticket("a", kBtcPerp, 1.0), {}, m);
    const auto swept = tm.collect_completed(positions({{kBtcPerp, 0.97}}), m, kNow);
    ASSERT_EQ(swept.size(), 1u);
    EXPECT_EQ(swept[0].short_end, (ShortEnd{1.0, RemainderReason::MinNotional}));
    const auto out = tm.load_snapshot({PersistedTicket{ticket("b", kEthUsdt, 1.0), true, 0.0, 0.98, false}},
                                      positions({{kEthUsdt, 0.98}}), m, kNow);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<load::Completed>(out[0]).ticket.short_end, (ShortEnd{1.0, RemainderReason::MinNotional}));
    EXPECT_EQ(remainder_reason_text(RemainderReason::MinNotional), "min_notional");
    EXPECT_EQ(remainder_reason_text(RemainderReason::MinOrderSize), "min_order_size");
}

TEST(TicketManager, SweepNeedsAMarketStateAndAPosition) {
    TicketManager tm;
    const MarketStateMap m = market();
    tm.add_ticket(ticket("a", kBtcPerp, 1.0), {}, m);
    tm.add_ticket(ticket("b", kEthUsdt, 1.0), {}, m);

    EXPECT_TRUE(tm.collect_completed({}, m, kNow).empty());
    tm.add_traded(kBtcPerp, 1.0);
    // eth reached its target but has no position entry in this map; btc has.
    const auto done = tm.collect_completed(positions({{kBtcPerp, 1.0}}), m, kNow + 5);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (ClosedTicket{"a", kBtcPerp, 1.0}));
    EXPECT_TRUE(tm.collect_completed(positions({{kBtcPerp, 1.0}}), m, kNow + 6).empty());
    EXPECT_TRUE(tm.find(kEthUsdt)->is_open());
}

TEST(TicketManager, ExpiryMarksOnceAndKeepsTheTicketOpen) {
    TicketManager tm;
    const MarketStateMap m = market();
    tm.add_ticket(ticket("a", kBtcPerp, 1.0, kNow, 1000), {}, m);
    tm.add_ticket(ticket("b", kEthUsdt, 1.0, kNow), {}, m);  // no time constraint

    EXPECT_TRUE(tm.collect_expired(kNow + 1000).empty());  // created + constraint == now: not yet
    const auto expired = tm.collect_expired(kNow + 1001);
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0], (ExpiredTicket{"a", kBtcPerp}));
    EXPECT_TRUE(tm.find(kBtcPerp)->is_expired);
    EXPECT_TRUE(tm.find(kBtcPerp)->is_open());
    EXPECT_TRUE(tm.collect_expired(kNow + 99'999).empty());
    // It still completes and cancels as usual.
    EXPECT_TRUE(tm.cancel_symbol(kBtcPerp, kNow + 100'000));
}

TEST(TicketManager, PurgeKeepsClosedEntriesForFiveSeconds) {
    TicketManager tm;
    const MarketStateMap m = market();
    tm.add_ticket(ticket("a", kBtcPerp, 1.0), {}, m);
    tm.add_ticket(ticket("b", kEthUsdt, 1.0), {}, m);
    tm.cancel_symbol(kBtcPerp, kNow);

    tm.purge_closed(kNow + 5000);
    EXPECT_NE(tm.find(kBtcPerp), nullptr);
    tm.purge_closed(kNow + 5001);
    EXPECT_EQ(tm.find(kBtcPerp), nullptr);
    EXPECT_NE(tm.find(kEthUsdt), nullptr);  // open entries stay
    EXPECT_EQ(tm.open_count(), 1u);
}

PersistedTicket persisted(IncomingTicket t, bool activated, double init = 0.0, bool expired = false) {
    return PersistedTicket{std::move(t), activated, init, 0.0, expired};
}

TEST(TicketManager, LoadSnapshotOutcomes) {
    TicketManager tm;
    const MarketStateMap m = market();
    tm.add_ticket(ticket("old", kSolPerp, 1.0), {}, m);  // declined (no quote), map stays empty
    tm.add_ticket(ticket("gone", kEthUsdc, 1.0), {}, m);

    log::Capture capture;
    std::vector<PersistedTicket> snapshot;
    snapshot.push_back(persisted(ticket("stale", kBtcPerp, 1.0, kNow - 3'600'001), false));
    snapshot.push_back(persisted(ticket("fresh", kBtcPerp, 1.0, kNow - 3'600'000), false));
    // Completed on restore: what its orders traded is what the snapshot says.
    snapshot.push_back(PersistedTicket{ticket("done", kEthUsdt, 1.0), true, 0.0, 0.9, false});
    snapshot.push_back(persisted(ticket("resumed", kSolPerp, 2.0), true, 0.5, true));
    snapshot.push_back(persisted(ticket("unlisted", kXrpPerp, 2.0), true, 0.5));
    snapshot.push_back(persisted(ticket("twice", kBtcPerp, 3.0), false));

    const auto out = tm.load_snapshot(std::move(snapshot), positions({{kEthUsdt, 1.0}}), m, kNow);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(std::get<Declined>(out[0]), (Declined{"stale", CancelReason::Stale}));
    EXPECT_EQ(std::get<load::Activated>(out[1]).ticket.ticket_id, "fresh");
    EXPECT_EQ(std::get<load::Completed>(out[2]).ticket, (ClosedTicket{"done", kEthUsdt, 0.9}));
    // No quote yet: resumed with its persisted state, not completed.
    const auto& r = std::get<load::Resumed>(out[3]).ticket;
    EXPECT_EQ(r.ticket_id, "resumed");
    EXPECT_EQ(r.init_position, 0.5);
    EXPECT_EQ(std::get<load::Resumed>(out[4]).ticket.ticket_id, "unlisted");
    // A second ticket on a symbol already restored cannot replace it unseen.
    EXPECT_EQ(std::get<Declined>(out[5]), (Declined{"twice", CancelReason::Superseded}));
    EXPECT_EQ(capture.count("unexpected Superseded during load", log::Level::Error), 1u);

    EXPECT_EQ(tm.find(kBtcPerp)->ticket.ticket_id, "fresh");
    EXPECT_TRUE(tm.find(kSolPerp)->is_expired);
    EXPECT_EQ(tm.find(kSolPerp)->init_position, 0.5);
    EXPECT_EQ(tm.find(kEthUsdc), nullptr);  // the snapshot replaced every entry
    EXPECT_EQ(tm.find(kEthUsdt), nullptr);  // completed ones are not kept
    EXPECT_EQ(tm.open_count(), 3u);
}

TEST(TicketManager, Texts) {
    EXPECT_EQ(cancel_reason_text(CancelReason::RiskBreach), "risk_breach");
    EXPECT_EQ(cancel_reason_name(CancelReason::RiskBreach), "RiskBreach");
    EXPECT_EQ(cancel_reason_text(CancelReason::SameBaseActive), "same_base_active");
    EXPECT_EQ(cancel_reason_text(CancelReason::InsufficientMargin), "insufficient_margin");
    EXPECT_EQ(ticket_status_text(TicketStatus::Complete), "COMPLETE");
}

}  // namespace
}  // namespace corvanite::ticket_manager::ticket_manager_test
