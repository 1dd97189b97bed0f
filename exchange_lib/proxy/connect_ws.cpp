#include "exchange_lib/proxy/connect_ws.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/net/ws_impl.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using net::WsError;
using Impl = net::WsConnection::Impl;
using Step = tl::expected<void, WsError>;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kInitialReply = 1024;
constexpr std::size_t kMaxReply = 8192;
constexpr std::uint16_t kDefaultProxyPort = 8080;
constexpr std::uint16_t kDefaultTunnelPort = 443;
constexpr std::string_view kTarget = "corvanite::proxy";

tl::unexpected<WsError> error(WsError::Kind kind, std::string message, WsError::IoKind io = WsError::IoKind::Other) {
    WsError e;
    e.kind = kind;
    e.io = io;
    e.message = std::move(message);
    return tl::unexpected(std::move(e));
}

// What the deadline timer reaches into: it cancels the pending step by closing the socket.
struct Guard {
    bool fired = false;
    bool done = false;
    tcp::resolver* resolver = nullptr;
    tcp::socket* socket = nullptr;
};

std::string strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::string(host);
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

asio::awaitable<Step> tcp_connect(tcp::socket& sock, Guard& guard, const std::string& host, std::uint16_t port,
                                  bool nodelay) {
    if (guard.fired) co_return error(WsError::Kind::Timeout, "deadline passed");
    tcp::resolver resolver(sock.get_executor());
    guard.resolver = &resolver;
    auto [rec, results] = co_await resolver.async_resolve(strip_brackets(host), std::to_string(port), kNoThrow);
    guard.resolver = nullptr;
    if (rec) co_return error(WsError::Kind::Io, rec.message());
    if (results.empty()) co_return error(WsError::Kind::Io, "could not resolve to any address");
    if (guard.fired) co_return error(WsError::Kind::Timeout, "deadline passed");
    guard.socket = &sock;
    auto [cec, endpoint] = co_await asio::async_connect(sock, results, kNoThrow);
    (void)endpoint;
    if (cec) co_return error(WsError::Kind::Io, cec.message());
    if (nodelay) {
        boost::system::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
    }
    co_return Step{};
}

tl::expected<std::unique_ptr<ssl::context>, WsError> make_tls_context() {
    try {
        auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
            return error(WsError::Kind::Tls, "tls builder: cannot set the lowest protocol version");
        }
        // The system's trust store; OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR here.
        ctx->set_default_verify_paths();
        ctx->set_verify_mode(ssl::verify_peer);
        return ctx;
    } catch (const boost::system::system_error& e) {
        return error(WsError::Kind::Tls, std::string("tls builder: ") + e.code().message());
    }
}

asio::awaitable<Step> tls_handshake(Impl& impl, Guard& guard, const std::string& host) {
    if (guard.fired) co_return error(WsError::Kind::Timeout, "deadline passed");
    auto& stream = *impl.ws->next_layer().tls();
    SSL* ssl_handle = stream.native_handle();
    const std::string name = strip_brackets(host);
    if (is_ip_literal(name)) {
        // No server name for an address; the certificate must name the address itself.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_handle, name.c_str());
        SSL_set1_host(ssl_handle, name.c_str());
    }
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, kNoThrow);
    if (ec) {
        std::string text = "tls connect: " + ec.message();
        const long verify = SSL_get_verify_result(ssl_handle);
        if (verify != X509_V_OK) {
            text += " (";
            text += X509_verify_cert_error_string(verify);
            text += ")";
        }
        co_return error(WsError::Kind::Tls, std::move(text));
    }
    co_return Step{};
}

asio::awaitable<Step> ws_handshake(Impl::Stream& s, Impl& impl, Guard& guard, const net::WsRequest& request,
                                   const proxy_url::Url& target) {
    if (guard.fired) co_return error(WsError::Kind::Timeout, "deadline passed");
    s.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
        req.erase(beast::http::field::user_agent);
        for (const auto& h : headers) req.set(h.name, h.value);
    }));
    std::string host = *target.host;
    if (target.explicit_port) host += ":" + std::to_string(*target.explicit_port);
    auto [ec] = co_await s.async_handshake(impl.response, host, target.path_and_query, kNoThrow);
    if (ec) {
        std::string text = ec.message();
        if (impl.response.result_int() != 0) text += " (HTTP " + std::to_string(impl.response.result_int()) + ")";
        co_return error(WsError::Kind::Handshake, std::move(text));
    }
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(5);  // bounds the closing hand-shake
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    s.set_option(t);
    co_return Step{};
}

