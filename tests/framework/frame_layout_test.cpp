// The layout match's value readers: whatever they take, the on-demand readers take the same
// value from the same frame; what they leave (escapes, exponents, other forms) is left whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"

namespace corvanite::framework_test::frame_layout_test {
namespace {

namespace jo = api::on_demand;
namespace od = jo::od;

// Member "v" of {"v":<json>} read on demand with `read`; nullopt when the frame is refused.
template <class Read>
auto on_demand(api::FrameParser& parser, const std::string& frame, Read read) {
    using Result = decltype(read(std::declval<od::value&>()));
    Result out{};
    od::object root;
    if (!jo::root_object(parser, frame, root)) return Result{};
    jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "v") out = read(v);
        return true;
    });
    return out;
}

// Member "v" of the same frame read by the layout match.
template <class T, class Read>
std::optional<T> matched(const std::string& frame, Read read) {
    api::FrameLayout f(frame);
    T value{};
    if (f.lit(R"({"v":)") && read(f, value) && f.lit("}") && f.end()) return value;
    return std::nullopt;
}

bool same(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

TEST(FrameLayout, ValuesTakenAreTheOnDemandReadersValues) {
    const char* values[] = {
        R"("1.5")", R"("abc")", R"("")", "1.5", "1", "-5", "0", "-0", "-0.0", "0.5", "1.0", "1e3", "1E2", "-1e-2",
        "9223372036854775807", "123456789012345678", "1234567890123456789", "-123456789012345678", "05", "-",
        "true", "false", "null", "tru", "truex", "nul", "[]", "{}", R"("nan")", R"("-inf")", R"("1e400")",
        R"(" 1")", R"("1 ")", R"("+1.5")", R"("-0.0")", R"("-0")", R"(".5")", R"("5.")", R"("05")", R"("1.2.3")",
        R"("\u0031.5")", R"("a\"b")", R"("a\\b")", R"("a\/b")", "\"caf\xc3\xa9\"", "\"tab\there\"", "\"del\x7f\"",
        R"("43000.10")", R"("0.00000001")", R"("9007199254740992")", R"("9007199254740993")",
        R"("1234567890123456789")", R"("12345678901234567890")", R"("0.0000000000000000000001")",
        R"("0.00000000000000000000001")", R"("-43000.10000000")", "9007199254740993", "0 ", "-0 ", "1.5\n", "7\t",
        R"("BTCUSDT")", R"("btcusdt@bookTicker")", R"("unterminated)",
    };
    api::FrameParser parser;
    std::size_t taken = 0;
    for (const char* value : values) {
        const std::string frame = std::string(R"({"v":)") + value + "}";
        SCOPED_TRACE(frame);
        const auto text = matched<std::string_view>(frame, [](api::FrameLayout& f, std::string_view& v) { return f.text(v); });
        if (text) {
            EXPECT_EQ(on_demand(parser, frame, [](od::value& x) { return jo::text(x); }), text);
        }
        const auto integer = matched<std::int64_t>(frame, [](api::FrameLayout& f, std::int64_t& v) { return f.integer(v); });
        if (integer) {
            EXPECT_EQ(on_demand(parser, frame, [](od::value& x) { return jo::integer(x); }), integer);
        }
        const auto boolean = matched<bool>(frame, [](api::FrameLayout& f, bool& v) { return f.boolean(v); });
        if (boolean) {
            EXPECT_EQ(on_demand(parser, frame, [](od::value& x) { return jo::boolean(x); }), boolean);
        }
        const auto decimal = matched<double>(frame, [](api::FrameLayout& f, double& v) { return f.decimal_text(v); });
        if (decimal) {
            EXPECT_TRUE(same(on_demand(parser, frame, [](od::value& x) { return jo::decimal_text(x); }), decimal));
        }
        const auto number = matched<double>(frame, [](api::FrameLayout& f, double& v) { return f.number_or_text(v); });
        if (number) {
            EXPECT_TRUE(same(on_demand(parser, frame, [](od::value& x) { return jo::number_or_text(x); }), number));
        }
        const auto null = matched<bool>(frame, [](api::FrameLayout& f, bool& v) { return v = f.null(); });
        taken += text.has_value() + integer.has_value() + boolean.has_value() + decimal.has_value() + number.has_value() +
                 null.has_value();
    }
    EXPECT_GT(taken, 30u);
}

