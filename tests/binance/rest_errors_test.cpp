#include <optional>
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/errors.hpp"
#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::binance::rest_errors_test {
namespace {

TEST(BinanceErrorCodes, TableMapsEveryListedCodeAndKeepsOthersAsApi) {
    struct Case {
        std::int32_t code;
        ApiError want;
    };
    const Case cases[] = {
        {239999, ApiError::service_unavailable()},
        {-1016, ApiError::service_unavailable()},
        {-3041, ApiError::insufficient_margin()},
        {-2019, ApiError::insufficient_margin()},
        {-2013, ApiError::order_not_found()},
        {-2011, ApiError::order_not_found()},
        {-1015, ApiError::too_many_orders()},
        {-1003, ApiError::rate_limited()},
        {-1121, ApiError::api(-1121, "the msg")},
        {0, ApiError::api(0, "the msg")},
        {-2010, ApiError::api(-2010, "the msg")},
        {-5022, ApiError::api(-5022, "the msg")},
    };
    for (const auto& c : cases) {
        const ApiError got = map_error_code(c.code, "the msg");
        EXPECT_EQ(got, c.want) << c.code;
        // Only Api keeps the venue's message.
        if (got.kind() != ApiError::Api) {
            EXPECT_TRUE(got.text().empty()) << c.code;
        }
    }
    EXPECT_FALSE(map_error_code(-1003, "x").retry_after_ms().has_value());
    EXPECT_FALSE(map_error_code(-1016, "x").retry_after_ms().has_value());
}

TEST(BinanceErrorBody, CodeAndMessageOfANonSuccessBody) {
    struct Case {
        const char* body;
        ApiError want;
    };
    const Case cases[] = {
        {R"({"code":-2019,"msg":"Margin is insufficient."})", ApiError::insufficient_margin()},
        {R"({"code":-1121,"msg":"Invalid symbol."})", ApiError::api(-1121, "Invalid symbol.")},
        {R"({"msg":"only a message"})", ApiError::api(0, "only a message")},
        {R"({"code":-1121})", ApiError::api(-1121, "unknown error")},
        {R"({"code":-1121,"msg":42})", ApiError::api(-1121, "unknown error")},
        {R"([1,2])", ApiError::api(0, "unknown error")},
        {R"("text")", ApiError::api(0, "unknown error")},
        {R"({"code":"-2019","msg":"code as text"})", ApiError::api(0, "code as text")},
        {R"({"code":-2019.0,"msg":"code as float"})", ApiError::api(0, "code as float")},
        {R"({"code":-1016,"msg":"Service shutting down."})", ApiError::service_unavailable()},
        // Narrowed to 32 bits like a cast: 4294965277 is -2019 in the low 32 bits.
        {R"({"code":4294965277,"msg":"wide"})", ApiError::insufficient_margin()},
    };
    for (const auto& c : cases) EXPECT_EQ(error_from_body(c.body), c.want) << c.body;
}

TEST(BinanceErrorBody, BodyThatIsNotJsonGivesReaderErrorAndTheBody) {
    const std::string page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    const ApiError e = error_from_body(page);
    ASSERT_EQ(e.kind(), ApiError::Parse);
    const std::string reader = json_text::parse(page).error();
    EXPECT_EQ(e.text(), reader + ": " + page);

    const ApiError empty = error_from_body("");
    ASSERT_EQ(empty.kind(), ApiError::Parse);
    EXPECT_EQ(empty.text(), json_text::parse("").error() + ": ");
}

TEST(BinanceRetryAfter, WholeSecondsOnlyClampedAndNeverNegative) {
    struct Case {
        std::optional<std::string_view> header;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"7", 7000},
        {"+7", 7000},
        {"0", 0},
        {"300", 300000},
        {"301", 300000},                  // clamped to five minutes
        {"-7", std::nullopt},             // a negative wait is no hint
        {"7.5", std::nullopt},
        {"seven", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"99999999999999999999", std::nullopt},  // overflow
        {"9223372036854775807", std::nullopt},   // overflows once in milliseconds
        {"++7", std::nullopt},
        {"+-7", std::nullopt},
        {"7s", std::nullopt},
        // Blanks around the value: no hint, whichever side they are on.
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"\t7", std::nullopt},
        {"7\t", std::nullopt},
        {" 7 ", std::nullopt},
        {"+7 ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_hint(c.header), c.want) << c.header.value_or("<absent>");
}

net::HttpResponse response(int status, std::string body, std::string head = {}) {
    net::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.head = std::move(head);
    return r;
}

net::HttpError failure(net::HttpError::Kind kind, std::string message, bool head = false) {
    return net::HttpError{kind, std::move(message), head};
}

TEST(BinanceReadResponse, LayersTransportStatusCodeAndBody) {
    using K = net::HttpError::Kind;
    struct Case {
        const char* name;
        net::HttpResult result;
        ApiResult<std::string> want;
    };
    const Case cases[] = {
        {"time-out before the head", tl::unexpected(failure(K::Timeout, "Operation timed out")),
         tl::unexpected(ApiError::timeout())},
        {"no connection", tl::unexpected(failure(K::Connect, "Failed to connect to 127.0.0.1 port 1")),
         tl::unexpected(ApiError::network("connection error: Failed to connect to 127.0.0.1 port 1"))},
        {"other sending failure", tl::unexpected(failure(K::Transport, "Malformed header")),
         tl::unexpected(ApiError::network("Malformed header"))},
        {"body read failed", tl::unexpected(failure(K::Transport, "Connection reset", true)),
         tl::unexpected(ApiError::parse("Connection reset"))},
        {"time-out while reading the body", tl::unexpected(failure(K::Timeout, "Operation timed out", true)),
         tl::unexpected(ApiError::parse("Operation timed out"))},
        {"200 body", response(200, R"({"a":1})"), std::string(R"({"a":1})")},
        {"299 body", response(299, "x"), std::string("x")},
        {"204 empty", response(204, ""), std::string()},
        // The body of a success is the caller's, whatever it says.
        {"200 error envelope", response(200, R"({"code":-2019,"msg":"m"})"), std::string(R"({"code":-2019,"msg":"m"})")},
        {"429 hint, whatever the body", response(429, "<html>not json</html>", "Retry-After: 7\r\n"),
         tl::unexpected(ApiError::rate_limited(7000))},
        {"418 hint", response(418, "", "Retry-After: 2\r\n"), tl::unexpected(ApiError::rate_limited(2000))},
        {"429 first header counts", response(429, "", "Retry-After: 3\r\nRetry-After: 9\r\n"),
         tl::unexpected(ApiError::rate_limited(3000))},
        {"429 without hint", response(429, R"({"code":-2019})"), tl::unexpected(ApiError::rate_limited())},
        {"429 date hint", response(429, "", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n"),
         tl::unexpected(ApiError::rate_limited())},
        {"500 service unavailable", response(500, R"({"code":-1016,"msg":"down"})"),
         tl::unexpected(ApiError::service_unavailable())},
        {"300 is not success", response(300, R"({"code":-1121,"msg":"m"})"),
         tl::unexpected(ApiError::api(-1121, "m"))},
        {"400 api", response(400, R"({"code":-2011,"msg":"Unknown order sent."})"),
         tl::unexpected(ApiError::order_not_found())},
    };
    for (const auto& c : cases) EXPECT_EQ(read_response(c.result), c.want) << c.name;
}

}  // namespace
}  // namespace corvanite::binance::rest_errors_test
