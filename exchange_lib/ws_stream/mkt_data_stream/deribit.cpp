#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/deribit.hpp"

#include <utility>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/deribit/session.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::deribit {

namespace asio = boost::asio;
namespace stream = corvanite::deribit::stream;
using ws_stream::ConnectError;
using ws_stream::Frame;

DeribitMarketStream::DeribitMarketStream(std::vector<primitives::Instrument> instruments,
                                         std::vector<std::uint8_t> kinds, events::EventSender event_tx, bool testnet)
    : instruments_(std::move(instruments)), kinds_(std::move(kinds)), event_tx_(std::move(event_tx)), testnet_(testnet) {}

DeribitMarketStream::DeribitMarketStream(DeribitMarketStream&&) noexcept = default;
DeribitMarketStream& DeribitMarketStream::operator=(DeribitMarketStream&&) noexcept = default;
DeribitMarketStream::~DeribitMarketStream() = default;

asio::awaitable<ws_stream::ConnectResult> DeribitMarketStream::connect() {
    auto op = ws_stream::open_url(ws_api::deribit::ws_url(testnet_), inbox_.sender());
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> DeribitMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    const auto channels = stream::market_channels(instruments_, kinds_);
    if (channels.empty()) co_return;
    co_await send(stream::subscribe_request(next_request_id_++, "public/subscribe", channels));
}

asio::awaitable<bool> DeribitMarketStream::recv(Frame frame) {
    // Every frame is a sign of life, answers and heartbeats included.
    last_msg_ms_ = ws_stream::now_ms();
    if (frame.kind == Frame::Kind::Closed) co_return false;
    if (frame.kind != Frame::Kind::Text) co_return true;
    const boost::json::value* doc = parser_.parse(frame.data);
    if (doc == nullptr) co_return true;
    if (stream::heartbeat_of(*doc) == stream::Heartbeat::TestRequest) {
        co_await send(std::string(stream::kHeartbeatAnswer));
        co_return true;
    }
    if (ws_stream::refused(ws_stream::refusal::deribit, "deribit market stream", frame.data)) co_return false;
    for (auto& msg : stream::market_dispatch(*doc, utils::now_ms())) events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    co_return true;
}

bool DeribitMarketStream::take_now(std::uint8_t, std::string_view text) {
    if (stream::ticker_text(parser_, text, utils::now_ms(), records_)) {
        last_msg_ms_ = ws_stream::now_ms();
        for (auto& msg : records_) events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
        return true;
    }
    const boost::json::value* doc = parser_.parse(text);
    if (doc != nullptr && stream::heartbeat_of(*doc) == stream::Heartbeat::TestRequest) return false;
    last_msg_ms_ = ws_stream::now_ms();
    if (auto refused = ws_stream::refusal::deribit(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("deribit market stream", *refused);
        return true;
    }
    if (doc == nullptr) return true;
    for (auto& msg : stream::market_dispatch(*doc, utils::now_ms())) events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    return true;
}

void DeribitMarketStream::warm(std::uint8_t, std::string_view text) {
    if (stream::ticker_text(parser_, text, utils::now_ms(), records_)) return;
    const boost::json::value* doc = parser_.parse(text);
    if (doc == nullptr || stream::heartbeat_of(*doc) == stream::Heartbeat::TestRequest) return;
    (void)stream::market_dispatch(*doc, utils::now_ms());
}

asio::awaitable<void> DeribitMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> DeribitMarketStream::keepalive() {
    co_await send(stream::request(next_request_id_++, "public/test", "{}"));
}

asio::awaitable<void> DeribitMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool DeribitMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms, kStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, DeribitMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::deribit
