#include "exchange_lib/api/okx/errors.hpp"

#include <charconv>
#include <utility>

#include <boost/json/object.hpp>

#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::okx {

namespace jr = api::json_read;

ApiResult<std::int32_t> parse_error_code(std::string_view text) {
    const auto code = utils::signed_int32(text);
    if (!code) return tl::unexpected(ApiError::parse("invalid error code: " + std::string(text)));
    return *code;
}

ApiError map_error_code(std::int32_t code, std::string msg) {
    switch (code) {
        case 50011: return ApiError::rate_limited();
        case 51008: return ApiError::insufficient_margin();
        case 52924: return ApiError::too_many_orders();
        // Service unavailable, endpoint time-out (outcome unknown), system busy, system error.
        case 50001:
        case 50004:
        case 50013:
        case 50026: return std::move(ApiError::api(code, std::move(msg)).set_server_failure());
        case 51016: return ApiError::duplicate_order(code, std::move(msg));
        default: return ApiError::api(code, std::move(msg));
    }
}

namespace {

ApiResult<boost::json::value> read_okx_answer(net::HttpResult& result) {
    if (!result) return tl::unexpected(api::transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 429) return tl::unexpected(ApiError::rate_limited(api::retry_after_hint(response.retry_after())));
    auto parsed = api::parse_json_body(response.body);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    const boost::json::object* envelope = parsed->if_object();
    const auto code = envelope != nullptr ? jr::text_field(*envelope, "code") : std::nullopt;
    if (!code) return tl::unexpected(ApiError::parse("missing code field"));
    if (*code == "0") return std::move(*parsed);
    auto number = parse_error_code(*code);
    if (!number) return tl::unexpected(std::move(number.error()));
    return tl::unexpected(map_error_code(*number, std::string(jr::text_field(*envelope, "msg").value_or("unknown error"))));
}

}  // namespace

ApiResult<boost::json::value> read_response(net::HttpResult result) {
    auto out = read_okx_answer(result);
    return api::with_status(std::move(out), api::answer_status(result), result ? std::string_view(result->body) : std::string_view());
}

}  // namespace corvanite::okx
