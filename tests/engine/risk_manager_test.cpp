#include "executor/risk_manager/risk_manager.hpp"

#include <gtest/gtest.h>

namespace corvanite::risk_manager::risk_manager_test {
namespace {

using primitives::Position;
namespace ev = events::ev;

const Symbol kBtc{"btc", "usdt"};
constexpr std::int64_t kT0 = 1'700'000'000'000;

ticket_manager::TicketManager ticket(double target, double init, std::int64_t created_ts_ms,
                                     std::optional<std::int64_t> closed_ts_ms = std::nullopt) {
    ticket_manager::TicketManager tickets;
    ticket_manager::ManagedTicket t;
    t.ticket = primitives::IncomingTicket{"tkt_1", kBtc, primitives::Strategy::MakerL2, target, 300000, created_ts_ms};
    t.init_position = init;
    t.closed_ts_ms = closed_ts_ms;
    tickets.entries_mut().emplace(kBtc, t);
    return tickets;
}

MarketStateMap market(double lot, double min_size, std::optional<double> mid) {
    primitives::InstrumentInfo info;
    info.instrument = {kBtc, primitives::InstrumentKind::Perpetual};
    info.lot_size = lot;
    info.min_order_size = min_size;
    info.min_notional = 5.0;
    market_state::MarketState m(info);
    if (mid) m.book_ticker = primitives::BookTicker{*mid, *mid, 1.0, 1.0, std::nullopt, 1};
    MarketStateMap out;
    out.emplace(kBtc, m);
    return out;
}

TEST(RiskChecks, UnexplainedPositionChangesAlertThenPause) {
    UnauthorizedPosition check;
    const ticket_manager::TicketManager none;
    PositionMap positions{{kBtc, Position{1.0, 0.0, 1}}};
    struct Step {
        std::int64_t at;
        double size;
        RiskAction::Kind kind;
    };
    const Step steps[] = {
        {kT0, 1.000000005, RiskAction::None},  // below 1e-8: never unauthorized
        {kT0, 2.0, RiskAction::Alert},
        {kT0 + 60'000, 3.0, RiskAction::Alert},
        {kT0 + 120'000, 4.0, RiskAction::Pause},
        {kT0 + 790'000, 5.0, RiskAction::Alert},  // the first three left the ten-minute window
    };
    for (const auto& s : steps) {
        const RiskAction a = unauthorized_position::check_unauthorized_change(check, kBtc, s.size, positions, none, s.at);
        EXPECT_EQ(a.kind, s.kind) << s.size;
    }
    EXPECT_EQ(unauthorized_position::check_unauthorized_change(check, kBtc, 2.5, positions, none, kT0).msg,
              "unauthorized position change on Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }: 1 → 2.5");

    // A ticket explains the change while open and for 5 s after it closed.
    UnauthorizedPosition quiet;
    EXPECT_EQ(unauthorized_position::check_unauthorized_change(quiet, kBtc, 2.0, positions, ticket(5, 0, kT0), kT0).kind,
              RiskAction::None);
    EXPECT_EQ(unauthorized_position::check_unauthorized_change(quiet, kBtc, 2.0, positions,
                                                               ticket(5, 0, kT0, kT0), kT0 + 4999)
                  .kind,
              RiskAction::None);
    EXPECT_EQ(unauthorized_position::check_unauthorized_change(quiet, kBtc, 2.0, positions,
                                                               ticket(5, 0, kT0, kT0), kT0 + 5000)
                  .kind,
              RiskAction::Alert);
}

TEST(RiskChecks, PositionOverflowCorridor) {
    const PositionOverflow check{0.1};
    const MarketStateMap m = market(1.0, 1.0, std::nullopt);  // m = 1, so s = 2
    EXPECT_EQ(min_tradable_size(kBtc, m), 1.0);
    EXPECT_EQ(min_tradable_size(Symbol{"x", "usdt"}, m), 0.0);
    EXPECT_EQ(min_tradable_size(kBtc, market(0.001, 0.001, 100.0)), 0.05);  // raised to 5 / 100
    EXPECT_EQ(min_tradable_size(kBtc, market(0.01, 0.07, std::nullopt)), 0.07);  // 7 lots, not 8
    const auto buying = ticket(10.0, 0.0, kT0);
    const auto selling = ticket(0.0, 10.0, kT0);
    struct Case {
        const ticket_manager::TicketManager* tickets;
        double size;
        std::int64_t ts;
        RiskAction::Kind kind;
    };
    const Case cases[] = {
        {&buying, 12.000000005, kT0 + 1000, RiskAction::None},
        {&buying, 12.1, kT0 + 1000, RiskAction::Restart},
        {&buying, -2.0, kT0 + 1000, RiskAction::None},
        {&buying, -2.1, kT0 + 1000, RiskAction::Restart},
        {&buying, 50.0, kT0 + 999, RiskAction::None},  // within the grace second
        {&selling, -2.0, kT0 + 1000, RiskAction::None},
        {&selling, 12.1, kT0 + 1000, RiskAction::Restart},
    };
    for (const auto& c : cases) {
        const events::ExecutorEvent e = ev::PositionUpdate{kBtc, Position{c.size, 0.0, c.ts}};
        EXPECT_EQ(check_position_update(check, m, *c.tickets, e).kind, c.kind) << c.size;
    }
    const events::ExecutorEvent over = ev::PositionUpdate{kBtc, Position{12.1, 0.0, kT0 + 1000}};
    EXPECT_EQ(check_position_update(check, m, buying, over).msg,
              "position overflow on Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }: size=12.1, range=[-2, 12]");
    EXPECT_EQ(check_position_update(check, m, buying, ev::Shutdown{}).kind, RiskAction::None);
}

TEST(RiskChecks, NavExposureAndMarginWithCooldowns) {
    NavLoss nav{0.1, 0.3, 60'000, 1000.0, 1000.0, 0};
    BalanceMap wallet{{primitives::Asset("usdt"), primitives::Balance{850.0, 1}}};
    const BalanceMap none;
    const PositionMap flat;
    const MarketStateMap m;
    EXPECT_EQ(check_nav(nav, wallet, none, flat, m, kT0).kind, RiskAction::Alert);
    EXPECT_EQ(check_nav(nav, wallet, none, flat, m, kT0 + 60'000).kind, RiskAction::None);  // cooldown
    EXPECT_EQ(check_nav(nav, wallet, none, flat, m, kT0 + 60'001).kind, RiskAction::Alert);
    wallet.begin()->second.amount = 600.0;
    for (int i = 0; i < 2; ++i) {  // a hard breach every time
        EXPECT_EQ(check_nav(nav, wallet, none, flat, m, kT0 + 60'002),
                  RiskAction::emergency("NAV hard breach: loss $400.00, nav $600.00"));
    }

    Exposure exposure{0.5, 1.0, 60'000, 1000.0, 0};
    const MarketStateMap priced = market(0.001, 0.001, 100.0);
    EXPECT_EQ(check_exposure(exposure, {{kBtc, Position{-6.0, 0.0, 1}}}, priced, kT0),
              RiskAction::alert("exposure soft breach: $600 >= $500"));
    EXPECT_EQ(check_exposure(exposure, {{kBtc, Position{-12.0, 0.0, 1}}}, priced, kT0),
              RiskAction::emergency("exposure hard breach: $1200 >= $1000"));
    EXPECT_EQ(gross_exposure({{kBtc, Position{5.0, 0.0, 1}}}, m), 0.0);  // no book ticker

    MarginRatio margin{0.8, 1000, 0};
    EXPECT_EQ(check_margin_ratio(margin, 0.85, kT0), RiskAction::alert("margin ratio 0.8500 >= threshold 0.8000"));
    EXPECT_EQ(check_margin_ratio(margin, 0.9, kT0 + 1000).kind, RiskAction::None);
}

TEST(RiskChecks, EventLoopBacklogAndLag) {
    const EventLoop both{10, 500};
    const events::ExecutorEvent late = ev::LatencySample{kT0 - 600};
    EXPECT_EQ(check_event_loop(both, 11, late, kT0), RiskAction::restart("event buffer overflow: 11 > 10"));
    EXPECT_EQ(check_event_loop(both, 10, late, kT0), RiskAction::restart("event loop lag: 600ms > 500ms"));
    EXPECT_EQ(check_event_loop(both, 10, ev::LatencySample{kT0 - 500}, kT0).kind, RiskAction::None);
    EXPECT_EQ(check_event_loop(EventLoop{}, 1'000'000, late, kT0).kind, RiskAction::None);
}

TEST(RiskChecks, VerdictsMergeBySeverityEarlierWinsTies) {
    RiskAction a = RiskAction::alert("a");
    a.merge(RiskAction::pause("p"));
    EXPECT_EQ(a, RiskAction::pause("p"));
    a.merge(RiskAction::alert("later"));
    a.merge(RiskAction::pause("second pause"));
    EXPECT_EQ(a, RiskAction::pause("p"));
}

}  // namespace
}  // namespace corvanite::risk_manager::risk_manager_test
