#include "exchange_lib/primitives/api_parse.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace corvanite::api {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

ApiError invalid(std::string_view key, std::string_view reason) {
    std::string text = "invalid ";
    text += key;
    text += ": ";
    text += reason;
    return ApiError::parse(std::move(text));
}

// Decimal exponent of the leading non-zero digit of a validated literal without sign, used
// only to tell an overflow from an underflow when the value does not fit a double.
std::int64_t leading_exponent(std::string_view body) {
    std::int64_t lead = 0;
    bool found = false;
    std::int64_t int_digits = 0;
    std::size_t i = 0;
    for (; i < body.size() && is_digit(body[i]); ++i) {
        if (!found && body[i] != '0') {
            found = true;
            lead = 0;
        }
        if (found) ++int_digits;
    }
    if (found) lead = int_digits - 1;
    if (i < body.size() && body[i] == '.') {
        ++i;
        std::int64_t pos = 0;
        for (; i < body.size() && is_digit(body[i]); ++i) {
            ++pos;
            if (!found && body[i] != '0') {
                found = true;
                lead = -pos;
            }
        }
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool neg = false;
        if (body[i] == '+' || body[i] == '-') neg = body[i++] == '-';
        std::int64_t exp = 0;
        for (; i < body.size(); ++i) {
            if (exp < 1'000'000'000) exp = exp * 10 + (body[i] - '0');
        }
        lead += neg ? -exp : exp;
    }
    return lead;
}

// Optional sign, digits with an optional point and fraction (one digit at least), optional
// exponent; nothing else, no blanks.
bool is_decimal_literal(std::string_view body) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == body.size();
}

// The common plain form ("43000.10", "0.015"): at most 19 digits, no exponent, a value that
// a double holds exactly before the one division, which then rounds correctly. False sends
// the text to the general reading.
bool plain_decimal(std::string_view body, double& out) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t fraction = 0;
    bool point = false;
    for (const char c : body) {
        if (is_digit(c)) {
            if (++digits > 19) return false;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            fraction += point;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || mantissa > (std::uint64_t{1} << 53) || fraction > 22) return false;
    out = static_cast<double>(mantissa) / kPow10[fraction];
    return true;
}

}  // namespace

ApiResult<double> parse_decimal_text(std::string_view key, std::string_view text) {
    if (text.empty()) return tl::unexpected(invalid(key, "cannot parse float from empty string"));
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (double plain = 0.0; plain_decimal(body, plain)) return negative ? -plain : plain;
    // A venue never means a price or a size by these: refused rather than passed on.
    if (equals_ignore_case(body, "nan") || equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
        return tl::unexpected(invalid(key, "non-finite number"));
    if (!is_decimal_literal(body)) return tl::unexpected(invalid(key, "invalid float literal"));

    double value = 0.0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        if (leading_exponent(body) > 0) return tl::unexpected(invalid(key, "non-finite number"));
        value = 0.0;  // below the smallest double: reads as zero
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return tl::unexpected(invalid(key, "invalid float literal"));
    }
    if (!std::isfinite(value)) return tl::unexpected(invalid(key, "non-finite number"));
    return negative ? -value : value;
}

ApiResult<double> parse_decimal_field(const boost::json::object& obj, std::string_view key) {
    const boost::json::value* v = obj.if_contains(key);
    if (v == nullptr || !v->is_string()) {
        std::string text = "missing ";
        text += key;
        return tl::unexpected(ApiError::parse(std::move(text)));
    }
    const auto& s = v->get_string();
    return parse_decimal_text(key, std::string_view(s.data(), s.size()));
}

}  // namespace corvanite::api
