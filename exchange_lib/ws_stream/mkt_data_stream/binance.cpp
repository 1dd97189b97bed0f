#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/binance.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>


#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_stream/open.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/stage_probe.hpp"

namespace corvanite::mkt_data_stream::binance {

namespace {

namespace asio = boost::asio;
using ws_stream::ConnectError;
using ws_stream::Frame;

constexpr std::string_view kTarget = "corvanite::mkt_data_stream::binance";

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

void append_suffix(std::string& out, Channel channel, primitives::InstrumentKind kind, bool is_spot) {
    switch (channel) {
        case Channel::BookTicker: out += "@bookTicker"; return;
        case Channel::Trade: out += "@trade"; return;
        case Channel::Candle1m:
            if (is_spot) {
                out += "@kline_1m";
            } else {
                out += kind == primitives::InstrumentKind::TradFiPerpetual ? "_tradifi_perpetual" : "_perpetual";
                out += "@continuousKline_1m";
            }
            return;
        case Channel::DepthUpdate: out += is_spot ? "@depth@100ms" : "@depth@0ms"; return;
    }
}

}  // namespace

std::string stream_host(bool is_spot, bool testnet, bool vip) {
    if (is_spot) return endpoints::get(testnet ? "binance.spot_testnet.ws_stream" : "binance.spot.ws_stream");
    if (testnet) return endpoints::get("binance.futures_testnet.ws_stream");
    return endpoints::get(vip ? "binance.futures_mm.ws_stream" : "binance.futures.ws_stream");
}

BinanceMarketStream::BinanceMarketStream(std::vector<Instrument> instruments, std::vector<Channel> channels,
                                         events::EventSender event_tx, bool vip, bool testnet, bool is_spot)
    : instruments_(std::move(instruments)),
      channels_(std::move(channels)),
      event_tx_(std::move(event_tx)),
      vip_(vip),
      testnet_(testnet),
      is_spot_(is_spot) {
    const auto is_candle = [](Channel c) { return c == Channel::Candle1m; };
    if (is_spot_) {
        needs_public_ = !channels_.empty();
    } else {
        needs_public_ = !std::all_of(channels_.begin(), channels_.end(), is_candle);
        needs_market_ = std::any_of(channels_.begin(), channels_.end(), is_candle);
    }
}

BinanceMarketStream::BinanceMarketStream(BinanceMarketStream&&) noexcept = default;
BinanceMarketStream& BinanceMarketStream::operator=(BinanceMarketStream&&) noexcept = default;
BinanceMarketStream::~BinanceMarketStream() = default;

std::string BinanceMarketStream::stream_names(bool market) const {
    std::string out;
    for (const Instrument& inst : instruments_) {
        const std::string native = lower_ascii(exchange::binance::symbol_to_native(inst.symbol));
        for (Channel ch : channels_) {
            const bool selected = is_spot_ ? !market : ((ch == Channel::Candle1m) == market);
            if (!selected) continue;
            if (!out.empty()) out += '/';
            out += native;
            append_suffix(out, ch, inst.kind, is_spot_);
        }
    }
    return out;
}

std::string BinanceMarketStream::public_url() const {
    std::string url = stream_host(is_spot_, testnet_, vip_);
    url += is_spot_ ? "/stream?streams=" : "/public/stream?streams=";
    url += stream_names(false);
    return url;
}

std::string BinanceMarketStream::market_url() const {
    std::string url = stream_host(is_spot_, testnet_, vip_);
    url += "/market/stream?streams=";
    url += stream_names(true);
    return url;
}

asio::awaitable<ws_stream::ConnectResult> BinanceMarketStream::connect() {
    ws_stream::WantedConnection pub{needs_public_, needs_public_ ? public_url() : std::string(), kPublicConn,
                                    &public_ws_};
    ws_stream::WantedConnection mkt{needs_market_, needs_market_ ? market_url() : std::string(), kMarketConn,
                                    &market_ws_};
    auto op = ws_stream::open_wanted(inbox_, std::move(pub), std::move(mkt));
    co_return co_await std::move(op);
}

asio::awaitable<void> BinanceMarketStream::subscribe() {
    const std::int64_t now = ws_stream::now_ms();
    last_public_ms_ = now;
    last_market_ms_ = now;
    co_return;
}

asio::awaitable<bool> BinanceMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    const bool market = frame.conn == kMarketConn;
    // Any frame shows the connection alive, whether or not it carries a record: the candle
    // connection sends only unclosed candles between two closes.
    (market ? last_market_ms_ : last_public_ms_) = ws_stream::now_ms();
    if (frame.kind == Frame::Kind::Closed) {
        log::debug(kTarget, "connection lost", {{"market", market}, {"e", frame.data}});
        co_return false;
    }
    co_return true;  // binary frames carry nothing; the connection answers pings itself
}

bool BinanceMarketStream::take_now(std::uint8_t conn, std::string_view text) {
    corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::FrameRead);
    const bool market = conn == kMarketConn;
    (market ? last_market_ms_ : last_public_ms_) = ws_stream::now_ms();
    log::trace(kTarget, "frame", {{"market", market}, {"text", text}});
    api::FrameParser& parser = market ? market_parser_ : public_parser_;
    const std::int64_t now = utils::now_ms();
    FrameResult r = is_spot_ ? parse_spot_message(parser, text, now) : parse_futures_message(parser, text, now);
    corvanite::utils::stage_probe::mark(corvanite::utils::stage_probe::Parsed);
    if (auto* msg = std::get_if<DataMsg>(&r)) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(*msg)});
    } else if (auto refused = ws_stream::refusal::binance(text)) {
        (market ? last_market_ms_ : last_public_ms_) = ws_stream::give_up_refused("binance market stream", *refused);
    }
    return true;
}

void BinanceMarketStream::warm(std::uint8_t conn, std::string_view text) {
    api::FrameParser& parser = conn == kMarketConn ? market_parser_ : public_parser_;
    const std::int64_t now = utils::now_ms();
    if (is_spot_) {
        (void)parse_spot_message(parser, text, now);
    } else {
        (void)parse_futures_message(parser, text, now);
    }
}

asio::awaitable<void> BinanceMarketStream::send(std::string text) {
    auto op = (public_ws_ ? public_ws_ : market_ws_).send_text(text);
    (void)co_await std::move(op);
}

asio::awaitable<void> BinanceMarketStream::close() {
    public_ws_ = ws_stream::Connection();
    market_ws_ = ws_stream::Connection();
    co_return;
}

bool BinanceMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_any_used(
        {ws_stream::ConnState{needs_public_, static_cast<bool>(public_ws_), last_public_ms_},
         ws_stream::ConnState{needs_market_, static_cast<bool>(market_ws_), last_market_ms_}},
        now_ms, ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BinanceMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::binance
