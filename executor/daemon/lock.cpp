#include "executor/daemon/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "exchange_lib/config/public_config.hpp"

namespace corvanite::daemon {

namespace fs = std::filesystem;

std::string StartError::text() const {
    std::string out = message;
    for (const auto& c : causes) {
        out += ": ";
        out += c;
    }
    return out;
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

fs::path runtime_dir(const fs::path& data_dir) { return data_dir / "runtime"; }
fs::path lock_path(const fs::path& data_dir) { return runtime_dir(data_dir) / "daemon.lock"; }
fs::path pid_path(const fs::path& data_dir) { return runtime_dir(data_dir) / "daemon.pid"; }
fs::path log_path(const fs::path& data_dir) { return runtime_dir(data_dir) / "daemon.log"; }
fs::path socket_path(const fs::path& data_dir) { return runtime_dir(data_dir) / "daemon.sock"; }

StartError system_failure(std::string message, int err) { return StartError{std::move(message), {std::strerror(err)}}; }

LockAttempt open_lock_file(const fs::path& data_dir) {
    const fs::path dir = runtime_dir(data_dir);
    if (const std::error_code ec = public_config::create_private_dirs(dir)) {
        return StartError{"failed to create " + dir.string(), {ec.message()}};
    }
    const fs::path path = lock_path(data_dir);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return system_failure("failed to open " + path.string(), errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    const int err = errno;
    if (err == EWOULDBLOCK) return LockBusy{};
    return system_failure("failed to lock " + path.string(), err);
}

tl::expected<Fd, StartError> acquire_instance_lock(const fs::path& data_dir, std::chrono::milliseconds wait) {
    // Runs before the daemon has its runtime, so a plain sleep blocks nothing else.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        LockAttempt attempt = open_lock_file(data_dir);
        if (auto* fd = std::get_if<Fd>(&attempt)) return std::move(*fd);
        if (auto* err = std::get_if<StartError>(&attempt)) return tl::unexpected(std::move(*err));
        if (std::chrono::steady_clock::now() >= deadline) {
            return tl::unexpected(StartError{"another corvanite daemon is already running for " + data_dir.string() +
                                                 " \u2014 stop it with `corvanite stop` before starting another",
                                             {}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool is_lock_held(const fs::path& data_dir) {
    Fd fd(::open(lock_path(data_dir).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

tl::expected<void, StartError> write_pid_file(const fs::path& data_dir) {
    const fs::path dir = runtime_dir(data_dir);
    if (const std::error_code ec = public_config::create_private_dirs(dir)) {
        return tl::unexpected(StartError{"failed to create " + dir.string(), {ec.message()}});
    }
    const fs::path path = pid_path(data_dir);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return tl::unexpected(system_failure("failed to write " + path.string(), errno));
    // An older file may have been created with wider permissions.
    ::fchmod(fd.get(), 0600);
    const std::string text = std::to_string(::getpid());
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return tl::unexpected(system_failure("failed to write " + path.string(), errno));
    }
    return {};
}

void remove_own_pid_file(const fs::path& data_dir) {
    const fs::path path = pid_path(data_dir);
    std::string text(32, '\0');
    {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return;
        const ssize_t n = ::read(fd.get(), text.data(), text.size());
        if (n <= 0) return;
        text.resize(static_cast<std::size_t>(n));
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == std::to_string(::getpid())) ::unlink(path.c_str());
}

}  // namespace corvanite::daemon
