#pragma once
// The `check` command: the account check of the configured exchange entries.
#include <filesystem>

#include "executor/pub_cli/error.hpp"
#include "executor/pub_cli/grammar.hpp"

namespace corvanite::pub_cli::check {

// Builds the command's own runtime, applies the configured proxy and runs one subcommand; each
// subcommand prints its own report.
Result<void> run(const std::filesystem::path& data_dir, const CheckCmd& cmd);

// `check position`: the running daemon's positions, through its socket. Blocking.
Result<void> list_positions(const std::filesystem::path& data_dir);

}  // namespace corvanite::pub_cli::check
