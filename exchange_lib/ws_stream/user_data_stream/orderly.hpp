#pragma once
// Orderly private stream ("/v2/ws/private/stream/<account id>"): authenticates on connect with
// the access key's signature of the time (a refusal is logged at WARN with the venue's code and
// reconnects after the growing delay), then subscribes to the execution reports, which become
// OrderUpdate and OrderFill events, one per element. Every frame is a sign of life; the stream
// pings every 10 s and reconnects after 30 s of silence. The secret and the frame are never
// logged.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::orderly {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::orderly";
inline constexpr std::string_view kAuthRejected = "orderly user stream authentication rejected";

class OrderlyUserStream {
public:
    OrderlyUserStream(credential::OrderlyCredential credential, bool testnet, events::EventSender event_tx);
    OrderlyUserStream(OrderlyUserStream&&) noexcept;
    OrderlyUserStream& operator=(OrderlyUserStream&&) noexcept;
    ~OrderlyUserStream();

    static constexpr std::chrono::milliseconds kAuthTimeoutMs{5000};

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(10000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

    std::string url() const;

private:
    std::optional<bool> judge_auth(const std::string& text);

    std::shared_ptr<const corvanite::orderly::OrderlySigner> signer_;
    bool testnet_ = false;
    events::EventSender event_tx_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<OrderlyUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, OrderlyUserStream stream);

}  // namespace corvanite::user_data_stream::orderly
