#pragma once
// Readers of decimal values in venue replies. Kept apart from api_error.hpp so that the
// record headers stay free of Boost.JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api {

// The decimal the venue sends as a JSON string under `key`. Any value that is not a string
// (absent, null, a number, ...) gives Parse "missing <key>"; an unreadable string gives
// Parse "invalid <key>: <reason>". NaN and infinities are refused.
ApiResult<double> parse_decimal_field(const boost::json::object& obj, std::string_view key);

// The same reading applied to a text already taken out of a reply.
ApiResult<double> parse_decimal_text(std::string_view key, std::string_view text);

namespace detail {

// The common plain form ("43000.10", "0.015"): digits with at most one point, read from `p`
// up to `end` (or, with `end` null, up to the first other character). It counts as read
// when it has at most 19 digits and a value a double holds exactly before the one division,
// which then rounds correctly; anything else goes to the general reading.
struct PlainDecimal {
    const char* stop;  // the first character not read
    bool read;
    double value;
};

inline PlainDecimal plain_decimal(const char* p, const char* end) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction = 0;
    bool point = false;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit < 10) {
            mantissa = mantissa * 10 + digit;
            ++digits;
            fraction += point;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || digits > 19 || mantissa > (std::uint64_t{1} << 53) || fraction > 22) return {p, false, 0.0};
    return {p, true, static_cast<double>(mantissa) / kPow10[fraction]};
}

std::optional<double> general_decimal_value(std::string_view text);

}  // namespace detail

// The same reading without the error, for readers that only ask "a decimal or not".
inline std::optional<double> decimal_value(std::string_view text) {
    std::string_view body = text;
    const bool negative = !body.empty() && body.front() == '-';
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const char* end = body.data() + body.size();
    if (const auto plain = detail::plain_decimal(body.data(), end); plain.read && plain.stop == end)
        return negative ? -plain.value : plain.value;
    return detail::general_decimal_value(text);
}

}  // namespace corvanite::api
