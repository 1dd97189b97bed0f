#pragma once
// Kraken Futures private feed ("/ws/v1"). After each connect the stream asks for a challenge
// with its API key, signs the challenge with the secret and subscribes open_orders, fills,
// open_positions and balances, each frame carrying the key, the challenge and its signature.
// Pushes become OrderUpdate, OrderFill, PositionUpdate and BalanceUpdate events (see
// api/kraken/stream_frames.hpp). A refused challenge or subscription ends the connection, so
// the run loop's back-off applies. With KRAKEN_WS_DEBUG set every frame is logged at TRACE,
// secrets masked.
//
//     auto s = user_data_stream::kraken::KrakenFuturesUserStream(credential, tx, demo);
//     runtime::TaskHandle h = user_data_stream::kraken::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::kraken {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::kraken";

// Whether KRAKEN_WS_DEBUG is set (to anything, the empty text included).
bool ws_debug();

class KrakenFuturesUserStream {
public:
    KrakenFuturesUserStream(credential::KrakenCredential credential, events::EventSender event_tx, bool demo);
    KrakenFuturesUserStream(KrakenFuturesUserStream&&) noexcept;
    KrakenFuturesUserStream& operator=(KrakenFuturesUserStream&&) noexcept;
    ~KrakenFuturesUserStream();

    const corvanite::kraken::frames::FuturesUserState& state() const { return state_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Starts the silence clock, forgets the orders of the last connection, asks for a challenge.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(30000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    boost::asio::awaitable<bool> handle_text(const std::string& text);

    credential::KrakenCredential credential_;
    std::optional<corvanite::kraken::SigningKey> key_;
    events::EventSender event_tx_;
    bool demo_ = false;
    bool subscribed_ = false;  // this connection's subscriptions were answered
    bool fills_seen_ = false;  // this connection's first fills frame (the snapshot) was handled
    std::int64_t last_msg_ms_ = 0;
    corvanite::kraken::frames::FuturesUserState state_;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<KrakenFuturesUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KrakenFuturesUserStream stream);

}  // namespace corvanite::user_data_stream::kraken
