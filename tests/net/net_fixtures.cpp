#include "tests/net/net_fixtures.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvanite::net_test {

namespace {

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool can_connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

Tinyproxy::Tinyproxy() : dir_("corvanite-tinyproxy") {
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = free_port();
        const std::string conf = dir_.write("tinyproxy.conf",
                                            "Port " + std::to_string(port_) +
                                                "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                                (dir_ / "tinyproxy.log").string() +
                                                "\"\nLogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\n"
                                                "DisableViaHeader Yes\n")
                                     .string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Nothing of ours (a death test's status pipe, sockets) may stay open in the proxy.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const char* argv[] = {"/usr/bin/tinyproxy", "-d", "-c", conf.c_str(), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start /usr/bin/tinyproxy");
        // A proxy that lost a port race to another test exits at once: insist on ours being alive.
        bool exited = false;
        const bool up = test_support::wait_until(
            [&] {
                exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
                return exited || can_connect(port_);
            },
            std::chrono::milliseconds(10000));
        if (up && !exited && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            pid_ = pid;
        } else if (!exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) throw std::runtime_error("tinyproxy did not start listening");
}

Tinyproxy::~Tinyproxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = test_support::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                                    std::chrono::milliseconds(2000));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
}

std::string Tinyproxy::log() const {
    std::ifstream in(dir_ / "tinyproxy.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Tinyproxy::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) const {
    return test_support::wait_until([&] { return log().find(needle) != std::string::npos; }, timeout);
}

int FakeProxy::listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FakeProxy::FakeProxy(Script script) : FakeProxy(std::move(script), listen_on(0)) {}

FakeProxy::FakeProxy(Script script, int listen_fd) : script_(std::move(script)), listen_fd_(listen_fd) {
    if (listen_fd_ < 0) throw std::runtime_error("fake proxy cannot listen");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeProxy::~FakeProxy() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
}

void FakeProxy::serve() {
    while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++connections_;
        }
        std::string head;
        char buf[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            request_ = head;
        }
        if (head.find("\r\n\r\n") != std::string::npos) script_(fd, head);
        ::close(fd);
        std::lock_guard<std::mutex> lock(mu_);
        ++closed_;
    }
}

std::string FakeProxy::request() const {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
}

std::size_t FakeProxy::connections() const {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

bool FakeProxy::wait_for_closed(std::size_t n, std::chrono::milliseconds timeout) const {
    return test_support::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mu_);
            return closed_ >= n;
        },
        timeout);
}

void FakeProxy::send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FakeProxy::send_bytewise(int fd, std::string_view bytes) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : bytes) {
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
        ::usleep(2000);  // let the client take each byte in a read of its own
    }
}

void FakeProxy::wait_client_close(int fd) {
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

void FakeProxy::relay(int fd, const std::string& host, std::uint16_t port) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &a.sin_addr);
    if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(up);
        return;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[16384];
    while (::poll(fds, 2, 5000) > 0) {
        bool done = false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                done = true;
                break;
            }
            send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
        if (done) break;
    }
    ::close(up);
}

namespace {

bool recv_exact(int fd, unsigned char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

FakeSocks5::FakeSocks5() : listen_fd_(FakeProxy::listen_on(0)) {
    if (listen_fd_ < 0) throw std::runtime_error("fake SOCKS5 proxy cannot listen");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeSocks5::~FakeSocks5() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
    for (int fd : clients_) ::close(fd);
    ::close(listen_fd_);
}

std::string FakeSocks5::last_target() const {
    std::lock_guard<std::mutex> lock(mu_);
    return target_;
}

void FakeSocks5::serve() {
    while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        clients_.push_back(fd);
        workers_.emplace_back([this, fd] { handle(fd); });
    }
}

void FakeSocks5::handle(int fd) {
    {
        unsigned char b[262];
        std::string host;
        std::uint16_t port = 0;
        bool ok = recv_exact(fd, b, 2) && b[0] == 5 && recv_exact(fd, b + 2, b[1]);
        if (ok) {
            const unsigned char no_auth[2] = {5, 0};
            FakeProxy::send_all(fd, std::string_view(reinterpret_cast<const char*>(no_auth), 2));
            ok = recv_exact(fd, b, 4) && b[0] == 5 && b[1] == 1;
        }
        if (ok && b[3] == 1) {
            ok = recv_exact(fd, b, 4);
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            host = text;
        } else if (ok && b[3] == 3) {
            ok = recv_exact(fd, b, 1) && recv_exact(fd, b + 1, b[0]);
            host.assign(reinterpret_cast<const char*>(b + 1), b[0]);
        } else {
            ok = false;
        }
        if (ok) ok = recv_exact(fd, b, 2);
        if (ok) {
            port = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
            {
                std::lock_guard<std::mutex> lock(mu_);
                target_ = host + ":" + std::to_string(port);
            }
            const unsigned char granted[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
            FakeProxy::send_all(fd, std::string_view(reinterpret_cast<const char*>(granted), 10));
            FakeProxy::relay(fd, host, port);
        }
        ::shutdown(fd, SHUT_RDWR);  // closed by the destructor, once no worker can use it
    }
}

std::pair<std::string, std::uint16_t> connect_target(const std::string& request) {
    // "CONNECT host:port HTTP/1.1"
    const std::size_t start = request.find(' ') + 1;
    const std::size_t end = request.find(' ', start);
    const std::string authority = request.substr(start, end - start);
    const std::size_t colon = authority.rfind(':');
    return {authority.substr(0, colon), static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)))};
}

}  // namespace corvanite::net_test
