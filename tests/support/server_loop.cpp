#include "tests/support/server_loop.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace corvanite::test_support::detail {

std::shared_ptr<asio::ssl::context> make_server_tls(const std::string& cert_file, const std::string& key_file) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    ctx->use_certificate_chain_file(cert_file);
    ctx->use_private_key_file(key_file, asio::ssl::context::pem);
    return ctx;
}

void reset_socket(tcp::socket& s) {
    boost::system::error_code ec;
    s.set_option(asio::socket_base::linger(true, 0), ec);
    s.close(ec);
}

ServerStream::ServerStream(tcp::socket socket, asio::ssl::context* tls) {
    if (tls)
        tls_.emplace(std::move(socket), *tls);
    else
        plain_.emplace(std::move(socket));
}

void ServerStream::close(bool reset) {
    if (reset) {
        reset_socket(socket());
        return;
    }
    error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
}

void ServerStream::handshake(Handler handler) {
    if (tls_)
        tls_->async_handshake(asio::ssl::stream_base::server, std::move(handler));
    else
        asio::post(socket().get_executor(), [h = std::move(handler)]() mutable { std::move(h)(error_code{}); });
}

void ServerStream::read_some(asio::mutable_buffer b, ReadWriteHandler handler) {
    if (tls_)
        tls_->async_read_some(b, std::move(handler));
    else
        plain_->async_read_some(b, std::move(handler));
}

void ServerStream::write_some(asio::const_buffer b, ReadWriteHandler handler) {
    if (tls_)
        tls_->async_write_some(b, std::move(handler));
    else
        plain_->async_write_some(b, std::move(handler));
}

void ServerStream::teardown(boost::beast::role_type, Handler handler) {
    // The same steps as Beast's own teardown: TLS close_notify, then half-close and read to the
    // end so the peer sees an orderly close. Beast's own versions cannot take an erased handler.
    asio::co_spawn(
        socket().get_executor(),
        [this]() -> asio::awaitable<error_code> {
            error_code result;
            if (tls_) {
                auto [ec] = co_await tls_->async_shutdown(use_tuple);
                if (ec && ec != asio::error::eof && ec != asio::ssl::error::stream_truncated) result = ec;
            }
            error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            char sink[512];
            for (;;) {
                auto [ec, n] = co_await socket().async_read_some(asio::buffer(sink), use_tuple);
                if (ec) {
                    if (ec != asio::error::eof && !result) result = ec;
                    break;
                }
            }
            socket().close(ignored);
            co_return result;
        },
        [h = std::move(handler)](std::exception_ptr e, error_code ec) mutable {
            report_exception(e);
            std::move(h)(ec);
        });
}

void teardown(boost::beast::role_type role, ServerStream& stream, boost::system::error_code& ec) {
    ec = {};
    if (!stream.secure()) {
        boost::beast::websocket::teardown(role, stream.socket(), ec);
        return;
    }
    stream.close();
}

ServerLoop::ServerLoop()
    : ioc_(std::make_unique<asio::io_context>(1)),
      acceptor_(std::make_unique<tcp::acceptor>(*ioc_)) {
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_->open(ep.protocol());
    acceptor_->set_option(asio::socket_base::reuse_address(true));
    acceptor_->bind(ep);
    acceptor_->listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_->local_endpoint().port();
}

ServerLoop::~ServerLoop() { stop(); }

void ServerLoop::start(std::function<asio::awaitable<void>()> accept_loop) {
    asio::co_spawn(*ioc_, std::move(accept_loop), report_exception);
    std::promise<void> done;
    finished_ = done.get_future();
    thread_ = std::thread([this, done = std::move(done)]() mutable {
        for (;;) {
            try {
                ioc_->run();
                break;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "test server loop: %s\n", e.what());
            }
        }
        done.set_value();
    });
}

std::size_t ServerLoop::add_closer(std::function<void()> closer) {
    const auto id = next_closer_++;
    closers_.emplace(id, std::move(closer));
    return id;
}

void ServerLoop::remove_closer(std::size_t id) { closers_.erase(id); }

void ServerLoop::close_all() {
    // A closer may end its coroutine synchronously and unregister; iterate over a copy.
    auto copy = closers_;
    for (auto& [id, c] : copy) c();
}

void ServerLoop::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (thread_.joinable()) {
        asio::post(*ioc_, [this] {
            boost::system::error_code ec;
            acceptor_->close(ec);
            close_all();
        });
        // The loop ends by itself once every coroutine has seen its socket closed; a stuck
        // operation must not hang the test, so stop it hard after a grace period.
        if (finished_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ioc_->stop();
        thread_.join();
    }
    // Frees pending coroutine frames while the owner's state is still alive.
    acceptor_.reset();
    ioc_.reset();
}

}  // namespace corvanite::test_support::detail
