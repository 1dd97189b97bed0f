#pragma once
// The table behind the registry functions; the process uses one instance (registry::global()).
#include <atomic>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::registry {

// One table behind one reader-writer lock. Tests may build their own instance.
class SymbolRegistry {
public:
    using Exchange = primitives::Exchange;
    using Symbol = primitives::Symbol;

    // Case-insensitive in the native text; nothing when the key was never registered.
    std::optional<Symbol> lookup(Exchange exchange, std::string_view native) const;
    void register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol);
    std::size_t size() const;

private:
    // The exchange's tag byte followed by the upper-cased native text.
    static std::string make_key(Exchange exchange, std::string_view native);

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Symbol> table_;
    std::atomic<bool> filled_{false};  // lets lookups on an empty table skip the lock and the hash
};

}  // namespace corvanite::registry
