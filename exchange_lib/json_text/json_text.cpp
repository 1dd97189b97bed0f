#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::json_text {
namespace json = boost::json;

namespace {

// Appends to a string through a raw pointer: the string is grown ahead and trimmed once at
// the end, so single characters cost a store instead of a push_back call.
class Out {
public:
    explicit Out(std::string& s) : s_(s) {
        std::size_t used = s.size();
        s.resize(used + 64);
        p_ = s.data() + used;
        end_ = s.data() + s.size();
    }
    ~Out() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    void need(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    }
    void put(char c) {
        need(1);
        *p_++ = c;
    }
    void put(const char* d, std::size_t n) {
        need(n);
        std::memcpy(p_, d, n);
        p_ += n;
    }
    void put(std::string_view v) { put(v.data(), v.size()); }
    void put_unchecked(char c) { *p_++ = c; }

private:
    void grow(std::size_t n) {
        std::size_t used = static_cast<std::size_t>(p_ - s_.data());
        s_.resize(std::max(used + n, s_.size() * 2));
        p_ = s_.data() + used;
        end_ = s_.data() + s_.size();
    }
    std::string& s_;
    char* p_;
    char* end_;
};

enum class Style { Json, Positional, Debug };

// Room for any float text of the Json and Debug styles; Positional may need up to 330.
constexpr std::size_t kShortFloat = 48;
constexpr std::size_t kLongFloat = 340;

char* put_zeros(char* p, int count) {
    for (int i = 0; i < count; ++i) *p++ = '0';
    return p;
}

// The significant digits and decimal point of a scientific text "d[.ddd]e±XX": the value is
// 0.digits × 10^point. Gives the number of digits.
int read_scientific(const char* q, const char* end, char* digits, int& point) {
    int n = 0;
    for (; q < end && *q != 'e'; ++q)
        if (*q != '.') digits[n++] = *q;
    ++q;  // 'e'
    const bool neg_exp = *q == '-';
    ++q;
    int exp = 0;
    for (; q < end; ++q) exp = exp * 10 + (*q - '0');
    point = (neg_exp ? -exp : exp) + 1;
    return n;
}

// 0.digits × 10^point without an exponent; `trailer` adds ".0" to a whole number.
char* put_positional(char* p, const char* digits, int n, int point, bool trailer) {
    if (point >= n) {
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        p = put_zeros(p + n, point - n);
        if (trailer) {
            *p++ = '.';
            *p++ = '0';
        }
    } else if (point > 0) {
        std::memcpy(p, digits, static_cast<std::size_t>(point));
        p += point;
        *p++ = '.';
        std::memcpy(p, digits + point, static_cast<std::size_t>(n - point));
        p += n - point;
    } else {
        *p++ = '0';
        *p++ = '.';
        p = put_zeros(p, -point);
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        p += n;
    }
    return p;
}

// Writes d in the given style at p and returns the end.
char* format_float(char* p, double d, Style style) {
    if (!std::isfinite(d)) {
        std::string_view t = style == Style::Json ? "null" : std::isnan(d) ? "NaN" : d < 0 ? "-inf" : "inf";
        std::memcpy(p, t.data(), t.size());
        return p + t.size();
    }
    if (std::signbit(d)) *p++ = '-';
    if (d == 0) {
        *p++ = '0';
        if (style != Style::Positional) {
            *p++ = '.';
            *p++ = '0';
        }
        return p;
    }
    double a = std::fabs(d);
    // Shortest round-trip digits from the scientific form.
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
    char digits[20];
    int point = 0;
    const int n = read_scientific(sci, res.ptr, digits, point);

    bool exponent_form = style == Style::Json    ? !(point > -5 && point <= 16)
                         : style == Style::Debug ? (a < 1e-4 || a >= 1e16)
                                                 : false;
    if (exponent_form) {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
            p += n - 1;
        }
        *p++ = 'e';
        int e = point - 1;
        if (e < 0) {
            *p++ = '-';
            e = -e;
        }
        return std::to_chars(p, p + 8, e).ptr;
    }
    return put_positional(p, digits, n, point, style != Style::Positional);
}

