#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/primitives/api_parse.hpp"

namespace corvanite::api {
namespace {

struct Case {
    const char* json_value;  // the value under "price"; nullptr: key absent
    std::optional<double> expected;
    const char* error;  // text of the Parse error when refused
};

TEST(ParseDecimalField, Table) {
    const Case cases[] = {
        {R"("0.00100")", 0.001, nullptr},
        {R"("42")", 42.0, nullptr},
        {R"("-1.5")", -1.5, nullptr},
        {R"("+2")", 2.0, nullptr},
        {R"(".5")", 0.5, nullptr},
        {R"("5.")", 5.0, nullptr},
        {R"("1e3")", 1000.0, nullptr},
        {R"("1E-2")", 0.01, nullptr},
        {R"("2.5e+1")", 25.0, nullptr},
        {R"("0")", 0.0, nullptr},
        {R"("1e-400")", 0.0, nullptr},
        {R"("0.1")", 0.1, nullptr},
        {R"("")", std::nullopt, "invalid price: cannot parse float from empty string"},
        {R"("0,5")", std::nullopt, "invalid price: invalid float literal"},
        {R"(" 1.0")", std::nullopt, "invalid price: invalid float literal"},
        {R"("1.0 ")", std::nullopt, "invalid price: invalid float literal"},
        {R"("abc")", std::nullopt, "invalid price: invalid float literal"},
        {R"(".")", std::nullopt, "invalid price: invalid float literal"},
        {R"("-")", std::nullopt, "invalid price: invalid float literal"},
        {R"("+-1")", std::nullopt, "invalid price: invalid float literal"},
        {R"("1e")", std::nullopt, "invalid price: invalid float literal"},
        {R"("1e+")", std::nullopt, "invalid price: invalid float literal"},
        {R"("0x10")", std::nullopt, "invalid price: invalid float literal"},
        {R"("1.2.3")", std::nullopt, "invalid price: invalid float literal"},
        {R"("NaN")", std::nullopt, "invalid price: non-finite number"},
        {R"("nan")", std::nullopt, "invalid price: non-finite number"},
        {R"("-inf")", std::nullopt, "invalid price: non-finite number"},
        {R"("Infinity")", std::nullopt, "invalid price: non-finite number"},
        {R"("1e400")", std::nullopt, "invalid price: non-finite number"},
        {R"("-1e309")", std::nullopt, "invalid price: non-finite number"},
        {"0.001", std::nullopt, "missing price"},
        {"1", std::nullopt, "missing price"},
        {"null", std::nullopt, "missing price"},
        {"true", std::nullopt, "missing price"},
        {R"(["1"])", std::nullopt, "missing price"},
        {R"({"v":"1"})", std::nullopt, "missing price"},
        {nullptr, std::nullopt, "missing price"},
    };
    for (const auto& c : cases) {
        boost::json::object obj;
        obj["other"] = "7";
        if (c.json_value) obj["price"] = boost::json::parse(c.json_value);
        auto r = parse_decimal_field(obj, "price");
        std::string label = c.json_value ? c.json_value : "(absent)";
        if (c.expected) {
            ASSERT_TRUE(r.has_value()) << label << ": " << r.error().message();
            EXPECT_EQ(*r, *c.expected) << label;
        } else {
            ASSERT_FALSE(r.has_value()) << label;
            EXPECT_EQ(r.error().kind(), ApiError::Parse) << label;
            EXPECT_EQ(r.error().text(), c.error) << label;
        }
    }
}

TEST(ParseDecimalField, NegativeZeroAndTinyKeepSign) {
    auto r = parse_decimal_text("qty", "-0.0");
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::signbit(*r));
    auto tiny = parse_decimal_text("qty", "-1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
}

// Plain decimals take a short path; it must give exactly what the general reading gives.
TEST(ParseDecimalField, PlainDecimalsReadExactlyAsTheGeneralReading) {
    std::mt19937_64 rng(20261214);
    const char* fixed[] = {"43000.10", "0.00000001", "9007199254740993", "9007199254740992.5", "1234567890123456789",
                           "0.1234567890123456789", "5.", ".5", "000123.4500", "18446744073709551615"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 20000; ++i) {
        const std::string digits = std::to_string(rng() >> (rng() % 64));
        const std::size_t point = rng() % (digits.size() + 1);
        std::string t = digits.substr(0, point);
        if (rng() % 4 != 0) t += '.';
        t += digits.substr(point);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        double expected = 0.0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), expected);
        ASSERT_EQ(ec, std::errc()) << t;
        ASSERT_EQ(end, t.data() + t.size()) << t;
        const auto r = parse_decimal_text("p", t);
        ASSERT_TRUE(r) << t;
        EXPECT_EQ(*r, expected) << t;
        std::string minus = "-";
        minus += t;
        const auto negative = parse_decimal_text("p", minus);
        ASSERT_TRUE(negative) << t;
        EXPECT_EQ(*negative, -expected) << t;
    }
    for (const char* bad : {".", "1..2", "1.2.", "", "-", "+.", "1,5", "0x10", " 1"}) {
        EXPECT_FALSE(parse_decimal_text("p", bad)) << bad;
    }
}

}  // namespace
}  // namespace corvanite::api
