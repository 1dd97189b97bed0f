#include "executor/pub_cli/rpc_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::pub_cli::rpc_client {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Connects a stream socket; on failure returns -1 with errno set.
int connect_unix(const fs::path& socket) {
    const std::string& path = socket.native();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool set_timeout(int fd, int option, std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

fs::path socket_path(const fs::path& data_dir) { return data_dir / "runtime" / "daemon.sock"; }

std::string request_line(std::string_view method, const boost::json::value& params) {
    std::string line = R"({"jsonrpc":"2.0","method":)";
    json_text::append_string(line, method);
    line += R"(,"params":)";
    json_text::append_compact(line, params);
    line += R"(,"id":1})";
    line += '\n';
    return line;
}

Result<boost::json::value> call(const fs::path& socket, std::string_view method, const boost::json::value& params,
                                std::chrono::milliseconds receive_timeout) {
    const int raw = connect_unix(socket);
    if (raw < 0) return fail("cannot connect to " + socket.string() + ": daemon not running?", os_error(errno));
    Fd fd(raw);

    if (!set_timeout(fd.get(), SO_SNDTIMEO, kSendTimeout)) return fail(os_error(errno));
    if (!set_timeout(fd.get(), SO_RCVTIMEO, receive_timeout)) return fail(os_error(errno));

    const std::string request = request_line(method, params);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("failed to write RPC request", os_error(errno));
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string line;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("failed to read RPC response", os_error(errno));
        }
        if (n == 0) {
            if (line.empty()) return fail("daemon closed connection without response");
            break;
        }
        const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
        if (nl != nullptr) {
            line.append(buf, static_cast<std::size_t>(nl - buf));
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }

    auto reply = json_text::parse(trim(line));
    if (!reply) return fail("failed to parse RPC response", reply.error());
    if (const auto* obj = reply->if_object()) {
        if (const auto* err = obj->if_contains("error")) return fail("RPC error: " + json_text::compact(*err));
        if (const auto* result = obj->if_contains("result")) return *result;
    }
    return boost::json::value(nullptr);
}

std::optional<std::string> socket_path_problem(const fs::path& socket) {
    constexpr std::size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
    const std::size_t n = socket.native().size();
    if (n <= kMax) return std::nullopt;
    return "the socket path " + socket.string() + " is " + std::to_string(n) + " bytes long, over the " +
           std::to_string(kMax) + " bytes a Unix socket path can have: choose a shorter data directory "
           "(CORVANITE_DATA_DIR)";
}

bool accepts_connections(const fs::path& socket) {
    const int fd = connect_unix(socket);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace corvanite::pub_cli::rpc_client

namespace corvanite::pub_cli {

namespace fs = std::filesystem;

Result<boost::json::value> call_daemon(const std::filesystem::path& data_dir, std::string_view method,
                                       const boost::json::value& params) {
    const fs::path socket = rpc_client::socket_path(data_dir);
    auto r = rpc_client::call(socket, method, params);
    if (!r) {
        r.error().exit_status = kExitDaemonCall;
        // "daemon not running?" alone would send the user looking for a daemon that cannot exist.
        if (auto problem = rpc_client::socket_path_problem(socket)) r.error().message += " (" + *problem + ")";
    }
    return r;
}

Result<void> print_result(const boost::json::value& result) {
    std::cout << json_text::pretty(result) << "\n";
    return output_written();
}

Result<void> output_written() {
    errno = 0;
    std::cout.flush();
    if (std::cout) return {};
    const int e = errno;
    return fail("failed to write to standard output" + (e != 0 ? ": " + std::string(std::strerror(e)) : std::string()));
}

}  // namespace corvanite::pub_cli