// What the match takes and what it leaves, value by value.
TEST(FrameLayout, PlainFormsOnly) {
    struct Row {
        const char* value;
        bool text, decimal, integer, number;
    };
    const Row rows[] = {
        {R"("43000.10")", true, true, false, true},   {R"("BTCUSDT")", true, false, false, false},
        {R"("a\"b")", false, false, false, false},     {R"("\u0041")", false, false, false, false},
        {"\"caf\xc3\xa9\"", false, false, false, false}, {"\"a\tb\"", false, false, false, false},
        {R"("1e5")", true, false, false, false},       {R"("01")", true, false, false, false},
        {R"("1.")", true, false, false, false},        {R"("")", true, false, false, false},
        {"43000.10", false, false, false, true},       {"123456789012345678", false, false, true, false},
        {"1234567890123456789", false, false, false, false}, {"-0", false, false, false, true},
        {"01", false, false, false, false},            {"1e5", false, false, false, false},
        {"1.5", false, false, false, true},            {"-7", false, false, true, true},
    };
    for (const Row& r : rows) {
        const std::string frame = std::string(R"({"v":)") + r.value + "}";
        SCOPED_TRACE(frame);
        EXPECT_EQ(matched<std::string_view>(frame, [](api::FrameLayout& f, std::string_view& v) { return f.text(v); }).has_value(), r.text);
        EXPECT_EQ(matched<double>(frame, [](api::FrameLayout& f, double& v) { return f.decimal_text(v); }).has_value(), r.decimal);
        EXPECT_EQ(matched<std::int64_t>(frame, [](api::FrameLayout& f, std::int64_t& v) { return f.integer(v); }).has_value(), r.integer);
        EXPECT_EQ(matched<double>(frame, [](api::FrameLayout& f, double& v) { return f.number_or_text(v); }).has_value(), r.number);
    }
}

// Integers of every length up to the 18 digits taken, and longer ones refused, whatever the
// digits: taken as their decimal value.
TEST(FrameLayout, IntegersOfEveryLength) {
    std::uint64_t seed = 88172645463325252ULL;
    for (std::size_t n = 1; n <= 21; ++n) {
        for (int round = 0; round < 200; ++round) {
            std::string digits;
            for (std::size_t i = 0; i < n; ++i) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                digits += static_cast<char>('0' + seed % 10);
            }
            if (round == 0) digits.assign(n, '9');
            if (round == 1) digits = "1" + std::string(n - 1, '0');
            if (n > 1 && digits[0] == '0') digits[0] = '7';
            for (const bool negative : {false, true}) {
                const std::string text = (negative ? "-" : "") + digits;
                const std::string frame = R"({"v":)" + text + "}";
                const auto got = matched<std::int64_t>(frame, [](api::FrameLayout& f, std::int64_t& v) { return f.integer(v); });
                if (n > 18 || (negative && digits == "0")) {
                    EXPECT_FALSE(got.has_value()) << frame;
                } else {
                    ASSERT_TRUE(got.has_value()) << frame;
                    EXPECT_EQ(*got, std::stoll(text)) << frame;
                }
            }
        }
    }
}

// Members a reader passes over: any plain scalar, never a nested value or another form.
TEST(FrameLayout, ScalarsPassedOver) {
    const auto passed = [](const std::string& value) {
        const std::string frame = R"({"v":)" + value + R"(,"w":1})";
        api::FrameLayout f(frame);
        std::int64_t w = 0;
        return f.lit(R"({"v":)") && f.scalar() && f.lit(R"(,"w":)") && f.integer(w) && f.lit("}") && f.end();
    };
    for (const char* v : {R"("x")", R"("")", "1", "-0", "0.5", "-12.25", "true", "false", "null", "123456789012345678901234567890"}) {
        EXPECT_TRUE(passed(v)) << v;
    }
    for (const char* v : {"{}", "[]", "[1]", R"({"a":1})", "1e5", "1E+2", "01", "1.", "-", ".5", "+1", "tru", "nul", "truex",
                          R"("a\"b")", R"("\u0041")", "\"caf\xc3\xa9\"", "NaN", "Infinity", ""}) {
        EXPECT_FALSE(passed(v)) << v;
    }
}

