#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/okx.hpp"

#include <algorithm>
#include <utility>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::okx {

namespace asio = boost::asio;
using ws_stream::ConnectError;
using ws_stream::Frame;

std::string public_url(bool vip) { return endpoints::get(vip ? "okx.colo.ws" : "okx.live.ws") + "/ws/v5/public"; }

std::string business_url(bool vip) {
    return endpoints::get(vip ? "okx.colo.ws_business" : "okx.live.ws") + "/ws/v5/business";
}

OkxMarketStream::OkxMarketStream(std::vector<Instrument> instruments, std::vector<OkxStreamChannel> channels,
                                 events::EventSender event_tx, bool vip)
    : instruments_(std::move(instruments)), channels_(std::move(channels)), event_tx_(std::move(event_tx)), vip_(vip) {
    const auto is_candle = [](OkxStreamChannel c) { return c == OkxStreamChannel::Candles; };
    needs_business_ = std::any_of(channels_.begin(), channels_.end(), is_candle);
    needs_public_ = !std::all_of(channels_.begin(), channels_.end(), is_candle);
}

OkxMarketStream::OkxMarketStream(OkxMarketStream&&) noexcept = default;
OkxMarketStream& OkxMarketStream::operator=(OkxMarketStream&&) noexcept = default;
OkxMarketStream::~OkxMarketStream() = default;

asio::awaitable<ws_stream::ConnectResult> OkxMarketStream::connect() {
    ws_stream::WantedConnection pub{needs_public_, needs_public_ ? public_url(vip_) : std::string(), kPublicConn,
                                    &public_ws_};
    ws_stream::WantedConnection bus{needs_business_, needs_business_ ? business_url(vip_) : std::string(),
                                    kBusinessConn, &business_ws_};
    auto op = ws_stream::open_wanted(inbox_, std::move(pub), std::move(bus));
    co_return co_await std::move(op);
}

asio::awaitable<void> OkxMarketStream::subscribe() {
    const std::int64_t now = ws_stream::now_ms();
    last_public_ms_ = now;
    last_business_ms_ = now;
    if (auto frame = subscription(instruments_, channels_, vip_, false)) {
        co_await ws_stream::send_if_open(public_ws_, std::move(*frame));
    }
    if (auto frame = subscription(instruments_, channels_, vip_, true)) {
        co_await ws_stream::send_if_open(business_ws_, std::move(*frame));
    }
}

asio::awaitable<bool> OkxMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    // Any frame shows its socket alive, whether or not it carries a record: between two
    // closes the business socket sends only open candles.
    (frame.conn == kBusinessConn ? last_business_ms_ : last_public_ms_) = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool OkxMarketStream::take_now(std::uint8_t conn, std::string_view text) {
    const bool business = conn == kBusinessConn;
    (business ? last_business_ms_ : last_public_ms_) = ws_stream::now_ms();
    if (text == "pong") return true;
    if (auto refused = ws_stream::refusal::okx(text)) {
        (business ? last_business_ms_ : last_public_ms_) = ws_stream::give_up_refused("okx market stream", *refused);
        return true;
    }
    api::FrameParser& parser = business ? business_parser_ : public_parser_;
    parse_text(parser, text, utils::now_ms(), records_);
    for (DataMsg& msg : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    }
    return true;
}

void OkxMarketStream::warm(std::uint8_t conn, std::string_view text) {
    if (text == "pong") return;
    parse_text(conn == kBusinessConn ? business_parser_ : public_parser_, text, utils::now_ms(), records_);
}

asio::awaitable<void> OkxMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(public_ws_, text);
    co_await ws_stream::send_if_open(business_ws_, std::move(text));
}

asio::awaitable<void> OkxMarketStream::keepalive() { co_await send("ping"); }

asio::awaitable<void> OkxMarketStream::close() {
    public_ws_ = ws_stream::Connection();
    business_ws_ = ws_stream::Connection();
    co_return;
}

bool OkxMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_any_used(
        {ws_stream::ConnState{needs_public_, static_cast<bool>(public_ws_), last_public_ms_},
         ws_stream::ConnState{needs_business_, static_cast<bool>(business_ws_), last_business_ms_}},
        now_ms, ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, OkxMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::okx
