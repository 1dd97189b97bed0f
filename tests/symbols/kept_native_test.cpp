// Order bodies take a symbol's venue text from a per-instrument store: each instrument's own
// text, whichever came before it, and written once while the store holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/primitives/exchange/kept_native.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::kept_native_test {
namespace {

using primitives::Symbol;

int g_written = 0;
std::string counted(const Symbol& s) {
    ++g_written;
    return exchange::kucoin::symbol_to_native(s);
}

TEST(KeptNative, EachInstrumentGetsItsOwnTextWrittenOnce) {
    const std::vector<Symbol> few = {{"btc", "usdt"}, {"eth", "usdt"}, {"btc", "usdc"}, {"sol", "usdt"}};
    for (int round = 0; round < 3; ++round) {
        for (const Symbol& s : few) EXPECT_EQ(exchange::kept_native<&counted>(s), exchange::kucoin::symbol_to_native(s));
    }
    EXPECT_EQ(g_written, 4);
    // More instruments than the store holds: texts stay right as slots are taken over.
    std::vector<Symbol> many;
    for (int i = 0; i < 40; ++i) many.push_back(Symbol{"c" + std::to_string(i), i % 2 ? "usdt" : "usdc"});
    for (int round = 0; round < 2; ++round) {
        for (const Symbol& s : many) EXPECT_EQ(exchange::kept_native<&counted>(s), exchange::kucoin::symbol_to_native(s));
    }
    EXPECT_EQ(exchange::kept_native<&exchange::bitget::futures_symbol_to_native>(Symbol{"btc", "usdc"}), "BTCPERP");
    EXPECT_EQ(exchange::kept_native<&exchange::kucoin::symbol_to_native>(Symbol{"btc", "usdc"}), "XBTUSDCM");
}

}  // namespace
}  // namespace corvanite::kept_native_test
