#pragma once
// How a request the venue did not answer is asked again, for every such request of an adapter
// (the fill read-back, the lookup of one order): after a pause that doubles from the first up to
// the longest, and told at once, then once a minute while the venue keeps refusing. Times are on
// runtime::Clock, so tests move them.
#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "exchange_lib/runtime/clock.hpp"

namespace corvanite::api_module {

class AskAgain {
public:
    static constexpr std::int64_t kTellEveryMs = 60'000;

    AskAgain(std::int64_t first_ms, std::int64_t longest_ms)
        : first_ms_(first_ms), longest_ms_(longest_ms), pause_ms_(first_ms) {}

    // The pause before the next ask; the one after it is twice as long, up to the longest.
    std::int64_t next_pause() {
        const std::int64_t p = pause_ms_;
        pause_ms_ = std::min(pause_ms_ * 2, longest_ms_);
        return p;
    }
    // Whether this failure is to be told: the first since the last answer, then one a minute.
    bool tell() {
        const std::int64_t now = runtime::mono_ms();
        if (told_ms_ && now - *told_ms_ < kTellEveryMs) return false;
        told_ms_ = now;
        return true;
    }
    // The venue answered: the next failure starts over.
    void answered() {
        pause_ms_ = first_ms_;
        told_ms_.reset();
    }

private:
    std::int64_t first_ms_;
    std::int64_t longest_ms_;
    std::int64_t pause_ms_;
    std::optional<std::int64_t> told_ms_;
};

// A task's own cancellation (its runtime going), which must end it rather than count as a failure.
inline bool is_cancellation(const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
}

}  // namespace corvanite::api_module
