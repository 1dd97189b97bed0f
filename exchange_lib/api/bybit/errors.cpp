#include "exchange_lib/api/bybit/errors.hpp"

#include <algorithm>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::bybit {

namespace jr = api::json_read;

namespace {
constexpr std::int64_t kIpBanWaitMs = 600000;
}

ApiError map_error_code(std::int32_t code, std::string msg) {
    switch (code) {
        case 10006:
        case 10018: return ApiError::rate_limited();
        case 110001:
        case 170213: return ApiError::order_not_found();
        case 110004:
        case 110007:
        case 110012:
        case 110045:
        case 170131: return ApiError::insufficient_margin();
        // Server time-out; server error or service restarting.
        case 10000:
        case 10016: return std::move(ApiError::api(code, std::move(msg)).set_server_failure());
        // A duplicate request; an orderLinkId already in use (spot 170141).
        case 10014:
        case 110072:
        case 170141: return ApiError::duplicate_order(code, std::move(msg));
        // The parameter error names a duplicate client order id too.
        case 10001:
            if (msg.find("Duplicate") != std::string::npos) return ApiError::duplicate_order(code, std::move(msg));
            return ApiError::api(code, std::move(msg));
        default: return ApiError::api(code, std::move(msg));
    }
}

ApiResult<boost::json::value> read_response(net::HttpResult result) {
    auto answer = read_answer(std::move(result));
    if (!answer) return tl::unexpected(std::move(answer.error()));
    return std::move(answer->result);
}

namespace {

ApiResult<Answer> read_bybit_answer(net::HttpResult& result) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    auto parsed = api::parse_json_body(response.body);
    if (!parsed) {
        // The IP limit answers 403 with a plain text page ("access too frequent"); Bybit asks
        // for at least ten minutes without requests then (clamped to the longest hint taken).
        if (response.status == 403) return tl::unexpected(ApiError::rate_limited(api::clamp_retry_after_ms(kIpBanWaitMs)));
        return tl::unexpected(std::move(parsed.error()));
    }
    const boost::json::object* envelope = parsed->if_object();
    std::int64_t code = -1;
    if (envelope != nullptr) code = jr::integer_field(*envelope, "retCode").value_or(-1);
    if (code == 0) {
        Answer answer;
        answer.time_ms = std::max<std::int64_t>(jr::integer_field(*envelope, "time").value_or(0), 0);
        if (boost::json::value* r = parsed->as_object().if_contains("result")) answer.result = std::move(*r);
        return answer;
    }
    std::string msg = "bybit " + std::to_string(code) + ": ";
    const auto ret_msg = envelope != nullptr ? jr::text_field(*envelope, "retMsg") : std::nullopt;
    if (ret_msg) {
        msg.append(*ret_msg);
    } else {
        msg.append(response.body);
    }
    ApiError error = map_error_code(static_cast<std::int32_t>(static_cast<std::uint32_t>(code)), std::move(msg));
    // Over the per-UID limit, every answer stamps when the limit resets.
    if (error.kind() == ApiError::RateLimited) {
        error = ApiError::rate_limited(api::reset_at_hint(response.header("X-Bapi-Limit-Reset-Timestamp"), utils::now_ms()));
    }
    return tl::unexpected(std::move(error));
}

}  // namespace

ApiResult<Answer> read_answer(net::HttpResult result) {
    auto out = read_bybit_answer(result);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

}  // namespace corvanite::bybit
