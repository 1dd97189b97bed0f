#pragma once
// Gate.io public market-data stream for a chunk of instruments (spot "/ws/v4/" or USDT
// futures "/v4/ws/usdt"), driven by the shared reconnecting loop: one subscribe frame per
// instrument and channel kind, a "<market>.ping" every 15 s. Every frame (subscription answers
// and pongs included) is a sign of life, so a quiet pair is not reconnected every 30 s while
// the venue answers; 30 s of silence reconnects.
//
//     auto s = GateioMarketStream(chunk, {ChannelKind::BookTicker, ChannelKind::Candlesticks}, tx, false, false);
//     runtime::TaskHandle h = mkt_data_stream::gateio::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::gateio {

using corvanite::gateio::market::ChannelKind;
using primitives::Instrument;

// The subscribe frames of a chunk, one per instrument and kind, in that order.
std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments,
                                          const std::vector<ChannelKind>& kinds, bool spot, std::int64_t now_s);

class GateioMarketStream {
public:
    GateioMarketStream(std::vector<Instrument> instruments, std::vector<ChannelKind> kinds, events::EventSender event_tx,
                       bool spot, bool testnet);
    GateioMarketStream(GateioMarketStream&&) noexcept;
    GateioMarketStream& operator=(GateioMarketStream&&) noexcept;
    ~GateioMarketStream();

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // A text frame: its records, if it holds any, go to the executor.
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(15000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<ChannelKind> kinds_;
    events::EventSender event_tx_;
    bool spot_ = false;
    bool testnet_ = false;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<primitives::DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<GateioMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, GateioMarketStream stream);

}  // namespace corvanite::mkt_data_stream::gateio
