#pragma once
// OKX v5 public market-data stream for a chunk of instruments, driven by the shared
// reconnecting loop. OKX serves book tickers, trades and books on its "public" socket and
// candles on its "business" socket: a stream opens only the sockets its channels need (both at
// once), subscribes on each in one frame, and sends the text "ping" on both every 25 s. Every
// frame (pongs, subscription answers and open candles included) is a sign of life of its
// socket; a socket silent for 30 s makes the stream reconnect.
//
//     auto s = OkxMarketStream(chunk, {OkxStreamChannel::BookTicker, OkxStreamChannel::Candles}, tx, false);
//     runtime::TaskHandle h = mkt_data_stream::okx::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::okx {

inline constexpr std::uint8_t kPublicConn = 0;
inline constexpr std::uint8_t kBusinessConn = 1;

// "<host>/ws/v5/public" and "<host>/ws/v5/business": the live host, or the colocation hosts.
std::string public_url(bool vip);
std::string business_url(bool vip);

class OkxMarketStream {
public:
    OkxMarketStream(std::vector<Instrument> instruments, std::vector<OkxStreamChannel> channels,
                    events::EventSender event_tx, bool vip);
    OkxMarketStream(OkxMarketStream&&) noexcept;
    OkxMarketStream& operator=(OkxMarketStream&&) noexcept;
    ~OkxMarketStream();

    bool needs_public() const noexcept { return needs_public_; }
    bool needs_business() const noexcept { return needs_business_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // One subscription frame on each open socket; starts both silence clocks.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // A text frame: its records, if it holds any, go to the executor.
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    // On every open socket.
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(25000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<OkxStreamChannel> channels_;
    events::EventSender event_tx_;
    bool vip_ = false;
    bool needs_public_ = false;
    bool needs_business_ = false;
    std::int64_t last_public_ms_ = 0;  // ws_stream::now_ms readings
    std::int64_t last_business_ms_ = 0;
    ws_stream::Inbox inbox_;
    ws_stream::Connection public_ws_;
    ws_stream::Connection business_ws_;
    api::FrameParser public_parser_;
    api::FrameParser business_parser_;
    std::vector<DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<OkxMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, OkxMarketStream stream);

}  // namespace corvanite::mkt_data_stream::okx
