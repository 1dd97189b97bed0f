#pragma once
// `start`, `stop` and `status`: the daemon's life from the command line.
#include <filesystem>

#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::daemon_ctl {

// Leaves a daemon of this version alone, replaces one of another version, else launches
// `corvanite run` in the background and waits until it answers.
Result<void> start(const std::filesystem::path& data_dir);
Result<void> stop(const std::filesystem::path& data_dir);
Result<void> status(const std::filesystem::path& data_dir);

}  // namespace corvanite::pub_cli::daemon_ctl
