#include "executor/pub_cli/daemon_ctl.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <thread>

#include <boost/json/object.hpp>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/version.hpp"
#include "executor/pub_cli/daemon_mode.hpp"
#include "executor/pub_cli/launcher.hpp"
#include "executor/pub_cli/rpc_client.hpp"

namespace corvanite::pub_cli::daemon_ctl {

namespace fs = std::filesystem;
namespace json = boost::json;
// The runtime clock, so that a test clock can run out these waits without waiting them out.
using Clock = runtime::Clock;

namespace {

constexpr std::chrono::seconds kWait{10};
constexpr std::chrono::milliseconds kPoll{100};
// A probe of a daemon that has just bound its socket; a slow answer is tried again next pass.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

std::string running_version(const json::value& status) {
    if (const auto* obj = status.if_object()) {
        if (const auto* v = obj->if_contains("version"); v && v->is_string()) return std::string(v->get_string());
    }
    return "unknown";
}

// Waits until the old daemon no longer accepts connections and has released its lock.
Result<void> wait_gone(const fs::path& data_dir, const fs::path& socket, const std::string& version) {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
        if (Clock::now() >= deadline)
            return fail("daemon " + version + " accepted the shutdown request but was still running after " +
                        std::to_string(kWait.count()) +
                        "s. Run `corvanite status` to see what it is doing, then `corvanite stop` again.");
        if (!rpc_client::accepts_connections(socket) && !daemon_mode::is_lock_held(data_dir)) return {};
        std::this_thread::sleep_for(kPoll);
    }
}

// The last non-empty line the log gained from `offset` on, for the error of a failed start.
std::string last_log_line(const fs::path& log, std::uintmax_t offset) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::string line, last;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) last = line;
    }
    // The daemon's failed start ends with its own "Error: " line; the caller prints one already.
    constexpr std::string_view kPrefix = "Error: ";
    if (last.rfind(kPrefix, 0) == 0) last.erase(0, kPrefix.size());
    constexpr std::size_t kMax = 400;
    if (last.size() > kMax) last = last.substr(0, kMax) + "...";
    return last;
}

// A daemon started at the same moment by another `start` may answer first; only our child counts.
bool answered_by(const json::value& status, pid_t child) {
    if (const auto* obj = status.if_object()) {
        if (const auto* pid = obj->if_contains("pid"); pid && pid->is_int64()) return pid->get_int64() == child;
    }
    return true;
}

void already_running(const json::value& status) {
    std::cerr << "corvanite already running (version " << running_version(status) << ").\n" << std::flush;
}

std::string not_answering(const fs::path& data_dir, const fs::path& socket) {
    return "a corvanite daemon is running for " + data_dir.string() + " but is not answering RPC on " +
           socket.string() + ". Run `corvanite stop`; if that fails, kill the pid in runtime/daemon.pid.";
}

// A process holds the lock but does not answer: a daemon still starting (another `start`'s) or
// one in its shutdown, cancelling its orders first. Waits for it to answer (its status) or to
// let go of the lock (nothing) before judging it silent.
Result<std::optional<json::value>> wait_for_lock_holder(const fs::path& data_dir, const fs::path& socket) {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
        if (!daemon_mode::is_lock_held(data_dir)) return std::optional<json::value>();
        if (auto answer = rpc_client::call(socket, "system.status", json::object(), kProbeTimeout))
            return std::optional<json::value>(std::move(*answer));
        if (Clock::now() >= deadline) return fail(not_answering(data_dir, socket));
        std::this_thread::sleep_for(kPoll);
    }
}

void remove_stale_socket(const fs::path& socket) {
    // Left by a daemon that died: nobody holds the lock, so nobody serves it.
    std::error_code ec;
    if (fs::is_socket(fs::symlink_status(socket, ec))) fs::remove(socket, ec);
}

