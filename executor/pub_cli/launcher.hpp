#pragma once
// Starting the daemon as a background child of this executable, and watching it start.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::launcher {

// Runs this executable with the single argument `run` in a session of its own: standard input
// from the null device, standard output and error appended to `log`. Not waited for.
Result<pid_t> spawn_daemon(const std::filesystem::path& log);

// How the child ended, when it has: "exited with status N" / "was killed by signal N".
std::optional<std::string> child_ended(pid_t pid);

// Ends a child that is not needed (still waiting for the instance lock) and reaps it.
void stop_child(pid_t pid);

}  // namespace corvanite::pub_cli::launcher
