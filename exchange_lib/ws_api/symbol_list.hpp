#pragma once
// A spot executor's list of symbols, shared by its adapter (account queries) and its
// user-data stream; the executor replaces it whole through ApiModule::set_symbols.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module {

class SymbolList {
public:
    void replace(std::vector<primitives::Symbol> symbols) {
        std::lock_guard lock(mutex_);
        symbols_ = std::move(symbols);
    }
    std::vector<primitives::Symbol> snapshot() const {
        std::lock_guard lock(mutex_);
        return symbols_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<primitives::Symbol> symbols_;
};

using SharedSymbols = std::shared_ptr<SymbolList>;

inline SharedSymbols make_shared_symbols() { return std::make_shared<SymbolList>(); }

}  // namespace corvanite::api_module
