#pragma once
// A scriptable WebSocket server on 127.0.0.1 (ws, or wss with a certificate) for connector
// tests. It records each connection's handshake and every frame it receives, and sends,
// closes, drops or refuses when the test says. Runs on its own thread; every public member
// is safe to call from the test thread.
//
//   WsServer venue;
//   venue.set_handler([](std::size_t, const WsMessage& m) {
//       return std::vector<WsAction>{WsAction::text(R"({"id":1,"status":200})")};
//   });
//   ... connect the client to venue.url() + "/ws" ...
//   ASSERT_TRUE(venue.wait_for_messages(0, 1));
//   venue.send_text(0, R"({"e":"trade"})");
//   venue.close(0, 1001);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/headers.hpp"
#include "tests/support/http_server.hpp"  // TlsFiles
#include "tests/support/patience.hpp"

namespace corvanite::test_support {

struct WsMessage {
    bool binary = false;
    std::string data;

    static WsMessage text(std::string s) { return {false, std::move(s)}; }
    static WsMessage bytes(std::string s) { return {true, std::move(s)}; }
    bool operator==(const WsMessage&) const = default;
};

// Something the server does on one connection. Actions on a connection run in the order
// they were asked for, whether they come from the test or from the reply handler.
struct WsAction {
    enum class Kind { text, binary, ping, close, drop, reset, pause };
    Kind kind = Kind::text;
    std::string data;                      // frame payload, ping payload or close reason
    std::uint16_t code = 1000;             // close code
    std::chrono::milliseconds delay{0};    // for pause

    static WsAction text(std::string s) { return {Kind::text, std::move(s)}; }
    static WsAction binary(std::string s) { return {Kind::binary, std::move(s)}; }
    static WsAction ping(std::string payload = {}) { return {Kind::ping, std::move(payload)}; }
    static WsAction close(std::uint16_t code = 1000, std::string reason = {}) { return {Kind::close, std::move(reason), code}; }
    static WsAction drop() { return {Kind::drop}; }    // TCP close without a close frame
    static WsAction reset() { return {Kind::reset}; }  // TCP reset
    static WsAction pause(std::chrono::milliseconds d) { return {Kind::pause, {}, 1000, d}; }
};

// One accepted WebSocket connection as seen by the server.
struct WsConnection {
    std::size_t index = 0;
    std::string target;  // handshake path and query, undecoded
    Headers headers;     // handshake request headers
    std::vector<WsMessage> messages;   // data frames received, in order
    std::vector<std::string> pings;    // ping payloads received
    std::vector<std::string> pongs;    // pong payloads received
    bool open = true;                  // false once the connection ended, whichever side ended it
    std::optional<std::uint16_t> close_code;  // code of a close frame the client sent
    std::string close_reason;
};

class WsServer {
public:
    // Called on the server thread for every data frame received; the actions it returns are
    // queued on that connection (replies, a close, a drop...).
    using Handler = std::function<std::vector<WsAction>(std::size_t conn, const WsMessage& msg)>;

    enum class Refusal {
        close_after_accept,  // accept the TCP connection and close it at once
        http_error,          // answer the upgrade request with an HTTP error status
    };

    WsServer();
    explicit WsServer(TlsFiles tls);  // wss
    ~WsServer();
    WsServer(const WsServer&) = delete;
    WsServer& operator=(const WsServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "ws://127.0.0.1:PORT" (or wss)

    // Scripting.
    void set_handler(Handler handler);
    // Replies to every text frame with the same text (and binary with binary).
    void echo();
    void refuse_next(std::size_t n, Refusal how = Refusal::close_after_accept, int http_status = 503,
                     std::string body = "refused");
    void set_handshake_delay(std::chrono::milliseconds delay);

    // Actions on a connection by index, or on the latest connection. They are queued on the
    // server thread and return at once; an unknown index is ignored.
    void act(std::size_t conn, WsAction action);
    void send_text(std::size_t conn, std::string text) { act(conn, WsAction::text(std::move(text))); }
    void send_binary(std::size_t conn, std::string data) { act(conn, WsAction::binary(std::move(data))); }
    void ping(std::size_t conn, std::string payload = {}) { act(conn, WsAction::ping(std::move(payload))); }
    void close(std::size_t conn, std::uint16_t code = 1000, std::string reason = {}) {
        act(conn, WsAction::close(code, std::move(reason)));
    }
    void drop(std::size_t conn) { act(conn, WsAction::drop()); }
    void send_text(std::string text) { send_text(latest(), std::move(text)); }
    void send_binary(std::string data) { send_binary(latest(), std::move(data)); }
    // Drops every open connection (the server keeps accepting).
    void drop_all();

    // Records.
    std::size_t connection_count() const;  // WebSocket handshakes accepted
    std::size_t attempt_count() const;     // TCP connections accepted, refused ones included
    std::size_t latest() const;            // index of the newest connection; throws when none
    std::size_t open_count() const;
    WsConnection connection(std::size_t conn) const;  // snapshot; throws std::out_of_range
    std::vector<WsMessage> messages(std::size_t conn) const;
    std::vector<std::string> texts(std::size_t conn) const;  // data of every received frame

    bool wait_for_connections(std::size_t n,
                              std::chrono::milliseconds timeout = kPatience) const;
    bool wait_for_attempts(std::size_t n, std::chrono::milliseconds timeout = kPatience) const;
    bool wait_for_messages(std::size_t conn, std::size_t n,
                           std::chrono::milliseconds timeout = kPatience) const;
    bool wait_for_pongs(std::size_t conn, std::size_t n,
                        std::chrono::milliseconds timeout = kPatience) const;
    bool wait_for_closed(std::size_t conn, std::chrono::milliseconds timeout = kPatience) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::test_support
