#include "executor/strategy/signal_v20/target_history.hpp"

namespace corvanite::strategy::signal_v20 {

namespace {
// How long an entry outlives the window's start before it is dropped.
constexpr std::int64_t kRetainBeforeWindowMs = 10000;
}  // namespace

double window_sum(TargetHistory& history, std::int64_t now_ms) {
    const std::int64_t start = now_ms - history.window_s * 1000;
    while (!history.entries.empty() && history.entries.front().start_time_ms <= start - kRetainBeforeWindowMs)
        history.entries.pop_front();
    double sum = -0.0;
    for (const TargetEntry& e : history.entries)
        if (e.start_time_ms > start) sum += e.size;
    history.sum = sum;
    return sum;
}

}  // namespace corvanite::strategy::signal_v20
