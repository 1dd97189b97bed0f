#pragma once
// Pieces of the start sequence that tests reach directly.
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "executor/daemon/daemon.hpp"

namespace corvanite::daemon {

// Logs the proxy in use (its userinfo masked) and installs it as the process-wide proxy.
void log_proxy_notice(const std::optional<std::string>& url);

// Forks twice; returns in the daemon process only (the others exit).
tl::expected<void, StartError> daemonize(const std::filesystem::path& data_dir);

}  // namespace corvanite::daemon
