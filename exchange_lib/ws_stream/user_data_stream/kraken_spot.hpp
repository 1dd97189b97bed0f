#pragma once
// Kraken spot private feed (WebSocket API "/v2" on the authenticated host). Each connection
// asks the REST API for a WebSocket token (GetWebSocketsToken, under the spot signing lock),
// then subscribes "executions" (order snapshot, no trade snapshot) and "balances" with it.
// Executions become OrderUpdate and OrderFill events, balances BalanceUpdate and a
// PositionUpdate for each executor symbol of that base asset. A failed token request leaves
// the connection stale, so it is reopened after the run loop's back-off. Pings carry req_id
// 1, 2, 3 … for the life of the stream.
//
//     auto s = user_data_stream::kraken_spot::KrakenSpotUserStream(client, tx);
//     s.set_symbols(shared_symbols);
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::kraken_spot {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::kraken_spot";

std::string private_ws_url();

class KrakenSpotUserStream {
public:
    KrakenSpotUserStream(corvanite::kraken::KrakenSpotClient client, events::EventSender event_tx);
    KrakenSpotUserStream(KrakenSpotUserStream&&) noexcept;
    KrakenSpotUserStream& operator=(KrakenSpotUserStream&&) noexcept;
    ~KrakenSpotUserStream();

    // The executor's shared symbol list (the spot adapter replaces its content).
    void set_symbols(api_module::SharedSymbols symbols);
    bool has_token() const { return token_.has_value(); }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(20000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    void on_subscribed() {
        if (token_) event_tx_.send(events::ev::PrivateStreamConnected{});
    }

private:
    bool handle_text(const std::string& text);

    corvanite::kraken::KrakenSpotClient client_;
    std::optional<std::string> token_;
    events::EventSender event_tx_;
    api_module::SharedSymbols symbols_;
    std::int64_t last_msg_ms_ = 0;
    std::uint64_t last_req_id_ = 0;
    corvanite::kraken::frames::SpotUserState state_;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<KrakenSpotUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KrakenSpotUserStream stream);

}  // namespace corvanite::user_data_stream::kraken_spot
