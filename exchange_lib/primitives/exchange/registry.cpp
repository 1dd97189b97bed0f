#include "exchange_lib/primitives/exchange/registry.hpp"

#include <mutex>

#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/symbol_registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::registry {

std::string SymbolRegistry::make_key(Exchange exchange, std::string_view native) {
    std::string key;
    key.reserve(native.size() + 1);
    key.push_back(static_cast<char>(exchange));
    utils::append_upper(key, native);
    return key;
}

std::optional<Symbol> SymbolRegistry::lookup(Exchange exchange, std::string_view native) const {
    // A lookup racing the first registration may miss it, as if it had run just before.
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    const std::string key = make_key(exchange, native);
    std::shared_lock lock(mutex_);
    const auto it = table_.find(key);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

void SymbolRegistry::register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol) {
    std::string key = make_key(exchange, native);
    Symbol value = symbol;
    std::unique_lock lock(mutex_);
    table_.insert_or_assign(std::move(key), std::move(value));
    filled_.store(true, std::memory_order_release);
}

std::size_t SymbolRegistry::size() const {
    std::shared_lock lock(mutex_);
    return table_.size();
}

SymbolRegistry& global() {
    static SymbolRegistry instance;
    return instance;
}

std::optional<Symbol> lookup(Exchange exchange, std::string_view native) { return global().lookup(exchange, native); }

void register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol) {
    global().register_symbol(exchange, native, symbol);
}

std::optional<Symbol> symbol_from_native(std::string_view native, Exchange exchange) {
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
        case Exchange::Kucoin: return exchange::kucoin::symbol_to_native(symbol);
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
