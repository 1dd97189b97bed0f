#pragma once
// The members a layout match (api/frame_layout.hpp) does not read, after the last one it does:
// venues add, drop and reorder these freely and write some numbers with exponents, so they are
// checked member by member rather than matched in a fixed order.
//
//     const char* at = lev.data() + lev.size() + 1;            // just after a text the match read
//     api::layout_tail(at, text, "}", [&](std::string_view key, std::string_view value, bool quoted) {
//         return key != "bid";                                  // a read member repeated: no match
//     });
//
// The tail is `,"key":value` any number of times, then `close`, then blanks only. Keys and
// string values are printable ASCII without escapes; other values are JSON numbers (exponents
// of at most two digits), true, false or null. Anything else (nesting, escapes, a malformed
// atom) is no match, and the frame goes to the general reader.
#include <cstddef>
#include <cstring>
#include <string_view>

namespace corvanite::api {

namespace layout_tail_detail {

[[gnu::always_inline]] inline bool plain_char(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
}
[[gnu::always_inline]] inline bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A string from its opening quote; p is left after the closing one.
[[gnu::always_inline]] inline bool string(const char*& p, const char* end, std::string_view& out) noexcept {
    if (p == end || *p != '"') return false;
    const char* q = p + 1;
    while (q != end && plain_char(*q)) ++q;
    if (q == end || *q != '"') return false;
    out = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
    p = q + 1;
    return true;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]{1,2})?
[[gnu::always_inline]] inline bool number(const char*& p, const char* end) noexcept {
    const char* q = p;
    if (q != end && *q == '-') ++q;
    if (q == end || !digit(*q)) return false;
    if (*q == '0') ++q;
    else
        while (q != end && digit(*q)) ++q;
    if (q != end && *q == '.') {
        ++q;
        if (q == end || !digit(*q)) return false;
        while (q != end && digit(*q)) ++q;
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

[[gnu::always_inline]] inline bool word(const char*& p, const char* end, std::string_view w) noexcept {
    if (static_cast<std::size_t>(end - p) < w.size() || std::memcmp(p, w.data(), w.size()) != 0) return false;
    p += w.size();
    return true;
}

}  // namespace layout_tail_detail

// on_member(key, value) sees each member in order, value as its text (a string's characters
// without the quotes, `quoted` telling which) and answers false to refuse the frame.
template <class OnMember>
bool layout_tail(const char* p, std::string_view frame, std::string_view close, OnMember&& on_member) {
    namespace d = layout_tail_detail;
    const char* end = frame.data() + frame.size();
    while (end != p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    while (p != end && *p == ',') {
        ++p;
        std::string_view key, value;
        if (!d::string(p, end, key) || p == end || *p++ != ':' || p == end) return false;
        bool quoted = false;
        const char* const from = p;
        switch (*p) {
            case '"':
                if (!d::string(p, end, value)) return false;
                quoted = true;
                break;
            case 't': if (!d::word(p, end, "true")) return false; break;
            case 'f': if (!d::word(p, end, "false")) return false; break;
            case 'n': if (!d::word(p, end, "null")) return false; break;
            default: if (!d::number(p, end)) return false; break;
        }
        if (!quoted) value = std::string_view(from, static_cast<std::size_t>(p - from));
        if (!on_member(key, value, quoted)) return false;
    }
    return static_cast<std::size_t>(end - p) == close.size() && std::memcmp(p, close.data(), close.size()) == 0;
}

}  // namespace corvanite::api
