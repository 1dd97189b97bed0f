#pragma once
// The Aster private user-data stream: a REST call creates a listen key, the socket
// (stream host + "/ws/" + key) carries the account's events in Binance's forms, and every
// 1200 s (as on Binance) a detached task extends the key. A refused extension or a
// listenKeyExpired notice ends the connection, and the next connect creates a new key. The key
// never reaches a log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::aster {

using corvanite::aster::AsterClientKind;

// Stream host of the client's market + "/ws/" + key.
std::string listen_key_url(const AsterClientKind& client, std::string_view listen_key);

class AsterUserStream {
public:
    static constexpr std::chrono::milliseconds kPingEvery{10000};
    static constexpr std::int64_t kRenewEveryMs = 1200000;

    // Spot: a base balance is the position of every pair the executor trades on that base,
    // whatever its quote; the list is read per frame, so a change applies from the next one.
    // Futures: `traded_symbols` is unused (null).
    AsterUserStream(AsterClientKind client, api_module::SharedSymbols traded_symbols, events::EventSender events);
    AsterUserStream(AsterUserStream&&) noexcept;
    AsterUserStream& operator=(AsterUserStream&&) noexcept;
    ~AsterUserStream();

    const std::optional<std::string>& listen_key() const noexcept { return listen_key_; }

    // ---- ws_stream::WsStream ----
    // Creates a listen key ("missing listen key" without one) and opens its socket.
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    // False on the end of the connection and on listenKeyExpired.
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    bool handle_text(const std::string& text);
    boost::asio::awaitable<void> send(std::string text);
    // A ping; once the renewal period has passed, the detached key extension.
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return kPingEvery; }
    std::int64_t last_frame_ms() const noexcept { return last_message_ms_; }
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return events_; }
    void on_subscribed() { events_.send(events::ev::PrivateStreamConnected{}); }

private:
    AsterClientKind client_;
    api_module::SharedSymbols traded_symbols_;
    events::EventSender events_;
    std::optional<std::string> listen_key_;
    std::int64_t last_message_ms_ = 0;
    std::int64_t renewed_ms_ = 0;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<AsterUserStream>);

// The keepalive task: extends the key once; a refusal by the venue ends the connection it was
// extended for (through `inbox`), so the stream reconnects with a new key.
boost::asio::awaitable<void> keepalive_listen_key(AsterClientKind client, std::string listen_key,
                                                  ws_stream::FrameSink inbox);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, AsterUserStream stream);

}  // namespace corvanite::user_data_stream::aster
