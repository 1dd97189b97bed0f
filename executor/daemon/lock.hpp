#pragma once
// The single-instance lock (an flock on runtime/daemon.lock) and the pid file.
#include <chrono>
#include <filesystem>
#include <variant>

#include <tl/expected.hpp>

#include "executor/daemon/daemon.hpp"

namespace corvanite::daemon {

// An open descriptor, closed when the holder goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

std::filesystem::path runtime_dir(const std::filesystem::path& data_dir);
std::filesystem::path lock_path(const std::filesystem::path& data_dir);
std::filesystem::path pid_path(const std::filesystem::path& data_dir);
std::filesystem::path log_path(const std::filesystem::path& data_dir);
std::filesystem::path socket_path(const std::filesystem::path& data_dir);

// A failed system call: the message over the system's description of `err`.
StartError system_failure(std::string message, int err);

struct LockBusy {};
// The descriptor holding the lock, busy, or a failure.
using LockAttempt = std::variant<Fd, LockBusy, StartError>;

// Creates runtime/ (private) and the lock file, then tries the lock without waiting.
LockAttempt open_lock_file(const std::filesystem::path& data_dir);

// Tries at once, then every 50 ms until `wait` has passed since the first attempt.
tl::expected<Fd, StartError> acquire_instance_lock(const std::filesystem::path& data_dir,
                                                   std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

// runtime/daemon.pid: the process id in decimal, no newline, mode 0600.
tl::expected<void, StartError> write_pid_file(const std::filesystem::path& data_dir);

// Removes runtime/daemon.pid when it names this process (with or without a trailing newline),
// so that no pid of an ended daemon is left for a user to kill. Call while holding the lock.
void remove_own_pid_file(const std::filesystem::path& data_dir);

}  // namespace corvanite::daemon
