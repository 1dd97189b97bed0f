#pragma once
// The members a layout match (api/frame_layout.hpp) does not read one by one: venues add,
// drop and reorder these freely and write some numbers with exponents, so they are checked
// member by member rather than matched in a fixed order.
//
//     const char* p = lev.data() + lev.size() + 1;             // just after a text the match read
//     api::layout_tail(p, text, "}", [&](std::string_view key, std::string_view value, bool quoted) {
//         return key != "bid";                                  // a read member repeated: no match
//     });
//
// Members are `"key":value` joined by commas. Keys and string values are printable ASCII
// without escapes; other values are JSON numbers (exponents of at most two digits), true,
// false, null, or an object of such members (one level). Anything else (arrays, deeper
// nesting, escapes, a malformed atom) is no match, and the frame goes to the general reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exchange_lib/api/frame_layout.hpp"

namespace corvanite::api {

namespace layout_tail_detail {

[[gnu::always_inline]] inline bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]{1,2})?
[[gnu::always_inline]] inline bool number(const char*& p, const char* end) noexcept {
    const char* q = p;
    if (q != end && *q == '-') ++q;
    if (q == end || !digit(*q)) return false;
    q = *q == '0' ? q + 1 : frame_layout_detail::past_digits(q, end);
    if (q != end && *q == '.') {
        ++q;
        if (q == end || !digit(*q)) return false;
        q = frame_layout_detail::past_digits(q, end);
    }
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        const char* const from = q;
        while (q != end && digit(*q)) ++q;
        if (q == from || q - from > 2) return false;
    }
    p = q;
    return true;
}

}  // namespace layout_tail_detail

