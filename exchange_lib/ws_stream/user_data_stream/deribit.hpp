#pragma once
// The Deribit account stream over JSON-RPC WebSocket ("/ws/api/v2"): logs in with the client
// credentials on connect (answered within 5 s; a refusal is a WARN and lengthens the wait
// before the next attempt), asks for heartbeats every 30 s and subscribes the account's
// channels with "private/subscribe". An answer that does not confirm every channel ends the
// connection. Notifications become OrderUpdate, OrderFill, PositionUpdate and BalanceUpdate
// events; every frame is a sign of life, and 100 s of silence reconnects. The login frame is
// never logged.
//
//     auto s = DeribitUserStream(credential, testnet, InstrumentKind::Spot, tx, symbols, order_ids);
//     runtime::TaskHandle h = user_data_stream::deribit::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_api/deribit/order_ids.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::deribit {

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::deribit";
inline constexpr std::int64_t kStaleTimeoutMs = 100000;
inline constexpr std::chrono::milliseconds kLoginTimeout{5000};

// The account channels of a kind, in order.
std::vector<std::string> channels(primitives::InstrumentKind kind);

class DeribitUserStream {
public:
    // `symbols`: a spot executor's traded symbols (its balances of their base assets are
    // positions); `order_ids`: the order-entry connections' map, whose entries leave when an
    // order reaches a final state.
    DeribitUserStream(credential::DeribitCredential credential, bool testnet, primitives::InstrumentKind kind,
                      events::EventSender event_tx, api_module::SharedSymbols symbols,
                      ws_api::deribit::SharedOrderIds order_ids = nullptr);
    DeribitUserStream(DeribitUserStream&&) noexcept;
    DeribitUserStream& operator=(DeribitUserStream&&) noexcept;
    ~DeribitUserStream();

    std::uint64_t next_request_id() const noexcept { return next_request_id_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Heartbeat set-up and the channel subscription; starts the silence clock.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    // Tells the executor to read back the fills a gap may have cost.
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

private:
    std::optional<bool> judge_login(const std::string& text, const std::string& id);
    // False: the subscription was not confirmed in full.
    bool check_subscription(const boost::json::object& reply);

    credential::DeribitCredential credential_;
    bool testnet_ = false;
    primitives::InstrumentKind kind_ = primitives::InstrumentKind::Perpetual;
    events::EventSender event_tx_;
    api_module::SharedSymbols symbols_;
    ws_api::deribit::SharedOrderIds order_ids_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    std::uint64_t next_request_id_ = 1;
    std::optional<std::string> subscription_id_;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<DeribitUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, DeribitUserStream stream);

}  // namespace corvanite::user_data_stream::deribit
