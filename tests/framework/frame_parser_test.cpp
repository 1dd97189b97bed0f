// The per-connection frame reader shared by order-entry sessions and streams.
#include <gtest/gtest.h>

#include <string>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"

namespace corvanite::framework_test {
namespace {

TEST(FrameParser, ReusesItsBuffersAcrossFrames) {
    api::FrameParser parser;
    const boost::json::value* v = parser.parse(R"({"a":[1,2,3],"b":"x"})");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->at("b").as_string(), "x");
    EXPECT_EQ(parser.parse("{\"a\":"), nullptr);  // incomplete
    EXPECT_EQ(parser.parse("{} extra"), nullptr);
    EXPECT_EQ(parser.parse(""), nullptr);
    // A frame larger than the first buffer, then a small one again.
    std::string big = "[";
    for (int i = 0; i < 5000; ++i) big += (i ? ",\"abcdefgh\"" : "\"abcdefgh\"");
    big += "]";
    v = parser.parse(big);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_array().size(), 5000u);
    v = parser.parse("123");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->as_int64(), 123);
}

}  // namespace
}  // namespace corvanite::framework_test
