#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"

#include <utility>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::orderly {

namespace asio = boost::asio;
namespace market = corvanite::orderly::market;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments, const std::vector<Topic>& topics) {
    std::vector<std::string> out;
    out.reserve(instruments.size() * topics.size());
    for (const Instrument& i : instruments) {
        for (Topic t : topics) out.push_back(market::subscribe_frame(market::topic_name(i.symbol, t)));
    }
    return out;
}

OrderlyMarketStream::OrderlyMarketStream(std::vector<Instrument> instruments, std::vector<Topic> topics,
                                         std::string account_id, events::EventSender event_tx, bool testnet)
    : instruments_(std::move(instruments)),
      topics_(std::move(topics)),
      account_id_(std::move(account_id)),
      event_tx_(std::move(event_tx)),
      testnet_(testnet) {}

OrderlyMarketStream::OrderlyMarketStream(OrderlyMarketStream&&) noexcept = default;
OrderlyMarketStream& OrderlyMarketStream::operator=(OrderlyMarketStream&&) noexcept = default;
OrderlyMarketStream::~OrderlyMarketStream() = default;

std::string OrderlyMarketStream::url() const {
    return market::stream_url(endpoints::get(testnet_ ? "orderly.testnet.ws_stream" : "orderly.live.ws_stream"),
                              account_id_);
}

asio::awaitable<ws_stream::ConnectResult> OrderlyMarketStream::connect() {
    auto op = ws_stream::open_url(url(), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> OrderlyMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscribe_frames(instruments_, topics_)) co_await send(std::move(f));
}

asio::awaitable<bool> OrderlyMarketStream::recv(Frame frame) {
    last_msg_ms_ = ws_stream::now_ms();
    if (frame.kind != Frame::Kind::Text) co_return frame.kind != Frame::Kind::Closed;
    if (ws_stream::refused(ws_stream::refusal::orderly, "orderly market stream", frame.data)) co_return false;
    market::read_text(parser_, frame.data, utils::now_ms(), read_);
    for (primitives::DataMsg& msg : read_.msgs) events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    if (read_.reply) {
        std::string reply = std::move(*read_.reply);
        co_await send(std::move(reply));
    }
    co_return true;
}

void OrderlyMarketStream::warm(std::uint8_t, std::string_view text) {
    // The reply a ping asks for is dropped with the rest: a warm-up sends nothing.
    market::read_text(parser_, text, utils::now_ms(), read_);
}

asio::awaitable<void> OrderlyMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> OrderlyMarketStream::keepalive() { co_await send(market::ping_frame()); }

asio::awaitable<void> OrderlyMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool OrderlyMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, OrderlyMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::orderly
