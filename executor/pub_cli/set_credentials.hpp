#pragma once
// `set-credentials`: one exchange entry's credentials into config.toml.
#include <filesystem>

#include "executor/pub_cli/error.hpp"
#include "executor/pub_cli/grammar.hpp"

namespace corvanite::pub_cli::set_credentials {

Result<void> run(const std::filesystem::path& data_dir, const SetCredentials& args);

}  // namespace corvanite::pub_cli::set_credentials
