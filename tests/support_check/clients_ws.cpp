// The WebSocket clients, plain and secured.
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tests/support_check/clients_detail.hpp"

namespace corvanite::test_support::check {

namespace websocket = beast::websocket;

error_code ws_closed() { return websocket::error::closed; }

struct WsClient::Impl {
    virtual ~Impl() = default;
    virtual error_code connect(std::uint16_t port, const std::string& target, const HeaderList& headers,
                               const std::string& host) = 0;
    virtual error_code send(const std::string& data, bool binary) = 0;
    virtual Read read() = 0;
    virtual error_code ping(const std::string& payload) = 0;
    virtual error_code close(std::uint16_t code) = 0;
    virtual CloseReason reason() const = 0;
    virtual int handshake_status() const = 0;
};

namespace {

template <class Next>
struct WsImpl final : WsClient::Impl {
    static constexpr bool kSecured = !std::is_same_v<Next, beast::tcp_stream>;
    asio::io_context ioc;
    websocket::stream<Next> ws;
    beast::flat_buffer buf;
    websocket::response_type response;

    template <class... Args>
    WsImpl(std::vector<std::string>& pings, Args&... args) : ws(ioc, args...) {
        ws.control_callback([&pings](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
        });
    }

    error_code connect(std::uint16_t port, const std::string& target, const HeaderList& headers,
                       const std::string& host) override {
        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [n, v] : headers) req.set(n, v);
        }));
        error_code ec = run_op(ioc, [&](auto h) { beast::get_lowest_layer(ws).async_connect(loopback(port), h); });
        if (!ec) ec = tls_handshake(ws.next_layer(), host, ioc);
        if (!ec) ec = run_op(ioc, [&](auto h) { ws.async_handshake(response, host, target, h); });
        return ec;
    }

    error_code send(const std::string& data, bool binary) override {
        ws.binary(binary);
        return run_op(ioc, [&](auto h) { ws.async_write(asio::buffer(data), h); });
    }

    WsClient::Read read() override {
        WsClient::Read r;
        buf.clear();
        r.ec = run_op(ioc, [&](auto h) { ws.async_read(buf, h); });
        r.data = beast::buffers_to_string(buf.data());
        r.binary = !ws.got_text();
        return r;
    }

    // Pings and closes are checked over plain connections only: their secured forms would
    // double what this unit compiles for nothing a test asks.
    error_code ping(const std::string& payload) override {
        if constexpr (kSecured) {
            return asio::error::operation_not_supported;
        } else {
            return run_op(ioc, [&](auto h) { ws.async_ping(websocket::ping_data(payload.c_str()), h); });
        }
    }
    error_code close(std::uint16_t code) override {
        if constexpr (kSecured) {
            return asio::error::operation_not_supported;
        } else {
            return run_op(ioc, [&](auto h) { ws.async_close(websocket::close_reason(code), h); });
        }
    }
    WsClient::CloseReason reason() const override {
        const auto& r = ws.reason();
        return {r.code, std::string(r.reason.c_str())};
    }
    int handshake_status() const override { return response.result_int(); }
};

}  // namespace

WsClient::WsClient() : impl_(std::make_unique<WsImpl<beast::tcp_stream>>(pings)) {}
WsClient::WsClient(ClientTls& tls)
    : impl_(std::make_unique<WsImpl<beast::ssl_stream<beast::tcp_stream>>>(pings, tls.impl().ctx)) {}
WsClient::~WsClient() = default;

error_code WsClient::connect(std::uint16_t port, const std::string& target, const HeaderList& headers,
                             const std::string& host) {
    return impl_->connect(port, target, headers, host);
}
error_code WsClient::send(const std::string& data, bool binary) { return impl_->send(data, binary); }
WsClient::Read WsClient::read() { return impl_->read(); }
error_code WsClient::ping(const std::string& payload) { return impl_->ping(payload); }
error_code WsClient::close(std::uint16_t code) { return impl_->close(code); }
WsClient::CloseReason WsClient::reason() const { return impl_->reason(); }
int WsClient::handshake_status() const { return impl_->handshake_status(); }

}  // namespace corvanite::test_support::check
