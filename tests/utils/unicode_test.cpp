#include <gtest/gtest.h>

#include <string>

#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite {
namespace {

TEST(Unicode, Utf8Validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},              // é
        {"\xE2\x82\xAC", true},          // €
        {"\xF0\x9F\x98\x80", true},      // U+1F600
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\xC0\xAF", false},             // overlong '/'
        {"\xE0\x80\xAF", false},         // overlong
        {"\xF0\x80\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},         // surrogate U+D800
        {"\xF4\x90\x80\x80", false},     // past U+10FFFF
        {"\x80", false},                 // stray continuation
        {"\xC3", false},                 // cut short
        {"\xE2\x82", false},             // cut short
        {"\xFF", false},
        {std::string("a\0b", 3), true},  // NUL is ASCII
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utils::valid_utf8(c.bytes), c.valid);
    }
    EXPECT_EQ(utils::utf8_sequence_length("a\xE2\x82\xAC", 1), 3u);
    EXPECT_EQ(utils::utf8_sequence_length("a", 1), 0u);
}

TEST(Unicode, WhiteSpaceTable) {
    // Every Unicode white-space character, alone and around a word, at both ends.
    const std::string spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                  "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                  "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const std::string& s : spaces) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(utils::space_length_at(s, 0), s.size());
        EXPECT_EQ(utils::space_length_before(s, s.size()), s.size());
        EXPECT_EQ(utils::trim(s + "x" + s + "y" + s), "x" + s + "y");
    }
    // Look-alikes that are not white space: zero-width space U+200B, NBSP's neighbours, a cut
    // sequence.
    const std::string others[] = {"\xE2\x80\x8B", "\xC2\x84", "\xC2\xA1", "\xE3\x80\x81", "\xE2\x80", "\xC2"};
    for (const std::string& s : others) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(utils::space_length_at(s, 0), 0u);
        EXPECT_EQ(utils::space_length_before(s, s.size()), 0u);
        EXPECT_EQ(utils::trim(s), s);
    }
    // A trailing "\xA0" after a byte that is not its lead is no space.
    EXPECT_EQ(utils::trim_space_end("x\xE2\xA0"), "x\xE2\xA0");
}

}  // namespace
}  // namespace corvanite
