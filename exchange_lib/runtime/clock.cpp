#include "exchange_lib/runtime/clock.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvanite::runtime {

namespace {
std::atomic<bool> test_clock_taken{false};

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

TestClock::TestClock() {
    bool expected = false;
    if (!test_clock_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        throw std::logic_error("a TestClock is already active");
    }
    detail::test_clock_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    detail::test_clock_on.store(true, std::memory_order_release);
}

TestClock::~TestClock() {
    const std::int64_t frozen = detail::test_clock_ns.load(std::memory_order_acquire);
    const std::int64_t offset = detail::real_offset_ns.load(std::memory_order_relaxed);
    // Resume real time no earlier than the last test reading.
    detail::real_offset_ns.store(std::max(offset, frozen - steady_ns()), std::memory_order_relaxed);
    detail::test_clock_on.store(false, std::memory_order_release);
    test_clock_taken.store(false, std::memory_order_release);
}

void TestClock::advance(Clock::duration step) {
    if (step.count() <= 0) return;
    detail::test_clock_ns.fetch_add(step.count(), std::memory_order_acq_rel);
}

}  // namespace corvanite::runtime
