#include "exchange_lib/api/json_on_demand.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::api {

bool FrameParser::OnDemand::resize(std::size_t size) noexcept {
    const std::size_t want = std::max(kFirstCapacity, std::bit_ceil(size));
    text.reset();
    capacity = 0;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[want + simdjson::SIMDJSON_PADDING]());
    if (!fresh || parser.allocate(want) != simdjson::SUCCESS) return false;
    text = std::move(fresh);
    capacity = want;
    return true;
}

std::size_t FrameParser::OnDemand::footprint() const noexcept {
    if (capacity == 0) return 0;
    // The padded copy, the structural index (one 32-bit position per byte at most) and the
    // buffer of unescaped strings.
    return capacity + simdjson::SIMDJSON_PADDING + 4 * capacity + 5 * capacity / 3 + simdjson::SIMDJSON_PADDING;
}

}  // namespace corvanite::api

namespace corvanite::api::on_demand {

namespace {

// The parser's structural index is private; an explicit instantiation may name a private
// member, which is how this reaches it without a copy of the library.
struct ImplementationOf {
    using type = std::unique_ptr<simdjson::internal::dom_parser_implementation> od::parser::*;
    friend type member(ImplementationOf);
};
template <class Tag, typename Tag::type M>
struct Reach {
    friend typename Tag::type member(Tag) { return M; }
};
template struct Reach<ImplementationOf, &od::parser::implementation>;

constexpr std::size_t kMaxDepth = 1024;  // the document reader's limit

[[gnu::always_inline]] inline bool ends_atom(unsigned char c) {
    switch (c) {
        case ',': case '}': case ']': case ':': case ' ': case '\t': case '\n': case '\r': return true;
        default: return false;
    }
}

[[gnu::always_inline]] inline bool literal(const char* p, std::string_view word) {
    return std::memcmp(p, word.data(), word.size()) == 0 && ends_atom(static_cast<unsigned char>(p[word.size()]));
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? and then the end of the atom.
[[gnu::always_inline]] inline bool number_atom(const char* p) {
    const auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - unsigned{'0'} <= 9; };
    p += *p == '-';
    if (*p == '0') {
        ++p;
    } else {
        if (!digit(*p)) return false;
        while (digit(*p)) ++p;
    }
    if (*p == '.') {
        if (!digit(*++p)) return false;
        while (digit(*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        p += *p == '+' || *p == '-';
        if (!digit(*p)) return false;
        // The document reader refuses an exponent beyond 32 bits: a frame is refused by both.
        std::int64_t e = 0;
        while (digit(*p)) {
            if (e <= INT32_MAX) e = e * 10 + (*p - '0');
            ++p;
        }
        if (e > INT32_MAX) return false;
    }
    return ends_atom(static_cast<unsigned char>(*p));
}

[[gnu::always_inline]] inline int hex4(const char* p) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    return v;
}

// The escapes of a string from its opening quote, the next token at `next`: each one of JSON's,
// \u with four hex digits and surrogates in pairs, as a reading of the string would demand.
// Stage one has found where the string ends, so the scan stops inside the frame.
bool escapes_sound(const char* p, const char* next) {
    const char* q = static_cast<const char*>(std::memchr(p + 1, '\\', static_cast<std::size_t>(next - p - 1)));
    while (q != nullptr) {
        switch (q[1]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': q += 2; break;
            case 'u': {
                const int u = hex4(q + 2);
                if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
                q += 6;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (q[0] != '\\' || q[1] != 'u') return false;
                    const int low = hex4(q + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    q += 6;
                }
                break;
            }
            default: return false;
        }
        // Past the escapes: the next backslash, or the string's closing quote first.
        while (*q != '"' && *q != '\\') ++q;
        if (*q == '"') return true;
    }
    return true;
}

// Whether the tokens stage one found form exactly one JSON value: brackets closed by their own
// kind, members as name ':' value, commas only between items, literals and numbers spelt out,
// nothing after the end. On-demand walks skip values by counting brackets alone and never look
// past what they read, so without this a broken member nobody reads would still give a record.
// Strings need a look at their escapes only: stage one has already refused unclosed ones and
// raw control characters.
bool well_structured(const char* buf, const std::uint32_t* index, std::uint32_t n, const char* end) {
    std::array<bool, kMaxDepth> in_object;  // per open bracket: object or array
    std::size_t depth = 0;
    std::uint32_t i = 0;
    const auto at = [&](std::uint32_t k) { return buf[index[k]]; };
value:
    if (i >= n) return false;
    switch (const char* p = buf + index[i++]; *p) {
        case '{':
            if (i < n && at(i) == '}') { ++i; goto after_value; }
            if (depth == kMaxDepth) return false;
            in_object[depth++] = true;
            goto member;
        case '[':
            if (i < n && at(i) == ']') { ++i; goto after_value; }
            if (depth == kMaxDepth) return false;
            in_object[depth++] = false;
            goto value;
        case '"':
            if (!escapes_sound(p, i < n ? buf + index[i] : end)) return false;
            goto after_value;
        default:
            // An atom as the last token ends no value; it is not scanned, as its end is past the frame.
            if (i == n) return false;
            break;
    }
    switch (const char* p = buf + index[i - 1]; *p) {
        case 't': if (!literal(p, "true")) return false; goto after_value;
        case 'f': if (!literal(p, "false")) return false; goto after_value;
        case 'n': if (!literal(p, "null")) return false; goto after_value;
        default: if (!number_atom(p)) return false; goto after_value;
    }
member:
    if (i + 1 >= n || at(i) != '"' || at(i + 1) != ':') return false;
    if (!escapes_sound(buf + index[i], buf + index[i + 1])) return false;
    i += 2;
    goto value;
after_value:
    if (depth == 0) return i == n;
    if (i >= n) return false;
    switch (at(i++)) {
        case ',':
            if (in_object[depth - 1]) goto member;
            goto value;
        case '}':
            if (!in_object[depth - 1]) return false;
            --depth;
            goto after_value;
        case ']':
            if (in_object[depth - 1]) return false;
            --depth;
            goto after_value;
        default: return false;
    }
}

}  // namespace

bool root_object(FrameParser& parser, std::string_view text, od::object& root) {
    FrameParser::OnDemand& m = parser.on_demand();
    if (!m.reserve(text.size())) return false;
    // The bytes after the frame need only be there, whatever they hold; a frame with room
    // after it in its receive buffer is read where it lies.
    const char* at = text.data();
    std::size_t room = text.size() + simdjson::SIMDJSON_PADDING;
    if (!ReadableBytes::cover(text, simdjson::SIMDJSON_PADDING)) {
        std::memcpy(m.text.get(), text.data(), text.size());
        at = m.text.get();
        room = m.capacity + simdjson::SIMDJSON_PADDING;
    }
    if (m.parser.iterate(at, text.size(), room).get(m.doc) != simdjson::SUCCESS) return false;
    const auto& stage1 = m.parser.*member(ImplementationOf{});
    if (!well_structured(at, stage1->structural_indexes.get(), stage1->n_structural_indexes, at + text.size()))
        return false;
    return m.doc.get_object().get(root) == simdjson::SUCCESS;
}

namespace {

bool digits(std::string_view t, std::size_t& i) {
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits(t, i)) {
        return false;
    }
    if (i < t.size() && t[i] == '.' && !digits(t, ++i)) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t from = i;
        if (!digits(t, i)) return false;
        // A document parser refuses an exponent beyond 32 bits rather than reading it; leading
        // zeros are no part of its value.
        std::int64_t e = 0;
        for (std::size_t k = from; k < i && e <= INT32_MAX; ++k) e = e * 10 + (t[k] - '0');
        if (e > INT32_MAX) return false;
    }
    return i == t.size();
}

std::string_view without_trailing_space(std::string_view t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

// simdjson 3.0 misreads a number written "0." (or "-0.") with more than 19 digits after the
// zeros that follow the point: it counts those zeros instead of the digits, and builds the value
// from a mantissa wrapped to 64 bits ("0.66666666666666666666" gives 0.113...).
bool misread_fraction(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    if (t.substr(i, 2) != "0.") return false;
    i += 2;
    while (i < t.size() && t[i] == '0') ++i;
    const std::size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from > 19;
}

// Whether a number whose value no double holds is too large for one (else it is too small):
// the power of ten of its first significant digit, its exponent added, is above 0.
bool beyond_largest(std::string_view t) {
    std::size_t i = t[0] == '-' ? 1 : 0;
    std::int64_t place = 0;
    bool found = false;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        if (found) ++place;
        else if (t[i] != '0') found = true;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            if (found) continue;
            --place;
            if (t[i] != '0') found = true;
        }
    }
    std::int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        const bool negative = t[++i] == '-';
        i += t[i] == '+' || t[i] == '-';
        // Checked to fit 32 bits: the sum cannot overflow.
        for (; i < t.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), INT32_MAX);
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

