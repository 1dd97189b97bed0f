// Form encoding, shared by the REST bodies and queries that are sent as a form (Kraken spot,
// Deribit) and the order texts written in place.
#include <gtest/gtest.h>

#include <string>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"

namespace corvanite::api::form_encoding_test {
namespace {

TEST(FormEncoding, PlainBytesSpacesAndEscapes) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"XBTUSDT", "XBTUSDT"},
        {"a-b.c_d*e", "a-b.c_d*e"},
        {"a b", "a+b"},
        {"x&y=z+w", "x%26y%3Dz%2Bw"},
        {"~/", "%7E%2F"},
        {"\xc3\xa9", "%C3%A9"},
        {std::string("\0\n", 2), "%00%0A"},
        // Past the writer's own buffer, escapes across its edge.
        {std::string(1022, 'a') + "& &", std::string(1022, 'a') + "%26+%26"},
        {std::string(700, '&'), [] {
             std::string s;
             for (int i = 0; i < 700; ++i) s += "%26";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        std::string appended = "k=";
        append_form_escaped(appended, c.text);
        EXPECT_EQ(appended, "k=" + c.want) << c.text.size();
        std::string written;
        json_text::frame::Out(written).lit("k=").form_value(c.text);
        EXPECT_EQ(written, "k=" + c.want) << c.text.size();
    }
    EXPECT_EQ(form_encode({{"a b", "x&y*~\xc3\xa9"}, {"n", "1"}}), "a+b=x%26y*%7E%C3%A9&n=1");
    EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace corvanite::api::form_encoding_test
