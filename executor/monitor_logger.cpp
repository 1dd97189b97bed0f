#include "executor/monitor_logger.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/round.hpp"

namespace corvanite::monitor_logger {

namespace {

using ticket_manager::ManagedTicket;

void position_rows(std::string& out, const ticket_manager::PositionMap& positions,
                   const ticket_manager::TicketManager& tickets, const ticket_manager::MarketStateMap& market) {
    if (positions.empty()) return;
    struct Row {
        std::string symbol_text;
        const primitives::Symbol* symbol;
        double size;
    };
    std::vector<Row> rows;
    rows.reserve(positions.size());
    for (const auto& [symbol, position] : positions) rows.push_back({symbol.concat(), &symbol, position.size});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.symbol_text < b.symbol_text; });

    out += "  Positions:\n";
    fmt::format_to(std::back_inserter(out), "    {:<16} {:>12} {:>12} {:>12}\n", "Symbol", "Position", "Target",
                   "Mid Price");
    for (const Row& row : rows) {
        std::string target = "-";
        if (const ManagedTicket* t = tickets.find(*row.symbol)) target = fmt::format("{:.4f}", t->ticket.target_position);
        std::string mid = "-";
        if (const auto m = market.find(*row.symbol); m != market.end() && m->second.book_ticker) {
            const auto& bt = *m->second.book_ticker;
            mid = fmt::format("{:.2f}", utils::round_1e8((bt.bid + bt.ask) * 0.5));
        }
        fmt::format_to(std::back_inserter(out), "    {:<16} {:>12.4f} {:>12} {:>12}\n", row.symbol_text, row.size,
                       target, mid);
    }
}

std::string short_id(const std::string& id) {
    if (id.size() <= 12) return id;
    return id.substr(0, 9) + "...";
}

void ticket_rows(std::string& out, const ticket_manager::PositionMap& positions,
                 const ticket_manager::TicketManager& tickets, std::int64_t now_ms) {
    std::vector<const ManagedTicket*> open;
    for (const auto& [symbol, entry] : tickets.entries()) {
        if (entry.is_open()) open.push_back(&entry);
    }
    if (open.empty()) return;
    // The manager's map has no order of its own; sorting keeps consecutive blocks comparable.
    std::sort(open.begin(), open.end(), [](const ManagedTicket* a, const ManagedTicket* b) {
        return a->ticket.symbol < b->ticket.symbol;
    });

    out += "  Active Tickets:\n";
    fmt::format_to(std::back_inserter(out), "    {:<12} {:<16} {:>6} {:>18} {:>8} {:>10} {:>12}\n", "Ticket", "Symbol",
                   "Side", "Filled/Total", "Fill%", "Elapsed", "Remaining");
    for (const ManagedTicket* e : open) {
        const auto& t = e->ticket;
        const double delta = t.target_position - e->init_position;
        const auto p = positions.find(t.symbol);
        const double position = p == positions.end() ? 0.0 : p->second.size;
        const double filled = std::abs(position - e->init_position);
        const double total = std::abs(delta);
        const double pct = delta == 0.0 ? 100.0 : std::clamp(filled / total * 100.0, 0.0, 100.0);
        const std::int64_t elapsed = std::max<std::int64_t>(0, now_ms - t.created_ts_ms);
        std::string remaining = "no deadline";
        if (t.time_constraint_ms) {
            const std::int64_t r = *t.time_constraint_ms - elapsed;
            remaining = r > 0 ? format_duration(r) : "expired";
        }
        fmt::format_to(std::back_inserter(out), "    {:<12} {:<16} {:>6} {:>8.4f}/{:<8.4f} {:>7.1f}% {:>10} {:>12}\n",
                       short_id(t.ticket_id), t.symbol.concat(), delta >= 0.0 ? "BUY" : "SELL", filled, total, pct,
                       format_duration(elapsed), remaining);
    }
}

}  // namespace

std::string format_duration(std::int64_t d) {
    d = std::max<std::int64_t>(d, 0);
    if (d < 60'000) return fmt::format("{}s", d / 1000);
    if (d < 3'600'000) return fmt::format("{}m{:02}s", d / 60'000, (d / 1000) % 60);
    return fmt::format("{}h{:02}m", d / 3'600'000, ((d / 1000) % 3600) / 60);
}

std::string format_summary(const MonitorLogger& m, const ticket_manager::PositionMap& positions,
                           const ticket_manager::TicketManager& tickets, const ticket_manager::MarketStateMap& market,
                           std::int64_t now_ms) {
    std::string out;
    out.reserve(512);
    fmt::format_to(std::back_inserter(out), "[{:02}:{:02}:{:02}]\n", (now_ms / 3'600'000) % 24, (now_ms / 60'000) % 60,
                   (now_ms / 1000) % 60);
    fmt::format_to(std::back_inserter(out), "  Order Summary: {} placed, {} filled, {} canceled\n", m.placed, m.filled,
                   m.canceled);
    fmt::format_to(std::back_inserter(out), "  Ticket Summary: {} activated, {} completed, {} canceled, {} expired\n",
                   m.activated, m.completed, m.tickets_canceled, m.expired);
    position_rows(out, positions, tickets, market);
    ticket_rows(out, positions, tickets, now_ms);
    return out;
}

void write_summary(MonitorLogger& monitor, const ticket_manager::PositionMap& positions,
                   const ticket_manager::TicketManager& tickets, const ticket_manager::MarketStateMap& market) {
    const std::string block = format_summary(monitor, positions, tickets, market, utils::now_ms());
    // One write per line, so that another executor's block can only fall between lines.
    std::string_view rest = block;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl + 1);
        (void)std::fwrite(line.data(), 1, line.size(), stdout);
        rest.remove_prefix(line.size());
    }
    (void)std::fflush(stdout);
    monitor.reset();
}

}  // namespace corvanite::monitor_logger
