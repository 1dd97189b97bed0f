#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken_spot.hpp"

#include <utility>

#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::kraken_spot {

namespace asio = boost::asio;
namespace frames = corvanite::kraken::frames;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string public_ws_url() { return endpoints::get("kraken.spot.ws_stream") + "/v2"; }

KrakenSpotMarketStream::KrakenSpotMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                                               events::EventSender event_tx)
    : symbols_(std::move(symbols)), channels_(std::move(channels)), event_tx_(std::move(event_tx)) {}

KrakenSpotMarketStream::KrakenSpotMarketStream(KrakenSpotMarketStream&&) noexcept = default;
KrakenSpotMarketStream& KrakenSpotMarketStream::operator=(KrakenSpotMarketStream&&) noexcept = default;
KrakenSpotMarketStream::~KrakenSpotMarketStream() = default;

std::vector<std::string> KrakenSpotMarketStream::subscription_frames() const {
    std::vector<std::string> names;
    names.reserve(symbols_.size());
    for (const Instrument& i : symbols_) names.push_back(exchange::kraken::spot_ws_symbol(i.symbol));
    std::vector<std::string> out;
    for (std::uint8_t c : channels_) {
        if (auto f = frames::spot_subscribe_message(names, c)) out.push_back(std::move(*f));
    }
    return out;
}

asio::awaitable<ws_stream::ConnectResult> KrakenSpotMarketStream::connect() {
    auto op = ws_stream::open_url(public_ws_url(), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> KrakenSpotMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscription_frames()) co_await send(std::move(f));
}

asio::awaitable<bool> KrakenSpotMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;
}

bool KrakenSpotMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    frames::spot_market_text(parser_, text, utils::now_ms(), records_);
    if (records_.empty()) {
        if (auto refused = ws_stream::refusal::kraken_spot(text)) {
            last_msg_ms_ = ws_stream::give_up_refused("kraken spot market stream", *refused);
        }
    }
    for (primitives::DataMsg& m : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(m)});
    }
    return true;
}

void KrakenSpotMarketStream::warm(std::uint8_t, std::string_view text) {
    frames::spot_market_text(parser_, text, utils::now_ms(), records_);
}

asio::awaitable<void> KrakenSpotMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> KrakenSpotMarketStream::keepalive() {
    ++last_req_id_;
    co_await send(frames::spot_ping(last_req_id_));
}

asio::awaitable<void> KrakenSpotMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool KrakenSpotMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KrakenSpotMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::kraken_spot
