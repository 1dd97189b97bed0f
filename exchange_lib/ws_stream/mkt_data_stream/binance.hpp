#pragma once
// Binance public market-data streams in the combined-stream form: one stream follows a group
// of instruments on one connection (spot) or on up to two (USD-M futures: candles on the
// "market" connection, everything else on the "public" one), read together as one stream by
// the shared reconnecting loop.
//
//     auto s = BinanceMarketStream(chunk, {Channel::BookTicker, Channel::Candle1m}, event_tx,
//                                  /*vip=*/false, /*testnet=*/false, /*is_spot=*/false);
//     runtime::TaskHandle h = mkt_data_stream::binance::spawn(ex, std::move(s));
//
// Every frame a connection delivers (records, unclosed candles, pings, anything) counts as a
// sign of life of that connection; records go to the executor as MarketData events.
#include <cstdint>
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

namespace corvanite::mkt_data_stream::binance {

using primitives::Instrument;

// The kind of stream subscribed for every instrument of a stream; the code is the wire tag.
enum class BinanceStreamChannel : std::uint8_t {
    BookTicker = 0,
    Trade = 1,
    Candle1m = 2,  // futures: continuous 1-minute candles, on the market connection
    DepthUpdate = 3,
};
using Channel = BinanceStreamChannel;

// Which connection a frame came on (Frame::conn).
inline constexpr std::uint8_t kPublicConn = 0;
inline constexpr std::uint8_t kMarketConn = 1;

// The stream host of a market: spot (live or testnet) or USD-M futures (live, market-maker
// with `vip`, or testnet).
std::string stream_host(bool is_spot, bool testnet, bool vip);

class BinanceMarketStream {
public:
    BinanceMarketStream(std::vector<Instrument> instruments, std::vector<Channel> channels,
                        events::EventSender event_tx, bool vip, bool testnet, bool is_spot);
    BinanceMarketStream(BinanceMarketStream&&) noexcept;
    BinanceMarketStream& operator=(BinanceMarketStream&&) noexcept;
    ~BinanceMarketStream();

    // The stream names of one connection, "/"-joined: instrument by instrument, channel by
    // channel ("btcusdt@bookTicker/ethusdt@bookTicker"); empty when it carries none.
    std::string stream_names(bool market) const;
    // host + "/public/stream?streams=" (futures) or "/stream?streams=" (spot) + names.
    std::string public_url() const;
    // host + "/market/stream?streams=" + candle names (futures only).
    std::string market_url() const;

    bool needs_public() const noexcept { return needs_public_; }
    bool needs_market() const noexcept { return needs_market_; }
    std::int64_t last_public_ms() const noexcept { return last_public_ms_; }
    std::int64_t last_market_ms() const noexcept { return last_market_ms_; }

    // ---- ws_stream::WsStream ----
    // Opens the connections the stream needs (both at once when it needs two). When both
    // fail, the public connection's error.
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Sends nothing (the URLs name the streams); starts both connections' clocks.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    // A text frame: its record, if it holds one, goes to the executor.
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as take_now does and drops the record: no event, no clock moved.
    void warm(std::uint8_t conn, std::string_view text);
    // One text frame on the public connection (the loop's generic send; nothing uses it).
    boost::asio::awaitable<void> send(std::string text);
    // Drops both connections without a close hand-shake.
    boost::asio::awaitable<void> close();
    // A used connection that is missing or silent for more than 30 s.
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<Channel> channels_;
    events::EventSender event_tx_;
    bool vip_ = false;
    bool testnet_ = false;
    bool is_spot_ = false;
    bool needs_public_ = false;
    bool needs_market_ = false;

    ws_stream::Inbox inbox_;
    ws_stream::Connection public_ws_;
    ws_stream::Connection market_ws_;
    api::FrameParser public_parser_;
    api::FrameParser market_parser_;
    std::int64_t last_public_ms_ = 0;  // ws_stream::now_ms readings
    std::int64_t last_market_ms_ = 0;
};

static_assert(ws_stream::WsStream<BinanceMarketStream>);

// Runs the stream's reconnecting loop on a task of its own.
runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BinanceMarketStream stream);

}  // namespace corvanite::mkt_data_stream::binance
