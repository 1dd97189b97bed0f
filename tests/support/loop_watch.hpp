#pragma once
// A run loop seen from the test thread, so a test moves its clock only once the loop has seen
// what came before. A stream's (taken before it is spawned: LoopWatch::of) tells when it has
// handled a frame, made a silence check, begun reading or fixed the end of a pause; an
// order-entry connection's (LoopWatch(pool.slot_progress(i))) when it has begun serving,
// handled a frame or made a keepalive round.
#include <cstdint>
#include <memory>
#include <utility>

#include "exchange_lib/runtime/loop_progress.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::test_support {

class LoopWatch {
public:
    LoopWatch() = default;
    explicit LoopWatch(std::shared_ptr<const runtime::LoopProgress> p) : p_(std::move(p)) {}
    template <class S>
    static LoopWatch of(S& stream) {
        return LoopWatch(stream.inbox().progress_handle());
    }

    std::uint64_t frames() const { return p_ ? p_->frames() : 0; }
    std::uint64_t checks() const { return p_ ? p_->checks() : 0; }
    std::uint64_t readings() const { return p_ ? p_->readings() : 0; }
    std::uint64_t pauses() const { return p_ ? p_->pauses() : 0; }

    // Each waits in real time until the count reaches `n`; false on time-out.
    bool frames_reach(std::uint64_t n) const {
        return eventually([&] { return frames() >= n; });
    }
    bool checks_reach(std::uint64_t n) const {
        return eventually([&] { return checks() >= n; });
    }
    bool readings_reach(std::uint64_t n) const {
        return eventually([&] { return readings() >= n; });
    }
    bool pauses_reach(std::uint64_t n) const {
        return eventually([&] { return pauses() >= n; });
    }

    // Runs `send` and waits until the loop has handled `n` more frames.
    template <class F>
    bool handles(F&& send, std::uint64_t n = 1) const {
        const std::uint64_t before = frames();
        std::forward<F>(send)();
        return frames_reach(before + n);
    }

private:
    std::shared_ptr<const runtime::LoopProgress> p_;
};

}  // namespace corvanite::test_support
