#pragma once
// Decimal numbers read straight from their characters, shared by the on-demand readers and the
// layout matcher (api/frame_layout.hpp), so both give the same double for the same text.
#include <cstddef>
#include <cstdint>

namespace corvanite::api {

// The common form of a number in a frame, "-43000.10", read straight from its characters:
// JSON's grammar (no leading zero, digits on both sides of a point), at most 19 digits and a
// mantissa a double holds exactly, so the one division rounds as a general reading does.
// Anything else (exponents, long fractions, other forms) is left to the general readers.
struct PlainNumber {
    const char* stop;  // the first character not read
    double value;
    bool read;
    bool integral;  // no point
};
[[gnu::always_inline]] inline PlainNumber plain_number(const char* p) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'}; };
    const bool negative = *p == '-';
    p += negative;
    if (digit(p[0]) > 9 || (p[0] == '0' && digit(p[1]) <= 9)) return {p, 0.0, false, false};
    const char* const first = p;
    std::uint64_t mantissa = 0;
    for (unsigned d; (d = digit(*p)) <= 9; ++p) mantissa = mantissa * 10 + d;
    std::size_t digits = static_cast<std::size_t>(p - first);
    std::size_t fraction = 0;
    const bool integral = *p != '.';
    if (!integral) {
        const char* const from = ++p;
        for (unsigned d; (d = digit(*p)) <= 9; ++p) mantissa = mantissa * 10 + d;
        fraction = static_cast<std::size_t>(p - from);
        if (fraction == 0) return {p, 0.0, false, false};
        digits += fraction;
    }
    // Past 19 digits the mantissa may have wrapped; it is not used then.
    if (digits > 19 || mantissa > (std::uint64_t{1} << 53) || fraction > 22) return {p, 0.0, false, false};
    const double value = static_cast<double>(mantissa) / kPow10[fraction];
    return {p, negative ? -value : value, true, integral};
}

}  // namespace corvanite::api
