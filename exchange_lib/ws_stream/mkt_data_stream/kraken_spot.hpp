#pragma once
// Kraken spot public feed (WebSocket API "/v2") for a chunk of instruments: the ticker channel
// (quoted on every best bid/offer change) or the trade channel, and a numbered application
// ping every 20 s whose counter survives reconnects. Every frame is a sign of life.
//
//     auto s = mkt_data_stream::kraken_spot::KrakenSpotMarketStream(chunk, {0}, tx);
//     runtime::TaskHandle h = mkt_data_stream::kraken_spot::spawn(ex, std::move(s));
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

namespace corvanite::mkt_data_stream::kraken_spot {

using primitives::Instrument;

std::string public_ws_url();

class KrakenSpotMarketStream {
public:
    KrakenSpotMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                           events::EventSender event_tx);
    KrakenSpotMarketStream(KrakenSpotMarketStream&&) noexcept;
    KrakenSpotMarketStream& operator=(KrakenSpotMarketStream&&) noexcept;
    ~KrakenSpotMarketStream();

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
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(20000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> symbols_;
    std::vector<std::uint8_t> channels_;
    events::EventSender event_tx_;
    std::int64_t last_msg_ms_ = 0;
    std::uint64_t last_req_id_ = 0;
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<primitives::DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<KrakenSpotMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KrakenSpotMarketStream stream);

}  // namespace corvanite::mkt_data_stream::kraken_spot
