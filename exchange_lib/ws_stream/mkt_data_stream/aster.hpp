#pragma once
// Aster public market data: one combined-stream connection per chunk of symbols
// ("/stream?streams=btcusdt@bookTicker/btcusdt@kline_1m"), on the futures or spot stream host.
// The frames are Binance's combined-stream form; book tickers and closed candles go to the
// executor as MarketData records of Aster.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/ws_stream/connection.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::mkt_data_stream::aster {

// Market channel codes: 0 book ticker, 1 aggregated trade, 2 one-minute kline, 3 depth.
enum class Channel : std::uint8_t { BookTicker = 0, AggTrade = 1, Kline1m = 2, Depth = 3 };

// "@bookTicker", "@aggTrade", "@kline_1m", "@depth@100ms".
std::string_view suffix(Channel channel);

class AsterMarketStream {
public:
    AsterMarketStream(std::vector<primitives::Symbol> symbols, std::vector<Channel> channels,
                      events::EventSender event_tx, bool testnet, bool spot);
    AsterMarketStream(AsterMarketStream&&) noexcept;
    AsterMarketStream& operator=(AsterMarketStream&&) noexcept;
    ~AsterMarketStream();

    // Symbol by symbol, channel by channel, "/"-joined.
    std::string stream_names() const;
    // Stream host + "/stream?streams=" + names.
    std::string url() const;
    std::int64_t last_message_ms() const noexcept { return last_ms_; }

    // ---- ws_stream::WsStream ----
    boost::asio::awaitable<ws_stream::ConnectResult> connect();
    // Sends nothing (the URL names the streams); records the time.
    boost::asio::awaitable<void> subscribe();
    boost::asio::awaitable<bool> recv(ws_stream::Frame frame);
    bool take_now(std::string_view text);
    // Reads a text frame as its own frames are read and drops the records: no event, no
    // clock moved, no state a later frame reads changed.
    void warm(std::uint8_t conn, std::string_view text);
    boost::asio::awaitable<void> send(std::string text);
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const;
    ws_stream::Inbox& inbox() noexcept { return inbox_; }
    const events::EventSender& event_sender() const noexcept { return event_tx_; }

private:
    std::vector<primitives::Symbol> symbols_;
    std::vector<Channel> channels_;
    events::EventSender event_tx_;
    bool testnet_ = false;
    bool spot_ = false;

    ws_stream::Inbox inbox_;
    ws_stream::Connection ws_;
    api::FrameParser parser_;
    std::int64_t last_ms_ = 0;
};

static_assert(ws_stream::WsStream<AsterMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, AsterMarketStream stream);

}  // namespace corvanite::mkt_data_stream::aster