// A number read from its text, already checked to be JSON: beyond the largest double it has
// no finite value, below the smallest it is a zero, as the document reader reads them.
std::optional<double> number_from_text(std::string_view t) {
    double d = 0.0;
    if (std::from_chars(t.data(), t.data() + t.size(), d).ec == std::errc{}) return d;
    if (beyond_largest(t)) return std::nullopt;
    return t[0] == '-' ? -0.0 : 0.0;
}

}  // namespace

std::optional<double> finite_number(od::value& v) {
    const std::string_view token = without_trailing_space(v.raw_json_token());  // looks without reading
    double d = 0.0;
    if (v.get_double().get(d) != simdjson::SUCCESS) {
        // simdjson 3.0 refuses an exponent of more than 19 digits, leading zeros counted, where
        // JSON takes any number of digits: such a number is read from its text.
        if (!json_number(token)) return std::nullopt;
        const auto read = number_from_text(token);
        if (!read) return std::nullopt;
        d = *read;
    } else if (misread_fraction(token)) {
        const auto read = number_from_text(token);
        if (!read) return std::nullopt;
        d = *read;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<double> other_decimal_text(od::value& v) {
    const auto unescaped = text(v);
    if (!unescaped) return std::nullopt;
    return decimal_value(*unescaped);
}

std::optional<double> other_number_or_text(od::value& v) {
    const std::string_view token = v.raw_json_token();  // looks without reading
    if (token.empty()) return std::nullopt;
    const char first = token.front();
    if (first == '"') return decimal_text(v);
    if (first != '-' && (first < '0' || first > '9')) return std::nullopt;
    // One reading of the number, its kind told from its text: integers as the document reader
    // keeps them (so -0 is 0), beyond 64 bits as the nearest double.
    std::size_t i = first == '-' ? 1 : 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    const bool integral = i == token.size() || (token[i] != '.' && token[i] != 'e' && token[i] != 'E');
    if (integral) {
        if (std::int64_t n = 0; v.get_int64().get(n) == simdjson::SUCCESS) return static_cast<double>(n);
        if (std::uint64_t u = 0; v.get_uint64().get(u) == simdjson::SUCCESS) return static_cast<double>(u);
    }
    return finite_number(v);
}

bool well_formed(od::value& v) {
    const std::string_view token = without_trailing_space(v.raw_json_token());
    if (token.empty()) return false;
    switch (token.front()) {
        case '{': {
            od::object o;
            return object(v, o) && for_each_field(o, [](std::string_view, od::value& x) { return well_formed(x); });
        }
        case '[': {
            od::array a;
            return array(v, a) && for_each_element(a, [](od::value& x) { return well_formed(x); });
        }
        case '"': {
            // Raw control characters are not JSON, escaped or not.
            if (std::any_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                return false;
            std::size_t n = 0;
            if (plain_string(v, n) != nullptr) return token.size() == n + 2;
            std::string_view s;
            return v.get_string().get(s) == simdjson::SUCCESS;  // checks the escapes
        }
        case 't': return token == "true";
        case 'f': return token == "false";
        case 'n': return token == "null";
        default: return json_number(token);
    }
}

bool text_levels(od::array& levels, std::vector<primitives::BookLevel>& out) {
    return for_each_element(levels, [&](od::value& entry) {
        od::array pair;
        if (!array(entry, pair)) return true;
        std::optional<double> price;
        std::optional<double> size;
        int at = 0;
        for_each_element(pair, [&](od::value& element) {
            if (at++ == 0) {
                price = decimal_text(element);
                return price.has_value();
            }
            size = decimal_text(element);
            return false;  // the rest of the entry is not read
        });
        if (price && size) out.push_back(primitives::BookLevel{*price, *size});
        return true;
    });
}

}  // namespace corvanite::api::on_demand
