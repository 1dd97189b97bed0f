#include "exchange_lib/api/http_errors.hpp"

#include <string>
#include <utility>

#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::api {

ApiError transport_error(const net::HttpError& error) {
    // Once the head is in, the status is known and only the body failed: not a time-out of
    // the request but an unreadable answer.
    if (error.head_received) return ApiError::parse(error.message);
    switch (error.kind) {
        case net::HttpError::Kind::Timeout: return ApiError::timeout();
        case net::HttpError::Kind::Connect: return ApiError::network("connection error: " + error.message);
        case net::HttpError::Kind::Transport:
        case net::HttpError::Kind::Cancelled: break;
    }
    return ApiError::network(error.message);
}

std::optional<std::int64_t> retry_after_hint(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    std::string_view v = *header;
    // Only the seconds form counts, with nothing around it: an explicit plus sign is allowed
    // before the digits, a blank on either side gives no hint.
    if (v.size() >= 2 && v.front() == '+' && v[1] >= '0' && v[1] <= '9') v.remove_prefix(1);
    if (v.empty() || !(v.front() == '-' || (v.front() >= '0' && v.front() <= '9'))) return std::nullopt;
    if (v.back() < '0' || v.back() > '9') return std::nullopt;
    return retry_after_ms_from_seconds(v);
}

namespace {

std::optional<std::int64_t> plain_integer(std::optional<std::string_view> header) {
    if (!header || header->empty() || header->size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : *header) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

std::optional<std::int64_t> countdown_ms_hint(std::optional<std::string_view> header) {
    return clamp_retry_after_ms(plain_integer(header));
}

std::optional<std::int64_t> reset_at_hint(std::optional<std::string_view> header, std::int64_t now_ms) {
    const auto at = plain_integer(header);
    if (!at) return std::nullopt;
    // A value below 1e11 cannot be an epoch in milliseconds: it is one in seconds. One in
    // milliseconds was cut short by the venue, whose wait runs up to a millisecond past it.
    const std::int64_t at_ms = *at < 100000000000LL ? *at * 1000 : *at + 1;
    if (at_ms <= now_ms) return std::nullopt;
    return clamp_retry_after_ms(at_ms - now_ms);
}

ApiResult<boost::json::value> parse_json_body(std::string_view body) {
    auto parsed = json_text::parse(body);
    if (parsed) return std::move(*parsed);
    std::string text = std::move(parsed.error());
    text.append(": ");
    text.append(body);
    return tl::unexpected(ApiError::parse(std::move(text)));
}

ApiError status_error(int status, std::string_view body) {
    std::string text = "HTTP " + std::to_string(status);
    if (!body.empty()) text.append(": ").append(body.substr(0, 512));
    return ApiError::api(0, std::move(text));
}

ApiResult<net::Method> request_method(std::string_view text) {
    if (text == "GET") return net::Method::Get;
    if (text == "PUT") return net::Method::Put;
    if (text == "POST") return net::Method::Post;
    if (text == "DELETE") return net::Method::Delete;
    return tl::unexpected(ApiError::network("unsupported method: " + std::string(text)));
}

}  // namespace corvanite::api
