#pragma once
// The one clock for durations the system decides on: staleness, time-outs, back-offs,
// expiry of pending requests and cooldowns. Wall-clock stamps for records, ids and the
// wire come from utils::now_ms instead.
//
// In production this is the steady clock. While a TestClock exists, time stands still
// and moves only when the test advances it; Asio timers on this clock (runtime::Timer),
// Interval, sleep_for and the blocking recv_for waits all follow it.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvanite::runtime {

namespace detail {
inline std::atomic<bool> test_clock_on{false};
inline std::atomic<std::int64_t> test_clock_ns{0};
// Added to the steady clock so that time never goes back when a test clock ends ahead of it.
inline std::atomic<std::int64_t> real_offset_ns{0};
}  // namespace detail

struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        if (detail::test_clock_on.load(std::memory_order_acquire)) [[unlikely]] {
            return time_point(duration(detail::test_clock_ns.load(std::memory_order_acquire)));
        }
        return time_point(std::chrono::steady_clock::now().time_since_epoch() +
                          duration(detail::real_offset_ns.load(std::memory_order_relaxed)));
    }
};

// Milliseconds on Clock; only differences between two readings mean anything.
inline std::int64_t mono_ms() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

inline bool test_clock_active() noexcept { return detail::test_clock_on.load(std::memory_order_relaxed); }

// While alive, Clock stands still and moves only through advance(). One at a time per
// process (a second one throws std::logic_error). It starts at the current reading, and
// when it ends the real clock resumes from whichever is later, so readings never go back.
//
// Timers already waiting on real time when the test clock starts keep their real-time
// sleep for at most one wake-up; create the TestClock before the code under test. The
// thread that advances the clock must not itself wait with recv_for: it would wait for
// itself. And code under test computes its deadlines when it runs, so a test should see
// it reach its wait (a message, a log line) before moving time.
class TestClock {
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Moves time forward (negative steps are ignored). Timers that became due wake
    // within about a millisecond of real time.
    void advance(Clock::duration step);
    Clock::time_point now() const { return Clock::now(); }
};

}  // namespace corvanite::runtime
