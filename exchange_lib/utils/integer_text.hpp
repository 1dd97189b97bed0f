#pragma once
// Whole numbers venues send as text: ids, times, sequence numbers and error codes.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace corvanite::utils {

// "42", "+12", "-7": an optional sign and decimal digits, the whole text, within 64 bits. None
// for anything else: empty, a sign alone or twice ("+-5"), blanks, a fraction, an overflow.
inline std::optional<std::int64_t> signed_integer(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    // from_chars reads a '-' itself (so the smallest value fits) and refuses a '+'.
    const char* first = text.front() == '+' ? text.data() + 1 : text.data();
    const char* end = text.data() + text.size();
    std::int64_t v = 0;
    const auto r = std::from_chars(first, end, v);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return v;
}

// The same within 32 bits.
inline std::optional<std::int32_t> signed_int32(std::string_view text) {
    const auto v = signed_integer(text);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

// A venue's error code sent as text; 0, the code of no error, when it is not one.
inline std::int32_t int32_or_zero(std::string_view text) { return signed_int32(text).value_or(0); }

}  // namespace corvanite::utils
