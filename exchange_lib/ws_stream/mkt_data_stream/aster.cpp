#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"

#include <utility>

#include "exchange_lib/api/aster/client.hpp"
#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::aster {

namespace asio = boost::asio;
using ws_stream::Frame;

namespace {
constexpr std::string_view kTarget = "corvanite::mkt_data_stream::aster";
}

std::string_view suffix(Channel channel) {
    switch (channel) {
        case Channel::BookTicker: return "@bookTicker";
        case Channel::AggTrade: return "@aggTrade";
        case Channel::Kline1m: return "@kline_1m";
        case Channel::Depth: return "@depth@100ms";
    }
    return "";
}

AsterMarketStream::AsterMarketStream(std::vector<primitives::Symbol> symbols, std::vector<Channel> channels,
                                     events::EventSender event_tx, bool testnet, bool spot)
    : symbols_(std::move(symbols)), channels_(std::move(channels)), event_tx_(std::move(event_tx)), testnet_(testnet),
      spot_(spot) {}

AsterMarketStream::AsterMarketStream(AsterMarketStream&&) noexcept = default;
AsterMarketStream& AsterMarketStream::operator=(AsterMarketStream&&) noexcept = default;
AsterMarketStream::~AsterMarketStream() = default;

std::string AsterMarketStream::stream_names() const {
    std::string out;
    for (const auto& symbol : symbols_) {
        const std::string native = utils::to_lower(exchange::binance::symbol_to_native(symbol));
        for (Channel ch : channels_) {
            if (!out.empty()) out += '/';
            out += native;
            out += suffix(ch);
        }
    }
    return out;
}

std::string AsterMarketStream::url() const {
    return corvanite::aster::stream_base_url(spot_, testnet_) + "/stream?streams=" + stream_names();
}

asio::awaitable<ws_stream::ConnectResult> AsterMarketStream::connect() {
    auto op = ws_stream::open_url(url(), inbox_.sender());
    tl::expected<ws_stream::Connection, net::WsError> c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ws_stream::ConnectError::from(c.error()));
    ws_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> AsterMarketStream::subscribe() {
    last_ms_ = ws_stream::now_ms();
    co_return;
}

asio::awaitable<bool> AsterMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.data);
    last_ms_ = ws_stream::now_ms();
    if (frame.kind == Frame::Kind::Closed) {
        log::debug(kTarget, "connection lost", {{"e", frame.data}});
        co_return false;
    }
    co_return true;
}

bool AsterMarketStream::take_now(std::string_view text) {
    last_ms_ = ws_stream::now_ms();
    // Aster's frames take Binance's spot shapes on both markets: read by stream name.
    auto r = mkt_data_stream::binance::parse_spot_message(parser_, text, utils::now_ms(), primitives::Exchange::Aster);
    if (auto* msg = std::get_if<primitives::DataMsg>(&r)) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(*msg)});
    } else if (auto refused = ws_stream::refusal::binance(text)) {
        last_ms_ = ws_stream::give_up_refused("aster market stream", *refused);
    }
    return true;
}

void AsterMarketStream::warm(std::uint8_t, std::string_view text) {
    (void)mkt_data_stream::binance::parse_spot_message(parser_, text, utils::now_ms(), primitives::Exchange::Aster);
}

asio::awaitable<void> AsterMarketStream::send(std::string text) {
    auto op = ws_.send_text(text);
    (void)co_await std::move(op);
}

asio::awaitable<void> AsterMarketStream::close() {
    ws_ = ws_stream::Connection();
    co_return;
}

bool AsterMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_any_used({ws_stream::ConnState{true, static_cast<bool>(ws_), last_ms_},
                                      ws_stream::ConnState{false, false, 0}},
                                     now_ms, ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, AsterMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::aster
