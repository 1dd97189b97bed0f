#pragma once
// How far a run loop has got, readable from other threads: a test sees the loop take a frame
// or make its periodic check before it moves the test clock. Only the loop writes it; each
// loop says what its counts mean.
#include <atomic>
#include <cstdint>

namespace corvanite::runtime {

class LoopProgress {
public:
    std::uint64_t readings() const noexcept { return readings_.load(std::memory_order_acquire); }
    std::uint64_t frames() const noexcept { return frames_.load(std::memory_order_acquire); }
    std::uint64_t checks() const noexcept { return checks_.load(std::memory_order_acquire); }
    std::uint64_t pauses() const noexcept { return pauses_.load(std::memory_order_acquire); }

    // The loop's own steps: a load and a store, no locked instruction.
    void reading() noexcept { bump(readings_); }
    void frame() noexcept { bump(frames_); }
    void check() noexcept { bump(checks_); }
    void pause() noexcept { bump(pauses_); }

private:
    static void bump(std::atomic<std::uint64_t>& n) noexcept {
        n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    std::atomic<std::uint64_t> readings_{0};  // times it began reading
    std::atomic<std::uint64_t> frames_{0};    // frames it handled
    std::atomic<std::uint64_t> checks_{0};    // periodic checks it made
    std::atomic<std::uint64_t> pauses_{0};    // pauses before a reconnect, their end fixed
};

}  // namespace corvanite::runtime
