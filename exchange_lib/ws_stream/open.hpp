#pragma once
// Opening a stream's connections by URL, and writing to them.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::ws_stream {

// Connection::open for a URL without extra headers (the arguments as named locals for g++ 12).
boost::asio::awaitable<tl::expected<Connection, net::WsError>> open_url(std::string url, FrameSink inbox,
                                                                        std::uint8_t conn = 0);

// One of the two connections of a stream that reads up to two (say public and candles).
struct WantedConnection {
    bool wanted = false;
    std::string url;  // may stay empty when not wanted
    std::uint8_t conn = 0;
    Connection* slot = nullptr;  // where the open connection goes
};

// Opens whichever of the two are wanted; both at once when both are, and then one failure
// fails the pair (the connection that did open is dropped). Neither wanted: an error.
boost::asio::awaitable<ConnectResult> open_wanted(Inbox& inbox, WantedConnection first, WantedConnection second);

// Sends `text` when `c` is open. A failed write is left to the reader, which ends the
// connection and so starts the reconnect.
boost::asio::awaitable<void> send_if_open(Connection& c, std::string text);

}  // namespace corvanite::ws_stream
