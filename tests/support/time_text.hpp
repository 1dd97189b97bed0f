#pragma once
// Times as venues write them in their answers, for fixtures.
#include <cstdint>
#include <ctime>
#include <string>

namespace corvanite::test_support {

// "2024-06-01T00:00:00.123Z" of Unix milliseconds.
inline std::string iso_time_ms(std::int64_t ms) {
    const std::time_t secs = ms / 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf) + "." + std::to_string(ms % 1000 + 1000).substr(1) + "Z";
}

}  // namespace corvanite::test_support
