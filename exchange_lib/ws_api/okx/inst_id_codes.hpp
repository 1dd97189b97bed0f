#pragma once
// The map from symbols to OKX's integer instrument codes, shared by the OKX adapter (which
// replaces it whole after each instruments query) and every order-entry session (one lookup
// per request).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::ws_api::okx {

using InstIdCodeMap = std::unordered_map<primitives::Symbol, std::int64_t>;

class InstIdCodes {
public:
    InstIdCodes() = default;
    explicit InstIdCodes(InstIdCodeMap map) : map_(std::move(map)) {}

    std::optional<std::int64_t> find(const primitives::Symbol& symbol) const {
        std::shared_lock lock(mu_);
        const auto it = map_.find(symbol);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void replace(InstIdCodeMap map) {
        std::unique_lock lock(mu_);
        map_.swap(map);
    }
    std::size_t size() const {
        std::shared_lock lock(mu_);
        return map_.size();
    }

private:
    mutable std::shared_mutex mu_;
    InstIdCodeMap map_;
};

using SharedInstIdCodes = std::shared_ptr<InstIdCodes>;

}  // namespace corvanite::ws_api::okx
