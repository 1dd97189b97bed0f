#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/json_text/venue_decimal.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/utils/round.hpp"

namespace corvanite::json_text {
namespace {

namespace json = boost::json;

struct FloatCase {
    double value;
    const char* json;        // JSON number text
    const char* positional;  // order-frame text
    const char* debug;       // log-field text
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const FloatCase kFloats[] = {
    {1.0, "1.0", "1", "1.0"},
    {0.015, "0.015", "0.015", "0.015"},
    {1e-8, "1e-8", "0.00000001", "1e-8"},
    {25000.0, "25000.0", "25000", "25000.0"},
    {0.1, "0.1", "0.1", "0.1"},
    {0.0000001, "1e-7", "0.0000001", "1e-7"},
    {1.5e-7, "1.5e-7", "0.00000015", "1.5e-7"},
    {0.001, "0.001", "0.001", "0.001"},
    {0.0001, "0.0001", "0.0001", "0.0001"},
    {0.00009, "0.00009", "0.00009", "9e-5"},
    {0.00001, "0.00001", "0.00001", "1e-5"},
    {0.000001, "1e-6", "0.000001", "1e-6"},
    {123.456, "123.456", "123.456", "123.456"},
    {-2.5, "-2.5", "-2.5", "-2.5"},
    {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
    {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
    {1e16, "1e16", "10000000000000000", "1e16"},
    {1.5e17, "1.5e17", "150000000000000000", "1.5e17"},
    {1e21, "1e21", "1000000000000000000000", "1e21"},
    {0.0, "0.0", "0", "0.0"},
    {-0.0, "-0.0", "-0", "-0.0"},
    {5e-324, "5e-324", nullptr, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e308", nullptr, "1.7976931348623157e308"},
    {kNaN, "null", "NaN", "NaN"},
    {kInf, "null", "inf", "inf"},
    {-kInf, "null", "-inf", "-inf"},
};

TEST(JsonText, FloatTexts) {
    for (const auto& c : kFloats) {
        EXPECT_EQ(float_text(c.value), c.json) << c.json;
        if (c.positional) {
            EXPECT_EQ(positional(c.value), c.positional) << c.json;
        }
        EXPECT_EQ(debug_float(c.value), c.debug) << c.json;
        // The writer of values uses the same text.
        EXPECT_EQ(compact(json::value(c.value)), c.json);
    }
}

TEST(JsonText, FloatTextsReadBackExactly) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        auto j = float_text(d);
        ASSERT_EQ(std::strtod(j.c_str(), nullptr), d) << j;
        ASSERT_EQ(j.find('E'), std::string::npos);
        auto p = positional(d);
        ASSERT_EQ(std::strtod(p.c_str(), nullptr), d) << p;
        ASSERT_EQ(p.find('e'), std::string::npos) << p;
        auto g = debug_float(d);
        ASSERT_EQ(std::strtod(g.c_str(), nullptr), d) << g;
    }
    // Typical prices and sizes: short decimals stay short.
    for (int cents = 1; cents < 100000; cents += 7) {
        double d = cents / 100.0;
        auto p = positional(d);
        ASSERT_LE(p.size(), 8u) << p;
        ASSERT_EQ(std::strtod(p.c_str(), nullptr), d);
    }
}

// The one-conversion venue text must equal the rounded-then-printed text for every double:
// the binary artefacts of price arithmetic, the ends of range and any bit pattern.
TEST(JsonText, VenueDecimalEqualsRoundedPositional) {
    auto check = [](double d) {
        std::string fast;
        append_venue_decimal(fast, d);
        ASSERT_EQ(fast, positional(utils::venue_decimal(d))) << std::hexfloat << d;
        ASSERT_EQ(venue_decimal_text(d), fast);
        char buf[kVenueDecimalRoom];
        ASSERT_EQ(std::string(buf, write_positional(buf, d)), positional(d)) << std::hexfloat << d;
    };
    const double named[] = {65002.799999999996,
                            0.30000000000000004,
                            0.0000123456,
                            43000.1,
                            1e-5,
                            9.9999999999999995e22,
                            0.99999999999999989,
                            999999999999999.9,
                            123456789012345.67,
                            // the grid road: last digit at 10^-k, up to 15 digits and k = 22
                            0.001,
                            0.05312,
                            123456789012345.0,
                            12345678901234.5,
                            0.123456789012345,
                            1.23e-20,
                            5e-22,
                            1e-23,
                            999999999999999.0,
                            1e15,
                            -0.0,
                            0.0,
                            1e-290,
                            1.0000000000000001e-290,
                            1e290,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (double d : named) check(d);
    std::mt19937_64 rng(777);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        check(d);
    }
    // Prices and sizes as strategies compute them: grid steps, sums and quotients.
    std::uniform_real_distribution<double> price(1e-6, 1e6);
    const double steps[] = {0.1, 0.01, 0.001, 1e-8, 0.5, 0.25, 1e-5};
    for (int i = 0; i < 200000; ++i) {
        const double step = steps[i % 7];
        const double p = price(rng);
        check(std::floor(p / step) * step);
        check(p * 1.0001 - p / 3);
        check(std::round(p * 1e8) / 1e8);
    }
}

TEST(JsonText, Integers) {
    struct {
        json::value v;
        const char* text;
    } cases[] = {
        {json::value(std::int64_t{0}), "0"},
        {json::value(std::int64_t{-1}), "-1"},
        {json::value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json::value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {json::value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json::value(std::uint64_t{42}), "42"},
        {json::value(true), "true"},
        {json::value(nullptr), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(c.v), c.text);
    // An integer read from text stays an integer; a float stays a float.
    auto v = parse(R"([1, 1.0, -3, 1e2, 18446744073709551615])");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(compact(*v), "[1,1.0,-3,100.0,18446744073709551615]");
}

TEST(JsonText, MemberOrderKept) {
    json::object o;
    o["symbol"] = "BTCUSDT";
    o["side"] = "BUY";
    o["price"] = 25000.0;
    o["quantity"] = 0.001;
    o["a"] = json::array{1, 2};
    EXPECT_EQ(compact(o), R"({"symbol":"BTCUSDT","side":"BUY","price":25000.0,"quantity":0.001,"a":[1,2]})");
    auto back = parse(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    ASSERT_TRUE(back);
    EXPECT_EQ(compact(*back), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(JsonText, NonFiniteFloatsAreNull) {
    json::object o;
    o["nav"] = kNaN;
    o["inf"] = -kInf;
    o["ok"] = 0.5;
    EXPECT_EQ(compact(o), R"({"nav":null,"inf":null,"ok":0.5})");
}

TEST(JsonText, StringEscapes) {
    struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"slash/ok", R"("slash/ok")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x80\""},
        // Invalid UTF-8 never reaches the output: each bad byte becomes U+FFFD.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a UTF-16 surrogate
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong "/"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.out);
        // Whatever the input, the output reads back as JSON.
        EXPECT_TRUE(parse(quote(c.in))) << quote(c.in);
    }
    // Every special byte at every place of a longer text (the scan reads 8 bytes at a time).
    struct {
        std::string byte;
        std::string escaped;
    } specials[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x1f", "\\u001f"},
                    {std::string(1, '\0'), "\\u0000"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"}};
    for (const auto& sp : specials)
        for (std::size_t at = 0; at <= 20; ++at) {
            std::string in(20, 'x'), want(20, 'x');
            in.insert(at, sp.byte);
            want.insert(at, sp.escaped);
            ASSERT_EQ(quote(in), "\"" + want + "\"") << "at " << at;
        }
    json::object o;
    o["k\"ey"] = "v";
    EXPECT_EQ(compact(o), R"({"k\"ey":"v"})");
}

TEST(JsonText, PrettyForm) {
    auto v = parse(R"({"count":2,"positions":[{"symbol":"btcusdt","size":0.5},{"symbol":"ethusdt","size":-1.0}],)"
                   R"("empty_list":[],"empty_object":{},"total_nav":0.0})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(pretty(*v),
              "{\n"
              "  \"count\": 2,\n"
              "  \"positions\": [\n"
              "    {\n"
              "      \"symbol\": \"btcusdt\",\n"
              "      \"size\": 0.5\n"
              "    },\n"
              "    {\n"
              "      \"symbol\": \"ethusdt\",\n"
              "      \"size\": -1.0\n"
              "    }\n"
              "  ],\n"
              "  \"empty_list\": [],\n"
              "  \"empty_object\": {},\n"
              "  \"total_nav\": 0.0\n"
              "}");
    EXPECT_EQ(pretty(json::value(1.0)), "1.0");
    EXPECT_EQ(pretty(json::array{}), "[]");
}

// A client's value in an error message: its first 64 bytes, cut on a character, and its length
// beyond that; every control character (C0, DEL, C1) as an escape a terminal shows.
TEST(JsonText, ShownValuesAreCutAndVisible) {
    const std::string a64(64, 'a');
    const struct {
        std::string value;
        std::string shown;
        std::string quoted;
    } rows[] = {
        {"BTCUSDT", "BTCUSDT", "\"BTCUSDT\""},
        {"", "", "\"\""},
        {"a\x1b[31mb", "a\\u001b[31mb", "\"a\\u001b[31mb\""},
        {"\n\t\r\b\f", "\\n\\t\\r\\b\\f", "\"\\n\\t\\r\\b\\f\""},
        {std::string("a\0b", 3), "a\\u0000b", "\"a\\u0000b\""},
        {"\x7f\u009b\u0085", "\\u007f\\u009b\\u0085", "\"\\u007f\\u009b\\u0085\""},
        {"q\"b\\s", "q\"b\\s", "\"q\\\"b\\\\s\""},  // quotes and backslashes escaped inside quotes only
        {"caf\u00e9 \u00a0\u2028", "caf\u00e9 \u00a0\u2028", "\"caf\u00e9 \u00a0\u2028\""},  // not controls
        {"bad\xff", "bad\ufffd", "\"bad\ufffd\""},
        {a64, a64, "\"" + a64 + "\""},
        {a64 + "b", a64 + "\u2026 (65 bytes)", "\"" + a64 + "\"\u2026 (65 bytes)"},
        {std::string(250000, 'a'), a64 + "\u2026 (250000 bytes)", "\"" + a64 + "\"\u2026 (250000 bytes)"},
        // Cut before a character that would straddle the 64th byte, then escaped.
        {std::string(63, 'a') + "\u00e9tail", std::string(63, 'a') + "\u2026 (69 bytes)",
         "\"" + std::string(63, 'a') + "\"\u2026 (69 bytes)"},
        {"\x1b" + std::string(100, 'b'), "\\u001b" + std::string(63, 'b') + "\u2026 (101 bytes)",
         "\"\\u001b" + std::string(63, 'b') + "\"\u2026 (101 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.substr(0, 80));
        EXPECT_EQ(shown(row.value), row.shown);
        EXPECT_EQ(shown_quoted(row.value), row.quoted);
    }
    // A duplicate member name is one of them.
    const std::string name(250000, 'n');
    const auto r = parse_strict("{\"" + name + "\":1,\"" + name + "\":2}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate member \"" + std::string(64, 'n') + "\"\u2026 (250000 bytes) at line 1 column 500008");
}

TEST(JsonText, StrictReaderRefusesDuplicateMembers) {
    // The place is the end of the repeated name.
    struct {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"id":1,"method":"x","id":2})", R"(duplicate member "id" at line 1 column 25)"},
        {"{\n  \"params\": {\"a\": 1,\n  \"a\": 2}}", R"(duplicate member "a" at line 3 column 5)"},
        {R"([{"k":1},{"k":2}])", nullptr},                       // same name in sibling objects
        {R"({"k":{"k":{"k":1}}})", nullptr},                     // same name at each depth
        {R"({"":1,"":2})", R"(duplicate member "" at line 1 column 8)"},
        {R"({"a\u0062":1,"ab":2})", R"(duplicate member "ab" at line 1 column 17)"},  // equal after unescaping
        {R"({"a":1,})", "syntax error at line 1 column 8"},
        {R"({"a":1} {"b":2})", "extra data at line 1 column 9"},
        {"", "incomplete JSON at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(compact(*r), compact(*parse(c.text)));
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
    // The lenient reader takes the last of repeated members.
    auto lenient = parse(R"({"id":1,"id":2})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(compact(*lenient), R"({"id":2})");
}

TEST(JsonText, StrictReaderKeepsKindsAndLongTexts) {
    std::string big(100000, 'x');
    std::string text = R"({"u":18446744073709551615,"i":-5,"f":0.5,"s":")" + big + R"(","n":null,"b":false})";
    auto r = parse_strict(text);
    ASSERT_TRUE(r) << r.error();
    const auto& o = r->as_object();
    EXPECT_TRUE(o.at("u").is_uint64());
    EXPECT_TRUE(o.at("i").is_int64());
    EXPECT_TRUE(o.at("f").is_double());
    EXPECT_EQ(o.at("s").as_string().size(), big.size());
    EXPECT_EQ(compact(*r), text);
}

}  // namespace
}  // namespace corvanite::json_text
