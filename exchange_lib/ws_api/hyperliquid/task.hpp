#pragma once
// Hyperliquid WebSocket order entry: one connection per pool slot, on the shared task loop.
// No login: a task connects (10 s), sends {"method":"ping"} at once and every 50 s, and writes
// one signed "post" frame per request under the ids 1, 2, …; each nonce comes from the
// process-wide counter of the signer, so nonces strictly increase across every connection.
// Only refusals come back as events; an accepted order shows on the private stream.
//
//     auto assets = std::make_shared<ws_api::hyperliquid::AssetMap>();
//     ws_api::WsApiPool pool(runtime, 2, event_tx, ws_api::hyperliquid::factory({credential, assets, false}));
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "exchange_lib/api/hyperliquid/actions.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::hyperliquid {

inline constexpr std::string_view kTaskTarget = "corvanite::ws_api::hyperliquid::task";
inline constexpr std::string_view kPingFrame = R"({"method":"ping"})";

using AssetIndices = std::unordered_map<primitives::Symbol, std::uint32_t>;

// Symbol → asset index, shared by the adapter (which replaces it whole) and the connections
// (which look one symbol up per request).
class AssetMap {
public:
    std::optional<std::uint32_t> find(const primitives::Symbol& symbol) const {
        std::shared_lock lock(mutex_);
        auto it = map_.find(symbol);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    AssetIndices copy() const {
        std::shared_lock lock(mutex_);
        return map_;
    }
    void replace(AssetIndices map) {
        std::unique_lock lock(mutex_);
        map_.swap(map);
    }

private:
    mutable std::shared_mutex mutex_;
    AssetIndices map_;
};
using SharedAssetMap = std::shared_ptr<AssetMap>;

struct SessionConfig {
    credential::HyperliquidCredential credential;
    SharedAssetMap asset_map;
    bool testnet = false;
    // The builder orders are attributed to; empty: none. Defaults to the build's.
    std::optional<std::string> builder_address;
    // Unix ms; tests fix it.
    std::function<std::uint64_t()> now_ms;
};

// "<ws host>/ws" of mainnet or testnet.
std::string ws_url(bool testnet);

// The attribution a placed order carries under this configuration.
std::optional<corvanite::hyperliquid::BuilderInfo> default_builder_address(const SessionConfig& config);

TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::hyperliquid
