#pragma once
// OKX v5 private WebSocket order entry: one connection per pool slot, on the shared task loop.
// A task connects (10 s), logs in and waits 5 s for the answer, then writes one frame per
// request under the ids "1", "2", … naming the instrument by its instIdCode, and turns every
// refused reply into the request's error event; an accepted order is reported by the private
// stream, not here. It sends the text "ping" every 25 s and answers a reply overdue by 30 s
// with Timeout.
//
//     ws_api::WsApiPool pool(runtime, 1, event_tx, ws_api::okx::factory({credential, codes, false, demo, kind}));
#include <chrono>
#include <string>
#include <string_view>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/ws_api/okx/inst_id_codes.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::okx {

inline constexpr std::string_view kTaskTarget = "corvanite::ws_api::okx::task";
inline constexpr std::chrono::seconds kPingPeriod{25};
inline constexpr std::string_view kPingFrame = "ping";

struct SessionConfig {
    credential::OkxCredential credential;
    SharedInstIdCodes inst_id_codes;
    bool colocation = false;
    bool simulated = false;  // demo trading: the demo host and "x-simulated-trading: 1"
    primitives::InstrumentKind kind = primitives::InstrumentKind::Swap;  // Spot trades "cash", else "cross"
};

// "<host>/ws/v5/private": demo, else colocation, else live.
std::string private_ws_url(bool simulated, bool colocation);

// The pool's task constructor for one configuration.
TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::okx
