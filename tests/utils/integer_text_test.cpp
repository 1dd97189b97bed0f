// Whole numbers read from venue text: one reading for ids, times, sequence numbers and error
// codes, so no venue takes "+-5" or a blank-padded code as a number.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::utils::integer_text_test {
namespace {

struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
};

TEST(IntegerText, SignedIntegerTakesOneOptionalSignAndDigitsOnly) {
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+12", 12},
        {"-7", -7},
        {"007", 7},
        {"1700000000000", INT64_C(1700000000000)},
        {"1700000000000000000", INT64_C(1700000000000000000)},  // nanoseconds: 19 digits
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"--5", std::nullopt},
        {"++5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(signed_integer(c.text), c.value) << '"' << c.text << '"';
}

TEST(IntegerText, ErrorCodesOutsideThirtyTwoBitsOrUnreadableAreZero) {
    const Case cases[] = {
        {"51000", 51000},
        {"+5", 5},
        {"-7", -7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+-5", 0},
        {"1 ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(int32_or_zero(c.text), *c.value) << '"' << c.text << '"';
    EXPECT_EQ(signed_int32("2147483648"), std::nullopt);
    EXPECT_EQ(signed_int32("-2147483648"), INT32_MIN);
}

}  // namespace
}  // namespace corvanite::utils::integer_text_test
