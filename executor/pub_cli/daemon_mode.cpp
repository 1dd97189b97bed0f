#include "executor/pub_cli/daemon_mode.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace corvanite::pub_cli::daemon_mode {

Error run(bool /*detach*/, const std::filesystem::path& /*data_dir*/) {
    return Error{"the daemon is not available in this build", {}, kExitError};
}

bool is_lock_held(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "runtime" / "daemon.lock";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool held = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::flock(fd, LOCK_UN);
    else held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace corvanite::pub_cli::daemon_mode
