#pragma once
// One open WebSocket client connection, plain TCP or TLS over TCP (direct or through a proxy
// tunnel): the same type either way, so stream loops and order-entry sessions never care.
//
// Like an Asio socket it allows one read and one write at a time, from the executor it was
// opened on; ping, pong and close may be issued while a write is pending.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/net/http_client.hpp"  // Header

namespace corvanite::net {

// The bound on opening a connection: TCP, proxy tunnel, TLS and WebSocket hand-shake together.
inline constexpr std::chrono::milliseconds kConnectDeadline{10000};

// The hand-shake request: the URL ("ws://" or "wss://") and headers of the caller's own
// (a venue's demo-trading header, for instance) besides those of the upgrade itself.
struct WsRequest {
    std::string url;
    std::vector<Header> headers;
};

struct WsError {
    enum class Kind : std::uint8_t {
        Url,          // the URL or the proxy URL is unusable: no connection could be made
        Io,           // a socket, name-resolution or proxy-exchange failure (see `io`)
        Tls,          // the TLS set-up or hand-shake failed
        Protocol,     // the request cannot be tunnelled: the hand-shake was not finished
        Handshake,    // the WebSocket upgrade was refused or broken
        Unsupported,  // the configured proxy's kind cannot carry WebSocket connections
        Timeout,      // the connect deadline passed
        Closed,       // the peer closed the WebSocket (its close code in `close_code`)
        Cancelled,    // the operation was cancelled
    };
    enum class IoKind : std::uint8_t { Other, UnexpectedEof, InvalidData, WriteZero };

    Kind kind = Kind::Io;
    IoKind io = IoKind::Other;
    std::string message;
    std::optional<std::uint16_t> close_code;

    // Diagnostic text for log fields, e.g. `Io(UnexpectedEof, "proxy closed during CONNECT")`.
    std::string debug_text() const;
};

// Spare bytes kept readable after each received message, so a reader that looks past the
// end of its text (a JSON parser's padding) can read it in place.
inline constexpr std::size_t kReadSpare = 64;

struct WsMessage {
    std::string_view data;  // valid until the next read on the connection
    bool binary = false;
    std::size_t readable = 0;  // bytes that may be read from data.data(): at least data.size() + kReadSpare
};

enum class WsControl : std::uint8_t { Ping, Pong, Close };

struct WsConnectOptions {
    // The proxy to tunnel through; none: connect directly.
    std::optional<std::string> proxy;
    std::chrono::milliseconds deadline = kConnectDeadline;
    // Off, a frame written while the previous one awaits the peer's acknowledgement is held back.
    bool tcp_nodelay = true;
};

class WsConnection {
public:
    struct Impl;
    explicit WsConnection(std::unique_ptr<Impl> impl);
    WsConnection(WsConnection&&) noexcept;
    WsConnection& operator=(WsConnection&&) noexcept;
    ~WsConnection();

    // The next data message. Pings are answered by the connection itself; control frames
    // are reported through `on_control` while a read is pending.
    boost::asio::awaitable<tl::expected<WsMessage, WsError>> read();
    boost::asio::awaitable<tl::expected<void, WsError>> write_text(std::string_view text);
    boost::asio::awaitable<tl::expected<void, WsError>> write_binary(std::string_view data);
    boost::asio::awaitable<tl::expected<void, WsError>> ping(std::string_view payload = {});
    boost::asio::awaitable<tl::expected<void, WsError>> pong(std::string_view payload = {});
    // Sends a close frame and waits (at most 5 s) for the peer's, then closes the socket.
    boost::asio::awaitable<tl::expected<void, WsError>> close(std::uint16_t code = 1000, std::string_view reason = {});

    void on_control(std::function<void(WsControl, std::string_view payload)> callback);

    bool is_open() const;
    bool is_tls() const;
    // The server's answer to the upgrade request.
    int handshake_status() const;
    std::optional<std::string> handshake_header(std::string_view name) const;
    boost::asio::any_io_executor executor() const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::net