asio::awaitable<Step> open_websocket(Impl& impl, Guard& guard, tcp::socket sock, const net::WsRequest& request,
                                     const proxy_url::Url& target, bool tls) {
    if (!tls) {
        impl.ws.emplace(std::move(sock));
        guard.socket = &impl.lowest();
        net::prepare_stream(impl);
        co_return co_await ws_handshake(*impl.ws, impl, guard, request, target);
    }
    auto ctx = make_tls_context();
    if (!ctx) co_return tl::unexpected(std::move(ctx.error()));
    impl.tls = std::move(*ctx);
    impl.ws.emplace(std::move(sock), *impl.tls);
    // Asio asks OpenSSL to free its record buffers whenever they run empty, which costs two
    // allocations of ~17 KiB and their frees per message on the hot path; keep them instead.
    SSL_clear_mode(impl.ws->next_layer().tls()->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    guard.socket = &impl.lowest();
    net::prepare_stream(impl);
    if (auto r = co_await tls_handshake(impl, guard, *target.host); !r) co_return r;
    co_return co_await ws_handshake(*impl.ws, impl, guard, request, target);
}

asio::awaitable<Step> direct(Impl& impl, Guard& guard, const net::WsRequest& request, bool nodelay) {
    auto target = proxy_url::parse(request.url);
    if (!target) co_return error(WsError::Kind::Url, "invalid URL: " + target.error());
    const bool tls = target->scheme == "wss";
    if (!tls && target->scheme != "ws") co_return error(WsError::Kind::Url, "URL scheme not supported");
    if (!target->host || target->host->empty()) co_return error(WsError::Kind::Url, "no host name in the URL");
    const std::uint16_t port = target->explicit_port.value_or(tls ? 443 : 80);
    tcp::socket sock(impl.executor);
    guard.socket = &sock;
    if (auto r = co_await tcp_connect(sock, guard, *target->host, port, nodelay); !r) co_return r;
    co_return co_await open_websocket(impl, guard, std::move(sock), request, *target, tls);
}

asio::awaitable<Step> read_connect_reply(tcp::socket& sock, std::string& reply) {
    reply.reserve(kInitialReply);
    char chunk[kReadChunk];
    while (true) {
        auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk), kNoThrow);
        if (ec == asio::error::eof || (!ec && n == 0)) {
            co_return error(WsError::Kind::Io, "proxy closed during CONNECT", WsError::IoKind::UnexpectedEof);
        }
        if (ec) co_return error(WsError::Kind::Io, ec.message());
        // Only the new bytes and the three before them can complete the blank line.
        const std::size_t from = reply.size() >= 3 ? reply.size() - 3 : 0;
        reply.append(chunk, n);
        if (reply.size() >= 4 && reply.find("\r\n\r\n", from) != std::string::npos) co_return Step{};
        if (reply.size() > kMaxReply) {
            co_return error(WsError::Kind::Io, "proxy CONNECT response too large", WsError::IoKind::InvalidData);
        }
    }
}

