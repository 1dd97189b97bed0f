#pragma once
// REST query strings: key=value pairs joined with "&" in the caller's order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanite::api {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x%20y". Every byte outside the unreserved set (letters, digits, "-._~") of keys
// and values is percent-encoded with upper-case hex, so the text signed is the text sent
// whatever the values hold. An empty list gives the empty text (the caller adds no "?").
std::string build_query_string(const QueryParams& params);

// Appends `text` to `out` percent-encoded as above.
void append_query_escaped(std::string& out, std::string_view text);

}  // namespace corvanite::api
