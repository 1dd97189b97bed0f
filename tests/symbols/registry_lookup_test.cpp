// Registry lookups run on every frame: no allocation, and values that stay whole while
// registrations replace them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "exchange_lib/primitives/exchange/symbol_registry.hpp"

namespace {
thread_local std::size_t g_allocations = 0;
}  // namespace

// Counts the allocations of the calling thread.
void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvanite::registry_lookup_test {
namespace {

using primitives::Asset;
using primitives::Exchange;
using primitives::Symbol;
using registry::SymbolRegistry;

std::string text_of(const char* head, int i, const char* tail) {
    std::string s(head);
    s += std::to_string(i);
    s += tail;
    return s;
}

TEST(SymbolRegistryLookup, HitsAndMissesAllocateNothing) {
    SymbolRegistry r;
    const std::string long_native = "PF_1000000SHIBXBTUSDPERP";  // longer than any in-place text
    r.register_symbol(Exchange::Binance, "ethbtc", Symbol{"eth", "btc"});
    r.register_symbol(Exchange::KrakenFutures, long_native, Symbol{"1000000shib", "xbt"});
    for (int i = 0; i < 200; ++i) r.register_symbol(Exchange::Bybit, text_of("C", i, "USDT"), Symbol{"c", "usdt"});

    const std::size_t before = g_allocations;
    int found = 0;
    for (int i = 0; i < 1000; ++i) {
        found += r.lookup(Exchange::Binance, "ETHBTC").has_value();
        found += r.lookup(Exchange::Binance, "ethbtc").has_value();
        found += r.lookup(Exchange::KrakenFutures, long_native).has_value();
        found += r.lookup(Exchange::Binance, "BNBETHBTCX").has_value();         // miss, same exchange
        found += r.lookup(Exchange::BinanceFutures, "ETHBTC").has_value();      // exchange with no entry
        found += r.lookup(Exchange::KrakenFutures, "pf_1000000shibxbtusdperq").has_value();
    }
    EXPECT_EQ(g_allocations, before);
    EXPECT_EQ(found, 3000);
}

TEST(SymbolRegistryLookup, AssetsOfKnownCodesAllocateNothing) {
    const std::string long_code(40, 'k');
    const Asset known_short("btc");
    const Asset known_long(long_code);
    const std::string upper_long(40, 'K');
    const std::size_t before = g_allocations;
    int equal = 0;
    for (int i = 0; i < 1000; ++i) {
        equal += Asset("btc") == known_short;
        equal += Asset::lowercased("BTC") == known_short;
        equal += Asset(long_code) == known_long;
        equal += Asset::lowercased(upper_long) == known_long;
        const Symbol copy{known_long, known_short};
        equal += copy.base == known_long;
    }
    EXPECT_EQ(g_allocations, before);
    EXPECT_EQ(equal, 5000);
}

TEST(SymbolRegistryLookup, ReplacedValuesAreSeenWholeByConcurrentReaders) {
    SymbolRegistry r;
    const Symbol first{"eth", "btc"};
    const Symbol second{"ethereumclassic", "bitcoinlegacy"};  // texts too long to sit in place
    r.register_symbol(Exchange::Binance, "ETHBTC", first);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const auto s = r.lookup(Exchange::Binance, "EthBtc");
                if (!s || (*s != first && *s != second)) ++torn;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        r.register_symbol(Exchange::Binance, "ethbtc", i % 2 ? first : second);
        // Growing the table under the readers as well.
        r.register_symbol(Exchange::Binance, text_of("X", i, "BTC"), first);
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(r.lookup(Exchange::Binance, "ETHBTC"), first);
    EXPECT_EQ(r.size(), 2001u);
}

}  // namespace
}  // namespace corvanite::registry_lookup_test
