#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::utils {

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    auto cont = [](unsigned b) { return (b & 0xC0u) == 0x80u; };
    const unsigned c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = at(1);
        // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
        const bool ok = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : cont(c1);
        return ok && cont(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = at(1);
        // F0 needs 90..BF (no overlong form), F4 needs 80..8F (nothing past U+10FFFF).
        const bool ok = c == 0xF0 ? (c1 >= 0x90 && c1 <= 0xBF) : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F) : cont(c1);
        return ok && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t space_length_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const std::size_t left = s.size() - i;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2) return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (left < 3) return 0;
    const unsigned char c1 = b(1), c2 = b(2);
    if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
    if (c != 0xE2) return 0;
    if (c1 == 0x80) return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
}

std::size_t space_length_before(std::string_view s, std::size_t end) {
    if (end > s.size()) end = s.size();
    // A lead byte never occurs inside a character, so a match ending at `end` is a whole one.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_length_at(s.substr(0, end), end - len) == len) return len;
    }
    return 0;
}

std::string_view trim_space_start(std::string_view s) {
    while (std::size_t n = space_length_at(s, 0)) s.remove_prefix(n);
    return s;
}

std::string_view trim_space_end(std::string_view s) {
    while (std::size_t n = space_length_before(s, s.size())) s.remove_suffix(n);
    return s;
}

}  // namespace corvanite::utils
