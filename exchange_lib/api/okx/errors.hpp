#pragma once
// How an OKX REST answer becomes its envelope or one ApiError, checked in layers: transport,
// HTTP 429, the body as JSON, then the envelope's "code". OKX's REST code table lives here.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::okx {

using primitives::ApiError;
using primitives::ApiResult;

// A code text as a signed 32-bit integer, or Parse "invalid error code: <text>".
ApiResult<std::int32_t> parse_error_code(std::string_view text);

// 50011 RateLimited (no hint), 51008 InsufficientMargin, 52924 TooManyOrders (their message
// dropped); 51016 DuplicateOrder; any other code Api with the message, the busy and time-out
// codes 50001, 50004, 50013 and 50026 marked as a server failure.
ApiError map_error_code(std::int32_t code, std::string msg);

// The whole outcome of one exchange. 429 is RateLimited with the Retry-After hint, body unread.
// Otherwise, whatever the status: a body that is not JSON is Parse "<reader error>: <body>";
// "code" not a string is Parse "missing code field"; exactly "0" gives the whole envelope;
// any other code goes through parse_error_code and map_error_code ("msg" or "unknown error").
// An error keeps the HTTP status; a status of 400 or above is an error whatever the body says.
ApiResult<boost::json::value> read_response(net::HttpResult result);

}  // namespace corvanite::okx