// Exactly `s` at p, which then moves past it.
[[gnu::always_inline]] inline bool layout_lit(const char*& p, const char* end, std::string_view s) noexcept {
    if (static_cast<std::size_t>(end - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0) return false;
    p += s.size();
    return true;
}

// The same for a literal: its length is known, so the compare is written inline.
template <std::size_t N>
[[gnu::always_inline]] inline bool layout_lit(const char*& p, const char* end, const char (&s)[N]) noexcept {
    if (end - p < static_cast<std::ptrdiff_t>(N - 1) || !same_bytes(p, s)) return false;
    p += N - 1;
    return true;
}

// Whether a member's key is `s`: a compare of known length, which the compiler writes inline.
template <std::size_t N>
[[gnu::always_inline]] inline bool layout_key_is(std::string_view key, const char (&s)[N]) noexcept {
    return key.size() == N - 1 && same_bytes(key.data(), s);
}

// A plain string from its opening quote; p is left after the closing one.
[[gnu::always_inline]] inline bool layout_string(const char*& p, const char* end, std::string_view& out) noexcept {
    if (p == end || *p != '"') return false;
    const char* q = plain_run(p + 1, end);
    if (q == end || *q != '"') return false;
    out = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
    p = q + 1;
    return true;
}

namespace layout_tail_detail {

// A string or an atom at p; p is left after it.
[[gnu::always_inline]] inline bool flat_value(const char*& p, const char* end, std::string_view& value, bool& quoted) {
    quoted = false;
    const char* const from = p;
    switch (*p) {
        case '"': quoted = true; return layout_string(p, end, value);
        case 't': if (!layout_lit(p, end, "true")) return false; break;
        case 'f': if (!layout_lit(p, end, "false")) return false; break;
        case 'n': if (!layout_lit(p, end, "null")) return false; break;
        default: if (!number(p, end)) return false; break;
    }
    value = std::string_view(from, static_cast<std::size_t>(p - from));
    return true;
}

// An object of flat members at p; p is left after its closing brace.
inline bool flat_object(const char*& p, const char* end) {
    if (p == end || *p++ != '{') return false;
    if (p != end && *p == '}') return ++p, true;
    for (;;) {
        std::string_view key, value;
        bool quoted = false;
        if (!layout_string(p, end, key) || p == end || *p++ != ':' || p == end || !flat_value(p, end, value, quoted))
            return false;
        if (p == end) return false;
        const char c = *p++;
        if (c == '}') return true;
        if (c != ',') return false;
    }
}

}  // namespace layout_tail_detail

// Members from p, the first one preceded by a comma when `comma_first`: p is left at the first
// character after the last one. on_member(key, value, quoted) sees each in order, value as its
// text (a string's characters without the quotes, `quoted` telling which; an object's whole
// text) and answers false to refuse the frame.
template <class OnMember>
bool layout_members(const char*& p, const char* end, bool comma_first, OnMember&& on_member) {
    namespace d = layout_tail_detail;
    for (bool first = true;; first = false) {
        if (!first || comma_first) {
            if (p == end || *p != ',') return true;
            ++p;
        }
        std::string_view key, value;
        bool quoted = false;
        if (!layout_string(p, end, key) || p == end || *p++ != ':' || p == end) return false;
        if (*p == '{') {
            const char* const from = p;
            if (!d::flat_object(p, end)) return false;
            value = std::string_view(from, static_cast<std::size_t>(p - from));
        } else if (!d::flat_value(p, end, value, quoted)) {
            return false;
        }
        if (!on_member(key, value, quoted)) return false;
    }
}

namespace layout_tail_detail {

// Bit i set where q[i] is c, for the 32 bytes at q.
[[gnu::always_inline]] inline std::uint32_t bytes_at32(const char* q, char c) noexcept {
#if defined(__SSE2__)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i want = _mm_set1_epi8(c);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, want))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, want))) << 16;
#else
    std::uint32_t m = 0;
    for (unsigned i = 0; i < 32; ++i) m |= std::uint32_t{q[i] == c} << i;
    return m;
#endif
}

// The whole of [v, e) is one string or atom; `end` bounds the scans that find where it stops.
[[gnu::always_inline]] inline bool exact_value(const char* v, const char* e, const char* end) noexcept {
    switch (*v) {
        case '"': return e - v >= 2 && plain_run(v + 1, end) == e - 1 && e[-1] == '"';
        case 't': return e - v == 4 && same_bytes(v, "true");
        case 'f': return e - v == 5 && same_bytes(v, "false");
        case 'n': return e - v == 4 && same_bytes(v, "null");
        default: return number(v, end) && v == e;
    }
}

// The member `key` value from p, p then left after it.
template <std::size_t N>
[[gnu::always_inline]] inline bool member_from(const char*& p, const char* end, const char (&key)[N]) noexcept {
    std::string_view value;
    bool quoted = false;
    return layout_lit(p, end, key) && p != end && flat_value(p, end, value, quoted);
}

// The member `key` value that ends at e (the next member's comma or the closing brace), e then
// left at its comma. Its value starts after the last colon before e, or for a string at the
// quote before its last; the key and the value are then checked where that puts them. At most
// 31 bytes of value (a string of 30 characters), and never reading before `first`.
template <std::size_t N>
[[gnu::always_inline]] inline bool member_to(const char*& e, const char* first, const char* end,
                                             const char (&key)[N]) noexcept {
    constexpr std::size_t n = N - 1;
    if (e - first < static_cast<std::ptrdiff_t>(32 + n)) return false;
    const char* const w = e - 32;
    const char* v;
    if (e[-1] == '"') {
        const std::uint32_t quotes = bytes_at32(w, '"') & 0x7fffffffu;
        if (quotes == 0) return false;
        v = w + (31 - __builtin_clz(quotes));
    } else {
        const std::uint32_t colons = bytes_at32(w, ':');
        if (colons == 0) return false;
        v = w + (32 - __builtin_clz(colons));
    }
    const char* const c = v - n;
    if (!same_bytes(c, key) || !exact_value(v, e, end)) return false;
    e = c;
    return true;
}

}  // namespace layout_tail_detail

// From p, exactly the members in the order given, each key written with its comma and colon
// (R"(,"index":)"), each value any string or atom (exponents allowed), and then '}' and blanks
// only to the frame's end: a venue's fixed tail. Read from both ends at once, the first members
// forwards and the others backwards from the closing brace until the two walks meet, as each
// step waits on where the last value ended; the frame's bytes before p may be looked at, never
// taken. A string of more than 30 characters read backwards is refused here; layout_tail reads
// such a tail.
template <std::size_t forward, class... Keys>
[[gnu::always_inline]] inline bool layout_fixed_members(const char* p, std::string_view frame, const Keys&... keys) {
    namespace d = layout_tail_detail;
    constexpr std::size_t n = sizeof...(Keys);
    static_assert(forward <= n);
    const char* end = frame.data() + frame.size();
    while (end != p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    if (end == p || end[-1] != '}') return false;
    const std::tuple<const Keys&...> key(keys...);
    const char* f = p;        // where the next member read forwards starts
    const char* b = end - 1;  // where the next member read backwards ends
    bool ok = true;
    // Step i reads member i forwards and member n - 1 - i backwards, so the two walks interleave.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((ok = ok && (I >= forward || d::member_from(f, end, std::get<I>(key))) &&
               (n - 1 - I < forward || d::member_to(b, frame.data(), end, std::get<n - 1 - I>(key)))),
         ...);
    }(std::make_index_sequence<n>{});
    return ok && f == b;
}

// Members each preceded by a comma from p, then `close`, then blanks only to the frame's end.
template <class OnMember>
bool layout_tail(const char* p, std::string_view frame, std::string_view close, OnMember&& on_member) {
    const char* end = frame.data() + frame.size();
    while (end != p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    return layout_members(p, end, true, on_member) && static_cast<std::size_t>(end - p) == close.size() &&
           std::memcmp(p, close.data(), close.size()) == 0;
}

}  // namespace corvanite::api
