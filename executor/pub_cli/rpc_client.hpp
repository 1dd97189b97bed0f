#pragma once
// The one blocking JSON-RPC call of the command line to the running daemon: one connection,
// one request line, one reply line.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::rpc_client {

inline constexpr std::chrono::milliseconds kSendTimeout{5000};
inline constexpr std::chrono::milliseconds kReceiveTimeout{60000};

// The daemon's socket under a data directory: runtime/daemon.sock.
std::filesystem::path socket_path(const std::filesystem::path& data_dir);

// The exact request line, line feed included.
std::string request_line(std::string_view method, const boost::json::value& params);

// Sends `method` with `params` and returns the reply's `result` (null when it has none). An
// error names the failed step; a reply carrying `error` fails with "RPC error: " and the error
// value as compact JSON.
Result<boost::json::value> call(const std::filesystem::path& socket, std::string_view method,
                                const boost::json::value& params,
                                std::chrono::milliseconds receive_timeout = kReceiveTimeout);

// Why no Unix socket can have this path (it is longer than a socket address holds), or nothing.
std::optional<std::string> socket_path_problem(const std::filesystem::path& socket);

// True when something accepts connections on the socket; the connection is closed at once.
bool accepts_connections(const std::filesystem::path& socket);

}  // namespace corvanite::pub_cli::rpc_client

namespace corvanite::pub_cli {

// A daemon call of a command: as `rpc_client::call` on the data directory's socket, with a
// failure ending the process with status 10.
Result<boost::json::value> call_daemon(const std::filesystem::path& data_dir, std::string_view method,
                                       const boost::json::value& params);

// The result as indented JSON and a line end on standard output; an error when standard
// output did not take it.
Result<void> print_result(const boost::json::value& result);

// An error when a write to standard output has failed (a full disk, a closed pipe): the user
// must not take a lost answer for success.
Result<void> output_written();

}  // namespace corvanite::pub_cli
