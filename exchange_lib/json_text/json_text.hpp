#pragma once
// The one writer of JSON text that the system sends or shows, and the strict reader.
//
// Numbers print as the Parts show them: integers as integers, floats as the shortest text
// that reads back to the same double, whole floats with ".0" (1.0, 25000.0), exponent form
// below 1e-5 and from 1e16 on (1e-8, 1.5e-7, 1e16), non-finite floats as null.
// Objects keep their member order. Never use boost::json::serialize for output: it prints 1E0.
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <tl/expected.hpp>

namespace corvanite::json_text {

// Compact form: no blanks at all ({"a":1,"b":[1,2]}).
std::string compact(const boost::json::value& v);
void append_compact(std::string& out, const boost::json::value& v);

// Pretty form: 2-blank indent, `": "` after keys, one member or element per line,
// empty containers as {} and [].
std::string pretty(const boost::json::value& v);
void append_pretty(std::string& out, const boost::json::value& v);

// A JSON string literal with its quotes: `"` `\` and control characters escaped
// (\b \f \n \r \t, others as \u00XX), non-ASCII UTF-8 passed through, invalid UTF-8
// bytes replaced by U+FFFD so the output is always valid JSON.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// A value a client sent, as an error message shows it: its first 64 bytes (cut on a character)
// and then "… (N bytes)" when it is longer; control characters (C0, DEL and C1) written
// as escapes (\n, \u001b), so a terminal printing the message shows them and never obeys them.
std::string shown(std::string_view s);
// The same as a JSON string literal inside its quotes (`"` and `\` escaped too), the length
// after the closing quote: "AAAA"… (250000 bytes).
std::string shown_quoted(std::string_view s);

// A float as a JSON number ("1.0", "0.015", "1e-8"); NaN and infinities as "null".
void append_float(std::string& out, double d);
std::string float_text(double d);

// A float in plain positional notation, shortest round-trip digits, no exponent and no
// fractional part on whole numbers ("25000", "0.0000001", "0.1"), as order frames carry
// prices and sizes. NaN, inf and -inf print as such (callers refuse them before sending).
void append_positional(std::string& out, double d);
std::string positional(double d);

// A float in the diagnostic form of log fields: shortest round-trip digits, ".0" on whole
// numbers, exponent form when the magnitude is >= 1e16 or non-zero below 1e-4 (9e-5, 1e16);
// NaN, inf, -inf.
void append_debug_float(std::string& out, double d);
std::string debug_float(double d);

// Reads one JSON text (surrounding blanks allowed). The error text names the problem and
// its place ("syntax error at line 1 column 7").
tl::expected<boost::json::value, std::string> parse(std::string_view text);

// As `parse`, but refuses an object that holds the same member name twice
// ("duplicate member \"id\" at line 1 column 20").
tl::expected<boost::json::value, std::string> parse_strict(std::string_view text);

}  // namespace corvanite::json_text
