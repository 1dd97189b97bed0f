#pragma once
// How a Binance REST answer becomes a body or one ApiError, checked in layers: transport,
// HTTP status, Binance's error code, body. Binance's code table lives here and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::binance {

using primitives::ApiError;
using primitives::ApiResult;

// Binance's error codes as the shared error kinds; unknown codes (0 included) stay Api. The
// unknown, internal, unexpected-answer, back-end time-out and busy codes are marked as a server
// failure; -4116 and -2010 "Duplicate order sent." are DuplicateOrder.
ApiError map_error_code(std::int32_t code, std::string msg);

// A failure before the response head arrived: Timeout, "connection error: ..." or the
// transport's own text. A failure after it is a body that could not be read (Parse).
ApiError transport_error(const net::HttpError& error);

// The back-off hint of a Retry-After header in whole seconds ("7", "+7"), in milliseconds,
// clamped to five minutes; a date, fraction, negative or overflowing value gives none.
std::optional<std::int64_t> retry_after_hint(std::optional<std::string_view> header);

// A body read as JSON, or Parse "<reader error>: <body>".
ApiResult<boost::json::value> parse_json_body(std::string_view body);

// The error of a non-2xx answer that is not a rate limit: the body's "code" and "msg" through
// the code table, or Parse "<reader error>: <body>" when the body is not JSON.
ApiError error_from_body(std::string_view body);

// The whole outcome of one exchange: the body of a 2xx answer, RateLimited for 418 and 429
// (the body is not looked at), else the error of the body; an error keeps the HTTP status.
ApiResult<std::string> read_response(net::HttpResult result);

}  // namespace corvanite::binance
