#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::symbol_test {
namespace {

using primitives::Asset;
using primitives::Symbol;

std::optional<Symbol> sym(const char* base, const char* quote) { return Symbol{base, quote}; }

TEST(ParseCanonical, ReadsExactlyTwoNonEmptyPieces) {
    struct Case {
        std::string text;
        std::optional<Symbol> want;
    };
    const Case cases[] = {
        {"BTC-USDT", sym("btc", "usdt")},
        {"btc-usdt", sym("btc", "usdt")},
        {" Btc - Usdt ", sym("btc", "usdt")},
        {"BTC - USDT", sym("btc", "usdt")},
        {"a-b", sym("a", "b")},
        {"\tETH\n-\rUSDC\v", sym("eth", "usdc")},
        // Unicode blanks: no-break space, ideographic space, line separator.
        {"\u00a0BTC\u3000-USDT\u2028", sym("btc", "usdt")},
        {"BTC-USDT-SWAP", std::nullopt},
        {"BTC-", std::nullopt},
        {"-USDT", std::nullopt},
        {"-", std::nullopt},
        {"--", std::nullopt},
        {"BTCUSDT", std::nullopt},
        {"BTC_USDT", std::nullopt},
        {"", std::nullopt},
        {" - ", std::nullopt},
        {"BTC-\u00a0", std::nullopt},
        // Blanks inside a code stay.
        {"B TC-USDT", sym("b tc", "usdt")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Symbol::parse_canonical(c.text), c.want) << "text: '" << c.text << "'";
    }
}

TEST(ParseCanonical, NonAsciiBytesPassThrough) {
    // Case changes touch ASCII letters only; the rest of a UTF-8 text is kept byte for byte.
    const auto s = Symbol::parse_canonical("\xc3\x84X-USDT");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->base.text(), "\xc3\x84x");
}

TEST(Concat, JoinsBaseAndQuoteAsStored) {
    EXPECT_EQ((Symbol{"eth", "usdc"}.concat()), "ethusdc");
    EXPECT_EQ((Symbol{"", "usdt"}.concat()), "usdt");
    EXPECT_EQ((Symbol{"BTC", "usdt"}.concat()), "BTCusdt");
    EXPECT_EQ((Symbol{"verylongassetcode", "anotherlongcode"}.concat()), "verylongassetcodeanotherlongcode");
}

TEST(Stablecoin, ExactLowerCaseTextsOnlyInSearchOrder) {
    for (const char* s : {"usdt", "usdc", "usd1", "fdusd", "dai", "usd"}) {
        EXPECT_TRUE(Asset(s).is_stablecoin()) << s;
    }
    for (const char* s : {"USDT", "Usd", "usd ", " usd", "busd", "usde", "btc", "", "usdt\n"}) {
        EXPECT_FALSE(Asset(s).is_stablecoin()) << "'" << s << "'";
    }
    ASSERT_EQ(std::size(primitives::kStablecoins), 6u);
    EXPECT_EQ(primitives::kStablecoins[0], "usdt");
    EXPECT_EQ(primitives::kStablecoins[5], "usd");
}

TEST(AssetAndSymbol, LiteralAndOwnedTextsAreOneKey) {
    const Asset literal("btc");
    const Asset owned(std::string("b") + "tc");
    EXPECT_EQ(literal, owned);
    EXPECT_EQ(std::hash<Asset>{}(literal), std::hash<Asset>{}(owned));
    EXPECT_TRUE(literal == "btc");
    EXPECT_TRUE(literal == std::string("btc"));
    EXPECT_FALSE(literal == "BTC");

    std::unordered_map<Symbol, int> by_symbol;
    by_symbol[Symbol{"btc", "usdt"}] = 1;
    const Symbol owned_symbol{Asset(std::string("btc")), Asset::lowercased("USDT")};
    ASSERT_EQ(by_symbol.count(owned_symbol), 1u);
    EXPECT_EQ(by_symbol.at(owned_symbol), 1);

    // Base and quote are not interchangeable, and the split point matters.
    std::unordered_set<Symbol> set{Symbol{"btc", "usdt"}, Symbol{"usdt", "btc"}, Symbol{"btcu", "sdt"}};
    EXPECT_EQ(set.size(), 3u);

    std::map<Symbol, int> ordered{{Symbol{"eth", "usdt"}, 2}, {Symbol{"btc", "usdt"}, 1}, {Symbol{"btc", "usdc"}, 0}};
    EXPECT_EQ(ordered.begin()->first, (Symbol{"btc", "usdc"}));
}

TEST(Text, TrimKnowsUnicodeWhiteSpace) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"  x  ", "x"},
        {"\t\n\v\f\rx\r\n", "x"},
        {"\u0085x\u00a0", "x"},
        {"\u1680\u2000\u200ax\u2028\u2029\u202f\u205f\u3000", "x"},
        {"\u200bx", "\u200bx"},  // zero-width space is not white space
        {"x\u00e9", "x\u00e9"},  // a two-byte letter at the end stays
        {"\u3001x", "\u3001x"},  // ideographic comma
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"\xc2", "\xc2"},  // a cut-off sequence is not white space
    };
    for (const Case& c : cases) EXPECT_EQ(utils::trim(c.in), c.want) << "'" << c.in << "'";
}

TEST(Text, AsciiCaseHelpers) {
    EXPECT_EQ(utils::to_lower("BtC-\xc3\x84"), "btc-\xc3\x84");
    EXPECT_EQ(utils::to_upper("btc_usdt"), "BTC_USDT");
    EXPECT_TRUE(utils::iends_with("btcusdt", "USDT"));
    EXPECT_FALSE(utils::iends_with("sdt", "USDT"));
    EXPECT_TRUE(utils::istarts_with("pf_xbtusd", "PF_"));
    EXPECT_FALSE(utils::istarts_with("p", "PF_"));
    EXPECT_TRUE(utils::iequals("xBt", "XBT"));
    EXPECT_FALSE(utils::iequals("xbt ", "XBT"));
}

}  // namespace
}  // namespace corvanite::symbol_test