Result<void> launch(const fs::path& data_dir, const fs::path& socket) {
    const fs::path config = public_config::config_path(data_dir);
    if (auto loaded = public_config::load(data_dir); !loaded) {
        if (loaded.error().is_not_found())
            return fail("no valid config at " + config.string() + ". Run `corvanite set-credentials` first.");
        // The file is there but unusable: say why, as set-credentials does for the same file.
        std::string reason = loaded.error().full_text();
        if (!reason.empty() && reason.back() != '.') reason += '.';
        return fail(reason + " Fix " + config.string() +
                    ", or move it away and run `corvanite set-credentials` to start from an empty configuration.");
    }

    const fs::path runtime = data_dir / "runtime";
    if (auto ec = public_config::create_private_dirs(runtime))
        return fail("cannot create " + runtime.string() + ": " + ec.message());

    const fs::path log = runtime / "daemon.log";
    std::error_code size_ec;
    std::uintmax_t log_start = fs::file_size(log, size_ec);
    if (size_ec) log_start = 0;

    // The pid file is the daemon's own to write, once it holds the lock: a child that loses a
    // race with another `start` must never be named there.
    auto pid = launcher::spawn_daemon(log);
    if (!pid) return tl::unexpected(pid.error());

    bool child_gone = false;
    const auto deadline = Clock::now() + kWait;
    for (;;) {
        if (!child_gone) {
            if (auto ended = launcher::child_ended(*pid)) {
                child_gone = true;
                // It gave up because another `start`'s daemon took the lock first: that one is
                // the daemon, and it is answered for below.
                if (!daemon_mode::is_lock_held(data_dir)) {
                    std::string msg = "the daemon " + *ended + " during start";
                    if (auto line = last_log_line(log, log_start); !line.empty()) msg += ": " + line;
                    return fail(msg + ". Check log: " + log.string());
                }
            }
        }
        std::error_code ec;
        const bool socket_exists = fs::exists(fs::symlink_status(socket, ec));
        if (Clock::now() >= deadline) {
            if (socket_exists)
                return fail("timed out waiting for daemon (no answer on " + socket.string() +
                            "). Check log: " + log.string());
            return fail("timed out waiting for daemon (no socket at " + socket.string() +
                        "). Check log: " + log.string());
        }
        if (socket_exists) {
            auto answer = rpc_client::call(socket, "system.status", json::object(), kProbeTimeout);
            if (answer && answered_by(*answer, *pid)) {
                std::cout << "corvanite running (pid=" << *pid << ").\n";
                return {};
            }
            if (answer) {
                // Another daemon serves the directory; ours is still waiting for the lock.
                if (!child_gone) launcher::stop_child(*pid);
                already_running(*answer);
                return {};
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace

Result<void> start(const fs::path& data_dir) {
    const fs::path socket = rpc_client::socket_path(data_dir);
    // No daemon could bind there; launching one would only fail later, less clearly.
    if (auto problem = rpc_client::socket_path_problem(socket)) return fail("cannot start the daemon: " + *problem);
    auto status = rpc_client::call(socket, "system.status", json::object());
    if (!status) {
        if (!daemon_mode::is_lock_held(data_dir)) {
            remove_stale_socket(socket);
            return launch(data_dir, socket);
        }
        auto holder = wait_for_lock_holder(data_dir, socket);
        if (!holder) return tl::unexpected(holder.error());
        if (!*holder) {
            remove_stale_socket(socket);
            return launch(data_dir, socket);
        }
        status = std::move(**holder);
    }

    const std::string version = running_version(*status);
    if (version == kVersion) {
        already_running(*status);
        return {};
    }
    std::cout << "replacing daemon " << version << " with " << kVersion << "...\n" << std::flush;
    if (auto down = rpc_client::call(socket, "system.shutdown", json::object()); !down)
        return fail("failed to shut down the running daemon (" + version + ")", down.error().message);
    if (auto gone = wait_gone(data_dir, socket, version); !gone) return gone;
    return launch(data_dir, socket);
}

Result<void> stop(const fs::path& data_dir) {
    auto r = call_daemon(data_dir, "system.shutdown", json::object());
    if (!r) return tl::unexpected(r.error());
    std::cout << "corvanite stopped.\n";
    return {};
}

Result<void> status(const fs::path& data_dir) {
    auto r = call_daemon(data_dir, "system.status", json::object());
    if (!r) return tl::unexpected(r.error());
    return print_result(*r);
}

}  // namespace corvanite::pub_cli::daemon_ctl
