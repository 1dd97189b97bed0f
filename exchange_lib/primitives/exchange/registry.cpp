#include "exchange_lib/primitives/exchange/registry.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/symbol_registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::registry {

namespace {

using utils::ascii_upper;

// FNV-1a over the exchange tag and the upper-cased text, computed in place.
std::uint64_t key_hash(primitives::Exchange exchange, std::string_view native) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    mix(static_cast<unsigned char>(exchange));
    for (const char c : native) mix(static_cast<unsigned char>(ascii_upper(c)));
    return h;
}

std::uint32_t exchange_bit(primitives::Exchange exchange) {
    return std::uint32_t{1} << (static_cast<unsigned>(exchange) & 31u);
}

}  // namespace

struct SymbolRegistry::Entry {
    std::uint64_t hash;
    Exchange exchange;
    std::string key;  // the upper-cased native text
    Symbol symbol;

    bool matches(Exchange e, std::string_view native) const {
        if (e != exchange || native.size() != key.size()) return false;
        for (std::size_t i = 0; i < key.size(); ++i) {
            if (ascii_upper(native[i]) != key[i]) return false;
        }
        return true;
    }
};

// Open addressing, linear probing, at most half full.
struct SymbolRegistry::Table {
    explicit Table(std::size_t capacity)
        : mask(capacity - 1), slots(std::make_unique<std::atomic<const Entry*>[]>(capacity)) {}

    std::size_t mask;
    std::unique_ptr<std::atomic<const Entry*>[]> slots;
};

SymbolRegistry::SymbolRegistry() = default;
SymbolRegistry::~SymbolRegistry() = default;

const SymbolRegistry::Entry* SymbolRegistry::find(const Table& table, Exchange exchange, std::string_view native,
                                                  std::uint64_t hash) const {
    for (std::size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
        const Entry* e = table.slots[i].load(std::memory_order_acquire);
        if (e == nullptr) return nullptr;
        if (e->hash == hash && e->matches(exchange, native)) return e;
    }
}

std::optional<Symbol> SymbolRegistry::lookup(Exchange exchange, std::string_view native) const {
    if ((filled_.load(std::memory_order_acquire) & exchange_bit(exchange)) == 0) return std::nullopt;
    const Table* table = table_.load(std::memory_order_acquire);
    if (table == nullptr) return std::nullopt;
    const Entry* e = find(*table, exchange, native, key_hash(exchange, native));
    if (e == nullptr) return std::nullopt;
    return e->symbol;
}

void SymbolRegistry::publish(const Entry* entry) {
    const Table* current = table_.load(std::memory_order_relaxed);
    if (current == nullptr || 2 * (count_ + 1) > current->mask + 1) {
        // A larger table with every entry, published whole; readers still on the old one
        // finish their probe there.
        auto bigger = std::make_unique<Table>(current ? 2 * (current->mask + 1) : 64);
        if (current != nullptr) {
            for (std::size_t i = 0; i <= current->mask; ++i) {
                const Entry* e = current->slots[i].load(std::memory_order_relaxed);
                if (e == nullptr) continue;
                std::size_t at = e->hash & bigger->mask;
                while (bigger->slots[at].load(std::memory_order_relaxed) != nullptr) at = (at + 1) & bigger->mask;
                bigger->slots[at].store(e, std::memory_order_relaxed);
            }
        }
        current = bigger.get();
        tables_.push_back(std::move(bigger));
        table_.store(current, std::memory_order_release);
    }
    std::size_t at = entry->hash & current->mask;
    while (current->slots[at].load(std::memory_order_relaxed) != nullptr) at = (at + 1) & current->mask;
    current->slots[at].store(entry, std::memory_order_release);
    ++count_;
}

void SymbolRegistry::register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol) {
    const std::uint64_t hash = key_hash(exchange, native);
    std::string key;
    key.reserve(native.size());
    utils::append_upper(key, native);
    std::lock_guard lock(write_mutex_);
    const Table* table = table_.load(std::memory_order_relaxed);
    const Entry* old = table ? find(*table, exchange, native, hash) : nullptr;
    // Instrument lists are read again every hour: an unchanged entry stays as it is.
    if (old != nullptr && old->symbol == symbol) return;
    auto entry = std::make_unique<const Entry>(Entry{hash, exchange, std::move(key), symbol});
    if (old == nullptr) {
        publish(entry.get());
    } else {
        // Same key, new value: the entry takes the old one's slot.
        std::size_t at = hash & table->mask;
        while (table->slots[at].load(std::memory_order_relaxed) != old) at = (at + 1) & table->mask;
        table->slots[at].store(entry.get(), std::memory_order_release);
    }
    entries_.push_back(std::move(entry));
    filled_.fetch_or(exchange_bit(exchange), std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
}

std::size_t SymbolRegistry::size() const {
    std::lock_guard lock(write_mutex_);
    return count_;
}

SymbolRegistry& global() {
    static SymbolRegistry instance;
    return instance;
}

std::optional<Symbol> lookup(Exchange exchange, std::string_view native) { return global().lookup(exchange, native); }

void register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol) {
    global().register_symbol(exchange, native, symbol);
}

