#pragma once
// Gate.io WebSocket order entry: one connection per pool slot, on the shared task loop. A task
// connects (10 s), logs in under request id "1" and waits 5 s for the reply whose header names
// the login channel, sends a keep-alive at once and every 15 s, then writes one signed frame per
// request under "2", "3", …. Only refusals come back as events (the request kind's error); an
// accepted order shows on the private stream. Futures without an account name, spot with one.
//
//     ws_api::WsApiPool pool(runtime, 1, event_tx, ws_api::gateio::factory({credential, std::nullopt, false}));
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::gateio {

inline constexpr std::string_view kTaskTarget = "corvanite::ws_api::gateio::task";
inline constexpr std::chrono::seconds kKeepalivePeriod{15};

struct SessionConfig {
    credential::GateioCredential credential;
    std::optional<std::string> account;  // "spot" for the spot API; none: USDT futures
    bool testnet = false;
};

// "<futures ws host>/v4/ws/usdt" or "<spot ws host>/ws/v4/".
std::string ws_url(bool spot, bool testnet);

TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::gateio
