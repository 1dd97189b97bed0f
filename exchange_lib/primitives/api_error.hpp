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
        // A placement the venue says repeats a client order id it already holds: the first
        // may be working or traded. Code and msg as for Api.
        DuplicateOrder,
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
    static ApiError duplicate_order(std::int32_t code, std::string msg);

    Kind kind() const { return kind_; }
    std::string_view name() const;  // variant name: Network, Timeout, ...

    // Network and Parse: their text. Api: its msg. Empty otherwise.
    const std::string& text() const { return text_; }
    const std::string& msg() const { return text_; }
    std::int32_t code() const { return code_; }  // Api and DuplicateOrder; 0 otherwise
    // RateLimited and ServiceUnavailable only; absent otherwise.
    std::optional<std::int64_t> retry_after_ms() const { return retry_after_ms_; }

    // The HTTP status of the answer the error was read from; 0 where none came (a transport
    // failure, a time-out, a WebSocket answer, a check made before sending).
    int http_status() const { return http_status_; }
    ApiError& set_http_status(int status) {
        http_status_ = status > 0 && status < 1000 ? static_cast<std::uint16_t>(status) : 0;
        return *this;
    }
    // Marks a venue code that says the venue failed, is busy or does not know whether it acted
    // (its "try again", "system busy", "execution status unknown" codes).
    ApiError& set_server_failure() {
        server_failure_ = true;
        return *this;
    }
    // The venue failed rather than refused: a 5xx status whatever the body, a service
    // unavailable, or one of the venue's own busy or status-unknown codes.
    bool is_server_failure() const { return http_status_ >= 500 || kind_ == ServiceUnavailable || server_failure_; }

    // The human-readable text, shown to users and copied into replies and reports.
    std::string message() const;

    // RateLimited or ServiceUnavailable: the exchange's requests must be held back.
    bool is_backoff() const { return kind_ == RateLimited || kind_ == ServiceUnavailable; }
    // How long to hold back for a back-off error: the named wait, else 5000 ms. 0 for others.
    std::int64_t backoff_ms() const {
        if (!is_backoff()) return 0;
        return retry_after_ms_ ? *retry_after_ms_ : kDefaultBackoffMs;
    }
    // The venue may or may not have acted on the request: no answer came (Network, Timeout),
    // the venue failed while handling it, or it names an order with the same client id.
    bool is_unknown_outcome() const {
        return kind_ == Network || kind_ == Timeout || kind_ == DuplicateOrder || is_server_failure();
    }

    // The same error whatever answer carried it: the HTTP status is not compared.
    friend bool operator==(const ApiError& a, const ApiError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_ && a.retry_after_ms_ == b.retry_after_ms_ &&
               a.text_ == b.text_ && a.server_failure_ == b.server_failure_;
    }
    friend bool operator==(const ApiError& e, Kind k) { return e.kind_ == k; }

private:
    explicit ApiError(Kind k, std::string text = {}) : kind_(k), text_(std::move(text)) {}

    Kind kind_;
    std::int32_t code_ = 0;
    std::uint16_t http_status_ = 0;
    bool server_failure_ = false;
    std::optional<std::int64_t> retry_after_ms_;
    std::string text_;
};

// Same text as ApiError::message().
inline std::string to_string(const ApiError& e) { return e.message(); }

// Network("..."), Timeout, RateLimited { retry_after_ms: Some(5000) }, Api { code: -1, msg: "..." };
// an error read from an HTTP answer adds its status: Api { code: -1000, msg: "...", http_status: 500 },
// Parse { text: "...", http_status: 502 }, OrderNotFound { http_status: 400 }.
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
