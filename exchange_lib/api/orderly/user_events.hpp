#pragma once
// Orderly's private stream frames: the authentication frame (the access key's Ed25519
// signature of the timestamp), its answer, the subscriptions, the execution reports (the
// order's state, and an OrderFill after it when the report carries an execution) and the
// position pushes (one PositionUpdate per position).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"

namespace corvanite::orderly::user {

// The private stream's address: the host, "/v2/ws/private/stream/" and the account id.
std::string stream_url(std::string_view host, std::string_view account_id);

// {"id":"auth","event":"auth","params":{"orderly_key":..,"sign":..,"timestamp":..}}; Parse
// "orderly key: …" when the secret cannot sign.
primitives::ApiResult<std::string> auth_frame(const OrderlySigner& signer, std::int64_t timestamp_ms);

struct AuthAnswer {
    bool accepted = false;
    std::string code;  // the venue's error code or text, when refused
    std::string msg;
};
// The answer to the authentication frame; none for any other frame.
std::optional<AuthAnswer> auth_answer(const boost::json::value& frame);

std::string subscribe_frame();           // the execution reports
std::string position_subscribe_frame();  // the position pushes
std::string ping_frame();

// Events of one frame, in element order; none for frames that carry none.
std::vector<events::ExecutorEvent> dispatch(const boost::json::value& frame);

}  // namespace corvanite::orderly::user
