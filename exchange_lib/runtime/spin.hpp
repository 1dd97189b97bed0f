#pragma once
// Waiting on the hot path. A thread that has gone to sleep costs 10-50 µs to wake, several
// times the work of turning a market frame into an order; so while an executor has work, the
// thread that hands that work on waits by spinning. An idle executor sleeps.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvanite::runtime {

// Set by an executor's loop while it has work (open tickets or orders in flight). While it is
// up the loop spins and runs the executor's runtime itself, and the runtime's own threads stand
// aside; threads that slow down while the executor is idle wait on it to speed up again.
class HotFlag {
public:
    void set(bool on) noexcept {
        if (on_.load(std::memory_order_relaxed) == on) return;
        {
            std::lock_guard lock(mutex_);
            on_.store(on, std::memory_order_relaxed);
        }
        changed_.notify_all();
    }
    bool on() const noexcept { return on_.load(std::memory_order_relaxed); }

    // Sleeps until `deadline` or until the flag is up; whether it is up.
    bool wait_up_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return on(); });
    }
    // Sleeps while the flag is up, unless released.
    void wait_down() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !on() || released_; });
    }
    // Ends every wait_down, now and later: the threads that wait are being stopped.
    void release() noexcept {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::atomic<bool> on_{false};
    bool released_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace corvanite::runtime
