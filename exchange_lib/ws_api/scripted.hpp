#pragma once
// The test venue's order-entry task: a small JSON protocol that exercises every step of the
// task contract against a loopback server.
//
//   login      {"op":"login","key":"k"}                → {"op":"login","ok":true} / {"op":"login","ok":false,"msg":"…"}
//   place      {"id":"s1","op":"place","cid":"…","symbol":"btcusdt","side":"Buy","price":1.5,"size":2,"reduce_only":false}
//   cancel     {"id":"s2","op":"cancel","cid":"…","symbol":"btcusdt"}
//   modify     {"id":"s3","op":"modify","cid":"…","symbol":"btcusdt","side":"Buy","price":1.5,"size":2,"reduce_only":false}
//   keepalive  {"op":"ping"}
//   replies    {"id":"s1","ok":true} → OrderResponse;  {"id":"s1","error":{"code":2,"msg":"…"}} → the error event
//
// Error codes: 1 OrderNotFound, 2 TooManyOrders, 3 RateLimited, 4 PostOnlyRejected, others Api.
// A symbol whose base is "bad" cannot be turned into a frame.
#include <optional>
#include <string>

#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api::scripted {

struct Config {
    std::string url;
    bool login = false;
    std::optional<runtime::Clock::duration> keepalive_period;
    runtime::Clock::duration cleanup_period = std::chrono::seconds(1);
    runtime::Clock::duration expiry = std::chrono::seconds(10);
};

inline constexpr std::string_view kLogTarget = "corvanite::ws_api::scripted::task";

// The pool's task constructor for this venue.
TaskFactory factory(Config config);

}  // namespace corvanite::ws_api::scripted
