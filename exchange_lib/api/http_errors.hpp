#pragma once
// What every venue's REST layer makes of a failed HTTP exchange and of a body that is not
// JSON: the same error kinds and texts whatever the venue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::api {

// A failure before the response head arrived: Timeout, "connection error: ..." or the
// transport's own text. A failure after it is a body that could not be read (Parse).
ApiError transport_error(const net::HttpError& error);

// The back-off hint of a Retry-After header in whole seconds ("7", "+7"), in milliseconds,
// clamped to five minutes; a date, fraction, blank, negative or overflowing value gives none.
std::optional<std::int64_t> retry_after_hint(std::optional<std::string_view> header);

// A wait a venue names in a header of its own, clamped like a Retry-After and none when the
// header is absent or not a plain decimal integer:
//   - a countdown in milliseconds (KuCoin's gw-ratelimit-reset);
std::optional<std::int64_t> countdown_ms_hint(std::optional<std::string_view> header);
//   - the instant the limit resets, as epoch milliseconds or seconds (Gate.io's
//     X-Gate-RateLimit-Reset-Timestamp, Bybit's X-Bapi-Limit-Reset-Timestamp), as the wait from
//     `now_ms` (wall clock); an instant already past gives none.
std::optional<std::int64_t> reset_at_hint(std::optional<std::string_view> header, std::int64_t now_ms);

// "GET", "PUT", "POST" or "DELETE" as a method; anything else is Network "unsupported method: <text>".
ApiResult<net::Method> request_method(std::string_view text);

// A body read as JSON, or Parse "<reader error>: <body>".
ApiResult<boost::json::value> parse_json_body(std::string_view body);

// The status of an exchange's answer; 0 where none came.
inline int answer_status(const net::HttpResult& sent) { return sent ? sent->status : 0; }

// An answer with a status of 400 or above that the venue's reader took for a success: no answer
// of the venue's own, Api { code: 0, msg: "HTTP <status>: <body>" }.
ApiError status_error(int status, std::string_view body);

// The outcome of a venue's reader for an answer with `status`: an error keeps the status beside
// the venue's own code, and a status of 400 or above is never a success, whatever its body.
template <class T>
ApiResult<T> with_status(ApiResult<T> result, int status, std::string_view body = {}) {
    if (!result) {
        result.error().set_http_status(status);
        return result;
    }
    if (status < 400) return result;
    return tl::unexpected(status_error(status, body).set_http_status(status));
}

}  // namespace corvanite::api
