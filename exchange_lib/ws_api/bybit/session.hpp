#pragma once
// Bybit v5 trade WebSocket: one order-entry connection per pool slot, on the shared task loop.
// A task connects (10 s), sends the auth frame and waits 5 s for its answer, then writes one
// frame per request under the ids "1", "2", … and turns every error reply into the request's
// error event; an accepted order is reported by the private stream, not here. It pings
// ({"op":"ping"}) every 20 s and answers a reply overdue by 30 s with Timeout.
//
//     ws_api::WsApiPool pool(runtime, 1, event_tx, ws_api::bybit::factory({credential, testnet, spot}));
#include <chrono>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::bybit {

inline constexpr std::string_view kTaskTarget = "corvanite::ws_api::bybit::task";
inline constexpr std::chrono::seconds kPingPeriod{20};
inline constexpr std::string_view kPingFrame = R"({"op":"ping"})";

struct SessionConfig {
    credential::BybitCredential credential;
    bool testnet = false;
    bool spot = false;  // "category" spot and the spot symbol rule
};

// "<trade host>/v5/trade", live or testnet.
std::string trade_ws_url(bool testnet);

// The pool's task constructor for one configuration.
TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::bybit
