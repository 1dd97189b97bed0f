#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"

#include <utility>

#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::kraken {

namespace asio = boost::asio;
namespace frames = corvanite::kraken::frames;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string futures_ws_url(bool demo) {
    return endpoints::get(demo ? "kraken.futures_demo.ws" : "kraken.futures.ws") + "/ws/v1";
}

KrakenFuturesMarketStream::KrakenFuturesMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                                                     events::EventSender event_tx, bool demo)
    : symbols_(std::move(symbols)), channels_(std::move(channels)), event_tx_(std::move(event_tx)), demo_(demo) {}

KrakenFuturesMarketStream::KrakenFuturesMarketStream(KrakenFuturesMarketStream&&) noexcept = default;
KrakenFuturesMarketStream& KrakenFuturesMarketStream::operator=(KrakenFuturesMarketStream&&) noexcept = default;
KrakenFuturesMarketStream::~KrakenFuturesMarketStream() = default;

std::vector<std::string> KrakenFuturesMarketStream::subscription_frames() const {
    std::vector<std::string> natives;
    natives.reserve(symbols_.size());
    for (const Instrument& i : symbols_) natives.push_back(exchange::kraken::futures_symbol_to_native(i.symbol));
    std::vector<std::string> out;
    for (std::uint8_t c : channels_) {
        if (auto f = frames::futures_subscribe_message(c, natives)) out.push_back(std::move(*f));
    }
    return out;
}

asio::awaitable<ws_stream::ConnectResult> KrakenFuturesMarketStream::connect() {
    auto op = ws_stream::open_url(futures_ws_url(demo_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> KrakenFuturesMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscription_frames()) co_await send(std::move(f));
}

asio::awaitable<bool> KrakenFuturesMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;
}

bool KrakenFuturesMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    frames::futures_market_text(parser_, text, utils::now_ms(), records_);
    if (records_.empty()) {
        if (auto refused = ws_stream::refusal::kraken_futures(text)) {
            last_msg_ms_ = ws_stream::give_up_refused("kraken futures market stream", *refused);
        }
    }
    for (primitives::DataMsg& m : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(m)});
    }
    return true;
}

void KrakenFuturesMarketStream::warm(std::uint8_t, std::string_view text) {
    frames::futures_market_text(parser_, text, utils::now_ms(), records_);
}

asio::awaitable<void> KrakenFuturesMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> KrakenFuturesMarketStream::keepalive() {
    if (connection_) (void)co_await connection_.ping();
}

asio::awaitable<void> KrakenFuturesMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool KrakenFuturesMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KrakenFuturesMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::kraken
