// What the conformance tables share: a row's test name, and whether a table covers a venue.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/primitives/exchange.hpp"

namespace corvanite::conformance::table_rows {

// A row's name as a test name: its letters and digits.
inline std::string test_name(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

// Every venue, for the tables a new venue must be given rows in.
inline std::vector<primitives::Exchange> all_venues() {
    std::vector<primitives::Exchange> out;
    for (int i = 0; i < primitives::kExchangeCount; ++i) out.push_back(static_cast<primitives::Exchange>(i));
    return out;
}

// Whether the table has a row for `venue` (rows name theirs in `venue`).
template <class Rows>
bool has_row(const Rows& table, primitives::Exchange venue) {
    return std::any_of(table.begin(), table.end(), [&](const auto& r) { return r.venue == venue; });
}

}  // namespace corvanite::conformance::table_rows
