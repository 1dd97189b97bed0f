#include "executor/pub_cli/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace corvanite::pub_cli::launcher {

namespace {

std::string os_error(int err) { return std::strerror(err); }

Result<std::string> own_executable() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return fail("cannot find the running executable (/proc/self/exe): " + os_error(errno));
    path.resize(static_cast<std::size_t>(n));
    return path;
}

struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    Spawn() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<pid_t> spawn_daemon(const std::filesystem::path& log) {
    auto exe = own_executable();
    if (!exe) return tl::unexpected(exe.error());

    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return fail("cannot open " + log.string() + ": " + os_error(errno));
    const int err = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (err < 0) {
        const int e = errno;
        ::close(out);
        return fail("cannot open " + log.string() + ": " + os_error(e));
    }

    Spawn s;
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&s.actions, err, STDERR_FILENO);
    // Its own session: the daemon outlives the terminal that started it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &defaults);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string arg_run = "run";
    char* argv[] = {exe->data(), arg_run.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe->c_str(), &s.actions, &s.attr, argv, environ);
    ::close(out);
    ::close(err);
    if (rc != 0) return fail("cannot start " + *exe + ": " + os_error(rc));
    return pid;
}

std::optional<std::string> child_ended(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return std::nullopt;
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

void stop_child(pid_t pid) {
    if (::kill(pid, SIGTERM) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corvanite::pub_cli::launcher
