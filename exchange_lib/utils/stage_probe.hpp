#pragma once
// Time stamps of one market frame's way to an order frame on the wire, for the latency
// benchmark: off unless a program turns it on, and then one clock read per stage. Each stage
// keeps the time it was last passed; the hot path runs on one thread while an executor has
// work, so the stamps of one frame belong together once its order frame is written.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvanite::utils::stage_probe {

enum Stage : std::uint8_t {
    FrameRead,   // the market frame's text is in the stream's hands
    Parsed,      // its record is made, about to go to the executor's loop
    Dispatched,  // the executor's loop has taken the market data event
    Handed,      // the order request goes to its order-entry connection
    Taken,       // the order-entry connection has taken the request
    OrderFrame,  // the order-entry connection has built the order frame
    Writing,     // its write is about to start (the bytes leave in this call)
    Written,     // the write has completed (its completion ran)
    kStages
};

inline std::atomic<bool> g_on{false};
inline std::array<std::atomic<std::int64_t>, kStages> g_stamps{};

inline std::int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void mark(Stage s) noexcept {
    if (g_on.load(std::memory_order_relaxed)) [[unlikely]]
        g_stamps[s].store(now_ns(), std::memory_order_relaxed);
}

}  // namespace corvanite::utils::stage_probe
