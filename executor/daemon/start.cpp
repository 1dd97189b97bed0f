// The two start entries: `run` (attached) and `daemon` (detached), up to the serve phase.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "executor/daemon/daemon.hpp"
#include "executor/daemon/history.hpp"
#include "executor/daemon/lock.hpp"
#include "executor/daemon/rpc_server.hpp"
#include "executor/daemon/start.hpp"

namespace corvanite::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

void init_logging() {
    log::init({"corvanite=info", "executor=info"});
    log::set_output_fd(STDOUT_FILENO);
}

// Endpoint overrides, and the one warning that reports and history have no address.
tl::expected<void, StartError> apply_endpoints() {
    auto replaced = endpoints::load_overrides();
    if (!replaced) return tl::unexpected(StartError{"failed to load endpoint overrides", {replaced.error()}});
    for (const auto& key : *replaced) log::warn(kTarget, "endpoint overridden", {{"key", key}});
    if (service_base_is_placeholder()) {
        log::warn(kTarget,
                  "the product service address is a placeholder: ticket reports and history queries are off until "
                  "it is set through CORVANITE_ENDPOINTS",
                  {{"key", "service.base"}});
    }
    return {};
}

// A whole number of milliseconds from the environment; a value that is not one is named in a
// warning and ignored.
std::optional<std::uint32_t> env_ms(const char* name, std::uint32_t least, std::string_view ignored) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    const std::string_view text(v);
    std::uint32_t ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc() && end == text.data() + text.size() && ms >= least) return ms;
    const std::string_view what =
        least > 0 ? " is not a positive number of milliseconds; " : " is not a number of milliseconds; ";
    log::warn(kTarget, std::string(name) + std::string(what) + std::string(ignored),
              {{"value", std::string(text)}});
    return std::nullopt;
}

// CORVANITE_RESTART_DELAY_MS: one fixed delay before every restart of a failed executor, in
// place of 1 s doubling to 30 s. Tests set a long one, so that a start asked for while an entry
// backs off always finds it still backing off, however slow the machine.
void apply_restart_delay(Limits& limits) {
    const auto ms = env_ms("CORVANITE_RESTART_DELAY_MS", 1, "the default holds");
    if (!ms) return;
    limits.backoff_first_ms = *ms;
    limits.backoff_max_ms = *ms;
}

// CORVANITE_CANCEL_PAUSE_MS: tests only, a pause inside a cancel by symbol or of all tickets
// between marking the records and forwarding the cancel (see Limits). Said at start, since it
// delays every ticket request behind such a cancel; bounded, so it can never stall them long.
void apply_cancel_pause(Limits& limits) {
    const auto ms = env_ms("CORVANITE_CANCEL_PAUSE_MS", 0, "no pause");
    if (!ms || *ms == 0) return;
    std::uint32_t pause = *ms;
    if (pause > kCancelPauseLongestMs) {
        log::warn(kTarget, "CORVANITE_CANCEL_PAUSE_MS is above the longest pause; the longest holds",
                  {{"value", static_cast<std::int64_t>(pause)}, {"longest_ms", static_cast<std::int64_t>(kCancelPauseLongestMs)}});
        pause = kCancelPauseLongestMs;
    }
    log::warn(kTarget, "CORVANITE_CANCEL_PAUSE_MS is set (tests only): cancels by symbol or of all tickets wait before they reach the executors",
              {{"pause_ms", static_cast<std::int64_t>(pause)}});
    limits.cancel_forward_pause = std::chrono::milliseconds(pause);
}

struct Runtime {
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    std::vector<std::thread> threads;

