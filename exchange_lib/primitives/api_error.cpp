#include "exchange_lib/primitives/api_error.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include "exchange_lib/utils/redact.hpp"

namespace corvanite::primitives {

ApiError ApiError::network(std::string text) { return ApiError(Network, redact::text(text)); }

ApiError ApiError::api(std::int32_t code, std::string msg) {
    ApiError e(Api, redact::text(msg));
    e.code_ = code;
    return e;
}

ApiError ApiError::parse(std::string text) { return ApiError(Parse, redact::text(text)); }

ApiError ApiError::duplicate_order(std::int32_t code, std::string msg) {
    ApiError e(DuplicateOrder, redact::text(msg));
    e.code_ = code;
    return e;
}

std::string_view ApiError::name() const {
    constexpr std::string_view names[] = {
        "Network",       "Timeout",          "RateLimited",        "ServiceUnavailable", "OrderNotFound",
        "TooManyOrders", "PostOnlyRejected", "InsufficientMargin", "Api",                "Parse",
        "DuplicateOrder"};
    return names[kind_];
}

namespace {

void append_wait(std::string& out, std::string_view prefix, const std::optional<std::int64_t>& ms) {
    out += prefix;
    if (ms) {
        out += ", retry after ";
        out += std::to_string(*ms);
        out += "ms";
    }
}

}  // namespace

std::string ApiError::message() const {
    std::string out;
    switch (kind_) {
        case Network: out = "network error: " + text_; break;
        case Timeout: out = "request timeout"; break;
        case RateLimited: append_wait(out, "rate limited", retry_after_ms_); break;
        case ServiceUnavailable: append_wait(out, "service unavailable", retry_after_ms_); break;
        case OrderNotFound: out = "order not found"; break;
        case TooManyOrders: out = "too many orders"; break;
        case PostOnlyRejected: out = "post-only rejected"; break;
        case InsufficientMargin: out = "insufficient margin"; break;
        case Api:
            out = "API error ";
            out += std::to_string(code_);
            out += ": ";
            out += text_;
            break;
        case Parse: out = "parse error: " + text_; break;
        case DuplicateOrder:
            out = "duplicate client order id ";
            out += std::to_string(code_);
            out += ": ";
            out += text_;
            break;
    }
    return out;
}

void debug_append(std::string& out, const ApiError& v) {
    const int status = v.http_status();
    switch (v.kind()) {
        case ApiError::Network:
        case ApiError::Parse:
            if (status == 0) {
                debug_append_tuple(out, v.name(), v.text());
            } else {
                DebugRecord(out, v.name()).field("text", v.text()).field("http_status", status);
            }
            break;
        case ApiError::RateLimited:
        case ApiError::ServiceUnavailable: {
            DebugRecord r(out, v.name());
            r.field("retry_after_ms", v.retry_after_ms());
            if (status != 0) r.field("http_status", status);
            break;
        }
        case ApiError::Api:
        case ApiError::DuplicateOrder: {
            DebugRecord r(out, v.name());
            r.field("code", v.code()).field("msg", v.msg());
            if (status != 0) r.field("http_status", status);
            break;
        }
        default:
            if (status == 0) {
                out += v.name();
            } else {
                DebugRecord(out, v.name()).field("http_status", status);
            }
            break;
    }
}

}  // namespace corvanite::primitives

namespace corvanite::api {

namespace {
constexpr std::int64_t kMaxRetryAfterMs = 300000;
}

std::optional<std::int64_t> clamp_retry_after_ms(std::optional<std::int64_t> ms) {
    if (!ms || *ms < 0) return std::nullopt;
    return *ms > kMaxRetryAfterMs ? kMaxRetryAfterMs : *ms;
}

std::optional<std::int64_t> retry_after_ms_from_seconds(std::string_view seconds) {
    while (!seconds.empty() && (seconds.front() == ' ' || seconds.front() == '\t')) seconds.remove_prefix(1);
    while (!seconds.empty() && (seconds.back() == ' ' || seconds.back() == '\t')) seconds.remove_suffix(1);
    std::int64_t s = 0;
    auto r = std::from_chars(seconds.data(), seconds.data() + seconds.size(), s);
    if (r.ec != std::errc() || r.ptr != seconds.data() + seconds.size()) return std::nullopt;
    if (s < 0 || s > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
    return clamp_retry_after_ms(s * 1000);
}

}  // namespace corvanite::api
