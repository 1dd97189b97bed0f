#include "exchange_lib/api/binance/errors.hpp"

#include "exchange_lib/api/http_errors.hpp"

namespace corvanite::binance {

ApiError map_error_code(std::int32_t code, std::string msg) {
    switch (code) {
        case 239999:
        case -1016: return ApiError::service_unavailable();
        case -3041:
        case -2019: return ApiError::insufficient_margin();
        case -2013:
        case -2011: return ApiError::order_not_found();
        case -1015: return ApiError::too_many_orders();
        case -1003: return ApiError::rate_limited();
        // Unknown error, internal error, unexpected answer, back-end time-out, server busy:
        // the venue does not know whether it acted.
        case -1000:
        case -1001:
        case -1006:
        case -1007:
        case -1008: return std::move(ApiError::api(code, std::move(msg)).set_server_failure());
        // The client order id is held by an order already sent.
        case -4116: return ApiError::duplicate_order(code, std::move(msg));
        case -2010:
            if (msg.find("Duplicate order") != std::string::npos) return ApiError::duplicate_order(code, std::move(msg));
            return ApiError::api(code, std::move(msg));
        default: return ApiError::api(code, std::move(msg));
    }
}

ApiError transport_error(const net::HttpError& error) { return api::transport_error(error); }

std::optional<std::int64_t> retry_after_hint(std::optional<std::string_view> header) {
    return api::retry_after_hint(header);
}

ApiResult<boost::json::value> parse_json_body(std::string_view body) { return api::parse_json_body(body); }

ApiError error_from_body(std::string_view body) {
    auto parsed = parse_json_body(body);
    if (!parsed) return std::move(parsed.error());
    std::int32_t code = 0;
    std::string msg = "unknown error";
    if (const auto* obj = parsed->if_object()) {
        if (const auto* c = obj->if_contains("code"); c != nullptr && c->is_int64()) {
            // Narrowed the way a 32-bit cast narrows: only the low 32 bits are kept.
            code = static_cast<std::int32_t>(static_cast<std::uint32_t>(c->get_int64()));
        }
        if (const auto* m = obj->if_contains("msg"); m != nullptr && m->is_string()) {
            msg = std::string(m->get_string());
        }
    }
    return map_error_code(code, std::move(msg));
}

ApiResult<std::string> read_response(net::HttpResult result) {
    if (!result) return tl::unexpected(transport_error(result.error()));
    net::HttpResponse& response = *result;
    if (response.status == 418 || response.status == 429) {
        return tl::unexpected(ApiError::rate_limited(retry_after_hint(response.retry_after())).set_http_status(response.status));
    }
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    return tl::unexpected(error_from_body(response.body).set_http_status(response.status));
}

}  // namespace corvanite::binance
