#pragma once
// Deribit public market data for a chunk of instruments over JSON-RPC WebSocket
// ("/ws/api/v2"), driven by the shared reconnecting loop: one "public/subscribe" for every
// instrument's ticker, trades or one-minute chart channels, a "public/test" every 15 s, and
// a reconnect after 30 s without any frame.
//
//     auto s = DeribitMarketStream(chunk, {stream::kTicker, stream::kChart}, tx, /*testnet=*/false);
//     runtime::TaskHandle h = mkt_data_stream::deribit::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::deribit {

inline constexpr std::int64_t kStaleTimeoutMs = 30000;
inline constexpr std::chrono::milliseconds kKeepalive{15000};

class DeribitMarketStream {
public:
    DeribitMarketStream(std::vector<primitives::Instrument> instruments, std::vector<std::uint8_t> kinds,
                        events::EventSender event_tx, bool testnet);
    DeribitMarketStream(DeribitMarketStream&&) noexcept;
    DeribitMarketStream& operator=(DeribitMarketStream&&) noexcept;
    ~DeribitMarketStream();

    // The next request id (1 at first, never reset).
    std::uint64_t next_request_id() const noexcept { return next_request_id_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // The one subscription (none for an empty channel list); starts the silence clock.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // A text frame's records go to the executor at once; a heartbeat waits for recv to answer.
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return kKeepalive; }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<primitives::Instrument> instruments_;
    std::vector<std::uint8_t> kinds_;
    events::EventSender event_tx_;
    bool testnet_ = false;
    std::uint64_t next_request_id_ = 1;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<primitives::DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<DeribitMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, DeribitMarketStream stream);

}  // namespace corvanite::mkt_data_stream::deribit
