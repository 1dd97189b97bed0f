// What the conformance tables share: a row's test name.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace corvanite::conformance::table_rows {

// A row's name as a test name: its letters and digits.
inline std::string test_name(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

}  // namespace corvanite::conformance::table_rows