    explicit Runtime(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { ctx.run(); });
    }
    ~Runtime() {
        work.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

// The common tail of both entries, from the configuration on. Ends the process on a clean
// shutdown; returns only a failed start.
StartError serve_until_shutdown(const fs::path& data_dir, Fd& lock, bool write_pid) {
    auto config = public_config::load(data_dir);
    if (!config) {
        StartError err{"failed to load config", {config.error().message()}};
        if (config.error().cause()) err.causes.push_back(*config.error().cause());
        return err;
    }
    if (auto e = apply_endpoints(); !e) return e.error();
    log_proxy_notice(config->proxy.url);
    (void)public_config::create_private_dirs(runtime_dir(data_dir));
    if (write_pid) {
        if (auto w = write_pid_file(data_dir); !w) {
            log::warn(kTarget, "failed to write daemon.pid (SDK zombie recovery may not work)", {{"error", w.error().text()}});
        }
    }
    // A vanished client must never end the daemon.
    ::signal(SIGPIPE, SIG_IGN);

    const unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    Runtime rt(n);
    auto state = std::make_shared<DaemonState>(std::move(*config), data_dir, rt.ctx.get_executor(),
                                               default_executor_runner());
    apply_restart_delay(state->limits);
    apply_cancel_pause(state->limits);

    asio::signal_set signals(rt.ctx, SIGINT, SIGTERM);
    std::function<void(const boost::system::error_code&, int)> on_signal;
    on_signal = [&](const boost::system::error_code& ec, int sig) {
        if (ec) return;
        log::info(kTarget, "shutdown requested by signal", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
        state->shutdown.trigger();
        signals.async_wait(on_signal);
    };
    signals.async_wait(on_signal);

    auto done = asio::co_spawn(asio::make_strand(rt.ctx), rpc_server::serve(state, socket_path(data_dir)), asio::use_future);
    tl::expected<void, std::string> result;
    try {
        result = done.get();
    } catch (const std::exception& e) {
        result = tl::unexpected(std::string(e.what()));
    }
    // Still under the lock: no other daemon can have written the file meanwhile.
    remove_own_pid_file(data_dir);
    if (result) {
        std::fflush(stdout);
        std::fflush(stderr);
        // Executors that have not finished are cut off with the process; the lock goes with it.
        ::_exit(0);
    }
    lock.reset();
    std::fflush(stdout);
    return StartError{result.error(), {}};
}

}  // namespace

void log_proxy_notice(const std::optional<std::string>& url) {
    if (url) log::info(kTarget, "routing exchange traffic through proxy", {{"proxy", proxy_url::redact(*url)}});
    proxy::set_proxy_url(url);
}

StartError run_foreground(const fs::path& data_dir) {
    init_logging();
    log::info(kTarget, "foreground mode, data_dir=" + data_dir.string());
    auto lock = acquire_instance_lock(data_dir);
    if (!lock) return lock.error();
    return serve_until_shutdown(data_dir, *lock, true);
}

tl::expected<void, StartError> daemonize(const fs::path& data_dir) {
    const fs::path dir = runtime_dir(data_dir);
    if (const std::error_code ec = public_config::create_private_dirs(dir)) {
        return tl::unexpected(StartError{"failed to create " + dir.string(), {ec.message()}});
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t first = ::fork();
    if (first < 0) return tl::unexpected(StartError{"failed to daemonize", {system_failure("fork", errno).text()}});
    if (first > 0) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (::chdir(data_dir.c_str()) != 0 || ::setsid() < 0) {
        std::fprintf(stderr, "Error: failed to daemonize: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    ::umask(027);
    const pid_t second = ::fork();
    if (second < 0) {
        std::fprintf(stderr, "Error: failed to daemonize: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    if (second > 0) ::_exit(0);

    // The daemon itself: pid file locked for life, streams to the log.
    auto fail = [](std::string what) {
        return tl::unexpected(StartError{"daemonize failed", {std::move(what)}});
    };
    const fs::path pid = pid_path(data_dir);
    const int pid_fd = ::open(pid.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (pid_fd < 0) return fail(std::string(std::strerror(errno)));
    if (::flock(pid_fd, LOCK_EX | LOCK_NB) != 0) return fail(std::string(std::strerror(errno)));
    ::fchmod(pid_fd, 0600);
    const fs::path log = log_path(data_dir);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return tl::unexpected(StartError{"failed to create " + log.string(), {std::strerror(errno)}});
    ::fchmod(log_fd, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0 ||
        ::dup2(log_fd, STDERR_FILENO) < 0) {
        return fail(std::string(std::strerror(errno)));
    }
    ::close(null_fd);
    ::close(log_fd);
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pid_fd, 0) != 0 || ::write(pid_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return fail(std::string(std::strerror(errno)));
    }
    // pid_fd stays open (and locked) for the daemon's life.
    return {};
}

StartError run_daemonized(const fs::path& given_dir) {
    // Detaching changes to the data directory: a relative path must be resolved before.
    std::error_code ec;
    const fs::path data_dir = fs::absolute(given_dir, ec).lexically_normal();
    if (ec) return StartError{"failed to daemonize", {"cannot resolve " + given_dir.string() + ": " + ec.message()}};
    // The lock is taken before detaching, so a second daemon is refused on the terminal; the
    // daemon inherits the locked descriptor across both forks.
    auto lock = acquire_instance_lock(data_dir);
    if (!lock) return lock.error();
    if (auto d = daemonize(data_dir); !d) return d.error();
    init_logging();
    log::info(kTarget, "daemon started, data_dir=" + data_dir.string());
    return serve_until_shutdown(data_dir, *lock, false);
}

}  // namespace corvanite::daemon
