#pragma once
// UTF-8 validity and Unicode white space: the one copy of both for the whole library.
#include <cstddef>
#include <string_view>

namespace corvanite::utils {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII), or 0 when the
// bytes there are not UTF-8: stray continuation bytes, overlong forms, surrogates, code points
// past U+10FFFF, a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool valid_utf8(std::string_view text);

// Unicode white space (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000): the byte length of the character that starts at text[i] /
// ends just before text[end], or 0 when there is none.
std::size_t space_length_at(std::string_view text, std::size_t i);
std::size_t space_length_before(std::string_view text, std::size_t end);

std::string_view trim_space_start(std::string_view text);
std::string_view trim_space_end(std::string_view text);

}  // namespace corvanite::utils
