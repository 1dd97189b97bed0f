#pragma once
// Kraken Futures public feed ("/ws/v1") for a chunk of instruments: one subscription per
// channel code (0 ticker, 1 trade), a WebSocket ping every 30 s. Every frame, heartbeats and
// subscription answers included, is a sign of life; 30 s of silence reconnects.
//
//     auto s = mkt_data_stream::kraken::KrakenFuturesMarketStream(chunk, {0}, tx, demo);
//     runtime::TaskHandle h = mkt_data_stream::kraken::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::kraken {

using primitives::Instrument;

// wss://<futures host or demo host>/ws/v1
std::string futures_ws_url(bool demo);

class KrakenFuturesMarketStream {
public:
    KrakenFuturesMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                              events::EventSender event_tx, bool demo);
    KrakenFuturesMarketStream(KrakenFuturesMarketStream&&) noexcept;
    KrakenFuturesMarketStream& operator=(KrakenFuturesMarketStream&&) noexcept;
    ~KrakenFuturesMarketStream();

    // The subscription frames in channel order.
    std::vector<std::string> subscription_frames() const;

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(30000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> symbols_;
    std::vector<std::uint8_t> channels_;
    events::EventSender event_tx_;
    bool demo_ = false;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<primitives::DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<KrakenFuturesMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KrakenFuturesMarketStream stream);

}  // namespace corvanite::mkt_data_stream::kraken
