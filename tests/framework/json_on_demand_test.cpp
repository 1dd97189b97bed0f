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
        // The edges of the one-pass reading: digit and mantissa limits, forms it leaves to
        // the general reading, and what may follow a number.
        R"("-0")", R"("05")", R"("00.1")", R"("-")", R"("-.5")", R"("1.2.3")", R"("1.5e2")", R"("0.1e1")",
        R"("9007199254740992")", R"("9007199254740993")", R"("1234567890123456789")", R"("0.0000000000000000000001")",
        R"("0.00000000000000000000001")", R"("1.0000000000000000001")", R"("-43000.10000000")", R"("0.05312000")",
        "9007199254740992", "9007199254740993", "1234567890123456789", "0.0000000000000000000001",
        "0.00000000000000000000001", "-43000.10000000", "0.1e1", "-0.5E+1", "0 ", "-0 ", "1.5 ", "7\n",
        // Below 1 with more than 19 digits, whose mantissa passes 64 bits: a size a venue prints
        // unrounded, alone, after zeros, with an exponent, and beyond the range of a double.
        "0.66666666666666666666", "-0.0123456789012345678901", "0.000012345678901234567890123",
        "0.00000000000000000012345678901234567890123", "0.99999999999999999999999999999999999999999",
        "0.66666666666666666666e400",
        "0.66666666666666666666e-400", "-0.66666666666666666666e-400",
        // An exponent of 20 digits and more: JSON takes any number of them, leading zeros too.
        "1.5e0000000000000000000", "1.5e00000000000000000000", "-2.5E+0000000000000000000000003",
        "1.5e-00000000000000000000001", "1.5e00000000000000000000400", "-1.5e00000000000000000000400",
        "1.5e-00000000000000000000400", "-1.5e-00000000000000000000400", "1e000000000000000000002147483647",
        "0.0e000000000000000000001",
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

// The document reader may miss the last bit of a long number with an exponent; the on-demand
// readers give the nearest double, as the compiler does for the same literal.
TEST(JsonOnDemand, LongNumbersBelowOneReadAsTheNearestDouble) {
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"0.66666666666666666666", 0.66666666666666666666},
        {"-0.0123456789012345678901", -0.0123456789012345678901},
        {"0.66666666666666666666e5", 0.66666666666666666666e5},
        {"-0.66666666666666666666E+2", -0.66666666666666666666E+2},
        {"0.18446744073709551616e-3", 0.18446744073709551616e-3},
        {"0.000000000000000001844674407370955161712345", 0.000000000000000001844674407370955161712345},
        {"0.66666666666666666666e00000000000000000001", 0.66666666666666666666e1},
        {"12345678901234567890123e-000000000000000000020", 12345678901234567890123e-20},
        {"1" + std::string(400, '0') + "e-000000000000000000000390", 1e10},
        {"0." + std::string(400, '0') + "15e0000000000000000000400", 0.15},
    };
    api::FrameParser parser;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(on_demand(parser, c.text, [](od::value& x) { return jo::finite_number(x); }), c.value);
        EXPECT_EQ(on_demand(parser, c.text, [](od::value& x) { return jo::number_or_text(x); }), c.value);
        EXPECT_EQ(on_demand(parser, std::string("\"") + c.text + "\"", [](od::value& x) { return jo::number_or_text(x); }),
                  c.value);
    }
    EXPECT_EQ(on_demand(parser, R"("0.5")", [](od::value& x) { return jo::finite_number(x); }), std::nullopt);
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

// Every member as "key=value" (texts and decimals), or nothing when the walk fails.
std::optional<std::string> walk_all(api::FrameParser& parser, std::string_view text) {
    od::object root;
    if (!jo::root_object(parser, text, root)) return std::nullopt;
    std::string out;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        out += key;
        out += '=';
        if (const auto t = jo::text(v)) {
            out += *t;
        } else if (const auto d = jo::number_or_text(v)) {
            out += std::to_string(*d);
        } else {
            return jo::well_formed(v);
        }
        out += ';';
        return true;
    });
    if (!walked) return std::nullopt;
    return out;
}

