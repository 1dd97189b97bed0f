#pragma once
// Bybit v5 private stream ("/v5/private"): authenticates on connect (the auth frame of the
// trade session, answered within 5 s), then subscribes to order, position (linear only),
// wallet and execution. Pushes become OrderUpdate, OrderFill, PositionUpdate and BalanceUpdate
// events (api/bybit/user_events.hpp), in frame and element order. Every frame is a sign of
// life; the stream pings every 20 s. The auth frame is never logged.
//
//     auto s = BybitUserStream(credential, /*testnet=*/false, event_tx);
//     s.set_spot(symbols);   // spot: the adapter's shared list
//     runtime::TaskHandle h = user_data_stream::bybit::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::bybit {

inline constexpr std::string_view kLinearSubscription = R"({"op":"subscribe","args":["order","position","wallet","execution"]})";
inline constexpr std::string_view kSpotSubscription = R"({"op":"subscribe","args":["order","wallet","execution"]})";
inline constexpr std::string_view kAuthRejected = "bybit user stream auth rejected";

// "<stream host>/v5/private", live or testnet.
std::string private_url(bool testnet);

class BybitUserStream {
public:
    static constexpr std::chrono::milliseconds kAuthTimeout{5000};

    BybitUserStream(credential::BybitCredential credential, bool testnet, events::EventSender event_tx);
    BybitUserStream(BybitUserStream&&) noexcept;
    BybitUserStream& operator=(BybitUserStream&&) noexcept;
    ~BybitUserStream();

    // Spot: the spot subscription, the spot symbol rule, and base-coin positions for the
    // symbols of `symbols` (read afresh for every frame).
    void set_spot(api_module::SharedSymbols symbols);
    bool is_spot() const noexcept { return spot_; }

    // ---- ws_stream::WsStream ----
    // Opens the connection and authenticates; a refusal is reported as such (longer wait).
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Sends the subscription; starts the silence clock.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(20000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

private:
    // Whether a frame answers the auth frame, and how.
    std::optional<bool> judge_auth(const std::string& text);

    credential::BybitCredential credential_;
    bool testnet_ = false;
    bool spot_ = false;
    api_module::SharedSymbols symbols_;
    events::EventSender event_tx_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<BybitUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BybitUserStream stream);

}  // namespace corvanite::user_data_stream::bybit
