#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bitget.hpp"

#include <utility>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::bitget {

namespace asio = boost::asio;
namespace market = corvanite::bitget::market;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string public_url(bool uta, bool demo) {
    std::string url = endpoints::get(demo ? "bitget.demo.ws_stream" : "bitget.live.ws_stream");
    url.append(uta ? "/v3/ws/public" : "/v2/ws/public");
    return url;
}

BitgetMarketStream::BitgetMarketStream(std::vector<Instrument> instruments, std::vector<BitgetMarketTopic> topics,
                                       events::EventSender event_tx, bool spot, bool uta, bool demo)
    : instruments_(std::move(instruments)),
      topics_(std::move(topics)),
      event_tx_(std::move(event_tx)),
      spot_(spot),
      uta_(uta),
      demo_(demo) {}

BitgetMarketStream::BitgetMarketStream(BitgetMarketStream&&) noexcept = default;
BitgetMarketStream& BitgetMarketStream::operator=(BitgetMarketStream&&) noexcept = default;
BitgetMarketStream::~BitgetMarketStream() = default;

asio::awaitable<ws_stream::ConnectResult> BitgetMarketStream::connect() {
    auto op = ws_stream::open_url(public_url(uta_, demo_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BitgetMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    co_return;
}

std::optional<std::string> BitgetMarketStream::initial_subscription() {
    return market::subscription_frame(instruments_, topics_, spot_, uta_);
}

asio::awaitable<bool> BitgetMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool BitgetMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    if (auto refused = ws_stream::refusal::bitget(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("bitget market stream", *refused);
        return true;
    }
    market::dispatch_text(parser_, text, spot_, uta_, utils::now_ms(), records_);
    for (primitives::DataMsg& msg : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    }
    return true;
}

void BitgetMarketStream::warm(std::uint8_t, std::string_view text) {
    market::dispatch_text(parser_, text, spot_, uta_, utils::now_ms(), records_);
}

asio::awaitable<void> BitgetMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> BitgetMarketStream::keepalive() { co_await send("ping"); }

asio::awaitable<void> BitgetMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool BitgetMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BitgetMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::bitget
