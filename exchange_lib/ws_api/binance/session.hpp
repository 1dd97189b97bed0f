#pragma once
// Binance WebSocket trading API: one order-entry connection per pool slot. A task connects
// (10 s), logs on with session.logon when the credential is an Ed25519 key (5 s), then turns
// every request the pool hands it into one frame "req_<n>" and every reply into its event.
// A reply that has not come 10 s after its frame was sent is answered with Timeout and ends
// the connection: a venue that stopped answering on a socket is not trusted with the next
// order. A task never reconnects; it ends with one WsApiDisconnected and the executor has
// the pool refill the slot with a new task (numbering restarts at req_1). The connection
// runs on the shared order-entry loop (task_loop.hpp); this module gives its logon, frames
// and replies.
//
//     ws_api::WsApiPool pool(runtime, 1, event_tx, ws_api::binance::factory(config));
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::binance {

// What every connection of one pool shares.
struct SessionConfig {
    credential::BinanceCredential credential;
    // Present when the futures credential is an Ed25519 key: the connection logs on once and
    // its order frames carry no signature.
    std::optional<credential::BinanceLogonKey> logon;
    bool market_maker = false;
    bool testnet = false;
    bool spot = false;
};

// The trading API address for the flags: spot "<spot host>/ws-api/v3" (live or testnet);
// futures "<host>/ws-fapi/v1" on the testnet host, else the market-maker host, else live.
std::string ws_api_url(bool spot, bool testnet, bool market_maker);

inline constexpr std::chrono::seconds kPendingExpiry{10};
inline constexpr std::chrono::seconds kSweepPeriod{1};

inline constexpr std::string_view kSpotModifyRefusal = "spot ws-api has no order.modify (use cancel-replace)";

namespace task {

// The logon key from its PEM text.
tl::expected<credential::Ed25519SigningKey, credential::CredentialError> load_ed25519_key(
    const credential::BinanceLogonKey& logon);

}  // namespace task

// The pool's task constructor for one configuration.
TaskFactory factory(SessionConfig config);

}  // namespace corvanite::ws_api::binance
