#include "exchange_lib/ws_api/bybit/replies.hpp"

#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/errors.hpp"
#include "exchange_lib/api/json_read.hpp"

namespace corvanite::ws_api::bybit {

namespace jr = api::json_read;

std::optional<ApiError> map_reply_error(const boost::json::value& reply) {
    const boost::json::object* obj = reply.if_object();
    const auto code = obj ? jr::integer_field(*obj, "retCode") : std::nullopt;
    if (!code) return ApiError::parse("order reply without a readable retCode");
    if (*code == 0) return std::nullopt;
    const auto code32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(*code));
    // The order channel's own rate code, else the same table as the REST answers.
    if (code32 == 10403) return ApiError::rate_limited();
    return corvanite::bybit::map_error_code(code32, std::string(jr::text_field(*obj, "retMsg").value_or("unknown")));
}

std::optional<bool> auth_reply(const boost::json::value& frame) {
    const boost::json::object* obj = frame.if_object();
    if (obj == nullptr || jr::text_field(*obj, "op") != std::optional<std::string_view>("auth")) return std::nullopt;
    if (jr::boolean_field(*obj, "success") == std::optional<bool>(true)) return true;
    return jr::integer_field(*obj, "retCode") == std::optional<std::int64_t>(0);
}

}  // namespace corvanite::ws_api::bybit
