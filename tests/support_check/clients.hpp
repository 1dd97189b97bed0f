#pragma once
// Plain Beast clients for checking the fakes, independent of the project's own network code.
// Every operation runs with a deadline, so a faulty fake fails a test instead of hanging it.
// Beast stays in clients_*.cpp: the tests see only what they check.
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanite::test_support::check {

using error_code = boost::system::error_code;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The errors tests tell apart: the peer ended the HTTP stream, the WebSocket was closed.
error_code http_end_of_stream();
error_code ws_closed();

// TLS client settings trusting only one CA file and checking the peer's name.
class ClientTls {
public:
    explicit ClientTls(const std::string& ca_file);
    ClientTls(ClientTls&&) noexcept;
    ~ClientTls();

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};
inline ClientTls client_tls(const std::string& ca_file) { return ClientTls(ca_file); }

struct HttpAnswer {
    int status = 0;
    std::string body;
    HeaderList headers;
    bool keep_alive = false;
    // The value of header `name` (any case), empty when absent.
    std::string header(std::string_view name) const;
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port);
    // https: TCP connect then the TLS handshake checking `host`.
    HttpClient(std::uint16_t port, ClientTls& tls, const std::string& host);
    ~HttpClient();

    // Sends one request ("GET", "POST", ...) and reads the answer; `error` tells how the read ended.
    HttpAnswer send(const std::string& method, const std::string& target, std::string body = {},
                    const HeaderList& headers = {});
    // Writes raw bytes; reads until `until` appears (or the stream ends) and returns what came.
    std::string exchange_raw(const std::string& bytes, const std::string& until);

    error_code connect_error;
    error_code error;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
using TlsHttpClient = HttpClient;

class WsClient {
public:
    WsClient();
    explicit WsClient(ClientTls& tls);  // wss
    ~WsClient();

    // TCP connect, TLS handshake when secured, then the WebSocket handshake.
    error_code connect(std::uint16_t port, const std::string& target, const HeaderList& headers = {},
                       const std::string& host = "127.0.0.1");
    error_code send(const std::string& data, bool binary = false);

    // Next data frame: the error, its payload and whether it was binary.
    struct Read {
        error_code ec;
        std::string data;
        bool binary = false;
    };
    Read read();

    error_code ping(const std::string& payload);
    error_code close(std::uint16_t code);

    struct CloseReason {
        std::uint16_t code = 0;
        std::string reason;
    };
    CloseReason reason() const;
    int handshake_status() const;  // the HTTP status of the handshake's answer

    std::vector<std::string> pings;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
using TlsWsClient = WsClient;

// A TCP connection to 127.0.0.1:port that sends nothing.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::test_support::check
