#pragma once
// The one error type of every exchange call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "exchange_lib/primitives/debug_text.hpp"

namespace corvanite::primitives {

class ApiError {
public:
    enum Kind : std::uint8_t {
        Network,             // transport failure; text is the transport's own
        Timeout,             // the request ran out of time
        RateLimited,         // retry_after_ms where the venue named a wait
        ServiceUnavailable,  // retry_after_ms where the venue named a wait
        OrderNotFound,       // unknown or already finished order
        TooManyOrders,       // the venue's limit on the number of orders
        PostOnlyRejected,    // a post-only order would have taken liquidity
        InsufficientMargin,
        Api,    // any other venue error: code and msg
        Parse,  // unreadable reply; text says what was missing or wrong
    };

    // Default wait when a RateLimited or ServiceUnavailable error names none.
    static constexpr std::int64_t kDefaultBackoffMs = 5000;

    // The texts of Network, Api and Parse errors pass through the secret redaction: they are
    // built from URLs, bodies and libraries' error buffers.
    static ApiError network(std::string text);
    static ApiError timeout() { return ApiError(Timeout); }
    static ApiError rate_limited(std::optional<std::int64_t> retry_after_ms = std::nullopt) {
        ApiError e(RateLimited);
        e.retry_after_ms_ = retry_after_ms;
        return e;
    }
    static ApiError service_unavailable(std::optional<std::int64_t> retry_after_ms = std::nullopt) {
        ApiError e(ServiceUnavailable);
        e.retry_after_ms_ = retry_after_ms;
        return e;
    }
    static ApiError order_not_found() { return ApiError(OrderNotFound); }
    static ApiError too_many_orders() { return ApiError(TooManyOrders); }
    static ApiError post_only_rejected() { return ApiError(PostOnlyRejected); }
    static ApiError insufficient_margin() { return ApiError(InsufficientMargin); }
    static ApiError api(std::int32_t code, std::string msg);
    static ApiError parse(std::string text);

    Kind kind() const { return kind_; }
    std::string_view name() const;  // variant name: Network, Timeout, ...

    // Network and Parse: their text. Api: its msg. Empty otherwise.
    const std::string& text() const { return text_; }
    const std::string& msg() const { return text_; }
    std::int32_t code() const { return code_; }  // Api only; 0 otherwise
    // RateLimited and ServiceUnavailable only; absent otherwise.
    std::optional<std::int64_t> retry_after_ms() const { return retry_after_ms_; }

    // The human-readable text, shown to users and copied into replies and reports.
    std::string message() const;

    // RateLimited or ServiceUnavailable: the exchange's requests must be held back.
    bool is_backoff() const { return kind_ == RateLimited || kind_ == ServiceUnavailable; }
    // How long to hold back for a back-off error: the named wait, else 5000 ms. 0 for others.
    std::int64_t backoff_ms() const {
        if (!is_backoff()) return 0;
        return retry_after_ms_ ? *retry_after_ms_ : kDefaultBackoffMs;
    }
    // Network or Timeout: the venue may or may not have acted on the request.
    bool is_unknown_outcome() const { return kind_ == Network || kind_ == Timeout; }

    friend bool operator==(const ApiError&, const ApiError&) = default;
    friend bool operator==(const ApiError& e, Kind k) { return e.kind_ == k; }

private:
    explicit ApiError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}

    Kind kind_;
    std::int32_t code_ = 0;
    std::optional<std::int64_t> retry_after_ms_;
    std::string text_;
};

// Same text as ApiError::message().
inline std::string to_string(const ApiError& e) { return e.message(); }

// Network("..."), Timeout, RateLimited { retry_after_ms: Some(5000) }, Api { code: -1, msg: "..." }.
void debug_append(std::string& out, const ApiError& v);

template <class T>
using ApiResult = tl::expected<T, ApiError>;

}  // namespace corvanite::primitives

namespace corvanite::api {

using primitives::ApiError;
using primitives::ApiResult;

// A venue back-off hint in whole seconds (a Retry-After header) as milliseconds, clamped to
// at most 300000; a negative, unreadable or overflowing value gives none.
std::optional<std::int64_t> retry_after_ms_from_seconds(std::string_view seconds);
// The same for a hint already in milliseconds.
std::optional<std::int64_t> clamp_retry_after_ms(std::optional<std::int64_t> ms);

}  // namespace corvanite::api
