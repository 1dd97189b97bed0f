#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/primitives/exchange/symbol_registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::registry_test {
namespace {

using primitives::Asset;
using primitives::Exchange;
using primitives::Symbol;
using registry::SymbolRegistry;
using E = Exchange;

std::optional<Symbol> sym(const char* base, const char* quote) { return Symbol{base, quote}; }

TEST(SymbolRegistry, EmptyTableFindsNothing) {
    SymbolRegistry r;
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.lookup(E::Binance, "ETHBTC"), std::nullopt);
    EXPECT_EQ(r.lookup(E::Binance, ""), std::nullopt);
}

TEST(SymbolRegistry, KeysAreCaseFreeAndPerExchange) {
    SymbolRegistry r;
    r.register_symbol(E::Binance, "ethbtc", Symbol{"eth", "btc"});
    EXPECT_EQ(r.lookup(E::Binance, "ETHBTC"), sym("eth", "btc"));
    EXPECT_EQ(r.lookup(E::Binance, "EthBtc"), sym("eth", "btc"));
    EXPECT_EQ(r.lookup(E::BinanceFutures, "ETHBTC"), std::nullopt);
    EXPECT_EQ(r.lookup(E::Aster, "ETHBTC"), std::nullopt);
    EXPECT_EQ(r.lookup(E::Binance, "ETHBT"), std::nullopt);
    EXPECT_EQ(r.lookup(E::Binance, "ETHBTC "), std::nullopt);

    // The same text on two exchanges is two entries.
    r.register_symbol(E::Bybit, "ETHBTC", Symbol{"x", "y"});
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(r.lookup(E::Binance, "ethbtc"), sym("eth", "btc"));
    EXPECT_EQ(r.lookup(E::Bybit, "ethbtc"), sym("x", "y"));
}

TEST(SymbolRegistry, LaterRegistrationReplacesAndEarlierCopiesStay) {
    SymbolRegistry r;
    r.register_symbol(E::Bitget, "ABCUSDE", Symbol{"abc", "usde"});
    const auto first = r.lookup(E::Bitget, "abcusde");
    r.register_symbol(E::Bitget, "abcusde", Symbol{"abcu", "sde"});
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r.lookup(E::Bitget, "ABCUSDE"), sym("abcu", "sde"));
    EXPECT_EQ(first, sym("abc", "usde"));
}

TEST(SymbolRegistry, ExchangeTagIsPartOfTheKey) {
    // The first exchange's tag is 0: its keys must not collide with texts of other exchanges.
    SymbolRegistry r;
    r.register_symbol(E::BinanceFutures, "", Symbol{"a", "b"});
    r.register_symbol(E::Binance, std::string(1, '\0'), Symbol{"c", "d"});
    EXPECT_EQ(r.lookup(E::BinanceFutures, ""), sym("a", "b"));
    EXPECT_EQ(r.lookup(E::Binance, ""), std::nullopt);
    EXPECT_EQ(r.lookup(E::Binance, std::string(1, '\0')), sym("c", "d"));
    EXPECT_EQ(r.lookup(E::Deribit, ""), std::nullopt);
}

TEST(SymbolRegistry, LiteralAndOwnedAssetsFindTheSameEntry) {
    SymbolRegistry r;
    r.register_symbol(E::Aster, "BTCUSD1", Symbol{Asset(std::string("btc")), Asset(std::string("usd1"))});
    const auto got = r.lookup(E::Aster, "btcusd1");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Symbol{"btc", "usd1"}));
}

// Built with += : GCC 12 at -O3 warns falsely on "literal" + std::string.
std::string text_of(const char* head, int i, const char* tail) {
    std::string s(head);
    s += std::to_string(i);
    s += tail;
    return s;
}

TEST(SymbolRegistry, ReadersAndAWriterAtOnce) {
    SymbolRegistry r;
    constexpr int kKeys = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 300; ++round) {
                for (int i = 0; i < kKeys; i += 97) {
                    const std::string native = text_of("C", i, "USDT");
                    if (auto s = r.lookup(E::Bybit, native); s && s->base != text_of("c", i, "")) ++wrong;
                }
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < kKeys; ++i) {
        r.register_symbol(E::Bybit, text_of("c", i, "usdt"), Symbol{Asset(text_of("c", i, "")), "usdt"});
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(r.size(), static_cast<std::size_t>(kKeys));
    EXPECT_EQ(r.lookup(E::Bybit, "C1999USDT"), sym("c1999", "usdt"));
}

