#pragma once
// The `check` command: the account check of the configured exchange entries.
#include <filesystem>

#include "executor/pub_cli/error.hpp"
#include "executor/pub_cli/grammar.hpp"

namespace corvanite::pub_cli::check {

// False while this build has no account check; commands that would end with the credentials
// report then say so instead.
bool available();

Result<void> run(const std::filesystem::path& data_dir, const CheckCmd& cmd);

}  // namespace corvanite::pub_cli::check
