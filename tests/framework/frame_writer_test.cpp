// The raw-pointer frame writer against the string-appending pieces it replaced: the same
// bytes for texts that need escaping, for frames longer than its stack buffer and for
// members that straddle the buffer's end.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::json_text::frame_writer_test {
namespace {

TEST(FrameOut, TextsMatchTheJsonWriter) {
    const std::vector<std::string> texts = {
        "",
        "1702555534000001",
        "say \"hi\"",
        "back\\slash",
        "tab\there\nnewline",
        std::string("nul\0x", 5),
        "caf\xC3\xA9 \xE2\x82\xAC",          // valid UTF-8 goes through as it is
        "bad \xC3 byte",                      // invalid UTF-8 is replaced
        "eight!!!\"",                        // the special byte just after an 8-byte block
        std::string(3000, 'a'),              // longer than the writer's buffer
        std::string(1500, 'b') + "\"" + std::string(10, 'c'),
    };
    for (const auto& t : texts) {
        std::string got = "{";
        {
            json_text::frame::Out w(got);
            w.text(t);
        }
        std::string want = "{";
        json_text::append_string(want, t);
        EXPECT_EQ(got, want) << t.substr(0, 40);
    }
}

// Many members of every kind, so the buffer fills and is flushed mid-frame at varying points.
TEST(FrameOut, LongFramesMatchTheStringPieces) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
        std::string got = json_text::frame::take_buffer(64);
        std::string want;
        {
            json_text::frame::Out w(got);
            w.lit("{").raw(std::string(pad, ' '));
            want.append("{").append(std::string(pad, ' '));
            for (int i = 0; i < 60; ++i) {
                const std::string k = "member_" + std::to_string(i);
                const double v = 43000.1 + i * 0.01;
                w.text_member(k, "id-" + std::to_string(i), i == 0).int_member("n", -i * 1000003);
                w.key("px").decimal_text(v).key("sz").decimal(v / 7);
                json_text::frame::text_member(want, k, "id-" + std::to_string(i), i == 0);
                json_text::frame::int_member(want, "n", -i * 1000003);
                json_text::frame::key(want, "px");
                json_text::frame::append_decimal_text(want, v);
                json_text::frame::key(want, "sz");
                std::string bare;
                json_text::frame::append_decimal_text(bare, v / 7);
                want.append(bare.substr(1, bare.size() - 2));
            }
            w.raw(std::string(2000, 'r')).lit("}");
            want.append(std::string(2000, 'r')).append("}");
        }
        ASSERT_EQ(got, want) << "pad " << pad;
        json_text::frame::give_back(std::move(got));
    }
}

}  // namespace
}  // namespace corvanite::json_text::frame_writer_test
