#pragma once
// The executor's once-a-minute summary block on standard output, and the outcome counters
// it reports. Event-loop thread only.
#include <cstdint>
#include <string>

#include "executor/ticket_manager.hpp"

namespace corvanite::monitor_logger {

struct MonitorLogger {
    std::uint32_t placed = 0;            // order responses for tracked orders
    std::uint32_t canceled = 0;          // order updates Canceled or Expired
    std::uint32_t filled = 0;            // order updates Filled
    std::uint32_t activated = 0;         // ticket activations, a supersession's new ticket included
    std::uint32_t completed = 0;         // ticket completions
    std::uint32_t tickets_canceled = 0;  // ticket cancels, a supersession's old ticket included
    std::uint32_t expired = 0;           // tickets whose time constraint ran out

    void reset() { *this = MonitorLogger{}; }
    friend bool operator==(const MonitorLogger&, const MonitorLogger&) = default;
};

// The block for the time now_ms, every line ended by a newline. Reads only.
std::string format_summary(const MonitorLogger& monitor, const ticket_manager::PositionMap& positions,
                           const ticket_manager::TicketManager& tickets,
                           const ticket_manager::MarketStateMap& market, std::int64_t now_ms);

// Prints the block for the current time on standard output and resets the counters. A
// failed write is ignored: the block carries nothing later blocks need.
void write_summary(MonitorLogger& monitor, const ticket_manager::PositionMap& positions,
                   const ticket_manager::TicketManager& tickets, const ticket_manager::MarketStateMap& market);

// 42s, 3m07s, 2h03m (d in milliseconds, not negative).
std::string format_duration(std::int64_t d_ms);

}  // namespace corvanite::monitor_logger
