#pragma once
// A window of real time in which nothing is expected to happen.
#include <chrono>
#include <thread>

namespace corvanite::test_support {

// Only for checking that something does not come. Never a wait for something to be handled:
// wait on what shows it (a count, a frame, a log line).
inline void quiet_for(std::chrono::milliseconds window = std::chrono::milliseconds(40)) {
    std::this_thread::sleep_for(window);
}

}  // namespace corvanite::test_support
