#pragma once
// Hyperliquid public market data for a chunk of instruments on "<ws host>/ws", driven by the
// shared reconnecting loop: one subscribe frame per instrument and channel ("bbo", "trades",
// "candle" 1m, "l2Book"), {"method":"ping"} every 50 s. A quiet coin's bbo is pushed only on
// change, so every frame (pongs included) is a sign of life; 30 s of silence reconnects.
//
//     HyperliquidMarketStream s(chunk, {0, 2}, tx, coin_map, false);
//     runtime::TaskHandle h = mkt_data_stream::hyperliquid::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::hyperliquid {

using corvanite::hyperliquid::CoinMap;
using primitives::DataMsg;
using primitives::Instrument;

// Channel codes shared by the market streams.
inline constexpr std::uint8_t kBookTicker = 0;
inline constexpr std::uint8_t kTrades = 1;
inline constexpr std::uint8_t kCandles = 2;
inline constexpr std::uint8_t kBookL2 = 3;

// The subscribe frames of a chunk, per instrument and then per channel. A coin is named as the
// coin map names it ("@5" for a spot pair listed only by index), else by the native rule.
std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments,
                                          const std::vector<std::uint8_t>& channels, const CoinMap& coin_map);

std::optional<primitives::Symbol> symbol_for_coin(std::string_view coin, const CoinMap& coin_map);

// The records of one text frame (none for greetings, answers, pongs and anything unreadable).
std::vector<DataMsg> dispatch(const boost::json::value& doc, const CoinMap& coin_map, std::int64_t now_ms);
// The same from the text into `out`, emptied first; nothing for text that is not JSON. Bbo
// pushes, the frames of every tick, are read in place without allocating once `out` has its
// room; any other frame, or one shaped unlike Hyperliquid's, through dispatch. Both roads give
// the same records.
void dispatch_text(api::FrameParser& parser, std::string_view text, const CoinMap& coin_map, std::int64_t now_ms,
                   std::vector<DataMsg>& out);

// The two roads of dispatch_text apart, for tests that hold them to the same records.
namespace layout {
// The frame matched in the layout Hyperliquid writes its bbo in: false for any other writing.
bool bbo(std::string_view text, const CoinMap& coin_map, std::int64_t now_ms, std::vector<DataMsg>& out);
// The general reader alone.
void general(api::FrameParser& parser, std::string_view text, const CoinMap& coin_map, std::int64_t now_ms,
             std::vector<DataMsg>& out);
}  // namespace layout

class HyperliquidMarketStream {
public:
    HyperliquidMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                            events::EventSender event_tx, CoinMap coin_map, bool testnet);
    HyperliquidMarketStream(HyperliquidMarketStream&&) noexcept;
    HyperliquidMarketStream& operator=(HyperliquidMarketStream&&) noexcept;
    ~HyperliquidMarketStream();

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
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return std::chrono::milliseconds(50000); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

    const std::vector<Instrument>& symbols() const noexcept { return symbols_; }

private:
    std::vector<Instrument> symbols_;
    std::vector<std::uint8_t> channels_;
    events::EventSender event_tx_;
    CoinMap coin_map_;
    bool testnet_ = false;
    std::int64_t last_msg_ms_ = 0;  // ws_stream::now_ms readings
    ws_stream::Inbox inbox_;
    ws_stream::Connection connection_;
    api::FrameParser parser_;
    std::vector<DataMsg> records_;  // of the frame at hand, kept so a frame allocates nothing
};

static_assert(ws_stream::WsStream<HyperliquidMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, HyperliquidMarketStream stream);

}  // namespace corvanite::mkt_data_stream::hyperliquid
