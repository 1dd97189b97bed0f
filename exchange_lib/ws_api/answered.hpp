#pragma once
// Matching an order-entry reply to the request it answers, and the logs every venue writes
// about it, under the venue's own log target.
#include <optional>
#include <string_view>

#include "exchange_lib/ws_api/task.hpp"

namespace corvanite::ws_api {

// Takes the request waiting under `req_id`; none, logged at WARN, when nothing waits there
// (a reply after its request expired, or a stray id).
std::optional<PendingRequest> take_answered(TaskCore& core, std::string_view target, std::string_view req_id);

// DEBUG "ws_api request accepted" with the request's id, client order id and type.
void log_accepted(std::string_view target, std::size_t conn_idx, std::string_view req_id,
                  const PendingRequest& request);

}  // namespace corvanite::ws_api