// Prices and sizes sit on a decimal grid, so most take the grid road first: the fewest
// decimals k for which the integer m nearest a·10^k reads back as a. With m below 10^15 that
// text has at most 15 digits, and m / 10^k is exact division of exact operands (m < 2^53,
// 10^k ≤ 10^22), so it equals parsing the text. No text with fewer digits reads back as a
// (it would have been found at a smaller k), and two texts of at most 15 digits never read
// back as the same double, so this is the shortest text, the one the digit road writes.
bool grid_decimal(char*& p, double a) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (a < 1e15) {
        // A whole number (contracts, lots) reads back as itself: no division needed to check it.
        const auto whole = static_cast<std::uint64_t>(a);
        if (static_cast<double>(whole) == a) {
            p = std::to_chars(p, p + 20, whole).ptr;
            return true;
        }
    }
    for (int k = 1; k <= 22; ++k) {
        const double t = a * kPow10[k];
        if (t >= 1e15) return false;
        const auto m = static_cast<std::uint64_t>(t + 0.5);  // exact: t < 2^52
        const double md = static_cast<double>(m);
        // t is within a quarter of m whenever m is the answer; the division decides.
        if (std::fabs(t - md) > 0.25 || md / kPow10[k] != a) continue;
        char digits[20];
        const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
        p = put_positional(p, digits, n, n - k, false);
        return true;
    }
    return false;
}

// positional(venue_decimal(d)) in one conversion where the shortest digits are 15 or fewer
// (then they are the 15-digit rounding already) and two otherwise. A 15-digit decimal of a
// normal double reads back to a double whose shortest digits are that decimal without its
// trailing zeros, so the road through a parsed double is needed only near the ends of range.
char* format_venue_decimal(char* p, double d) {
    const double a = std::fabs(d);
    if (!std::isfinite(d) || d == 0 || a < 1e-290 || a > 1e290) {
        return format_float(p, utils::venue_decimal(d), Style::Positional);
    }
    if (std::signbit(d)) *p++ = '-';
    if (grid_decimal(p, a)) return p;
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
    char digits[20];
    int point = 0;
    int n = read_scientific(sci, res.ptr, digits, point);
    if (n > 15) {
        res = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 14);
        n = read_scientific(sci, res.ptr, digits, point);
        while (n > 1 && digits[n - 1] == '0') --n;
    }
    return put_positional(p, digits, n, point, false);
}

void put_float(Out& out, double d, Style style) {
    if (style == Style::Positional) {
        char buf[kLongFloat];
        out.put(buf, static_cast<std::size_t>(format_float(buf, d, style) - buf));
    } else {
        char buf[kShortFloat];
        out.put(buf, static_cast<std::size_t>(format_float(buf, d, style) - buf));
    }
}

template <class Int>
void put_int(Out& out, Int v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.put(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Byte classes: 0 copied as is, 1 escaped, 2 start of a multi-byte (or invalid) sequence.
constexpr auto kClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

void put_escape(Out& out, unsigned char c) {
    switch (c) {
        case '"': out.put("\\\"", 2); return;
        case '\\': out.put("\\\\", 2); return;
        case '\b': out.put("\\b", 2); return;
        case '\f': out.put("\\f", 2); return;
        case '\n': out.put("\\n", 2); return;
        case '\r': out.put("\\r", 2); return;
        case '\t': out.put("\\t", 2); return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.put(u, 6);
        }
    }
}

// Index of the first byte at or after `i` that cannot be copied as it is (n when none);
// eight bytes at a time.
std::size_t plain_run_end(const char* data, std::size_t i, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        std::uint64_t special = ((w - ones * 0x20) & ~w)              // below 0x20 (or high)
                                | ((quote - ones) & ~quote)           // '"'
                                | ((slash - ones) & ~slash) | w;      // '\\', and bytes >= 0x80
        if (special & highs) break;
    }
    while (i < n && kClass[static_cast<unsigned char>(data[i])] == 0) ++i;
    return i;
}

void put_string(Out& out, std::string_view s) {
    const char* data = s.data();
    const std::size_t n = s.size();
    std::size_t i = plain_run_end(data, 0, n);
    out.need(n + 2);
    out.put_unchecked('"');
    out.put(data, i);
    while (i < n) {
        auto c = static_cast<unsigned char>(data[i]);
        if (kClass[c] == 1) {
            put_escape(out, c);
            ++i;
        } else if (std::size_t len = utils::utf8_sequence_length(s, i)) {
            out.put(data + i, len);
            i += len;
        } else {
            out.put("\xEF\xBF\xBD", 3);
            ++i;
        }
        std::size_t end = plain_run_end(data, i, n);
        out.put(data + i, end - i);
        i = end;
    }
    out.put('"');
}

