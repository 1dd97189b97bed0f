#include "exchange_lib/utils/text.hpp"

#include <cstddef>

namespace corvanite::utils {

std::string to_lower(std::string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_upper(text[i]);
    return out;
}

void append_upper(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = ascii_upper(text[i]);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

bool iends_with(std::string_view text, std::string_view upper_suffix) {
    if (text.size() < upper_suffix.size()) return false;
    const std::size_t at = text.size() - upper_suffix.size();
    for (std::size_t i = 0; i < upper_suffix.size(); ++i) {
        if (ascii_upper(text[at + i]) != upper_suffix[i]) return false;
    }
    return true;
}

bool istarts_with(std::string_view text, std::string_view upper_prefix) {
    if (text.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
        if (ascii_upper(text[i]) != upper_prefix[i]) return false;
    }
    return true;
}

namespace {

constexpr unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the white-space character that begins at text[0], or 0.
std::size_t leading_space(std::string_view t) {
    if (t.empty()) return 0;
    const unsigned char c = byte(t, 0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && t.size() >= 2) {
        const unsigned char c1 = byte(t, 1);
        return (c1 == 0x85 || c1 == 0xa0) ? 2 : 0;
    }
    if (t.size() < 3) return 0;
    const unsigned char c1 = byte(t, 1), c2 = byte(t, 2);
    if (c == 0xe1) return (c1 == 0x9a && c2 == 0x80) ? 3 : 0;                      // U+1680
    if (c == 0xe3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;                      // U+3000
    if (c != 0xe2) return 0;
    if (c1 == 0x80) {
        if (c2 >= 0x80 && c2 <= 0x8a) return 3;                                    // U+2000-U+200A
        if (c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf) return 3;                      // U+2028, U+2029, U+202F
        return 0;
    }
    return (c1 == 0x81 && c2 == 0x9f) ? 3 : 0;                                     // U+205F
}

// Length of the white-space character that ends the text, or 0. A UTF-8 lead byte never
// appears inside a character, so a match at the end is always a whole character.
std::size_t trailing_space(std::string_view t) {
    const std::size_t n = t.size();
    if (n == 0) return 0;
    const unsigned char last = byte(t, n - 1);
    if (last < 0x80) return (last == ' ' || (last >= 0x09 && last <= 0x0d)) ? 1 : 0;
    if (n >= 2 && byte(t, n - 2) == 0xc2) return leading_space(t.substr(n - 2)) == 2 ? 2 : 0;
    if (n >= 3) return leading_space(t.substr(n - 3)) == 3 ? 3 : 0;
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (std::size_t k = leading_space(text)) text.remove_prefix(k);
    while (std::size_t k = trailing_space(text)) text.remove_suffix(k);
    return text;
}

}  // namespace corvanite::utils
