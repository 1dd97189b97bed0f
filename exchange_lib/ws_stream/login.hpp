#pragma once
// Private streams that must log in (or subscribe with a signed frame) before anything flows:
// open the connection, send the frame, and read the inbox until the venue answers it. Frames
// before the answer are read here and not handed on; none carry events before the login.
//
//     auto op = ws_stream::open_and_log_in(inbox_, {url, {}}, make_frame, 5s, judge);
//     auto r = co_await std::move(op);
//     if (!r) co_return tl::unexpected(std::move(r.error()));
//     if (r->answer != ws_stream::LoginAnswer::Accepted) ...
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::ws_stream {

enum class LoginAnswer : std::uint8_t { Accepted, Refused, Closed, Timeout };

struct LoggedIn {
    Connection connection;  // open, whatever the answer
    LoginAnswer answer = LoginAnswer::Timeout;
};

// Reads one text frame: true (accepted), false (refused), or nothing when it is not the answer.
using AnswerJudge = std::function<std::optional<bool>(const std::string& text)>;

// Opens `request`, sends what `make_frame` builds once the connection is up (so signatures
// and expiry times are fresh), and waits at most `timeout` for the answer. Opening or sending
// failed: the error, with auth_refused false.
boost::asio::awaitable<tl::expected<LoggedIn, ConnectError>> open_and_log_in(Inbox& inbox, net::WsRequest request,
                                                                             std::function<std::string()> make_frame,
                                                                             std::chrono::milliseconds timeout,
                                                                             AnswerJudge judge);

}  // namespace corvanite::ws_stream
