#include "exchange_lib/ws_api/okx/replies.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/okx/errors.hpp"
#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::ws_api::okx {

namespace jr = api::json_read;

namespace {

ApiError map_s_code(std::string_view s_code, std::string msg) {
    const auto code = corvanite::okx::parse_error_code(s_code);
    if (!code) return ApiError::api(0, std::move(msg));
    switch (*code) {
        case 51400:
        case 51401:
        case 51402:
        case 51503: return ApiError::order_not_found();
        default: return corvanite::okx::map_error_code(*code, std::move(msg));
    }
}

}  // namespace

std::optional<ApiError> parse_order_reply(const boost::json::object& reply) {
    const auto code = jr::text_field(reply, "code");
    if (!code) return ApiError::parse("order reply without status code");
    const boost::json::array* data = jr::array_field(reply, "data");
    if (data != nullptr && !data->empty()) {
        const boost::json::object* first = (*data)[0].if_object();
        const boost::json::value* s_value = first != nullptr ? first->if_contains("sCode") : nullptr;
        if (s_value != nullptr) {
            const auto s_code = jr::text(s_value);
            if (!s_code) return ApiError::parse("order reply without status code");
            if (*s_code != "0") {
                return map_s_code(*s_code, std::string(jr::text_field(*first, "sMsg").value_or("unknown")));
            }
        }
    }
    if (*code == "0") return std::nullopt;
    // A refusal of the whole request (no per-order code) means what the same code per order
    // means: a busy or failing venue may have booked the order.
    if (!corvanite::okx::parse_error_code(*code)) return ApiError::parse("order reply with unreadable status code");
    return map_s_code(*code, std::string(jr::text_field(reply, "msg").value_or("unknown")));
}

std::optional<LoginAnswer> login_answer(const boost::json::value& frame) {
    const boost::json::object* obj = frame.if_object();
    if (obj == nullptr) return std::nullopt;
    const auto event = jr::text_field(*obj, "event");
    if (event != std::optional<std::string_view>("login") && event != std::optional<std::string_view>("error"))
        return std::nullopt;
    LoginAnswer a;
    const boost::json::value* code = obj->if_contains("code");
    if (code != nullptr) a.code = code->is_string() ? std::string(code->as_string()) : json_text::compact(*code);
    a.accepted = *event == "login" && jr::text(code) == std::optional<std::string_view>("0");
    a.msg = std::string(jr::text_field(*obj, "msg").value_or(""));
    return a;
}

}  // namespace corvanite::ws_api::okx
