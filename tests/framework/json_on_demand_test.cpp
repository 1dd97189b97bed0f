// The on-demand readers answer exactly as the document readers do, value for value.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::framework_test::json_on_demand_test {
namespace {

namespace jo = api::on_demand;
namespace jr = api::json_read;
namespace od = jo::od;

// Reads member "v" of {"v": <json>} on demand with `read`; nullopt-of-nullopt when the frame
// itself could not be walked.
template <class Read>
auto on_demand(api::FrameParser& parser, const std::string& json, Read read) {
    using Result = decltype(read(std::declval<od::value&>()));
    Result out{};
    od::object root;
    const std::string frame = R"({"x":[1,{"y":2}],"v":)" + json + R"(,"z":"after"})";
    EXPECT_TRUE(jo::root_object(parser, frame, root)) << frame;
    bool seen_after = false;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "v") out = read(v);
        if (key == "z") seen_after = jo::text(v) == "after";
        return true;
    });
    EXPECT_TRUE(walked) << frame;
    EXPECT_TRUE(seen_after) << frame;  // a value read, or refused, leaves the walk in step
    return out;
}

bool same(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

TEST(JsonOnDemand, ReadersAgreeWithTheDocumentReaders) {
    const char* values[] = {
        R"("1.5")", R"("abc")", "1.5", "1", "-5", "0", "-0", "9223372036854775807", "9223372036854775808",
        "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "123456789012345678901234567890",
        "1e3", "1.0", "-2.5E-3", "1e400", "true", "false", "null", "[]", "[\"1\"]", "{}", R"({"v":"1"})",
        R"("nan")", R"("-inf")", R"("Infinity")", R"("1e400")", R"("1e-400")", R"("")", R"(" 1")", R"("1 ")",
        R"("+1.5")", R"("-0.0")", R"(".5")", R"("5.")", R"("0x10")", R"("\u0031.5")", R"("1\u002e5")",
        R"("1\n")", R"("\u00e9")", R"("caf\u00e9")", R"("a\"b")", R"("43000.10")", R"("0.00000001")",
        R"("12345678901234567890.5")", "-0.0", "0.5", "1E2", "-12345678901234567890", "5e-324", "-1e-2",
    };
    api::FrameParser parser;
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const boost::json::value doc = boost::json::parse(std::string(R"({"v":)") + value + "}");
        const boost::json::value* v = doc.as_object().if_contains("v");
        EXPECT_EQ(on_demand(parser, value, [](od::value& x) { return jo::text(x); }), jr::text(v));
        EXPECT_EQ(on_demand(parser, value, [](od::value& x) { return jo::integer(x); }), jr::integer(v));
        EXPECT_EQ(on_demand(parser, value, [](od::value& x) { return jo::boolean(x); }), jr::boolean(v));
        EXPECT_TRUE(same(on_demand(parser, value, [](od::value& x) { return jo::decimal_text(x); }),
                         jr::decimal_text(v)));
        EXPECT_TRUE(same(on_demand(parser, value, [](od::value& x) { return jo::number_or_text(x); }),
                         jr::number_or_text(v)));
    }
}

TEST(JsonOnDemand, LevelsAgreeWithTheDocumentReader) {
    const char* lists[] = {
        R"([["1.5","2"],["bad","1"],["3"],"x",["4","5","6"],[],null,{"p":"1"}])",
        R"([["1","2"],[3,4],["5",6],[7,"8"],[9.5,-1],[18446744073709551615,1]])",
        R"([["nan","1"],["1","inf"],[" 1","2"],["\u0032","3"],[["1"],"2"]])",
        "[]",
    };
    api::FrameParser parser;
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        const auto levels = on_demand(parser, list, [](od::value& v) {
            std::vector<primitives::BookLevel> out;
            od::array arr;
            EXPECT_TRUE(jo::array(v, arr));
            EXPECT_TRUE(jo::text_levels(arr, out));
            return out;
        });
        EXPECT_EQ(levels, mkt_data_stream::parse_levels(boost::json::parse(list).as_array()));
    }
}

TEST(JsonOnDemand, KeysAreMatchedUnescapedAndFramesThatAreNotObjectsAreRefused) {
    od::object root;
    for (const char* first : {"", " ", "{"}) {
        SCOPED_TRACE(first);
        api::FrameParser fresh;  // nothing read yet: no buffer either
        EXPECT_FALSE(jo::root_object(fresh, first, root));
        EXPECT_TRUE(jo::root_object(fresh, "{}", root));
    }
    api::FrameParser parser;
    ASSERT_TRUE(jo::root_object(parser, R"({"\u0073":"BTCUSDT","b\"":1})", root));
    std::vector<std::string> keys;
    EXPECT_TRUE(jo::for_each_field(root, [&](std::string_view key, od::value&) {
        keys.emplace_back(key);
        return true;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"s", "b\""}));
    // Keys end where their values start: blanks around the colon, empty and long keys, an
    // escape past the first eight characters, values of every kind.
    ASSERT_TRUE(jo::root_object(
        parser, "{ \"instrument_name\" :\t\"x\" ,\"\":{\"y\":[1]},\"abcdefgh\\u0069\":2,\"k\": [ ],\"n\":null}", root));
    keys.clear();
    EXPECT_TRUE(jo::for_each_field(root, [&](std::string_view key, od::value&) {
        keys.emplace_back(key);
        return true;
    }));
    EXPECT_EQ(keys, (std::vector<std::string>{"instrument_name", "", "abcdefghi", "k", "n"}));
    for (const char* text : {"", "[]", "1", "\"s\"", "not json", "{\"a\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        od::object r;
        EXPECT_FALSE(jo::root_object(parser, text, r));
    }
    // A frame cut short is refused, at the latest where the walk reaches the cut.
    for (const char* text : {R"({"a":1,"b":[1,2)", R"({"a":1,"b":"x)", R"({"a":1,"b":{"c":)"}) {
        SCOPED_TRACE(text);
        od::object r;
        const bool walked = jo::root_object(parser, text, r) &&
                            jo::for_each_field(r, [](std::string_view, od::value& v) { return jo::text(v) || true; });
        EXPECT_FALSE(walked);
    }
}

}  // namespace
}  // namespace corvanite::framework_test::json_on_demand_test
