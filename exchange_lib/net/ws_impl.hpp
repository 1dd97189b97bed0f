#pragma once
// Inside of WsConnection, shared by the connection's operations and the connect code.
#include <memory>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "exchange_lib/net/ws_connection.hpp"

namespace corvanite::net {

struct WsConnection::Impl {
    using tcp = boost::asio::ip::tcp;
    using Plain = boost::beast::websocket::stream<tcp::socket>;
    using Tls = boost::beast::websocket::stream<boost::asio::ssl::stream<tcp::socket>>;

    explicit Impl(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

    tcp::socket& lowest() {
        if (auto* p = std::get_if<Plain>(&ws)) return p->next_layer();
        return std::get<Tls>(ws).next_layer().next_layer();
    }

    boost::asio::any_io_executor executor;
    std::unique_ptr<boost::asio::ssl::context> tls;  // before `ws`: the stream refers to it
    std::variant<std::monostate, Plain, Tls> ws;
    boost::beast::flat_buffer buffer;
    boost::beast::websocket::response_type response;
    std::function<void(WsControl, std::string_view)> on_control;
};

// Installs the control-frame hook and the settings every connection shares.
void prepare_stream(WsConnection::Impl& impl);

}  // namespace corvanite::net
