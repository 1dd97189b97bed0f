#include "exchange_lib/ws_api/answered.hpp"

#include <string>

#include "exchange_lib/log/log.hpp"

namespace corvanite::ws_api {

std::optional<PendingRequest> take_answered(TaskCore& core, std::string_view target, std::string_view req_id) {
    auto pending = core.pending().take(RequestKey{std::string(req_id)});
    if (!pending) {
        log::warn(target, "ws_api response for unknown request", {{"conn_idx", core.conn_idx()}, {"req_id", req_id}});
    }
    return pending;
}

void log_accepted(std::string_view target, std::size_t conn_idx, std::string_view req_id,
                  const PendingRequest& request) {
    log::debug(target, "ws_api request accepted",
               {{"conn_idx", conn_idx},
                {"req_id", req_id},
                {"client_order_id", request.client_order_id},
                {"request_type", request_type_name(request.request_type)}});
}

}  // namespace corvanite::ws_api