// The process-wide registry keeps its entries for the life of the test program, so each run
// of these tests registers texts of its own.
std::string fresh(const char* head, const char* tail) {
    static int run = 0;
    return text_of(head, ++run, tail);
}

TEST(GlobalRegistry, RegisteredTextWinsOverTheFixedRule) {
    // BNB<n>BTC: a Binance spot text the fixed rule cannot split.
    const std::string bnb = fresh("bnb", "btc");
    const Symbol bnb_btc{Asset(bnb.substr(0, bnb.size() - 3)), "btc"};
    EXPECT_EQ(registry::symbol_from_native(bnb, E::Binance), std::nullopt);
    registry::register_symbol(E::Binance, bnb, bnb_btc);
    EXPECT_EQ(registry::lookup(E::Binance, utils::to_upper(bnb)), bnb_btc);
    EXPECT_EQ(registry::symbol_from_native(utils::to_upper(bnb), E::Binance), bnb_btc);
    EXPECT_EQ(registry::parse_symbol(bnb, E::Binance), bnb_btc);
    // The rule itself and the other Binance value do not see it.
    EXPECT_EQ(exchange::binance::symbol_from_native(bnb), std::nullopt);
    EXPECT_EQ(registry::symbol_from_native(bnb, E::BinanceFutures), std::nullopt);

    // A text the rule would split differently reads as registered.
    const std::string gate = fresh("ABC_DEF", "");
    registry::register_symbol(E::Gateio, gate, Symbol{"abcd", "ef"});
    EXPECT_EQ(registry::symbol_from_native(utils::to_lower(gate), E::Gateio), sym("abcd", "ef"));
    EXPECT_NE(exchange::gateio::symbol_from_native(gate), sym("abcd", "ef"));
    // The canonical form still comes first in parse_symbol.
    const std::string okx = fresh("QQQ-RRR", "");
    registry::register_symbol(E::Okx, okx, Symbol{"zzz", "yyy"});
    EXPECT_EQ(registry::parse_symbol(okx, E::Okx), Symbol::parse_canonical(okx));
    EXPECT_EQ(registry::symbol_from_native(okx, E::Okx), sym("zzz", "yyy"));
    // Writing never consults the registry.
    EXPECT_EQ(registry::symbol_to_native(Symbol{"abcd", "ef"}, primitives::InstrumentKind::Spot, E::Gateio), "ABCD_EF");
}

TEST(GlobalRegistry, SpotPathsOfBybitAndBitgetConsultIt) {
    using namespace exchange;
    const std::string native = fresh("SOL", "BTC");
    const Symbol registered{Asset(utils::to_lower(native.substr(0, native.size() - 3))), "btc"};
    EXPECT_EQ(bybit::symbol_from_native(native, true), std::nullopt);
    EXPECT_EQ(bitget::split_usdt_usdc(native, true), std::nullopt);
    registry::register_symbol(E::Bybit, native, registered);
    registry::register_symbol(E::Bitget, native, registered);
    EXPECT_EQ(bybit::symbol_from_native(utils::to_lower(native), true), registered);
    EXPECT_EQ(bitget::split_usdt_usdc(utils::to_lower(native), true), registered);
    // The derivative paths apply their rule alone.
    EXPECT_EQ(bybit::symbol_from_native(native, false), std::nullopt);
    EXPECT_EQ(bitget::split_usdt_usdc(native, false), std::nullopt);
    EXPECT_EQ(bitget::symbol_from_native(native), std::nullopt);
    // The entry point asks the registry for every exchange.
    EXPECT_EQ(registry::symbol_from_native(native, E::Bybit), registered);
    EXPECT_EQ(registry::symbol_from_native(native, E::Bitget), registered);
    // A registered spot text beats the USDT / USDC split.
    const std::string wx = fresh("WX", "USDC");
    const Symbol odd{Asset(std::string("w")), Asset(utils::to_lower(wx.substr(1)))};
    registry::register_symbol(E::Bybit, wx, odd);
    EXPECT_EQ(bybit::symbol_from_native(wx, true), odd);
    EXPECT_NE(bybit::symbol_from_native(wx, false), odd);
}

}  // namespace
}  // namespace corvanite::registry_test
