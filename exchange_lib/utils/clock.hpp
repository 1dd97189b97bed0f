#pragma once
// Wall-clock time since the Unix epoch. now_ms is the program's one timestamp source; every
// clock is one clock read and integer arithmetic. A clock before 1970 throws ClockError, which
// ends the executor or command that read it.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>

namespace corvanite::utils {

class ClockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whole seconds since the epoch and the nanoseconds of the current second.
struct EpochTime {
    std::int64_t secs = 0;
    std::int64_t nanos = 0;  // 0..999999999
};

// The checked reading of a raw clock value (tv_sec, tv_nsec): ClockError when it lies before
// the epoch, with "system time before UNIX_EPOCH: SystemTimeError(<how far>)".
EpochTime epoch_time(std::int64_t secs, std::int64_t nanos);

namespace detail {
// Nanoseconds since the epoch the wall clock reads while pinned; 0: not pinned.
inline std::atomic<std::int64_t> pinned_wall_ns{0};
}  // namespace detail

// A simulation that replays a run pins the wall clock and moves it with its test clock, so that
// stamps, ids and deadlines read from it replay too. 0 lets the real clock run again.
inline void pin_wall_clock_ns(std::int64_t ns) { detail::pinned_wall_ns.store(ns, std::memory_order_relaxed); }

// The wall clock (CLOCK_REALTIME): it goes back when the system clock is set back.
inline EpochTime wall_clock() {
    if (const std::int64_t pinned = detail::pinned_wall_ns.load(std::memory_order_relaxed); pinned != 0) [[unlikely]]
        return EpochTime{pinned / 1'000'000'000, pinned % 1'000'000'000};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec >= 0) [[likely]]
        return EpochTime{ts.tv_sec, ts.tv_nsec};
    return epoch_time(ts.tv_sec, ts.tv_nsec);
}

// Truncating conversions.
constexpr std::int64_t to_s(EpochTime t) { return t.secs; }
constexpr std::int64_t to_ms(EpochTime t) { return t.secs * 1000 + t.nanos / 1000000; }
constexpr std::int64_t to_us(EpochTime t) { return t.secs * 1000000 + t.nanos / 1000; }
constexpr std::int64_t to_ns(EpochTime t) { return t.secs * 1000000000 + t.nanos; }

inline std::int64_t now_s() { return to_s(wall_clock()); }
inline std::int64_t now_ms() { return to_ms(wall_clock()); }
inline std::int64_t now_us() { return to_us(wall_clock()); }
inline std::int64_t now_ns() { return to_ns(wall_clock()); }

namespace detail {
// "SystemTimeError(1.5s)": how far before the epoch a raw clock value (secs < 0) lies.
std::string before_epoch_text(std::int64_t secs, std::int64_t nanos);
}  // namespace detail

}  // namespace corvanite::utils
