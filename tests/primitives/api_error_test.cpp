#include <gtest/gtest.h>

#include "exchange_lib/primitives/api_error.hpp"

namespace corvanite::primitives {
namespace {

TEST(ApiError, HumanReadableTexts) {
    struct Case {
        ApiError error;
        const char* text;
    };
    const Case cases[] = {
        {ApiError::network("connection reset"), "network error: connection reset"},
        {ApiError::timeout(), "request timeout"},
        {ApiError::rate_limited(2000), "rate limited, retry after 2000ms"},
        {ApiError::service_unavailable(2000), "service unavailable, retry after 2000ms"},
        {ApiError::rate_limited(), "rate limited"},
        {ApiError::service_unavailable(), "service unavailable"},
        {ApiError::order_not_found(), "order not found"},
        {ApiError::too_many_orders(), "too many orders"},
        {ApiError::post_only_rejected(), "post-only rejected"},
        {ApiError::insufficient_margin(), "insufficient margin"},
        {ApiError::api(-1021, "Timestamp outside recvWindow"), "API error -1021: Timestamp outside recvWindow"},
        {ApiError::api(0, ""), "API error 0: "},
        {ApiError::parse("missing price"), "parse error: missing price"},
        {ApiError::duplicate_order(-4116, "ClientOrderId is duplicated."),
         "duplicate client order id -4116: ClientOrderId is duplicated."},
        // The status stays out of the text shown to users.
        {ApiError::api(-1000, "An unknown error occurred").set_http_status(500), "API error -1000: An unknown error occurred"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(to_string(c.error), c.text);
    }
}

TEST(ApiError, Classification) {
    EXPECT_TRUE(ApiError::rate_limited().is_backoff());
    EXPECT_TRUE(ApiError::service_unavailable(10).is_backoff());
    EXPECT_FALSE(ApiError::too_many_orders().is_backoff());
    EXPECT_EQ(ApiError::rate_limited().backoff_ms(), 5000);
    EXPECT_EQ(ApiError::service_unavailable().backoff_ms(), 5000);
    EXPECT_EQ(ApiError::rate_limited(1200).backoff_ms(), 1200);
    EXPECT_EQ(ApiError::api(1, "x").backoff_ms(), 0);

    EXPECT_TRUE(ApiError::timeout().is_unknown_outcome());
    EXPECT_TRUE(ApiError::network("x").is_unknown_outcome());
    EXPECT_FALSE(ApiError::api(1, "x").is_unknown_outcome());
    EXPECT_FALSE(ApiError::post_only_rejected().is_unknown_outcome());

    EXPECT_TRUE(ApiError::timeout() == ApiError::Timeout);
    // Equal whatever answer carried them.
    EXPECT_EQ(ApiError::api(-1000, "x").set_http_status(500), ApiError::api(-1000, "x"));
    EXPECT_NE(ApiError::api(-1000, "x").set_server_failure(), ApiError::api(-1000, "x"));
    EXPECT_EQ(ApiError::timeout().http_status(), 0);
    EXPECT_EQ(ApiError::api(1, "x").set_http_status(-3).http_status(), 0);
    EXPECT_EQ(ApiError::api(-2011, "a").code(), -2011);
    EXPECT_EQ(ApiError::api(-2011, "a").msg(), "a");
    EXPECT_FALSE(ApiError::api(1, "x").retry_after_ms().has_value());
    EXPECT_NE(ApiError::api(1, "x"), ApiError::api(2, "x"));
    EXPECT_NE(ApiError::network("x"), ApiError::parse("x"));
}

// Whether the venue may have acted on a request it answered so: a refusal tells a fate, a server
// failure or a duplicate client order id does not.
TEST(ApiError, ServerFailuresAndUnknownOutcomes) {
    struct Case {
        const char* name;
        ApiError error;
        bool server_failure;
        bool unknown_outcome;
    };
    const Case cases[] = {
        {"refused with 400", ApiError::api(-1013, "Filter failure").set_http_status(400), false, false},
        {"refused in a 200 body", ApiError::api(51008, "Insufficient balance").set_http_status(200), false, false},
        {"not found with 404", ApiError::order_not_found().set_http_status(404), false, false},
        {"rate limited with 429", ApiError::rate_limited().set_http_status(429), false, false},
        {"500 whatever its code", ApiError::api(-1013, "Filter failure").set_http_status(500), true, true},
        {"502 page unreadable", ApiError::parse("<html>").set_http_status(502), true, true},
        {"503 rate code", ApiError::rate_limited().set_http_status(503), true, true},
        {"service unavailable", ApiError::service_unavailable(), true, true},
        {"busy code in a 200 body", ApiError::api(50013, "Systems are busy").set_http_status(200).set_server_failure(), true,
         true},
        {"duplicate client order id", ApiError::duplicate_order(51016, "Duplicated clOrdId"), false, true},
        {"time-out", ApiError::timeout(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.is_server_failure(), c.server_failure);
        EXPECT_EQ(c.error.is_unknown_outcome(), c.unknown_outcome);
    }
}

TEST(ApiError, RetryAfterHints) {
    using api::retry_after_ms_from_seconds;
    EXPECT_EQ(retry_after_ms_from_seconds("5"), 5000);
    EXPECT_EQ(retry_after_ms_from_seconds(" 2 "), 2000);
    EXPECT_EQ(retry_after_ms_from_seconds("0"), 0);
    EXPECT_EQ(retry_after_ms_from_seconds("300"), 300000);
    EXPECT_EQ(retry_after_ms_from_seconds("301"), 300000);
    EXPECT_EQ(retry_after_ms_from_seconds("-1"), std::nullopt);
    EXPECT_EQ(retry_after_ms_from_seconds("99999999999999999999"), std::nullopt);
    EXPECT_EQ(retry_after_ms_from_seconds("9223372036854776"), std::nullopt);
    EXPECT_EQ(retry_after_ms_from_seconds("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
    EXPECT_EQ(retry_after_ms_from_seconds(""), std::nullopt);

    EXPECT_EQ(api::clamp_retry_after_ms(-5), std::nullopt);
    EXPECT_EQ(api::clamp_retry_after_ms(std::nullopt), std::nullopt);
    EXPECT_EQ(api::clamp_retry_after_ms(1000000), 300000);
    EXPECT_EQ(api::clamp_retry_after_ms(250), 250);
}

}  // namespace
}  // namespace corvanite::primitives
