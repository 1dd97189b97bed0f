#pragma once
// `register-orderly`: Orderly onboarding from a wallet key.
#include <filesystem>

#include "executor/pub_cli/error.hpp"
#include "executor/pub_cli/grammar.hpp"

namespace corvanite::pub_cli::register_orderly {

Result<void> run(const std::filesystem::path& data_dir, const RegisterOrderly& args);

}  // namespace corvanite::pub_cli::register_orderly