TEST(JsonOnDemand, FramesWithRoomAfterThemAreReadWhereTheyLie) {
    const std::string frames[] = {
        R"({"s":"BTCUSDT","b":"43000.10","B":1.5,"n":-7})",
        R"({"s":"ETHBTC","b":"0.05312000","x":{"y":[1,2]}})",
        R"({"s":"a\"b","b":"1e3"})",
        R"({"s":"BTCUSDT","b":"43000.1)",  // cut inside a string
        R"({"s":"BTCUSDT","b":12)",         // cut inside a number
        R"({"s":"BTCUSDT","b":1}x)",
        "",
    };
    // What follows the frame in its buffer: nothing written, or bytes that would change a
    // reading that looked at them.
    const std::string tails[] = {std::string(64, '\0'), std::string(64, ' '), "5\"}]" + std::string(60, '7'),
                                 std::string(64, '"')};
    for (const std::string& frame : frames) {
        api::FrameParser copied;
        const auto expected = walk_all(copied, frame);
        for (const std::string& tail : tails) {
            SCOPED_TRACE(frame + " | " + tail.substr(0, 4));
            const std::string buffer = frame + tail;
            const std::string_view text(buffer.data(), frame.size());
            api::FrameParser parser;
            const api::ReadableBytes readable(buffer.data(), buffer.size());
            EXPECT_EQ(walk_all(parser, text), expected);
            // Read in place: a text read out of the frame points into the buffer itself.
            od::object root;
            if (expected && jo::root_object(parser, text, root)) {
                const auto s = jo::text_field(root, "s");
                if (s && s->find('"') == std::string_view::npos) {
                    EXPECT_GE(s->data(), buffer.data());
                    EXPECT_LT(s->data(), buffer.data() + buffer.size());
                }
            }
        }
    }
    // Too little room after the frame, or a frame outside the readable bytes: copied first.
    const std::string buffer = std::string(frames[0]) + std::string(63, ' ');
    for (const std::string_view readable_part : {std::string_view(buffer), std::string_view(buffer).substr(1)}) {
        api::FrameParser parser;
        const api::ReadableBytes readable(readable_part.data(), readable_part.size());
        od::object root;
        ASSERT_TRUE(jo::root_object(parser, std::string_view(buffer.data(), frames[0].size()), root));
        const auto s = jo::text_field(root, "s");
        ASSERT_TRUE(s.has_value());
        EXPECT_TRUE(s->data() < buffer.data() || s->data() >= buffer.data() + buffer.size());
    }
}

// A frame broken in a member no reader looks at is still broken: refused as the document
// reader refuses it, whatever the parser read before (skipping counts brackets of any kind,
// so a longer frame's bytes left behind once made the answer depend on the previous frame).
TEST(JsonOnDemand, DamageAnywhereRefusesTheFrameWhateverCameBefore) {
    const std::string longer = R"({"e":"bookTicker","u":400900217,"s":"BNBUSDT","b":"25.35190000","B":"31.21000000",)"
                               R"("a":"25.36520000","A":"40.66000000","x":[1,2,3],"y":{"z":null}})";
    const char* damaged[] = {
        R"({"e":"bookTicker","s":"BNBUSDT","x":[1,}})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[1,2}})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":{"a":1]})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[1,]})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":{"a":1,}})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":{"a"}})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":{1:2}})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[1 2]})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":tru})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":nulll})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":01})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":1.})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":-})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":1e})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[[]})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[]]})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":1)",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[1)",
        R"({"e":"bookTicker","s":"BNBUSDT"}})",
        R"({"e":"bookTicker","s":"BNBUSDT"}x)",
        R"({"e":"bookTicker","s":"BNBUSDT"}{})",
        R"({"e":"bookTicker","s":"BNBUSDT"},)",
        R"({"e":"bookTicker","s":"BNBUSDT",})",
        R"({"e":"bookTicker","s":"BNBUSDT"::1})",
        R"({"e":"bookTicker","s":"BNBUSDT",,"x":1})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"\.0"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x\q":1})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"ab\u12"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"\uzzzz"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"\ud800"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"\ud800\u0041"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":"\udc00\ud800"})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":["ok\n","\x"]})",
        // Exponents beyond 32 bits, which the document reader refuses.
        R"({"e":"bookTicker","s":"BNBUSDT","x":1e2147483648})",
        R"({"e":"bookTicker","s":"BNBUSDT","x":[0.5E-99999999999]})",
    };
    // The first member alone is read, as a dispatching reader does.
    const auto first_member = [](api::FrameParser& parser, std::string_view text) -> std::optional<std::string> {
        od::object root;
        if (!jo::root_object(parser, text, root)) return std::nullopt;
        std::optional<std::string> e;
        jo::for_each_field(root, [&](std::string_view, od::value& v) {
            if (auto t = jo::text(v)) e.emplace(*t);
            return false;
        });
        return e;
    };
    api::FrameParser warm;
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        boost::system::error_code ec;
        boost::json::parse(text, ec);
        ASSERT_TRUE(ec) << "fixture must be broken";
        api::FrameParser fresh;
        EXPECT_FALSE(first_member(fresh, text));
        ASSERT_EQ(first_member(warm, longer), "bookTicker");
        EXPECT_FALSE(first_member(warm, text));
    }
    // Sound frames of every shape still read, the same parser going on.
    for (const char* text : {R"({"e":"x","a":[],"b":{},"c":[[{}],{"d":[true,false,null,-0.5e+3,0,12]}]})",
                             " {\"e\" : \"x\" , \"a\" : [ 1 , 2 ] } \n", R"({"e":"x","k\"}":"[{"})",
                             R"({"e":"x","k\\":"a\"b\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0041z","\u0078":"\\"})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(first_member(warm, text), "x");
    }
}

