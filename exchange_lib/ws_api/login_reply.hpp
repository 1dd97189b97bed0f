#pragma once
// The wait for a login's answer on an order-entry connection, once the login frame is out.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/ws_api/task.hpp"

namespace corvanite::ws_api {

// Reads one text frame: true (accepted), false (refused), or nothing when it is not the answer.
using LoginJudge = std::function<std::optional<bool>(const std::string& text)>;

// Reads the link's frames until `judge` decides. A refusal, or the connection ending first,
// is the error `rejected`; other frames before the answer are dropped.
boost::asio::awaitable<tl::expected<bool, std::string>> await_login_reply(Link& link, std::string_view rejected,
                                                                          LoginJudge judge);

}  // namespace corvanite::ws_api
