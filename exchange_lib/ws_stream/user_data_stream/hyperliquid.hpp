#pragma once
// The Hyperliquid account stream on "<ws host>/ws": "orderUpdates", "webData2" and
// "userFills" subscribed for the account address exactly as configured; pushes become
// OrderUpdate, OrderFill, PositionUpdate and BalanceUpdate events. A position (or a spot
// balance's position) that vanishes from the account snapshot is reported once at size 0.
// Every frame, pongs included, is a sign of life; {"method":"ping"} every 50 s, 60 s of
// silence reconnects, and each (re)subscription asks the executor to read back missed fills.
//
//     HyperliquidUserStream s(wallet, false, /*unified=*/false, InstrumentKind::Perpetual, {}, tx);
//     runtime::TaskHandle h = user_data_stream::hyperliquid::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::user_data_stream::hyperliquid {

using corvanite::hyperliquid::CoinMap;

inline constexpr std::int64_t kStaleTimeoutMs = 60000;

std::vector<std::string> subscribe_frames(std::string_view wallet_address);

primitives::OrderStatus map_order_status(std::string_view status);
std::optional<primitives::Order> parse_order_update(const boost::json::value& element, const CoinMap& coins);
std::optional<primitives::Order> parse_fill(const boost::json::value& element, const CoinMap& coins);

// What one message says about the account.
struct Parsed {
    std::vector<events::ExecutorEvent> events;
    // A readable snapshot's symbols with a position; none: positions unknown in this message.
    std::optional<std::unordered_set<primitives::Symbol>> positions;
    // A readable spot snapshot's assets with a balance.
    std::optional<std::unordered_set<primitives::Asset>> balances;
    // The venue time of the account snapshot (0: it names none).
    std::int64_t venue_ms = 0;
};
// `spot`: balances and base-asset positions from "spotState"; else the perpetual account
// (`unified`: equity from the spot "usdc" balance less cross unrealized profit). Every row
// carries the snapshot's own venue time, or none.
Parsed dispatch(const boost::json::value& doc, bool spot, bool unified, const CoinMap& coins);

class HyperliquidUserStream {
public:
    HyperliquidUserStream(std::string wallet_address, bool testnet, bool unified, primitives::InstrumentKind market,
                          CoinMap coin_map, events::EventSender event_tx);
    HyperliquidUserStream(HyperliquidUserStream&&) noexcept;
    HyperliquidUserStream& operator=(HyperliquidUserStream&&) noexcept;
    ~HyperliquidUserStream();

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    bool take_now(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(50000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }
    void on_subscribed() { event_tx_.send(events::ev::PrivateStreamConnected{}); }

private:
    std::string wallet_address_;
    CoinMap coin_map_;
    events::EventSender event_tx_;
    std::unordered_set<primitives::Symbol> position_symbols_;
    std::unordered_set<primitives::Asset> balance_assets_;
    bool testnet_ = false;
    bool unified_ = false;
    primitives::InstrumentKind market_;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<HyperliquidUserStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, HyperliquidUserStream stream);

}  // namespace corvanite::user_data_stream::hyperliquid
