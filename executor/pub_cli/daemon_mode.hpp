#pragma once
// Where the command line meets the daemon: the two modes that turn this process into the
// daemon, and the instance-lock test of `start`.
#include <filesystem>

#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::daemon_mode {

// `run` (detach = false) or `daemon` (detach = true). Detaching happens before any thread
// exists. Returns only when the daemon could not start; a clean shutdown ends the process.
Error run(bool detach, const std::filesystem::path& data_dir);

// True while another open file holds the daemon's instance lock (runtime/daemon.lock).
bool is_lock_held(const std::filesystem::path& data_dir);

}  // namespace corvanite::pub_cli::daemon_mode
