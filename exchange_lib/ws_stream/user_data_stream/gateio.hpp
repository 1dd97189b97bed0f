#pragma once
// Gate.io private stream (futures "/v4/ws/usdt", spot "/ws/v4/"): each private channel is
// subscribed with its own signed frame (HMAC-SHA512 over "channel=<c>&event=subscribe&time=<T>"),
// futures with the account's user id. Pushes become OrderUpdate, OrderFill, PositionUpdate and
// BalanceUpdate events (api/gateio/user_events.hpp) in frame and entry order. Every frame is a
// sign of life; the stream pings every 15 s and reconnects after 30 s of silence.
//
//     auto s = GateioUserStream(credential, user_id, testnet, event_tx);
//     s.set_single_currency(true);   // futures in single-currency margin: no balance channel
//     s.set_spot(symbols);           // spot: the adapter's shared list
//     runtime::TaskHandle h = user_data_stream::gateio::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::gateio {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::gateio";

// The private channels in subscription order with their payloads (JSON array text).
struct Subscription {
    std::string channel;
    std::string payload;
};
std::vector<Subscription> subscriptions(bool spot, std::string_view user_id, bool single_currency);

// {"time":T,"channel":..,"event":"subscribe","payload":..,"auth":{"method":"api_key","KEY":..,"SIGN":..}}
std::string subscribe_message(const credential::GateioCredential& credential, std::string_view channel,
                              std::string_view payload, std::int64_t now_s);

class GateioUserStream {
public:
    GateioUserStream(credential::GateioCredential credential, std::string user_id, bool testnet,
                     events::EventSender event_tx);
    GateioUserStream(GateioUserStream&&) noexcept;
    GateioUserStream& operator=(GateioUserStream&&) noexcept;
    ~GateioUserStream();

    void set_single_currency(bool on) noexcept { single_currency_ = on; }
    // Spot: the spot host and channels, and base-asset positions for the symbols of `symbols`.
    void set_spot(api_module::SharedSymbols symbols);
    bool is_spot() const noexcept { return spot_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Starts the silence clock and sends every subscription, each signed over its own time.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(15000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    void handle_text(const std::string& text);
    // Gate.io signs each subscription, not the connection: the stream is up once the venue has
    // taken every private channel, and only then does the executor read back what a gap cost.
    void note_subscribed(const boost::json::value& doc);

    credential::GateioCredential credential_;
    std::string user_id_;
    bool testnet_ = false;
    bool single_currency_ = false;
    bool spot_ = false;
    api_module::SharedSymbols symbols_;
    events::EventSender event_tx_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    std::size_t awaiting_channels_ = 0;  // private channels sent and not yet taken
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<GateioUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, GateioUserStream stream);

}  // namespace corvanite::user_data_stream::gateio