// A connection carries dozens of instruments: each name is converted once, found again
// whatever came between, kept apart by kind, and its symbol stays where it was as the
// cache grows (a frame may hold two symbols at once).
TEST(JsonOnDemand, SymbolCacheFindsEveryNameOfAConnection) {
    api::FrameParser parser;
    auto& cache = parser.on_demand().symbols;
    int conversions = 0;
    const auto convert = [&](std::string_view n) -> std::optional<primitives::Symbol> {
        ++conversions;
        if (n.empty() || n.starts_with("BAD")) return std::nullopt;
        return primitives::Symbol{std::string(n.substr(0, n.size() - 4)), "usdt"};
    };
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("C" + std::to_string(i * 7919) + "USDT");
    std::vector<const primitives::Symbol*> first;
    for (const auto& n : names) first.push_back(cache.get(0, n, convert));
    for (const auto& n : names) first.push_back(cache.get(1, n, convert));
    EXPECT_EQ(conversions, 600);
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(cache.get(0, names[i], convert), first[i]);
            EXPECT_EQ(cache.get(1, names[i], convert), first[names.size() + i]);
            EXPECT_EQ(first[i]->base, names[i].substr(0, names[i].size() - 4));
        }
    }
    EXPECT_EQ(conversions, 600);
    EXPECT_NE(first[0], first[names.size()]);
    // A name nobody converts is not kept.
    EXPECT_EQ(cache.get(0, "BADNAME", convert), nullptr);
    EXPECT_EQ(cache.get(0, "BADNAME", convert), nullptr);
    EXPECT_EQ(conversions, 602);
    // Names that share their ends but not their middles.
    EXPECT_NE(cache.get(0, "ABCDEFGH1IJKLMNOPUSDT", convert), cache.get(0, "ABCDEFGH2IJKLMNOPUSDT", convert));
    // An empty name (a frame naming no instrument) is converted, and refused, like any other.
    EXPECT_EQ(cache.get(0, "", convert), nullptr);
    EXPECT_EQ(cache.get(1, "", convert), nullptr);
}

TEST(JsonOnDemand, SymbolCacheBeyondItsLimitStillAnswersRight) {
    api::FrameParser parser;
    auto& cache = parser.on_demand().symbols;
    const auto convert = [](std::string_view n) -> std::optional<primitives::Symbol> {
        return primitives::Symbol{std::string(n), "usdt"};
    };
    const std::size_t n = api::FrameParser::OnDemand::SymbolCache::kMostKept + 20;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = "x" + std::to_string(i);
        const primitives::Symbol* s = cache.get(0, name, convert);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->base, name);
    }
    EXPECT_EQ(cache.kept(), api::FrameParser::OnDemand::SymbolCache::kMostKept);
    EXPECT_EQ(cache.get(0, "x" + std::to_string(n - 1), convert)->base, "x" + std::to_string(n - 1));
    EXPECT_EQ(cache.get(0, "x0", convert)->base, "x0");
}

}  // namespace
}  // namespace corvanite::framework_test::json_on_demand_test