void put_key(Out& out, const json::string_view& k) { put_string(out, std::string_view(k.data(), k.size())); }

void write_scalar(Out& out, const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: out.put("null", 4); break;
        case json::kind::bool_: v.get_bool() ? out.put("true", 4) : out.put("false", 5); break;
        case json::kind::int64: put_int(out, v.get_int64()); break;
        case json::kind::uint64: put_int(out, v.get_uint64()); break;
        case json::kind::double_: put_float(out, v.get_double(), Style::Json); break;
        case json::kind::string: {
            const auto& s = v.get_string();
            put_string(out, std::string_view(s.data(), s.size()));
            break;
        }
        default: break;
    }
}

void write_compact(Out& out, const json::value& v) {
    switch (v.kind()) {
        case json::kind::object: {
            out.put('{');
            bool first = true;
            for (const auto& m : v.get_object()) {
                if (!first) out.put(',');
                first = false;
                put_key(out, m.key());
                out.put(':');
                write_compact(out, m.value());
            }
            out.put('}');
            break;
        }
        case json::kind::array: {
            out.put('[');
            bool first = true;
            for (const auto& e : v.get_array()) {
                if (!first) out.put(',');
                first = false;
                write_compact(out, e);
            }
            out.put(']');
            break;
        }
        default: write_scalar(out, v);
    }
}

void newline_indent(Out& out, int depth) {
    auto n = static_cast<std::size_t>(depth) * 2;
    out.need(n + 1);
    out.put_unchecked('\n');
    for (std::size_t i = 0; i < n; ++i) out.put_unchecked(' ');
}

void write_pretty(Out& out, const json::value& v, int depth) {
    switch (v.kind()) {
        case json::kind::object: {
            const auto& o = v.get_object();
            if (o.empty()) {
                out.put("{}", 2);
                break;
            }
            out.put('{');
            bool first = true;
            for (const auto& m : o) {
                if (!first) out.put(',');
                first = false;
                newline_indent(out, depth + 1);
                put_key(out, m.key());
                out.put(": ", 2);
                write_pretty(out, m.value(), depth + 1);
            }
            newline_indent(out, depth);
            out.put('}');
            break;
        }
        case json::kind::array: {
            const auto& a = v.get_array();
            if (a.empty()) {
                out.put("[]", 2);
                break;
            }
            out.put('[');
            bool first = true;
            for (const auto& e : a) {
                if (!first) out.put(',');
                first = false;
                newline_indent(out, depth + 1);
                write_pretty(out, e, depth + 1);
            }
            newline_indent(out, depth);
            out.put(']');
            break;
        }
        default: write_scalar(out, v);
    }
}

