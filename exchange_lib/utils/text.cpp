#include "exchange_lib/utils/text.hpp"

#include "exchange_lib/utils/unicode.hpp"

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

std::string_view trim(std::string_view text) { return trim_space_end(trim_space_start(text)); }

}  // namespace corvanite::utils
