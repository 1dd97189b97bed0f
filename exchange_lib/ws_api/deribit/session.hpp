#pragma once
// Deribit order entry over JSON-RPC WebSocket ("/ws/api/v2"): one connection per pool slot, on
// the shared task loop. A task connects (10 s), logs in with client credentials under id "1"
// (answered within 5 s), asks for heartbeats every 30 s under id "2", then writes one frame per
// request under "3", "4", … and turns every refused reply into the request's error event; an
// accepted order is reported by the private stream, not here. The login is renewed on the
// socket before the token runs out, and server heartbeats are answered with "public/test".
//
//     ws_api::WsApiPool pool(runtime, 1, event_tx, ws_api::deribit::factory({credential, ids, false, kind}));
#include <chrono>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/ws_api/deribit/order_ids.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::deribit {

inline constexpr std::string_view kTaskTarget = "corvanite::ws_api::deribit::task";
inline constexpr std::uint32_t kHeartbeatInterval = 30;
// How often the connection looks for a heartbeat to answer or a login to renew.
inline constexpr std::chrono::seconds kDutyPeriod{1};
// The login is renewed this long before the token runs out.
inline constexpr std::chrono::seconds kRenewAhead{120};

struct SessionConfig {
    credential::DeribitCredential credential;
    SharedOrderIds order_ids;
    bool testnet = false;
    primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual;
};

// "<host>/ws/api/v2" on the test or the production host.
std::string ws_url(bool testnet);

// The pool's task constructor for one configuration.
TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::deribit
