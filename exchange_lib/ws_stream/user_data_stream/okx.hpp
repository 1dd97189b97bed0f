#pragma once
// OKX v5 private stream ("/ws/v5/private"): logs in on connect (the order-entry session's login
// frame, answered within 5 s), then subscribes to "balance_and_position" and "orders" (SWAP or
// SPOT). Pushes become OrderUpdate, BalanceUpdate, PositionUpdate and TotalEquityUpdate events
// (api/okx/user_events.hpp), in frame and element order. Every frame (pongs and subscription
// answers included) is a sign of life; the stream sends the text "ping" every 25 s. The login
// frame is never logged.
//
//     auto s = OkxUserStream(credential, /*vip=*/false, /*simulated=*/false, event_tx);
//     s.set_spot(symbols);   // spot: the adapter's shared list
//     runtime::TaskHandle h = user_data_stream::okx::spawn(ex, std::move(s));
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

namespace corvanite::user_data_stream::okx {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::okx";
inline constexpr std::string_view kLoginRejected = "okx user stream login rejected";
inline constexpr std::string_view kLoginTimeout = "okx user stream login timeout";

// "<host>/ws/v5/private": demo, else colocation (vip), else live.
std::string private_url(bool vip, bool simulated);

// {"op":"subscribe","args":[{"channel":"balance_and_position"},{"channel":"orders","instType":..}]}
std::string subscription(bool spot);

class OkxUserStream {
public:
    static constexpr std::chrono::milliseconds kLoginTimeoutMs{5000};

    OkxUserStream(credential::OkxCredential credential, bool vip, bool simulated, events::EventSender event_tx);
    OkxUserStream(OkxUserStream&&) noexcept;
    OkxUserStream& operator=(OkxUserStream&&) noexcept;
    ~OkxUserStream();

    // Spot: the SPOT subscription and base-asset positions for the symbols of `symbols` (read
    // afresh for every frame).
    void set_spot(api_module::SharedSymbols symbols);
    bool is_spot() const noexcept { return spot_; }

    // ---- ws_stream::WsStream ----
    // Opens the connection and logs in; a refusal is reported as such (longer wait).
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Starts the silence clock; the subscription goes as the initial subscription.
    boost::asio::awaitable<void> subscribe();
    std::optional<std::string> initial_subscription() { return subscription(spot_); }
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(25000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

private:
    // Whether a frame answers the login, and how.
    std::optional<bool> judge_login(const std::string& text);

    credential::OkxCredential credential_;
    bool vip_ = false;
    bool simulated_ = false;
    bool spot_ = false;
    api_module::SharedSymbols symbols_;
    events::EventSender event_tx_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<OkxUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, OkxUserStream stream);

}  // namespace corvanite::user_data_stream::okx
