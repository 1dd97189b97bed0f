#pragma once
// How a Bybit REST answer becomes its `result` or one ApiError, checked in layers: transport,
// HTTP status, the envelope's retCode, then the body. Bybit's REST code table lives here.
#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::bybit {

using primitives::ApiError;
using primitives::ApiResult;

// retCode as the shared kinds: 10006/10018 RateLimited; 110001 and spot 170213 OrderNotFound;
// 110004/110007/110012/110045 and spot 170131 InsufficientMargin; 10014, 110072, spot
// 170141 and a 10001 naming a duplicate DuplicateOrder; every other code (110017, the reduce-only refusal, among them) Api with the
// message, 10000 and 10016 marked as a server failure.
ApiError map_error_code(std::int32_t code, std::string msg);

// The whole outcome of one exchange. 429 is RateLimited without reading the body; a 403 whose
// body is not JSON is Bybit's IP limit and RateLimited too. Otherwise the body must be a JSON
// envelope: retCode 0 gives `result` (null when absent), whatever the HTTP status; another
// code gives map_error_code with "bybit <code>: <retMsg or the whole body>". A retCode that
// is not an integer counts as -1. An error keeps the HTTP status; a status of 400 or above is an
// error whatever the body says.
ApiResult<boost::json::value> read_response(net::HttpResult result);

// A successful answer: its `result`, and the envelope's "time" (the venue's clock when it
// answered, milliseconds; 0 without one).
struct Answer {
    boost::json::value result;
    std::int64_t time_ms = 0;
};
// read_response keeping the envelope's time.
ApiResult<Answer> read_answer(net::HttpResult result);

}  // namespace corvanite::bybit
