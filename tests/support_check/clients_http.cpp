// The HTTP clients, the TLS settings and the raw connection.
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <boost/algorithm/string/predicate.hpp>

#include "tests/support_check/clients_detail.hpp"

namespace corvanite::test_support::check {

namespace http = beast::http;

error_code http_end_of_stream() { return http::error::end_of_stream; }

ClientTls::ClientTls(const std::string& ca_file) : impl_(std::make_unique<Impl>()) {
    impl_->ctx.load_verify_file(ca_file);
    impl_->ctx.set_verify_mode(ssl::verify_peer);
}
ClientTls::ClientTls(ClientTls&&) noexcept = default;
ClientTls::~ClientTls() = default;

std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (boost::algorithm::iequals(n, name)) return v;
    return {};
}

struct HttpClient::Impl {
    virtual ~Impl() = default;
    virtual HttpAnswer send(HttpClient& c, http::request<http::string_body>& req) = 0;
    virtual std::string exchange_raw(HttpClient& c, const std::string& bytes, const std::string& until) = 0;
};

namespace {

template <class Stream>
struct HttpImpl final : HttpClient::Impl {
    asio::io_context ioc;
    Stream stream;
    beast::flat_buffer buf;

    HttpImpl() requires std::is_same_v<Stream, beast::tcp_stream> : stream(ioc) {}
    explicit HttpImpl(ssl::context& tls) requires(!std::is_same_v<Stream, beast::tcp_stream>) : stream(ioc, tls) {}

    error_code connect(std::uint16_t port, const std::string& host) {
        error_code ec = run_op(ioc, [&](auto h) { beast::get_lowest_layer(stream).async_connect(loopback(port), h); });
        if (!ec) ec = tls_handshake(stream, host, ioc);
        return ec;
    }

    HttpAnswer send(HttpClient& c, http::request<http::string_body>& req) override {
        http::response<http::string_body> res;
        c.error = run_op(ioc, [&](auto h) { http::async_write(stream, req, h); });
        if (!c.error) c.error = run_op(ioc, [&](auto h) { http::async_read(stream, buf, res, h); });
        HttpAnswer a;
        a.status = res.result_int();
        a.keep_alive = res.keep_alive();
        for (const auto& f : res) a.headers.emplace_back(f.name_string(), f.value());
        a.body = std::move(res.body());
        return a;
    }

    // Raw exchanges are checked over plain connections only: the secured form would add
    // much to this unit for nothing a test asks.
    std::string exchange_raw(HttpClient& c, const std::string& bytes, const std::string& until) override {
        std::string got;
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            c.error = asio::error::operation_not_supported;
        } else {
            c.error = run_op(ioc, [&](auto h) { asio::async_write(stream, asio::buffer(bytes), h); });
            if (!c.error)
                c.error = run_op(ioc, [&](auto h) { asio::async_read_until(stream, asio::dynamic_buffer(got), until, h); });
        }
        return got;
    }
};

using PlainHttp = HttpImpl<beast::tcp_stream>;
using SecureHttp = HttpImpl<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

HttpClient::HttpClient(std::uint16_t port) {
    auto impl = std::make_unique<PlainHttp>();
    connect_error = impl->connect(port, "127.0.0.1");
    impl_ = std::move(impl);
}

HttpClient::HttpClient(std::uint16_t port, ClientTls& tls, const std::string& host) {
    auto impl = std::make_unique<SecureHttp>(tls.impl().ctx);
    connect_error = impl->connect(port, host);
    impl_ = std::move(impl);
}

HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::send(const std::string& method, const std::string& target, std::string body,
                            const HeaderList& headers) {
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [n, v] : headers) req.set(n, v);
    req.body() = std::move(body);
    req.prepare_payload();
    return impl_->send(*this, req);
}

std::string HttpClient::exchange_raw(const std::string& bytes, const std::string& until) {
    return impl_->exchange_raw(*this, bytes, until);
}

struct RawConnection::Impl {
    asio::io_context ioc;
    tcp::socket socket{ioc};
};

RawConnection::RawConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect(loopback(port));
}
RawConnection::~RawConnection() = default;

}  // namespace corvanite::test_support::check
