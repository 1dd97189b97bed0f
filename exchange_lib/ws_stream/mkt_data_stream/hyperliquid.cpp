#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"

#include <charconv>
#include <unordered_map>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/hyperliquid/task.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::hyperliquid {

namespace asio = boost::asio;
namespace json = boost::json;
namespace jr = api::json_read;
using ws_stream::ConnectError;
using ws_stream::Frame;

namespace {

constexpr std::string_view kGreeting = "Websocket connection established.";

std::string_view channel_type(std::uint8_t code) {
    switch (code) {
        case kBookTicker: return "bbo";
        case kTrades: return "trades";
        case kCandles: return "candle";
        default: return "l2Book";
    }
}

// A JSON integer that fits a signed 64-bit value (no fraction, no exponent).
std::optional<std::int64_t> signed_int(const json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    return std::nullopt;
}

std::optional<double> decimal(const json::value* v) { return jr::decimal_text(v); }

std::optional<primitives::Symbol> coin_of(const json::object& o, std::string_view key, const CoinMap& coins) {
    const auto coin = jr::text_field(o, key);
    if (!coin) return std::nullopt;
    return symbol_for_coin(*coin, coins);
}

std::optional<DataMsg> record(primitives::Symbol symbol, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{primitives::Exchange::Hyperliquid, std::move(symbol), std::move(payload), now_ms};
}

// One side of a bbo: none when missing, null or unreadable.
std::optional<primitives::BookLevel> bbo_side(const json::array& sides, std::size_t i) {
    if (i >= sides.size() || !sides[i].is_object()) return std::nullopt;
    const auto& o = sides[i].get_object();
    const auto px = decimal(jr::field(o, "px"));
    const auto sz = decimal(jr::field(o, "sz"));
    if (!px || !sz) return std::nullopt;
    return primitives::BookLevel{*px, *sz};
}

std::optional<DataMsg> parse_bbo(const json::object& data, const CoinMap& coins, std::int64_t now_ms) {
    auto symbol = coin_of(data, "coin", coins);
    const auto time = signed_int(jr::field(data, "time"));
    const json::array* sides = jr::array_field(data, "bbo");
    if (!symbol || !time || sides == nullptr) return std::nullopt;
    const auto bid = bbo_side(*sides, 0);
    const auto ask = bbo_side(*sides, 1);
    if (!bid || !ask) return std::nullopt;
    return record(std::move(*symbol), primitives::BookTicker{bid->price, ask->price, bid->size, ask->size, std::nullopt, *time},
                  now_ms);
}

std::vector<primitives::BookLevel> collect_levels(const json::value* side) {
    std::vector<primitives::BookLevel> out;
    if (side == nullptr || !side->is_array()) return out;
    for (const json::value& e : side->get_array()) {
        const json::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto px = decimal(jr::field(*o, "px"));
        const auto sz = decimal(jr::field(*o, "sz"));
        if (px && sz) out.push_back({*px, *sz});
    }
    return out;
}

std::optional<DataMsg> parse_l2_book(const json::object& data, const CoinMap& coins, std::int64_t now_ms) {
    auto symbol = coin_of(data, "coin", coins);
    const auto time = signed_int(jr::field(data, "time"));
    const json::array* levels = jr::array_field(data, "levels");
    if (!symbol || !time || levels == nullptr) return std::nullopt;
    primitives::BookL2 book;
    book.is_snapshot = true;
    book.bids = collect_levels(levels->size() > 0 ? &(*levels)[0] : nullptr);
    book.asks = collect_levels(levels->size() > 1 ? &(*levels)[1] : nullptr);
    book.n_level = std::max(book.bids.size(), book.asks.size());
    book.ts_ms = *time;
    return record(std::move(*symbol), std::move(book), now_ms);
}

std::optional<DataMsg> parse_candle(const json::object& data, const CoinMap& coins, std::int64_t now_ms) {
    auto symbol = coin_of(data, "s", coins);
    if (!symbol) return std::nullopt;
    const auto open_ts = signed_int(jr::field(data, "t"));
    const auto close_ts = signed_int(jr::field(data, "T"));
    const auto c = decimal(jr::field(data, "c"));
    const auto v = decimal(jr::field(data, "v"));
    const auto o = decimal(jr::field(data, "o"));
    const auto h = decimal(jr::field(data, "h"));
    const auto l = decimal(jr::field(data, "l"));
    if (!open_ts || !close_ts || !c || !v || !o || !h || !l) return std::nullopt;
    return record(std::move(*symbol), primitives::Bar{*o, *h, *l, *c, *v, *c * *v, *open_ts, *close_ts}, now_ms);
}

std::optional<DataMsg> parse_trade(const json::value& e, const CoinMap& coins, std::int64_t now_ms) {
    const json::object* o = e.if_object();
    if (o == nullptr) return std::nullopt;
    auto symbol = coin_of(*o, "coin", coins);
    const auto side = jr::text_field(*o, "side");
    const auto px = decimal(jr::field(*o, "px"));
    const auto sz = decimal(jr::field(*o, "sz"));
    const auto time = signed_int(jr::field(*o, "time"));
    if (!symbol || !side || (*side != "B" && *side != "A") || !px || !sz || !time) return std::nullopt;
    return record(std::move(*symbol),
                  primitives::Trade{*side == "B" ? primitives::Side::Buy : primitives::Side::Sell, *px, *sz, *time},
                  now_ms);
}

}  // namespace

