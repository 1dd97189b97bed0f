#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/gateio.hpp"

#include <utility>

#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/gateio/session.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::gateio {

namespace asio = boost::asio;
namespace market = corvanite::gateio::market;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments,
                                          const std::vector<ChannelKind>& kinds, bool spot, std::int64_t now_s) {
    std::vector<std::string> out;
    out.reserve(instruments.size() * kinds.size());
    for (const Instrument& i : instruments) {
        const std::string native = exchange::gateio::symbol_to_native(i.symbol);
        for (ChannelKind k : kinds) {
            std::string f = "{";
            json_text::frame::int_member(f, "time", now_s, true);
            json_text::frame::text_member(f, "channel", market::channel_name(k, spot));
            json_text::frame::text_member(f, "event", "subscribe");
            json_text::frame::key(f, "payload");
            f.push_back('[');
            if (k == ChannelKind::Candlesticks) f.append("\"1m\",");
            json_text::append_string(f, native);
            f.append("]}");
            out.push_back(std::move(f));
        }
    }
    return out;
}

GateioMarketStream::GateioMarketStream(std::vector<Instrument> instruments, std::vector<ChannelKind> kinds,
                                       events::EventSender event_tx, bool spot, bool testnet)
    : instruments_(std::move(instruments)),
      kinds_(std::move(kinds)),
      event_tx_(std::move(event_tx)),
      spot_(spot),
      testnet_(testnet) {}

GateioMarketStream::GateioMarketStream(GateioMarketStream&&) noexcept = default;
GateioMarketStream& GateioMarketStream::operator=(GateioMarketStream&&) noexcept = default;
GateioMarketStream::~GateioMarketStream() = default;

asio::awaitable<ws_stream::ConnectResult> GateioMarketStream::connect() {
    auto op = ws_stream::open_url(ws_api::gateio::ws_url(spot_, testnet_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> GateioMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscribe_frames(instruments_, kinds_, spot_, utils::now_s())) co_await send(std::move(f));
}

asio::awaitable<bool> GateioMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool GateioMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    if (auto refused = ws_stream::refusal::gateio(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("gateio market stream", *refused);
        return true;
    }
    market::dispatch_text(parser_, text, utils::now_ms(), records_);
    for (primitives::DataMsg& msg : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    }
    return true;
}

void GateioMarketStream::warm(std::uint8_t, std::string_view text) {
    market::dispatch_text(parser_, text, utils::now_ms(), records_);
}

asio::awaitable<void> GateioMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> GateioMarketStream::keepalive() {
    co_await send(ws_api::gateio::msg::ping(spot_, utils::now_s()));
}

asio::awaitable<void> GateioMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool GateioMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, GateioMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::gateio
