#pragma once
// The outcome of a command: success, or the one message the user sees with the exit status
// the process ends with. A lower-level cause may sit beneath the message; it is kept for tests
// and logs and never printed by the entry.
#include <string>

#include <tl/expected.hpp>

namespace corvanite::pub_cli {

// Exit statuses beside 0 (success) and 2 (the parser's own).
inline constexpr int kExitError = 1;
inline constexpr int kExitDaemonCall = 10;
inline constexpr int kExitTicketNotFound = 13;

struct Error {
    std::string message;
    std::string cause;
    int exit_status = kExitError;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message, std::string cause = {}) {
    return tl::unexpected(Error{std::move(message), std::move(cause), kExitError});
}

}  // namespace corvanite::pub_cli