namespace {

std::optional<Symbol> resolve(std::string_view native, Exchange exchange) {
    if (auto registered = lookup(exchange, native)) return registered;
    switch (exchange) {
        case Exchange::BinanceFutures:
        case Exchange::Binance: return exchange::binance::symbol_from_native(native);
        case Exchange::Okx: return exchange::okx::symbol_from_native(native);
        case Exchange::Hyperliquid: return exchange::hyperliquid::symbol_from_native(native);
        case Exchange::Aster: return exchange::aster::symbol_from_native(native);
        case Exchange::Orderly: return exchange::orderly::symbol_from_native(native);
        case Exchange::Gateio: return exchange::gateio::symbol_from_native(native);
        case Exchange::Kucoin:
            if (auto futures = exchange::kucoin::futures_symbol_from_native(native)) return futures;
            return exchange::kucoin::spot_symbol_from_native(native);
        case Exchange::Bybit: return exchange::bybit::symbol_from_native(native, false);
        case Exchange::Bitget: return exchange::bitget::symbol_from_native(native);
        case Exchange::KrakenFutures: return exchange::kraken::futures_symbol_from_native(native);
        case Exchange::Kraken: return exchange::kraken::spot_symbol_from_native(native);
        case Exchange::Deribit: return exchange::deribit::symbol_from_native(native);
    }
    return std::nullopt;
}

// A cheap spread of a native text over the slots: its length, exchange and the bytes at both
// ends, where the texts of one venue differ.
std::uint64_t slot_hash(Exchange exchange, std::string_view native) {
    const auto at = [&native](std::size_t i) -> std::uint64_t {
        return i < native.size() ? static_cast<unsigned char>(native[i]) : 0;
    };
    const std::size_t n = native.size();
    const std::uint64_t mixed = n ^ (at(0) << 8) ^ (at(1) << 16) ^ (at(2) << 24) ^ (at(n - 1) << 32) ^
                                (at(n - 2) << 40) ^ (at(n - 3) << 48) ^
                                (std::uint64_t{static_cast<std::uint8_t>(exchange)} << 56);
    return (mixed * 0xff51afd7ed558ccdULL) >> 40;
}

// The last resolutions of this thread, good while the registry has not changed since: a
// stream resolves the same few texts on every frame, and the fixed rules build new texts.
struct Resolved {
    std::uint64_t generation = 0;
    Exchange exchange = Exchange::BinanceFutures;
    std::string native;
    std::optional<Symbol> symbol;
};

}  // namespace

std::optional<Symbol> symbol_from_native(std::string_view native, Exchange exchange) {
    thread_local std::array<Resolved, 64> recent;
    // Read before resolving: a registration in between makes the entry stale at once.
    const std::uint64_t generation = global().generation();
    Resolved& slot = recent[slot_hash(exchange, native) % recent.size()];
    if (slot.generation == generation && slot.exchange == exchange && slot.native == native) return slot.symbol;
    auto symbol = resolve(native, exchange);
    slot.generation = generation;
    slot.exchange = exchange;
    slot.native.assign(native);
    slot.symbol = symbol;
    return symbol;
}

std::string symbol_to_native(const Symbol& symbol, InstrumentKind kind, Exchange exchange) {
    const bool spot = kind == InstrumentKind::Spot;
    switch (exchange) {
        case Exchange::BinanceFutures:
        case Exchange::Binance:
        case Exchange::Aster: return exchange::binance::symbol_to_native(symbol);
        case Exchange::Okx: return exchange::okx::symbol_to_native(symbol, kind);
        case Exchange::Hyperliquid: return exchange::hyperliquid::symbol_to_native(symbol, kind);
        case Exchange::Orderly: return exchange::orderly::symbol_to_native(symbol, kind);
        case Exchange::Gateio: return exchange::gateio::symbol_to_native(symbol);
        case Exchange::Kucoin:
            return spot ? exchange::kucoin::spot_symbol_to_native(symbol) : exchange::kucoin::symbol_to_native(symbol);
        case Exchange::Bybit: return exchange::bybit::symbol_to_native(symbol, spot);
        case Exchange::Bitget: return exchange::bitget::symbol_to_native(symbol, spot);
        case Exchange::KrakenFutures: return exchange::kraken::futures_symbol_to_native(symbol);
        case Exchange::Kraken: return exchange::kraken::spot_symbol_to_native(symbol);
        case Exchange::Deribit: return exchange::deribit::symbol_to_native(symbol, kind);
    }
    return exchange::binance::symbol_to_native(symbol);
}

std::optional<Symbol> parse_symbol(std::string_view text, Exchange exchange) {
    if (auto canonical = Symbol::parse_canonical(text)) return canonical;
    return symbol_from_native(text, exchange);
}

}  // namespace corvanite::registry
