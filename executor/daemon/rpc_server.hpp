#pragma once
// The serve phase: the supervisor, the JSON-RPC listener on the Unix socket, one task per
// connection, and the orderly shutdown once the shutdown signal fires.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <tl/expected.hpp>

#include "executor/daemon/state.hpp"

namespace corvanite::daemon::rpc_server {

// The accept loop's pause after a failed accept (out of descriptors, most often): 10 ms
// doubling to 1 s, back to 10 ms after an accept succeeds. A streak is logged at its 1st,
// 2nd, 4th, 8th ... failure, so a long one costs a few lines, not one per try.
class AcceptBackoff {
public:
    static constexpr runtime::Clock::duration kFirst = std::chrono::milliseconds(10);
    static constexpr runtime::Clock::duration kMax = std::chrono::seconds(1);

    // Counts a failure; the pause before the next try.
    runtime::Clock::duration failed();
    bool worth_logging() const;  // for the failure just counted
    std::uint64_t failures() const { return failures_; }
    // Ends a streak; how many failures it had.
    std::uint64_t succeeded();

private:
    runtime::Clock::duration delay_ = kFirst;
    std::uint64_t failures_ = 0;
};

// Runs until shutdown and its sequence are done (success), or returns the error that kept
// the server from listening. Does not end the process.
boost::asio::awaitable<tl::expected<void, std::string>> serve(StatePtr state, std::filesystem::path socket_path);

// The reply line (newline included) to one request line; empty for a notification.
boost::asio::awaitable<std::string> answer_line(std::string_view line, StatePtr state);

// One connection: one request line in, one reply line out, then closed. Refuses peers of
// another user, lines over the line cap and connections idle beyond the idle limit.
boost::asio::awaitable<void> handle_connection(boost::asio::local::stream_protocol::socket socket, StatePtr state);

}  // namespace corvanite::daemon::rpc_server
