#pragma once
// The two ways the executable becomes the daemon of a data directory, for the command line.
// Light on purpose: no Asio, no JSON.
//
//     auto err = daemon::run_foreground(public_config::data_dir());   // `corvanite run`
//     std::fprintf(stderr, "Error: %s\n", err.text().c_str());
//     return 1;
//
// A clean shutdown (system.shutdown, SIGINT, SIGTERM) never returns: the process ends with
// status 0 from inside. Both entries build their own threads; call them before the program
// has started any thread (detaching forks, and only the forking thread survives a fork).
#include <filesystem>
#include <string>
#include <vector>

namespace corvanite::daemon {

// A failed start: the outer message first, then its causes, outermost first.
struct StartError {
    std::string message;
    std::vector<std::string> causes;

    // "message: cause: cause", as the command line prints it after "Error: ".
    std::string text() const;
};

// `run`: stays attached to the starting process; writes runtime/daemon.pid.
StartError run_foreground(const std::filesystem::path& data_dir);

// `daemon`: takes the instance lock, detaches (the starting process exits), then serves.
StartError run_daemonized(const std::filesystem::path& data_dir);

// Whether another open file holds the instance lock of the data directory. Creates nothing
// but the lock file (and only when runtime/ exists); any failure reads as false.
bool is_lock_held(const std::filesystem::path& data_dir);

}  // namespace corvanite::daemon
