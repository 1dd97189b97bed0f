#pragma once
// config.toml as the commands that rewrite it read and write it.
#include <filesystem>

#include "exchange_lib/config/records.hpp"
#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::config_file {

// The configuration to add an entry to: the file's, or a fresh one when there is none. A file
// that does not load is an error: rewriting it would drop its entries.
Result<public_config::PublicConfig> load_for_update(const std::filesystem::path& data_dir);

// Saves with mode 0600; when the file had another mode, says so on standard error.
Result<void> save(const public_config::PublicConfig& config, const std::filesystem::path& data_dir);

}  // namespace corvanite::pub_cli::config_file
