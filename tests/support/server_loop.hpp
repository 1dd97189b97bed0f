#pragma once
// Internal to the fakes: the thread, io_context and listening socket every fake server has.
// Included by the servers' .cpp files only, so tests do not compile Asio through them.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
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

// A server-side connection that is plain TCP or TLS, decided at run time. Its operations are
// type-erased so HTTP and WebSocket code is compiled once for both kinds, not once per kind.
class ServerStream {
public:
    using executor_type = asio::any_io_executor;
    using error_code = boost::system::error_code;
    using ReadWriteHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
    using Handler = asio::any_completion_handler<void(error_code)>;

    ServerStream(tcp::socket socket, asio::ssl::context* tls);
    ServerStream(ServerStream&&) = delete;

    executor_type get_executor() { return socket().get_executor(); }
    tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }
    bool secure() const { return tls_.has_value(); }

    // Closes at once: an orderly FIN, or a reset.
    void close(bool reset = false);

    // The server side of the TLS handshake; completes at once for plain TCP.
    template <class Token>
    auto async_handshake(Token&& token) {
        return asio::async_initiate<Token, void(error_code)>(
            [this](auto handler) { handshake(Handler(std::move(handler))); }, token);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, asio::mutable_buffer b) { read_some(b, ReadWriteHandler(std::move(handler))); },
            token, first_buffer<asio::mutable_buffer>(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, asio::const_buffer b) { write_some(b, ReadWriteHandler(std::move(handler))); },
            token, first_buffer<asio::const_buffer>(buffers));
    }

    // WebSocket closing handshake's end: TLS close_notify if secure, then the TCP teardown.
    void teardown(boost::beast::role_type role, Handler handler);

private:
    // A *_some operation may move fewer bytes than offered, so the first non-empty buffer
    // of a sequence is enough.
    template <class Buffer, class Buffers>
    static Buffer first_buffer(const Buffers& buffers) {
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            Buffer b(*it);
            if (b.size() > 0) return b;
        }
        return Buffer();
    }

    void handshake(Handler handler);
    void read_some(asio::mutable_buffer b, ReadWriteHandler handler);
    void write_some(asio::const_buffer b, ReadWriteHandler handler);

    std::optional<tcp::socket> plain_;
    std::optional<asio::ssl::stream<tcp::socket>> tls_;
};

// Found by Beast's WebSocket stream when it closes a connection over a ServerStream.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ServerStream& stream, TeardownHandler&& handler) {
    stream.teardown(role, ServerStream::Handler(std::forward<TeardownHandler>(handler)));
}
void teardown(boost::beast::role_type role, ServerStream& stream, boost::system::error_code& ec);
// Found by Beast when it gives up on a connection.
inline void beast_close_socket(ServerStream& stream) { stream.close(); }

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
