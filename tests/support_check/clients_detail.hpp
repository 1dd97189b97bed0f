#pragma once
// What the two client sources share; only they include Beast.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <string>
#include <type_traits>

#include "tests/support_check/clients.hpp"

namespace corvanite::test_support::check {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct ClientTls::Impl {
    ssl::context ctx{ssl::context::tls_client};
};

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

}  // namespace corvanite::test_support::check
