#pragma once
// Inside of WsConnection, shared by the connection's operations and the connect code.
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "exchange_lib/net/ws_connection.hpp"
#include "exchange_lib/net/ws_transport.hpp"

namespace corvanite::net {

struct WsConnection::Impl {
    using tcp = boost::asio::ip::tcp;
    using Stream = boost::beast::websocket::stream<WsTransport>;

    explicit Impl(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

    tcp::socket& lowest() { return ws->next_layer().socket(); }

    boost::asio::any_io_executor executor;
    std::unique_ptr<boost::asio::ssl::context> tls;  // before `ws`: the stream refers to it
    std::optional<Stream> ws;  // none until the connection is opened
    boost::beast::flat_buffer buffer;
    boost::beast::websocket::response_type response;
    std::function<void(WsControl, std::string_view)> on_control;
};

// Installs the control-frame hook and the settings every connection shares.
void prepare_stream(WsConnection::Impl& impl);

}  // namespace corvanite::net
