#pragma once
// OKX order-entry replies: the login answer and the outcome of an "order", "cancel-order" or
// "amend-order" reply.
#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::ws_api::okx {

using primitives::ApiError;

// None for success. data[0]."sCode" decides when present and not "0" (50011 RateLimited,
// 51008 InsufficientMargin, 51400/51401/51402/51503 OrderNotFound, 52924 TooManyOrders, any
// other Api(code, sMsg or "unknown"), a non-integer Api(0, sMsg)); otherwise a top-level "code"
// other than "0" is read by the same table with "msg" (or "unknown"), so 50001 and the other
// busy or failing codes leave the order's fate unknown. A reply whose "code" (or an sCode
// present) is not a string, or whose top-level code is no integer, has no readable status:
// Parse, the outcome unknown.
std::optional<ApiError> parse_order_reply(const boost::json::object& reply);

// The login's answer among the frames that arrive after the login frame.
struct LoginAnswer {
    bool accepted = false;
    std::string code;  // as OKX sent it ("60009"); empty when absent
    std::string msg;
};
// An {"event":"login"} frame (accepted exactly when "code" is the string "0") or an
// {"event":"error"} frame (OKX's refusal of a login); none for any other frame.
std::optional<LoginAnswer> login_answer(const boost::json::value& frame);

}  // namespace corvanite::ws_api::okx