std::string status_line(const std::string& reply) {
    if (!utils::valid_utf8(reply)) return {};
    const std::size_t lf = reply.find('\n');
    if (lf == std::string::npos) return {};
    std::string line = reply.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

asio::awaitable<Step> tunnel(Impl& impl, Guard& guard, const net::WsRequest& request, const std::string& proxy,
                             bool nodelay) {
    auto target = proxy_url::parse(request.url);
    if (!target || target->scheme != "wss" || !target->host || target->host->empty()) {
        co_return error(WsError::Kind::Protocol, "Handshake not finished");
    }
    const std::uint16_t target_port = target->explicit_port.value_or(kDefaultTunnelPort);

    auto parsed = proxy_url::parse(proxy);
    if (!parsed) co_return error(WsError::Kind::Url, "invalid proxy URL");
    if (!parsed->host || parsed->host->empty()) co_return error(WsError::Kind::Url, "proxy URL missing host");
    const std::string& scheme = parsed->scheme;
    if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
        co_return error(WsError::Kind::Unsupported,
                        "a SOCKS proxy cannot carry WebSocket connections; configure an http:// proxy");
    }
    if (scheme == "https") {
        co_return error(WsError::Kind::Unsupported,
                        "an HTTPS proxy cannot carry WebSocket connections; configure an http:// proxy");
    }
    // An explicit port is used as written, even when it is the scheme's default.
    const std::uint16_t proxy_port = parsed->explicit_port.value_or(kDefaultProxyPort);
    const auto token = basic_token(parsed->username, parsed->password);

    tcp::socket sock(impl.executor);
    guard.socket = &sock;
    if (auto r = co_await tcp_connect(sock, guard, *parsed->host, proxy_port, nodelay); !r) co_return r;

    const std::string connect = connect_request(*target->host, target_port, token);
    auto [wec, written] = co_await asio::async_write(sock, asio::buffer(connect), kNoThrow);
    if (wec) co_return error(WsError::Kind::Io, wec.message());
    if (written != connect.size()) co_return error(WsError::Kind::Io, "write zero", WsError::IoKind::WriteZero);

    std::string reply;
    if (auto r = co_await read_connect_reply(sock, reply); !r) co_return r;
    const std::string line = status_line(reply);
    if (line.find(" 200 ") == std::string::npos) {
        log::warn(kTarget, "proxy CONNECT rejected", {{"status_line", line}});
        co_return error(WsError::Kind::Io, "proxy CONNECT failed: " + line);
    }
    co_return co_await open_websocket(impl, guard, std::move(sock), request, *target, true);
}

}  // namespace

std::string connect_request(std::string_view host, std::uint16_t port, const std::optional<std::string>& token) {
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    std::string out;
    out.reserve(64 + 2 * authority.size() + (token ? token->size() + 32 : 0));
    out += "CONNECT ";
    out += authority;
    out += " HTTP/1.1\r\nHost: ";
    out += authority;
    out += "\r\n";
    if (token) {
        out += "Proxy-Authorization: Basic ";
        out += *token;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::optional<std::string> basic_token(std::string_view username, const std::optional<std::string>& password) {
    return proxy_url::basic_token(username, password);
}

asio::awaitable<ConnectResult> connect_ws_with(net::WsRequest request, net::WsConnectOptions options) {
    auto ex = co_await asio::this_coro::executor;
    auto impl = std::make_unique<Impl>(ex);
    auto guard = std::make_shared<Guard>();
    runtime::Timer timer(ex);
    timer.expires_after(options.deadline);
    timer.async_wait([weak = std::weak_ptr<Guard>(guard)](boost::system::error_code ec) {
        if (ec) return;
        auto g = weak.lock();
        if (!g || g->done) return;
        g->fired = true;
        if (g->resolver != nullptr) g->resolver->cancel();
        if (g->socket != nullptr) {
            boost::system::error_code ignored;
            g->socket->close(ignored);
        }
    });
    // Not a ?: expression: g++ 12 destroys a co_await result inside one twice.
    Step r;
    if (options.proxy) {
        r = co_await tunnel(*impl, *guard, request, *options.proxy, options.tcp_nodelay);
    } else {
        r = co_await direct(*impl, *guard, request, options.tcp_nodelay);
    }
    guard->done = true;
    timer.cancel();
    if (!r) {
        // Cancelled by the caller (its own time-out, an aborted task): end like any Asio
        // operation does, so that the caller's wait sees an abandoned call, not a failure.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (guard->fired) {
            co_return error(WsError::Kind::Timeout,
                            "connect timed out after " + std::to_string(options.deadline.count()) + " ms");
        }
        co_return tl::unexpected(std::move(r.error()));
    }
    co_return net::WsConnection(std::move(impl));
}

asio::awaitable<ConnectResult> connect_ws(net::WsRequest request, std::chrono::milliseconds deadline) {
    net::WsConnectOptions options;
    if (auto url = proxy_url()) options.proxy = std::string(*url);
    options.deadline = deadline;
    co_return co_await connect_ws_with(std::move(request), std::move(options));
}

}  // namespace corvanite::proxy
