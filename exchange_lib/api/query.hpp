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

// application/x-www-form-urlencoded: letters, digits and "*-._" unchanged, a space "+", every
// other byte "%XX" (upper-case hex); pairs joined by "&" in order.
std::string form_encode(const QueryParams& params);
// Appends `text` to `out` form-encoded as above.
void append_form_escaped(std::string& out, std::string_view text);

}  // namespace corvanite::api

namespace corvanite::api {

// Whether a page cursor a venue handed back may go into the next request unchanged: every
// byte a letter, a digit or one of "%-_.:=,". Anything else would have to be encoded, and
// the encoded text is not what the venue signed into its cursor.
bool cursor_is_safe(std::string_view cursor);

}  // namespace corvanite::api
