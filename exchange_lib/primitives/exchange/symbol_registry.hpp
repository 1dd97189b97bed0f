#pragma once
// The table behind the registry functions; the process uses one instance (registry::global()).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::registry {

// Lookups run on every market and order frame, so they take no lock and allocate nothing:
// entries are never changed once published (a new registration of a key publishes a new
// entry) and every table and entry lives as long as the registry. A lookup racing a
// registration may miss it, as if it had run just before. Registrations are serialised by a
// mutex. Tests may build their own instance.
class SymbolRegistry {
public:
    using Exchange = primitives::Exchange;
    using Symbol = primitives::Symbol;

    SymbolRegistry();
    ~SymbolRegistry();
    SymbolRegistry(const SymbolRegistry&) = delete;
    SymbolRegistry& operator=(const SymbolRegistry&) = delete;

    // Case-insensitive in the native text; nothing when the key was never registered.
    std::optional<Symbol> lookup(Exchange exchange, std::string_view native) const;
    void register_symbol(Exchange exchange, std::string_view native, const Symbol& symbol);
    std::size_t size() const;

private:
    struct Entry;
    struct Table;

    const Entry* find(const Table& table, Exchange exchange, std::string_view native, std::uint64_t hash) const;
    void publish(const Entry* entry);  // under write_mutex_

    std::atomic<const Table*> table_{nullptr};
    // One bit per exchange that has entries: lookups for the others (USD-M futures, which no
    // instrument list registers) answer at once.
    std::atomic<std::uint32_t> filled_{0};

    mutable std::mutex write_mutex_;
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<const Entry>> entries_;  // every entry ever published
    std::vector<std::unique_ptr<Table>> tables_;         // every table ever published
};

}  // namespace corvanite::registry
