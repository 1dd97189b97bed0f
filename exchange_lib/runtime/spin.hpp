#pragma once
// Waiting on the hot path. A thread that has gone to sleep costs 10-15 µs to wake, several
// times the work of turning a market frame into an order; so while an executor has work, the
// threads that hand that work on wait by spinning. An idle executor sleeps.
#include <atomic>

namespace corvanite::runtime {

// Set by an executor's loop while it has work (open tickets or orders in flight); the threads
// that serve it spin while it is set.
class HotFlag {
public:
    void set(bool on) noexcept {
        if (on_.load(std::memory_order_relaxed) != on) on_.store(on, std::memory_order_relaxed);
    }
    bool on() const noexcept { return on_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> on_{false};
};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace corvanite::runtime