// Texts of every length, with one byte a plain text may not hold at every place: taken only
// without it, whole, wherever the block scan meets it.
TEST(FrameLayout, TextsTakenWholeOrNotAtAll) {
    const char odd[] = {'"', '\\', '\0', '\x1f', '\x7f', '\x80', '\xff'};
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string plain(n, 'a');
        const std::string frame = R"({"v":")" + plain + R"("})";
        std::string_view got;
        api::FrameLayout f(frame);
        ASSERT_TRUE(f.lit(R"({"v":)") && f.text(got) && f.lit("}") && f.end()) << frame;
        EXPECT_EQ(got, plain);
        for (std::size_t at = 0; at < n; ++at) {
            for (const char c : odd) {
                std::string bad = frame;
                bad[6 + at] = c;
                api::FrameLayout g(bad);
                std::string_view s;
                const bool whole = g.lit(R"({"v":)") && g.text(s) && g.lit("}") && g.end();
                EXPECT_FALSE(whole) << n << " " << at << " " << int(c);
                if (c == '"') {  // the text ends there; the rest is not a frame
                    EXPECT_EQ(s, plain.substr(0, at));
                }
            }
        }
    }
}

// A literal of N - 1 bytes at the start of a frame: matched when every byte is its own, whatever
// the length (the compare goes a word at a time, overlapping at the end), and refused for a
// change at any one place or a text too short to hold it.
template <std::size_t N>
void literal_held(const char (&lit)[N]) {
    const std::string own(lit, N - 1);
    const std::string frame = own + R"(1})";
    api::FrameLayout f(frame);
    ASSERT_TRUE(f.lit(lit)) << own;
    EXPECT_TRUE(f.lit("1}") && f.end()) << own;
    for (std::size_t at = 0; at + 1 < N; ++at) {
        std::string bad = frame;
        bad[at] ^= 0x20;
        api::FrameLayout g(bad);
        EXPECT_FALSE(g.lit(lit)) << own << " " << at;
        EXPECT_TRUE(g.lit(R"({)") == (at != 0 && own[0] == '{')) << own;  // nothing consumed
    }
    const std::string cut = own.substr(0, own.size() - 1) + "}";
    api::FrameLayout h(cut);
    EXPECT_FALSE(h.lit(lit)) << own;
    EXPECT_TRUE(api::key_is(std::string_view(own), lit));
    EXPECT_FALSE(api::key_is(std::string_view(own).substr(1), lit));
}

template <std::size_t... N>
void literals_held(const char (&... lits)[N]) {
    (literal_held(lits), ...);
}

TEST(FrameLayout, LiteralsOfEveryLength) {
    literals_held("{", R"({")", R"({"v)", R"({"v":)", R"({"ts":)", R"({"type":)", R"({"topic":)", R"({"symbol":)",
                  R"({"lastPrice":)", R"({"indexPrice":)", R"({"prevPrice1h":)", R"({"price24hPcnt":)",
                  R"({"tickDirection":)", R"({"nextFundingTime":)", R"({"openInterestValue":)",
                  R"({"action":"snapshot","arg":{)");
}

// The frame must end right after the layout's last brace; a failed step consumes nothing.
TEST(FrameLayout, EndsAndAlternatives) {
    const auto whole = [](const std::string& frame) {
        api::FrameLayout f(frame);
        std::int64_t v = 0;
        return f.lit(R"({"v":)") && f.integer(v) && f.lit("}") && f.end();
    };
    EXPECT_TRUE(whole(R"({"v":1})"));
    EXPECT_TRUE(whole("{\"v\":1} \r\n\t"));
    EXPECT_FALSE(whole(R"({"v":1}})"));
    EXPECT_FALSE(whole(R"({"v":1} x)"));
    EXPECT_FALSE(whole(std::string(R"({"v":1})") + '\0'));
    EXPECT_FALSE(whole(R"( {"v":1})"));
    EXPECT_FALSE(whole(R"({"v":1)"));
    EXPECT_FALSE(whole(R"({"v":1,"w":2})"));
    // A number running to the end of a cut frame: the scan stops inside it.
    const std::string cut = R"({"v":"12345)";
    api::FrameLayout f(std::string_view(cut.data(), cut.size()));
    double d = 0;
    EXPECT_FALSE(f.lit(R"({"v":)") && f.decimal_text(d));

    api::FrameLayout g(std::string_view(R"({"v":"x","w":true})"));
    std::int64_t i = 0;
    std::string_view s;
    bool b = false;
    ASSERT_TRUE(g.lit(R"({"v":)"));
    EXPECT_FALSE(g.integer(i));
    EXPECT_FALSE(g.lit(R"("y")"));
    EXPECT_TRUE(g.at('"'));
    EXPECT_TRUE(g.text(s) && s == "x");
    EXPECT_TRUE(g.lit(R"(,"w":)") && g.boolean(b) && b && g.lit("}") && g.end());
}

}  // namespace
}  // namespace corvanite::framework_test::frame_layout_test
