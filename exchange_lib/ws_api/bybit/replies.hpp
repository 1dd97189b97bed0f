#pragma once
// Bybit trade and private-stream replies: the login answer and the status of an order reply.
#include <optional>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::ws_api::bybit {

using primitives::ApiError;

// None for a reply that reports success (retCode 0). A reply without a readable integer
// retCode is Parse: the order's fate is unknown, never taken as accepted. Codes: 10006, 10018,
// 10403 RateLimited; 110001 and spot 170213 OrderNotFound; 110004/110007/110012/110045 and
// spot 170131 InsufficientMargin; any other Api(code, retMsg or "unknown"), 110017 (the
// reduce-only refusal) among them.
std::optional<ApiError> map_reply_error(const boost::json::value& reply);

// For an {"op":"auth",...} answer: true when "success" is true or "retCode" is 0. None for any
// other frame.
std::optional<bool> auth_reply(const boost::json::value& frame);

}  // namespace corvanite::ws_api::bybit
