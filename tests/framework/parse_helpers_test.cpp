// Shared book-level and numeric-field readers, and the REST query-string join.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::framework_test::parse_helpers_test {
namespace {

using primitives::BookLevel;
using Levels = std::vector<BookLevel>;

boost::json::array arr(const char* json) { return boost::json::parse(json).as_array(); }

TEST(ParseLevels, TakesTextPairsInOrderAndSkipsWhatDoesNotFit) {
    const auto levels = arr(R"([["1.5","2"],["bad","1"],["3"],"x",["4","5","6"],[],null,{"p":"1"}])");
    EXPECT_EQ(mkt_data_stream::parse_levels(levels), (Levels{{1.5, 2}, {4, 5}}));
    EXPECT_TRUE(mkt_data_stream::parse_levels(arr("[]")).empty());
}

TEST(ParseLevels, EachHelperTakesOnlyItsOwnKinds) {
    const auto levels = arr(R"([["1","2"],[3,4],["5",6],[7,"8"],[9.5,-1],[18446744073709551615,1]])");
    EXPECT_EQ(mkt_data_stream::parse_levels(levels), (Levels{{1, 2}}));
    EXPECT_EQ(mkt_data_stream::parse_levels_num(levels),
              (Levels{{3, 4}, {9.5, -1}, {1.8446744073709552e19, 1}}));
    EXPECT_EQ(mkt_data_stream::parse_levels_mixed(levels), (Levels{{1, 2}, {5, 6}}));
}

// Decimal texts: the whole text must be the number; nothing non-finite is a price or size.
TEST(ParseLevels, DecimalTextRules) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1.5", 1.5},     {"+2", 2},         {"-0.25", -0.25},  {".5", 0.5},       {"5.", 5},
        {"1e3", 1000},    {"1E-2", 0.01},    {"2e+1", 20},      {"1e-400", 0.0},   {"007", 7},
        {"", {}},         {" 1", {}},        {"1 ", {}},        {"0x10", {}},      {"1_000", {}},
        {"1,5", {}},      {".", {}},         {"e5", {}},        {"1e", {}},        {"--1", {}},
        {"inf", {}},      {"-Infinity", {}}, {"NaN", {}},       {"nan", {}},       {"1e400", {}},
    };
    for (const auto& c : cases) {
        boost::json::array levels;
        levels.push_back(boost::json::array{c.text, "1"});
        const Levels got = mkt_data_stream::parse_levels(levels);
        if (c.value) {
            ASSERT_EQ(got.size(), 1u) << '"' << c.text << '"';
            EXPECT_EQ(got[0].price, *c.value) << '"' << c.text << '"';
        } else {
            EXPECT_TRUE(got.empty()) << '"' << c.text << '"';
        }
    }
}

TEST(ParseLevels, NumberBeyondTheDoubleRangeIsSkipped) {
    EXPECT_EQ(mkt_data_stream::parse_levels_num(arr("[[1e400,1],[1,2]]")), (Levels{{1, 2}}));
}

TEST(GetF64, ReadsNumbersAndNumericTextsOfAnObjectField) {
    const auto obj = boost::json::parse(
        R"({"a":"1e3","b":2,"c":null,"d":true,"e":"x","f":[1],"g":{"v":1},"h":-7,"i":"nan","A":"5"})");
    EXPECT_EQ(mkt_data_stream::get_f64(obj, "a"), 1000.0);
    EXPECT_EQ(mkt_data_stream::get_f64(obj, "b"), 2.0);
    EXPECT_EQ(mkt_data_stream::get_f64(obj, "h"), -7.0);
    for (const char* key : {"c", "d", "e", "f", "g", "i", "missing", "a "}) {
        EXPECT_FALSE(mkt_data_stream::get_f64(obj, key).has_value()) << key;
    }
    EXPECT_EQ(mkt_data_stream::get_f64(obj, "A"), 5.0);
    for (const char* json : {R"(["1"])", R"("1")", "1", "null"}) {
        EXPECT_FALSE(mkt_data_stream::get_f64(boost::json::parse(json), "a").has_value()) << json;
    }
}

TEST(QueryString, JoinsInOrderAndPercentEncodesOutsideTheUnreservedSet) {
    struct Case {
        api::QueryParams params;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{{"a", "1"}, {"b", "x y"}}, "a=1&b=x%20y"},
        {{{"a", ""}}, "a="},
        {{{"", ""}, {"b", "2"}}, "=&b=2"},
        {{{"instId", "BTC-USDT-SWAP"}, {"after", "1700000000000"}}, "instId=BTC-USDT-SWAP&after=1700000000000"},
        {{{"safe", "AZaz09-._~"}}, "safe=AZaz09-._~"},
        {{{"t", "2024-01-01T00:00:00.000Z"}}, "t=2024-01-01T00%3A00%3A00.000Z"},
        {{{"x", "a&b=c+d/e?%"}}, "x=a%26b%3Dc%2Bd%2Fe%3F%25"},
        {{{"k y", "\xC3\xA9"}}, "k%20y=%C3%A9"},
        {{{"b", "2"}, {"a", "1"}}, "b=2&a=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(api::build_query_string(c.params), c.expected);
}

}  // namespace
}  // namespace corvanite::framework_test::parse_helpers_test
