#pragma once
// Bybit v5 public market-data stream: one connection ("/v5/public/linear" or
// "/v5/public/spot") for a chunk of instruments, driven by the shared reconnecting loop.
// Linear streams subscribe in one frame; spot ones in frames of at most 10 topics (Bybit's
// limit per spot request). Every frame is a sign of life; the stream pings every 20 s.
//
//     auto s = BybitMarketStream(chunk, {MarketChannel::BookTicker, MarketChannel::Candle1m}, false, tx, false);
//     runtime::TaskHandle h = mkt_data_stream::bybit::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::bybit {

inline constexpr std::size_t kSpotTopicsPerFrame = 10;

// "<stream host>/v5/public/linear" or ".../spot", live or testnet.
std::string public_url(bool testnet, bool is_spot);

class BybitMarketStream {
public:
    BybitMarketStream(std::vector<Instrument> instruments, std::vector<MarketChannel> channels, bool testnet,
                      events::EventSender event_tx, bool is_spot);
    BybitMarketStream(BybitMarketStream&&) noexcept;
    BybitMarketStream& operator=(BybitMarketStream&&) noexcept;
    ~BybitMarketStream();

    // The subscription frames in the order they go out: spot in batches of 10, linear one.
    std::vector<std::string> subscription_frames() const;

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Spot: sends its subscription batches; starts the silence clock.
    boost::asio::awaitable<void> subscribe();
    // Linear: the one subscription frame (none without topics).
    std::optional<std::string> initial_subscription();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // A text frame: its records, if it holds any, go to the executor.
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(20000); }
    // Drops the connection without a close hand-shake and forgets the best prices.
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<MarketChannel> channels_;
    bool testnet_ = false;
    bool is_spot_ = false;
    events::EventSender event_tx_;
    TopOfBook top_of_book_;
    TopOfBook warm_book_;  // the warm-ups' own, so theirs never reaches top_of_book_
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<BybitMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BybitMarketStream stream);

}  // namespace corvanite::mkt_data_stream::bybit
