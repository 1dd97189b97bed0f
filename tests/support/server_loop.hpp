#pragma once
// Internal to the fakes: the thread, io_context and listening socket every fake server has.
// Included by the servers' .cpp files only, so tests do not compile Asio through them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace corvanite::test_support::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Completion tokens that hand errors back as values instead of throwing.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Reports a coroutine that ended with an exception; a fake never takes the test process down.
inline void report_exception(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        std::fprintf(stderr, "test server: %s\n", x.what());
    } catch (...) {
        std::fprintf(stderr, "test server: unknown exception\n");
    }
}

std::shared_ptr<asio::ssl::context> make_server_tls(const std::string& cert_file, const std::string& key_file);

// Aborts a TCP connection with a reset instead of an orderly close.
void reset_socket(tcp::socket& s);

class ServerLoop {
public:
    ServerLoop();
    ~ServerLoop();  // stop() must have been called by the owner before its own members go

    asio::io_context& ioc() { return *ioc_; }
    tcp::acceptor& acceptor() { return *acceptor_; }
    std::uint16_t port() const { return port_; }

    // Starts the server thread; `accept_loop` is spawned on it.
    void start(std::function<asio::awaitable<void>()> accept_loop);

    // Runs `f` on the server thread.
    template <class F>
    void post(F&& f) {
        asio::post(*ioc_, std::forward<F>(f));
    }

    // Connections register a closer so a stop or a drop can end them from the server thread.
    // Closers are touched on the server thread only.
    std::size_t add_closer(std::function<void()> closer);
    void remove_closer(std::size_t id);
    void close_all();  // on the server thread

    // Closes the acceptor and every connection, waits briefly for the coroutines to end,
    // then stops the loop, joins the thread and frees the Asio objects. Idempotent.
    void stop();

private:
    std::unique_ptr<asio::io_context> ioc_;
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::future<void> finished_;
    std::map<std::size_t, std::function<void()>> closers_;
    std::size_t next_closer_ = 0;
    bool stopped_ = false;
};

// Registers a closer for the lifetime of a connection coroutine.
class CloserGuard {
public:
    CloserGuard(ServerLoop& loop, std::function<void()> closer) : loop_(loop), id_(loop.add_closer(std::move(closer))) {}
    ~CloserGuard() { loop_.remove_closer(id_); }
    CloserGuard(const CloserGuard&) = delete;
    CloserGuard& operator=(const CloserGuard&) = delete;

private:
    ServerLoop& loop_;
    std::size_t id_;
};

}  // namespace corvanite::test_support::detail
