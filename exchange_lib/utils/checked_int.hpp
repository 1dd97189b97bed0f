#pragma once
// Whole numbers from a peer's frame: arithmetic on them and conversions from doubles that
// report a value out of range instead of overflowing (which would be undefined).
#include <cstdint>
#include <optional>

namespace corvanite::utils {

// `s` seconds as milliseconds, plus `add_ms`; none when the result does not fit.
constexpr std::optional<std::int64_t> seconds_to_ms(std::int64_t s, std::int64_t add_ms = 0) {
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(s, std::int64_t{1000}, &ms) || __builtin_add_overflow(ms, add_ms, &ms)) {
        return std::nullopt;
    }
    return ms;
}

// `v` truncated toward zero; none when it is not finite or does not fit.
constexpr std::optional<std::int64_t> whole_int64(double v) {
    // 2^63 is exact as a double; NaN fails both comparisons.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

}  // namespace corvanite::utils
