#pragma once
// Case and white-space helpers for venue texts. Symbols and asset codes are ASCII on every
// venue, so case changes touch only 'a'-'z' / 'A'-'Z'; other bytes (UTF-8 included) pass
// through unchanged. Trimming knows every Unicode white-space character in UTF-8.
#include <string>
#include <string_view>

namespace corvanite::utils {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Appends the upper-cased text to out.
void append_upper(std::string& out, std::string_view text);

// Equal ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b);
// True when upper(text) ends with upper_suffix, which must already be upper case.
bool iends_with(std::string_view text, std::string_view upper_suffix);
// True when upper(text) begins with upper_prefix, which must already be upper case.
bool istarts_with(std::string_view text, std::string_view upper_prefix);

// Drops Unicode white space (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
std::string_view trim(std::string_view text);

}  // namespace corvanite::utils