std::string place_text(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

// Builds the value as Boost.JSON's own parser does, and remembers the member names of every
// open object to refuse a repeated one.
struct StrictHandler {
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack st;
    std::vector<std::unordered_set<std::string>> keys;  // one set per open object, reused
    std::size_t depth = 0;
    std::string key;
    std::string duplicate;  // the repeated name, when `refused`
    bool refused = false;

    // basic_parser builds its handler from its own arguments.
    explicit StrictHandler(json::storage_ptr sp) : st(std::move(sp)) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        if (keys.size() <= depth) keys.emplace_back();
        keys[depth++].clear();
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        --depth;
        st.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        key.append(s.data(), s.size());
        st.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        key.append(s.data(), s.size());
        if (!keys[depth - 1].insert(key).second) {
            duplicate = std::move(key);
            key.clear();
            refused = true;
            ec = make_error_code(json::error::syntax);
            return false;
        }
        key.clear();
        st.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

void append_string(std::string& out, std::string_view s) {
    // Ids, symbols and keys need no escaping: three appends instead of the growing writer.
    if (plain_run_end(s.data(), 0, s.size()) == s.size()) {
        out.push_back('"');
        out.append(s);
        out.push_back('"');
        return;
    }
    Out o(out);
    put_string(o, s);
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_string(out, s);
    return out;
}

namespace {

constexpr std::size_t kShownBytes = 64;

// Control characters as escapes; `"` and `\` too inside quotes; invalid UTF-8 as U+FFFD.
void append_visible(std::string& out, std::string_view s, bool quoted) {
    Out o(out);
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || (quoted && (c == '"' || c == '\\'))) {
            put_escape(o, c);
            ++i;
        } else if (c < 0x80) {
            o.put(static_cast<char>(c));
            ++i;
        } else if (const std::size_t len = utils::utf8_sequence_length(s, i)) {
            // U+0080..U+009F, the C1 controls: some terminals take U+009B as the start of a command.
            if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
                put_escape(o, static_cast<unsigned char>(s[i + 1]));
            else
                o.put(s.data() + i, len);
            i += len;
        } else {
            o.put("\xEF\xBF\xBD", 3);
            ++i;
        }
    }
}

// The first bytes shown of a long value, never a part of a character.
std::string_view shown_head(std::string_view s) {
    if (s.size() <= kShownBytes) return s;
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

void append_length(std::string& out, std::string_view s) {
    if (s.size() <= kShownBytes) return;
    out += "\u2026 (";
    out += std::to_string(s.size());
    out += " bytes)";
}

}  // namespace

std::string shown(std::string_view s) {
    std::string out;
    append_visible(out, shown_head(s), false);
    append_length(out, s);
    return out;
}

std::string shown_quoted(std::string_view s) {
    std::string out = "\"";
    append_visible(out, shown_head(s), true);
    out += '"';
    append_length(out, s);
    return out;
}

void append_float(std::string& out, double d) {
    char buf[kShortFloat];
    out.append(buf, format_float(buf, d, Style::Json));
}

std::string float_text(double d) {
    char buf[kShortFloat];
    return std::string(buf, format_float(buf, d, Style::Json));
}

void append_positional(std::string& out, double d) {
    char buf[kLongFloat];
    out.append(buf, format_float(buf, d, Style::Positional));
}

char* write_venue_decimal(char* p, double d) { return format_venue_decimal(p, d); }

char* write_positional(char* p, double d) {
    const double a = std::fabs(d);
    if (std::isfinite(d) && d != 0 && a >= 1e-290 && a <= 1e290) {
        // The grid road gives the shortest digits whenever they are 15 or fewer.
        char* q = p;
        if (std::signbit(d)) *q++ = '-';
        if (grid_decimal(q, a)) return q;
    }
    return format_float(p, d, Style::Positional);
}

void append_venue_decimal(std::string& out, double d) {
    char buf[kLongFloat];
    out.append(buf, format_venue_decimal(buf, d));
}

std::string venue_decimal_text(double d) {
    char buf[kLongFloat];
    return std::string(buf, format_venue_decimal(buf, d));
}

std::string positional(double d) {
    char buf[kLongFloat];
    return std::string(buf, format_float(buf, d, Style::Positional));
}

void append_debug_float(std::string& out, double d) {
    char buf[kShortFloat];
    out.append(buf, format_float(buf, d, Style::Debug));
}

std::string debug_float(double d) {
    char buf[kShortFloat];
    return std::string(buf, format_float(buf, d, Style::Debug));
}

void append_compact(std::string& out, const json::value& v) {
    Out o(out);
    write_compact(o, v);
}

std::string compact(const json::value& v) {
    std::string s;
    s.reserve(512);
    append_compact(s, v);
    return s;
}

void append_pretty(std::string& out, const json::value& v) {
    Out o(out);
    write_pretty(o, v, 0);
}

std::string pretty(const json::value& v) {
    std::string s;
    s.reserve(1024);
    append_pretty(s, v);
    return s;
}

tl::expected<json::value, std::string> parse(std::string_view text) {
    json::parser p;
    json::error_code ec;
    std::size_t used = p.write(text.data(), text.size(), ec);
    if (ec) return tl::unexpected(ec.message() + " at " + place_text(text, used));
    return p.release();
}

tl::expected<json::value, std::string> parse_strict(std::string_view text) {
    json::basic_parser<StrictHandler> p(json::parse_options{}, json::storage_ptr{});
    p.handler().st.reset();
    json::error_code ec;
    std::size_t used = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = make_error_code(json::error::extra_data);
    if (ec) {
        if (p.handler().refused)
            return tl::unexpected("duplicate member " + shown_quoted(p.handler().duplicate) + " at " +
                                  place_text(text, used));
        return tl::unexpected(ec.message() + " at " + place_text(text, used));
    }
    return p.handler().st.release();
}

}  // namespace corvanite::json_text
