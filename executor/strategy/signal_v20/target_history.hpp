#pragma once
// The targets a sub-strategy was given, oldest first, and their sum over a trailing window.
#include <cstdint>
#include <deque>
#include <optional>

namespace corvanite::strategy::signal_v20 {

struct TargetEntry {
    std::optional<std::int64_t> time_constraint_ms;  // the ticket's
    std::int64_t start_time_ms = 0;                  // the ticket's
    double size = 0.0;                               // |target - position| when made
    double mid = 0.0;                                // the rounded mid then
    bool is_sell = false;

    friend bool operator==(const TargetEntry&, const TargetEntry&) = default;
};

struct TargetHistory {
    std::deque<TargetEntry> entries;
    std::int64_t window_s = 0;
    double sum = 0.0;  // the last window sum

    const TargetEntry* newest() const { return entries.empty() ? nullptr : &entries.back(); }
};

// Entries started up to 10 s before the window are kept but not summed; older ones are
// dropped. The sum is stored in the history and returned (-0.0 for none).
double window_sum(TargetHistory& history, std::int64_t now_ms);

}  // namespace corvanite::strategy::signal_v20
