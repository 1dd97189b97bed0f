// The per-connection frame reader shared by order-entry sessions and streams.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_parser.hpp"

namespace corvanite::framework_test::frame_parser_test {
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

// A depth update with `levels` bids and as many asks (250 levels: about 10.5 KB).
std::string depth_frame(int levels) {
    std::string s = R"({"stream":"btcusdt@depth@0ms","data":{"e":"depthUpdate","E":1702555540200,)"
                    R"("T":1702555540198,"s":"BTCUSDT","U":3407515211,"u":3407515230,"pu":3407515208,"b":[)";
    for (int i = 0; i < levels; ++i) {
        s += i ? "," : "";
        s += "[\"" + std::to_string(43000 - i) + ".10\",\"1.512\"]";
    }
    s += R"(],"a":[)";
    for (int i = 0; i < levels; ++i) {
        s += i ? "," : "";
        s += "[\"" + std::to_string(43001 + i) + ".20\",\"0.104\"]";
    }
    return s + "]}}";
}

TEST(FrameParser, MemoryStaysFlatOverManyLargeFrames) {
    for (const int levels : {100, 250}) {
        SCOPED_TRACE(levels);
        api::FrameParser parser;
        const std::string frame = depth_frame(levels);
        ASSERT_NE(parser.parse(frame), nullptr);
        const std::size_t first = parser.footprint();
        EXPECT_LT(first, 16 * frame.size());
        for (int i = 1; i < 10000; ++i) {
            const boost::json::value* v = parser.parse(frame);
            ASSERT_NE(v, nullptr) << "frame " << i;
            ASSERT_EQ(parser.footprint(), first) << "frame " << i;
        }
        // A small frame afterwards gives the large frame's memory back.
        ASSERT_NE(parser.parse(R"({"e":"bookTicker"})"), nullptr);
        EXPECT_EQ(parser.footprint(), 0u);
    }
}

}  // namespace
}  // namespace corvanite::framework_test::frame_parser_test
