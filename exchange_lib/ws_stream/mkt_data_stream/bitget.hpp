#pragma once
// Bitget public market-data stream for one chunk of instruments: classic accounts read
// "/v2/ws/public", unified accounts "/v3/ws/public", always on the live host. One subscription
// frame per connection; "ping" every 25 s, whose "pong" counts as a text frame, so a quiet pair
// stays up; 30 s without a text frame reconnects (pings, pongs and binary frames do not count).
//
//     BitgetMarketStream s(chunk, {BitgetMarketTopic::Ticker, BitgetMarketTopic::Candle}, tx, spot, uta);
//     runtime::TaskHandle h = mkt_data_stream::bitget::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::bitget {

using corvanite::bitget::market::BitgetMarketTopic;
using primitives::Instrument;

// "wss://<host>/v2/ws/public" (classic) or "/v3/ws/public" (unified).
std::string public_url(bool uta, bool demo);

class BitgetMarketStream {
public:
    BitgetMarketStream(std::vector<Instrument> instruments, std::vector<BitgetMarketTopic> topics,
                       events::EventSender event_tx, bool spot, bool uta, bool demo = false);
    BitgetMarketStream(BitgetMarketStream&&) noexcept;
    BitgetMarketStream& operator=(BitgetMarketStream&&) noexcept;
    ~BitgetMarketStream();

    bool is_uta() const noexcept { return uta_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    boost::asio::awaitable<void> subscribe();
    std::optional<std::string> initial_subscription();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    bool take_now(std::uint8_t conn, std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> keepalive();
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(25000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<Instrument> instruments_;
    std::vector<BitgetMarketTopic> topics_;
    events::EventSender event_tx_;
    bool spot_ = false;
    bool uta_ = false;
    bool demo_ = false;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<primitives::DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<BitgetMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, BitgetMarketStream stream);

}  // namespace corvanite::mkt_data_stream::bitget