std::optional<primitives::Symbol> symbol_for_coin(std::string_view coin, const CoinMap& coin_map) {
    if (!coin_map.empty()) {
        auto it = coin_map.find(std::string(coin));
        if (it != coin_map.end()) return it->second;
    }
    return exchange::hyperliquid::symbol_from_native(coin);
}

std::vector<std::string> subscribe_frames(const std::vector<Instrument>& instruments,
                                          const std::vector<std::uint8_t>& channels, const CoinMap& coin_map) {
    // Of several names for one symbol the pair's listed name wins over its "@index" alias (the
    // venue takes "PURR/USDC", not "@0"), then the smaller text, so the choice does not depend on
    // the map's order.
    const auto better = [](const std::string& a, const std::string& b) {
        const bool alias_a = !a.empty() && a[0] == '@';
        const bool alias_b = !b.empty() && b[0] == '@';
        if (alias_a != alias_b) return alias_b;
        return a.size() < b.size() || (a.size() == b.size() && a < b);
    };
    std::unordered_map<primitives::Symbol, std::string> names;
    for (const auto& [coin, symbol] : coin_map) {
        auto [it, fresh] = names.emplace(symbol, coin);
        if (!fresh && better(coin, it->second)) it->second = coin;
    }
    std::vector<std::string> out;
    out.reserve(instruments.size() * channels.size());
    for (const Instrument& i : instruments) {
        auto it = names.find(i.symbol);
        const std::string coin =
            it != names.end() ? it->second : exchange::hyperliquid::symbol_to_native(i.symbol, i.kind);
        for (std::uint8_t code : channels) {
            std::string f = R"({"method":"subscribe","subscription":{"type":")";
            f += channel_type(code);
            f += R"(","coin":)";
            json_text::append_string(f, coin);
            if (code == kCandles) f += R"(,"interval":"1m")";
            f += "}}";
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::vector<DataMsg> dispatch(const json::value& doc, const CoinMap& coin_map, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const json::object* obj = doc.if_object();
    if (obj == nullptr) return out;
    const auto channel = jr::text_field(*obj, "channel");
    const json::value* data = jr::field(*obj, "data");
    if (!channel || data == nullptr) return out;
    std::optional<DataMsg> one;
    if (*channel == "trades") {
        if (const json::array* a = data->if_array()) {
            for (const json::value& e : *a) {
                if (auto t = parse_trade(e, coin_map, now_ms)) out.push_back(std::move(*t));
            }
        }
        return out;
    }
    const json::object* d = data->if_object();
    if (d == nullptr) return out;
    if (*channel == "bbo") {
        one = parse_bbo(*d, coin_map, now_ms);
    } else if (*channel == "l2Book") {
        one = parse_l2_book(*d, coin_map, now_ms);
    } else if (*channel == "candle") {
        one = parse_candle(*d, coin_map, now_ms);
    }
    if (one) out.push_back(std::move(*one));
    return out;
}

HyperliquidMarketStream::HyperliquidMarketStream(std::vector<Instrument> symbols, std::vector<std::uint8_t> channels,
                                                 events::EventSender event_tx, CoinMap coin_map, bool testnet)
    : symbols_(std::move(symbols)),
      channels_(std::move(channels)),
      event_tx_(std::move(event_tx)),
      coin_map_(std::move(coin_map)),
      testnet_(testnet) {}

HyperliquidMarketStream::HyperliquidMarketStream(HyperliquidMarketStream&&) noexcept = default;
HyperliquidMarketStream& HyperliquidMarketStream::operator=(HyperliquidMarketStream&&) noexcept = default;
HyperliquidMarketStream::~HyperliquidMarketStream() = default;

asio::awaitable<ws_stream::ConnectResult> HyperliquidMarketStream::connect() {
    auto op = ws_stream::open_url(ws_api::hyperliquid::ws_url(testnet_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> HyperliquidMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscribe_frames(symbols_, channels_, coin_map_)) co_await send(std::move(f));
}

asio::awaitable<bool> HyperliquidMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool HyperliquidMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    if (text == kGreeting) return true;
    if (auto refused = ws_stream::refusal::hyperliquid(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("hyperliquid market stream", *refused);
        return true;
    }
    dispatch_text(parser_, text, coin_map_, utils::now_ms(), records_);
    for (DataMsg& msg : records_) events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    return true;
}

void HyperliquidMarketStream::warm(std::uint8_t, std::string_view text) {
    if (text == kGreeting) return;
    dispatch_text(parser_, text, coin_map_, utils::now_ms(), records_);
}

asio::awaitable<void> HyperliquidMarketStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> HyperliquidMarketStream::keepalive() { co_await send(std::string(ws_api::hyperliquid::kPingFrame)); }

asio::awaitable<void> HyperliquidMarketStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool HyperliquidMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, HyperliquidMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::hyperliquid
