#include "executor/monitor_logger.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvanite::monitor_logger::monitor_logger_test {
namespace {

using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::Position;
using primitives::Symbol;
using ticket_manager::ManagedTicket;

// 2024-06-01T01:02:03Z
constexpr std::int64_t kNow = 1'717'200'000'000 + 3'723'000;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};
const Symbol kSol{"sol", "usdt"};
const Symbol kXrp{"xrp", "usdt"};

ManagedTicket open_ticket(std::string id, const Symbol& s, double target, double init,
                          std::optional<std::int64_t> constraint) {
    primitives::IncomingTicket t{std::move(id), s, primitives::Strategy::MakerL2, target, constraint, kNow - 187'000};
    return ManagedTicket{std::move(t), init, std::nullopt, 0, false};
}

TEST(MonitorSummary, EmptyBlockIsTheTimeAndTheTwoSummaries) {
    MonitorLogger m;
    EXPECT_EQ(format_summary(m, {}, {}, {}, kNow),
              "[01:02:03]\n"
              "  Order Summary: 0 placed, 0 filled, 0 canceled\n"
              "  Ticket Summary: 0 activated, 0 completed, 0 canceled, 0 expired\n");
    // A closed ticket still kept by the manager is not an active one.
    ticket_manager::TicketManager tickets;
    ManagedTicket closed = open_ticket("tkt_c", kBtc, 1.0, 0.0, std::nullopt);
    closed.closed_ts_ms = kNow - 1;
    tickets.entries_mut().emplace(kBtc, closed);
    EXPECT_EQ(format_summary(m, {}, tickets, {}, 23 * 3'600'000 + 59 * 60'000 + 59'999),
              "[23:59:59]\n"
              "  Order Summary: 0 placed, 0 filled, 0 canceled\n"
              "  Ticket Summary: 0 activated, 0 completed, 0 canceled, 0 expired\n");
}

TEST(MonitorSummary, FullBlock) {
    MonitorLogger m{12, 3, 4, 5, 6, 7, 8};

    ticket_manager::PositionMap positions;
    positions[kXrp] = Position{-1.25, 0.5, kNow};
    positions[kBtc] = Position{0.5, 100.0, kNow};
    positions[kEth] = Position{0.0, 0.0, kNow};  // a zero position still gets its row

    ticket_manager::MarketStateMap market;
    InstrumentInfo info;
    info.instrument.symbol = kBtc;
    market.emplace(kBtc, market_state::MarketState(info));
    market.at(kBtc).book_ticker = BookTicker{100.0, 100.5, 1.0, 1.0, std::nullopt, kNow};
    info.instrument.symbol = kEth;
    market.emplace(kEth, market_state::MarketState(info));  // no book ticker yet

    ticket_manager::TicketManager tickets;
    tickets.entries_mut().emplace(kBtc, open_ticket("tkt_17d2a3f4b5c6d7e8f90", kBtc, 1.0, 0.0, 300'000));
    tickets.entries_mut().emplace(kEth, open_ticket("tkt_e1", kEth, 0.03, 0.05, std::nullopt));  // overshot sell
    tickets.entries_mut().emplace(kSol, open_ticket("tkt_s1", kSol, 0.7, 0.7, 1000));  // nothing to do, no position row

    EXPECT_EQ(format_summary(m, positions, tickets, market, kNow),
              "[01:02:03]\n"
              "  Order Summary: 12 placed, 4 filled, 3 canceled\n"
              "  Ticket Summary: 5 activated, 6 completed, 7 canceled, 8 expired\n"
              "  Positions:\n"
              "    Symbol               Position       Target    Mid Price\n"
              "    btcusdt                0.5000       1.0000       100.25\n"
              "    ethusdt                0.0000       0.0300            -\n"
              "    xrpusdt               -1.2500            -            -\n"
              "  Active Tickets:\n"
              "    Ticket       Symbol             Side       Filled/Total    Fill%    Elapsed    Remaining\n"
              "    tkt_17d2a... btcusdt             BUY   0.5000/1.0000      50.0%      3m07s        1m53s\n"
              "    tkt_e1       ethusdt            SELL   0.0500/0.0200     100.0%      3m07s  no deadline\n"
              "    tkt_s1       solusdt             BUY   0.7000/0.0000     100.0%      3m07s      expired\n");
}

TEST(MonitorSummary, WritingResetsTheCounters) {
    MonitorLogger m{1, 2, 3, 4, 5, 6, 7};
    testing::internal::CaptureStdout();
    write_summary(m, {}, {}, {});
    const std::string first = testing::internal::GetCapturedStdout();
    EXPECT_NE(first.find("  Order Summary: 1 placed, 3 filled, 2 canceled\n"), std::string::npos) << first;
    EXPECT_EQ(m, MonitorLogger{});

    testing::internal::CaptureStdout();
    write_summary(m, {}, {}, {});
    const std::string second = testing::internal::GetCapturedStdout();
    EXPECT_NE(second.find("  Ticket Summary: 0 activated, 0 completed, 0 canceled, 0 expired\n"), std::string::npos);
}

TEST(MonitorSummary, Durations) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"},         {5000, "5s"},         {42'000, "42s"},         {59'999, "59s"},
        {60'000, "1m00s"}, {187'000, "3m07s"},   {3'599'999, "59m59s"},   {3'600'000, "1h00m"},
        {7'380'000, "2h03m"}, {90'061'000, "25h01m"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(format_duration(ms), text) << ms;
}

}  // namespace
}  // namespace corvanite::monitor_logger::monitor_logger_test
