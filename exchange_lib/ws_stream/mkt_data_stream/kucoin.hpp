#pragma once
// KuCoin public market data (futures or spot) for a chunk of symbols on one connection: one
// subscribe frame per symbol and channel after the venue's welcome, each push to one record.
// Every connect takes a new public token; pings follow the token's interval.
//
//     auto s = mkt_data_stream::kucoin::KucoinMarketStream::new_futures(ex, chunk, {BookTicker, Candles}, false, tx);
//     runtime::TaskHandle h = mkt_data_stream::kucoin::spawn(ex, std::move(s));
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/api/kucoin/stream_link.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/task.hpp"

namespace corvanite::mkt_data_stream::kucoin {

using corvanite::kucoin::market::StreamChannel;

// The topics of a chunk: per symbol, per channel, in the orders given.
std::vector<std::string> topics(const std::vector<primitives::Symbol>& symbols,
                                const std::vector<StreamChannel>& channels, bool spot);

class KucoinMarketStream {
public:
    // Futures: the live or sandbox futures host for the token; no credential.
    static KucoinMarketStream new_futures(const boost::asio::any_io_executor& ex, std::vector<primitives::Symbol> symbols,
                                          std::vector<StreamChannel> channels, bool sandbox, events::EventSender tx);
    // The spot form: spot host, spot topics.
    static KucoinMarketStream new_spot(KucoinMarketStream futures_form);
    // On a given client (tests).
    KucoinMarketStream(corvanite::kucoin::KucoinClient client, std::vector<primitives::Symbol> symbols,
                       std::vector<StreamChannel> channels, bool spot, events::EventSender tx);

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
    std::optional<std::chrono::milliseconds> keepalive_interval() const { return link_.keepalive_period(); }
    boost::asio::awaitable<void> close();
    bool is_stale(std::int64_t now_ms) const { return link_.is_stale(now_ms); }
    ws_stream::Inbox& inbox() noexcept { return link_.inbox(); }
    const events::EventSender& event_sender() const noexcept { return events_; }

    bool is_spot() const noexcept { return spot_; }
    const corvanite::kucoin::KucoinClient& client() const noexcept { return client_; }

private:
    corvanite::kucoin::KucoinClient client_;
    std::vector<primitives::Symbol> symbols_;
    std::vector<StreamChannel> channels_;
    bool spot_ = false;
    events::EventSender events_;
    ws_stream::kucoin::Link link_;
    api::FrameParser parser_;
};

static_assert(ws_stream::WsStream<KucoinMarketStream>);

runtime::TaskHandle spawn(const boost::asio::any_io_executor& ex, KucoinMarketStream stream);

}  // namespace corvanite::mkt_data_stream::kucoin
