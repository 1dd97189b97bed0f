#pragma once
// Plain Beast clients for checking the fakes, independent of the project's own network code.
// Every operation runs with a deadline, so a faulty fake fails a test instead of hanging it.
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvanite::test_support::check {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// The one completion handler every client operation uses, so each Beast operation is
// compiled once per stream type rather than once per call site.
struct Done {
    error_code* ec;
    bool* done;
    void operator()(error_code e, std::size_t = 0) const {
        *ec = e;
        *done = true;
    }
};

// Starts an asynchronous operation and runs the context until it completes or 3 s pass.
template <class Start>
error_code run_op(asio::io_context& ioc, Start start) {
    error_code result = asio::error::timed_out;
    bool done = false;
    start(Done{&result, &done});
    ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < deadline) ioc.run_one_for(std::chrono::milliseconds(50));
    return result;
}

// TLS client context trusting only `ca_file`, checking that the peer is `host`.
inline ssl::context client_tls(const std::string& ca_file) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(ca_file);
    ctx.set_verify_mode(ssl::verify_peer);
    return ctx;
}

template <class Next>
error_code tls_handshake(Next& next, const std::string& host, asio::io_context& ioc) {
    if constexpr (std::is_same_v<Next, beast::tcp_stream>) {
        return {};
    } else {
        SSL_set_tlsext_host_name(next.native_handle(), host.c_str());
        next.set_verify_callback(ssl::host_name_verification(host));
        return run_op(ioc, [&](auto h) { next.async_handshake(ssl::stream_base::client, h); });
    }
}

template <class Stream>
class BasicHttpClient {
public:
    explicit BasicHttpClient(std::uint16_t port) requires std::is_same_v<Stream, beast::tcp_stream>
        : stream_(ioc_) {
        connect_error = run_op(ioc_, [&](auto h) { stream_.async_connect(loopback(port), h); });
    }
    BasicHttpClient(std::uint16_t port, ssl::context& tls, const std::string& host)
        requires(!std::is_same_v<Stream, beast::tcp_stream>)
        : stream_(ioc_, tls) {
        connect_error = run_op(ioc_, [&](auto h) { beast::get_lowest_layer(stream_).async_connect(loopback(port), h); });
        if (!connect_error) connect_error = tls_handshake(stream_, host, ioc_);
    }

    // Sends one request and reads the answer; `error` tells how the read ended.
    http::response<http::string_body> send(http::verb method, const std::string& target, std::string body = {},
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1");
        for (auto& [n, v] : headers) req.set(n, v);
        req.body() = std::move(body);
        req.prepare_payload();
        http::response<http::string_body> res;
        error = run_op(ioc_, [&](auto h) { http::async_write(stream_, req, h); });
        if (!error) error = run_op(ioc_, [&](auto h) { http::async_read(stream_, buf_, res, h); });
        return res;
    }

    // Writes raw bytes; reads until `until` appears (or the stream ends) and returns what came.
    std::string exchange_raw(const std::string& bytes, const std::string& until) {
        std::string got;
        error = run_op(ioc_, [&](auto h) { asio::async_write(stream_, asio::buffer(bytes), h); });
        if (!error) error = run_op(ioc_, [&](auto h) { asio::async_read_until(stream_, asio::dynamic_buffer(got), until, h); });
        return got;
    }

    error_code connect_error;
    error_code error;

private:
    asio::io_context ioc_;
    Stream stream_;
    beast::flat_buffer buf_;
};

using HttpClient = BasicHttpClient<beast::tcp_stream>;
using TlsHttpClient = BasicHttpClient<beast::ssl_stream<beast::tcp_stream>>;

template <class Next = beast::tcp_stream>
class WsClient {
public:
    template <class... Args>
    explicit WsClient(Args&... args) : ws_(ioc_, args...) {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
        });
    }

    // TCP connect, TLS handshake when secured, then the WebSocket handshake.
    error_code connect(std::uint16_t port, const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       const std::string& host = "127.0.0.1") {
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [n, v] : headers) req.set(n, v);
        }));
        error_code ec =
            run_op(ioc_, [&](auto h) { beast::get_lowest_layer(ws_).async_connect(loopback(port), h); });
        if (!ec) ec = tls_handshake(ws_.next_layer(), host, ioc_);
        if (!ec) ec = run_op(ioc_, [&](auto h) { ws_.async_handshake(response, host, target, h); });
        return ec;
    }

    error_code send(const std::string& data, bool binary = false) {
        ws_.binary(binary);
        return run_op(ioc_, [&](auto h) { ws_.async_write(asio::buffer(data), h); });
    }

    // Next data frame: the error, its payload and whether it was binary.
    struct Read {
        error_code ec;
        std::string data;
        bool binary = false;
    };
    Read read() {
        Read r;
        buf_.clear();
        r.ec = run_op(ioc_, [&](auto h) { ws_.async_read(buf_, h); });
        r.data = beast::buffers_to_string(buf_.data());
        r.binary = !ws_.got_text();
        return r;
    }

    error_code ping(const std::string& payload) {
        return run_op(ioc_, [&](auto h) { ws_.async_ping(websocket::ping_data(payload.c_str()), h); });
    }
    error_code close(std::uint16_t code) {
        return run_op(ioc_, [&](auto h) { ws_.async_close(websocket::close_reason(code), h); });
    }
    websocket::close_reason reason() const { return ws_.reason(); }

    websocket::response_type response;
    std::vector<std::string> pings;

private:
    asio::io_context ioc_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buf_;
};

using TlsWsClient = WsClient<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace corvanite::test_support::check
