// The entry: parse, resolve the data directory once, run one command, map its outcome to the
// exit status.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "exchange_lib/version.hpp"
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/daemon_ctl.hpp"
#include "executor/pub_cli/daemon_mode.hpp"
#include "executor/pub_cli/grammar.hpp"
#include "executor/pub_cli/register_orderly.hpp"
#include "executor/pub_cli/rpc_client.hpp"
#include "executor/pub_cli/set_credentials.hpp"
#include "executor/pub_cli/ticket.hpp"
#include "executor/signal_manager/registry_db.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::pub_cli;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Result<void> dispatch(const CliCommand& command, const std::filesystem::path& data_dir) {
    return std::visit(
        Overloaded{
            [&](const StartCmd&) { return daemon_ctl::start(data_dir); },
            [&](const StopCmd&) { return daemon_ctl::stop(data_dir); },
            [&](const RunCmd&) -> Result<void> { return tl::unexpected(daemon_mode::run(false, data_dir)); },
            [&](const StatusCmd&) { return daemon_ctl::status(data_dir); },
            [&](const TicketCmd& c) { return ticket::run(data_dir, c); },
            [&](const TcaArgs& c) { return tca(data_dir, c); },
            [&](const RegisterOrderly& c) { return register_orderly::run(data_dir, c); },
            [&](const SetCredentials& c) { return set_credentials::run(data_dir, c); },
            [&](const VersionCmd&) -> Result<void> {
                std::cout << "corvanite " << kVersion << "\n";
                return {};
            },
            [&](const CheckCmd& c) { return check::run(data_dir, c); },
            [&](const Executor& c) { return executor(data_dir, c); },
            [&](const DaemonCmd&) -> Result<void> { return tl::unexpected(daemon_mode::run(true, data_dir)); },
        },
        command);
}

// Without HOME the data directory would be a directory literally named "~" under whatever the
// working directory is; the account's home from the user database is what the user means.
// Set in the environment so that the daemon started from here and every "~/" agree.
void settle_home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
        ::setenv("HOME", pw->pw_dir, 1);
}

Result<void> usable_data_dir(const std::filesystem::path& data_dir) {
    if (std::getenv("CORVANITE_DATA_DIR") == nullptr && data_dir.native().rfind("~/", 0) == 0)
        return fail("cannot find the data directory: HOME is not set and this account has no home directory. Set "
                    "HOME, or CORVANITE_DATA_DIR to the directory to use");
    return {};
}

int report(const Error& e) {
    // A peer's answer inside the message may echo a secret of the configuration.
    std::cerr << "Error: " << redact::remembered(e.message) << "\n" << std::flush;
    return e.exit_status;
}

// Standard error while the shared libraries start, when their text is held back (below).
int g_held_stderr = -1;

// Runs before any shared library starts, the database driver included: the driver, which starts
// when it is loaded, warns on standard error when a segment of its name exists already. Its
// switch for the counters is an environment variable, which cannot be set for it in time from
// here; the C library's start replaces the environment after this runs. A segment this account
// may not remove (another user's, of an earlier process of this pid) stays, and so would the
// warning: until main, standard error then goes to a memory file, whose lines main passes on
// without the driver's.
void before_libraries(int, char**, char**) {
    if (signal_manager::drop_driver_counter_name()) return;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    const int held = ::memfd_create("corvanite-start", MFD_CLOEXEC);
    if (held < 0 || ::dup2(held, STDERR_FILENO) < 0) {
        if (held >= 0) ::close(held);
        ::close(saved);
        return;
    }
    ::close(held);
    g_held_stderr = saved;
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const kBeforeLibraries)(int, char**, char**) = before_libraries;

// Puts standard error back and writes what the libraries wrote while starting, but the
// driver's lines.
void release_stderr() {
    if (g_held_stderr < 0) return;
    const int held = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(g_held_stderr, STDERR_FILENO);
    ::close(g_held_stderr);
    g_held_stderr = -1;
    if (held < 0) return;
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(held, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    ::close(held);
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string_view line(text.data() + at, end - at);
        if (line.find("mongoc") == std::string_view::npos) kept += line;
        at = end;
    }
    if (!kept.empty()) std::cerr << kept << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    release_stderr();
    signal_manager::drop_driver_counter_name();
    auto parsed = parse(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
        if (exit->status == 0) {
            if (auto written = output_written(); !written) return report(written.error());
        }
        return exit->status;
    }

    settle_home();
    const auto data_dir = public_config::data_dir();
    const auto& command = std::get<Cli>(parsed).command;
    if (!std::holds_alternative<VersionCmd>(command)) {
        if (auto usable = usable_data_dir(data_dir); !usable) return report(usable.error());
    }
    auto outcome = dispatch(command, data_dir);
    if (!outcome) return report(outcome.error());
    if (auto written = output_written(); !written) return report(written.error());
    return 0;
}
