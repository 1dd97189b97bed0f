#pragma once
// Orderly public market-data stream for a chunk of instruments, driven by the shared
// reconnecting loop: the account id is part of its address, one subscribe frame per
// instrument and topic, a ping every 10 s, the server's ping answered with a pong. Every frame
// is a sign of life; 30 s of silence reconnects.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::orderly {

using corvanite::orderly::market::Topic;
using primitives::Instrument;

std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments, const std::vector<Topic>& topics);

class OrderlyMarketStream {
public:
    OrderlyMarketStream(std::vector<Instrument> instruments, std::vector<Topic> topics, std::string account_id,
                        events::EventSender event_tx, bool testnet);
    OrderlyMarketStream(OrderlyMarketStream&&) noexcept;
    OrderlyMarketStream& operator=(OrderlyMarketStream&&) noexcept;
    ~OrderlyMarketStream();

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(10000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

    std::string url() const;

private:
    std::vector<Instrument> instruments_;
    std::vector<Topic> topics_;
    std::string account_id_;
    events::EventSender event_tx_;
    bool testnet_ = false;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    corvanite::orderly::market::Read read_;  // kept, so a bbo push allocates nothing
};

static_assert(ws_stream::WsStream<OrderlyMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, OrderlyMarketStream stream);

}  // namespace corvanite::mkt_data_stream::orderly
