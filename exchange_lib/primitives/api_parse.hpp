#pragma once
// Readers of decimal values in venue replies. Kept apart from api_error.hpp so that the
// record headers stay free of Boost.JSON.
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api {

// The decimal the venue sends as a JSON string under `key`. Any value that is not a string
// (absent, null, a number, ...) gives Parse "missing <key>"; an unreadable string gives
// Parse "invalid <key>: <reason>". NaN and infinities are refused.
ApiResult<double> parse_decimal_field(const boost::json::object& obj, std::string_view key);

// The same reading applied to a text already taken out of a reply.
ApiResult<double> parse_decimal_text(std::string_view key, std::string_view text);

}  // namespace corvanite::api
