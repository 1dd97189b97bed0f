#include "executor/pub_cli/daemon_mode.hpp"

#include "executor/daemon/daemon.hpp"
#include "executor/pub_cli/rpc_client.hpp"

namespace corvanite::pub_cli::daemon_mode {

Error run(bool detach, const std::filesystem::path& data_dir) {
    if (auto problem = rpc_client::socket_path_problem(rpc_client::socket_path(data_dir)))
        return Error{"cannot start the daemon: " + *problem, {}, kExitError};
    const auto failed = detach ? daemon::run_daemonized(data_dir) : daemon::run_foreground(data_dir);
    // The daemon's start errors are shown with their causes: "failed to load config" alone would
    // not say which file or why.
    return Error{failed.text(), {}, kExitError};
}

bool is_lock_held(const std::filesystem::path& data_dir) { return daemon::is_lock_held(data_dir); }

}  // namespace corvanite::pub_cli::daemon_mode
