#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

TEST(AssetAndSymbol, EqualCodesShareOneEntryHashedAndOrderedAsTheirText) {
    const std::string long_code(100, 'q');
    struct Case {
        Asset asset;
        std::string text;
    };
    const Case cases[] = {
        {Asset("btc"), "btc"},
        {Asset(std::string_view("usdt")), "usdt"},
        {Asset(std::string("1000000shib")), "1000000shib"},
        {Asset::lowercased("ETH"), "eth"},
        {Asset::lowercased("uSdC"), "usdc"},
        {Asset::lowercased(std::string(100, 'Q')), long_code},
        {Asset::lowercased("\xc3\x84X"), "\xc3\x84x"},
        {Asset(long_code), long_code},
        {Asset(""), ""},
        {Asset(std::string()), ""},
        {Asset::lowercased(""), ""},
        {Asset(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.asset.text(), c.text);
        EXPECT_EQ(c.asset, Asset(c.text)) << c.text;
        // One entry per code: the text lives at one address.
        EXPECT_EQ(&c.asset.text(), &Asset(c.text).text()) << c.text;
        // Hashed containers keep the order and buckets they had with text keys.
        EXPECT_EQ(std::hash<Asset>{}(c.asset), std::hash<std::string>{}(c.text)) << c.text;
    }
    EXPECT_EQ(Asset(), Asset(""));
    EXPECT_NE(Asset("btc"), Asset("BTC"));
    EXPECT_NE(Asset("usd"), Asset("usdt"));

    // Ordering by text, whatever order the codes were first seen in.
    std::vector<Asset> assets{"zrx", "", "b", "a", "btc", "usdt", "Btc", "aa", "a", long_code};
    std::vector<std::string> texts;
    for (const Asset& a : assets) texts.push_back(a.text());
    std::sort(assets.begin(), assets.end());
    std::sort(texts.begin(), texts.end());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(assets[i].text(), texts[i]) << i;
    EXPECT_TRUE(Asset("a") < Asset("aa"));
    EXPECT_TRUE(Asset() < Asset("a"));
    EXPECT_EQ(Asset("x") <=> Asset(std::string("x")), std::strong_ordering::equal);

    const std::size_t h = std::hash<std::string>{}("btc");
    const std::size_t want = h ^ (std::hash<std::string>{}("usdt") + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    EXPECT_EQ(std::hash<Symbol>{}(Symbol{"btc", "usdt"}), want);
}

TEST(AssetAndSymbol, CodesMadeAtOnceOnSeveralThreadsGetOneEntryEach) {
    // Fresh codes, enough to grow the table while the others look up.
    constexpr int kCodes = 3000;
    constexpr int kThreads = 6;
    std::vector<std::string> codes;
    for (int i = 0; i < kCodes; ++i) codes.push_back("concurrent" + std::to_string(i) + (i % 3 ? "" : "-with-a-long-tail"));
    std::vector<std::vector<const std::string*>> seen(kThreads, std::vector<const std::string*>(kCodes));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) {
            }
            // Each thread walks the codes from its own starting point, some upper-cased.
            for (int k = 0; k < kCodes; ++k) {
                const int i = (k + t * kCodes / kThreads) % kCodes;
                const Asset a = t % 2 ? Asset::lowercased(utils::to_upper(codes[i])) : Asset(codes[i]);
                seen[t][i] = &a.text();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < kCodes; ++i) {
        ASSERT_EQ(*seen[0][i], codes[i]);
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << codes[i] << " thread " << t;
        ASSERT_EQ(&Asset(codes[i]).text(), seen[0][i]);
    }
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
