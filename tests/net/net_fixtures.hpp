#pragma once
// Peers for the transport tests: a real tinyproxy started and stopped by the test, and a
// scriptable raw-TCP fake proxy that records the CONNECT request and answers as told.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/support/patience.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::net_test {

// Runs `op` on `ctx` on this thread until it completes (other work left on the loop, such as a
// pooled connection's timer, does not keep it waiting).
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

template <class T>
T run(boost::asio::io_context& ctx, boost::asio::awaitable<T> op) {
    auto fut = boost::asio::co_spawn(ctx, as_optional(std::move(op)), boost::asio::use_future);
    ctx.restart();
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (ctx.run_one() == 0) ctx.restart();
    }
    return std::move(*fut.get());
}

// tinyproxy on a free loopback port, logging every request it serves.
class Tinyproxy {
public:
    Tinyproxy();
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const;
    // Waits until the log holds `needle`.
    bool wait_for_log(std::string_view needle, std::chrono::milliseconds timeout = test_support::kPatience) const;

private:
    test_support::TempDir dir_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
};

// A fake proxy on a loopback port. For each connection it reads the request head (up to the
// blank line), records it and hands the socket to the script; the socket is closed after.
class FakeProxy {
public:
    using Script = std::function<void(int fd, const std::string& request)>;
    explicit FakeProxy(Script script);
    ~FakeProxy();
    FakeProxy(const FakeProxy&) = delete;
    FakeProxy& operator=(const FakeProxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The head of the last request received ("" when none yet).
    std::string request() const;
    std::size_t connections() const;
    // Waits until a connection's script finished and its socket was closed.
    bool wait_for_closed(std::size_t n, std::chrono::milliseconds timeout = test_support::kPatience) const;

    // Script steps.
    static void send_all(int fd, std::string_view bytes);
    static void send_bytewise(int fd, std::string_view bytes);
    // Blocks until the client closes its end.
    static void wait_client_close(int fd);
    // Connects to host:port and relays bytes both ways until either side closes.
    static void relay(int fd, const std::string& host, std::uint16_t port);

    // Binds 127.0.0.1:`port` (0 for any); -1 when the port is taken.
    static int listen_on(std::uint16_t port);
    explicit FakeProxy(Script script, int listen_fd);

private:
    void serve();

    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    std::string request_;
    std::size_t connections_ = 0;
    std::size_t closed_ = 0;
    std::thread thread_;
};

// A minimal SOCKS5 proxy (no authentication, CONNECT only) relaying to loopback targets.
class FakeSocks5 {
public:
    FakeSocks5();
    ~FakeSocks5();
    FakeSocks5(const FakeSocks5&) = delete;
    FakeSocks5& operator=(const FakeSocks5&) = delete;

    std::uint16_t port() const { return port_; }
    // "host:port" the last client asked for, as it sent it (a name or an address).
    std::string last_target() const;

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    std::string target_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

// "host:port" of the CONNECT line of a request head.
std::pair<std::string, std::uint16_t> connect_target(const std::string& request);

}  // namespace corvanite::net_test
