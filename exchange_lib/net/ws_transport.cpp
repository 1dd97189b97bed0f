#include "exchange_lib/net/ws_transport.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace corvanite::net {

WsTransport::WsTransport(tcp::socket socket) : plain_(std::move(socket)) {}

WsTransport::WsTransport(tcp::socket socket, boost::asio::ssl::context& tls)
    : plain_(socket.get_executor()), tls_(std::make_unique<TlsStream>(std::move(socket), tls)) {}

WsTransport::~WsTransport() = default;

WsTransport::executor_type WsTransport::get_executor() noexcept { return socket().get_executor(); }

WsTransport::tcp::socket& WsTransport::socket() noexcept { return tls_ ? tls_->next_layer() : plain_; }

void WsTransport::start_read(const Buffers<boost::asio::mutable_buffer>& buffers, IoHandler handler) {
    if (tls_) {
        tls_->async_read_some(buffers, std::move(handler));
    } else {
        plain_.async_read_some(buffers, std::move(handler));
    }
}

void WsTransport::start_write(const Buffers<boost::asio::const_buffer>& buffers, IoHandler handler) {
    if (tls_) {
        tls_->async_write_some(buffers, std::move(handler));
    } else {
        plain_.async_write_some(buffers, std::move(handler));
    }
}

void WsTransport::start_teardown(boost::beast::role_type role, boost::asio::any_io_executor executor,
                                 DoneHandler handler) {
    auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
    if (tls_) {
        boost::beast::async_teardown(role, *tls_, std::move(bound));
    } else {
        boost::beast::websocket::async_teardown(role, plain_, std::move(bound));
    }
}

void WsTransport::teardown(boost::beast::role_type role, boost::system::error_code& ec) {
    if (tls_) {
        boost::beast::teardown(role, *tls_, ec);
    } else {
        boost::beast::websocket::teardown(role, plain_, ec);
    }
}

void WsTransport::close() noexcept {
    boost::system::error_code ignored;
    socket().close(ignored);
}

void teardown(boost::beast::role_type role, WsTransport& transport, boost::system::error_code& ec) {
    transport.teardown(role, ec);
}

void beast_close_socket(WsTransport& transport) { transport.close(); }

}  // namespace corvanite::net
