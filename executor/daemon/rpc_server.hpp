#pragma once
// The serve phase: the supervisor, the JSON-RPC listener on the Unix socket, one task per
// connection, and the orderly shutdown once the shutdown signal fires.
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <tl/expected.hpp>

#include "executor/daemon/state.hpp"

namespace corvanite::daemon::rpc_server {

// Runs until shutdown and its sequence are done (success), or returns the error that kept
// the server from listening. Does not end the process.
boost::asio::awaitable<tl::expected<void, std::string>> serve(StatePtr state, std::filesystem::path socket_path);

// The reply line (newline included) to one request line.
boost::asio::awaitable<std::string> answer_line(std::string_view line, StatePtr state);

// One connection: one request line in, one reply line out, then closed. Refuses peers of
// another user, lines over the line cap and connections idle beyond the idle limit.
boost::asio::awaitable<void> handle_connection(boost::asio::local::stream_protocol::socket socket, StatePtr state);

}  // namespace corvanite::daemon::rpc_server
