#pragma once
// Binance private user-data streams.
//
// BinanceUserStream: USD-M futures (live, market-maker host, testnet) and portfolio margin.
// A REST call creates a listen key, the socket URL carries it, and a REST call every 1200 s
// keeps it alive. Every reconnection creates a new key; so does a refused renewal.
//
// BinanceSpotUserStream: spot, over the WebSocket trading API: one signed
// userDataStream.subscribe.signature request on a fresh connection, then the events arrive
// on that connection.
//
// Frames become OrderUpdate, OrderFill, BalanceUpdate and PositionUpdate events (see
// api/binance/user_events.hpp), sent in the order the frame gives them. Every frame counts
// as a sign of life. Listen keys and signatures never reach a log line.
//
//     auto s = BinanceUserStream(BinanceUserStreamMode::LiveFutures, ListenKeyClient{client}, tx, false);
//     runtime::TaskHandle h = user_data_stream::binance::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::binance {

// Which account and host family a listen-key stream serves.
enum class BinanceUserStreamMode : std::uint8_t {
    LiveFutures = 0,      // live stream host, or the market-maker host with market_maker
    PortfolioMargin = 1,  // live stream host, "/private/pm"
    FuturesTestnet = 2,
};

// The REST client that creates and renews the key: /fapi/v1/listenKey with the futures
// client (live or testnet host), /papi/v1/listenKey with the portfolio client.
struct ListenKeyClient {
    std::variant<corvanite::binance::BinanceFuturesClient, corvanite::binance::BinancePortfolioClient> client;
};

// The socket URL of a listen key: host + "/private" (or "/private/pm") + "/ws/" + key.
std::string listen_key_url(BinanceUserStreamMode mode, bool market_maker, std::string_view listen_key);

class BinanceUserStream {
public:
    // Pings the venue this often so that an idle account's stream keeps hearing from it
    // (the venue pings only every few minutes), and renews the key every kRenewEvery.
    static constexpr std::chrono::milliseconds kPingEvery{10000};
    static constexpr std::int64_t kRenewEveryMs = 1200000;

    BinanceUserStream(BinanceUserStreamMode mode, ListenKeyClient client, events::EventSender events,
                      bool market_maker);
    BinanceUserStream(BinanceUserStream&&) noexcept;
    BinanceUserStream& operator=(BinanceUserStream&&) noexcept;
    ~BinanceUserStream();

    BinanceUserStreamMode mode() const noexcept { return mode_; }
    const std::optional<std::string>& listen_key() const noexcept { return listen_key_; }
    std::int64_t last_message_ms() const noexcept { return last_message_ms_; }

    // ---- ws_stream::WsStream ----
    // Creates a listen key (kept even when the socket then fails) and opens its socket.
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Sends nothing; starts the silence clock and the renewal period.
    boost::asio::awaitable<void> subscribe();
    // False on the end of the connection and on listenKeyExpired (a new key is needed).
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // One text frame on the socket (the loop's generic send; nothing uses it).
    boost::asio::awaitable<void> send(std::string text);
    // A ping; once the renewal period has passed, a detached key renewal. A renewal the venue
    // refuses ends the connection, so the next connect creates a new key.
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return kPingEvery; }
    std::int64_t last_frame_ms() const noexcept { return last_message_ms_; }
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return events_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { events_.send(events::ev::PrivateStreamConnected{}); }
    // close: nothing; the socket is replaced by the next successful connect.

private:
    bool handle_text(const std::string& text);

    BinanceUserStreamMode mode_;
    ListenKeyClient client_;
    events::EventSender events_;
    bool market_maker_ = false;
    std::optional<std::string> listen_key_;
    std::int64_t last_message_ms_ = 0;  // ws_stream::now_ms readings
    std::int64_t renewed_ms_ = 0;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<BinanceUserStream>);

// The spot WebSocket API address: host + "/ws-api/v3".
std::string spot_ws_api_url(bool testnet);

// The subscribe request: id "udstream_sub", apiKey, signature of "apiKey=<key>&timestamp=<ts>"
// with the credential's own key (HMAC-SHA256, or Ed25519 for an Ed25519 key), timestamp.
std::string spot_subscribe_message(const corvanite::binance::Signer& signer, std::int64_t timestamp_ms);

inline constexpr std::string_view kSubscribeRejected = "spot user data stream subscribe rejected";

class BinanceSpotUserStream {
public:
    // The longest wait for the subscription's answer.
    static constexpr std::chrono::milliseconds kSubscribeTimeout{5000};

    BinanceSpotUserStream(credential::BinanceCredential credential, events::EventSender events,
                          api_module::SharedSymbols traded_symbols, bool testnet);
    BinanceSpotUserStream(BinanceSpotUserStream&&) noexcept;
    BinanceSpotUserStream& operator=(BinanceSpotUserStream&&) noexcept;
    ~BinanceSpotUserStream();

    bool connected() const noexcept { return static_cast<bool>(connection_); }
    std::int64_t last_message_ms() const noexcept { return last_message_ms_; }

    // ---- ws_stream::WsStream ----
    // Opens a connection, sends the signed subscription and waits for its answer (status
    // 200); the connection is kept only when accepted.
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // One text frame on the connection (the loop's generic send; nothing uses it).
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return events_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { events_.send(events::ev::PrivateStreamConnected{}); }

private:
    // The subscription's answer: accepted or refused; nothing when `text` is not it.
    std::optional<bool> classify_answer(const std::string& text);

    credential::BinanceCredential credential_;
    corvanite::binance::Signer signer_;
    events::EventSender events_;
    api_module::SharedSymbols traded_symbols_;
    bool testnet_ = false;
    std::int64_t last_message_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<BinanceSpotUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BinanceUserStream stream);
runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BinanceSpotUserStream stream);

}  // namespace corvanite::user_data_stream::binance
