#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"

#include <charconv>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_api/hyperliquid/task.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::user_data_stream::hyperliquid {

namespace asio = boost::asio;
namespace json = boost::json;
namespace jr = api::json_read;
namespace parsers = corvanite::hyperliquid::parsers;
using primitives::Order;
using primitives::OrderStatus;
using ws_stream::ConnectError;
using ws_stream::Frame;

namespace {

constexpr std::string_view kGreeting = "Websocket connection established.";

std::optional<std::int64_t> signed_int(const json::value* v) {
    if (v != nullptr && v->is_int64()) return v->get_int64();
    return std::nullopt;
}
std::optional<std::uint64_t> unsigned_int(const json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}
std::optional<primitives::Side> side_of(const json::object& o) {
    const auto s = jr::text_field(o, "side");
    if (s == std::optional<std::string_view>("B")) return primitives::Side::Buy;
    if (s == std::optional<std::string_view>("A")) return primitives::Side::Sell;
    return std::nullopt;
}
std::optional<primitives::Symbol> coin_of(const json::object& o, const CoinMap& coins) {
    const auto coin = jr::text_field(o, "coin");
    if (!coin) return std::nullopt;
    return mkt_data_stream::hyperliquid::symbol_for_coin(*coin, coins);
}

void add_positions(Parsed& out, const corvanite::hyperliquid::PositionMap& positions, events::Product product) {
    out.positions.emplace();
    for (const auto& [symbol, position] : positions) {
        out.positions->insert(symbol);
        out.events.emplace_back(events::ev::PositionUpdate{symbol, position, product});
    }
}

void parse_web_data(Parsed& out, const json::object& data, bool unified, std::int64_t served_ms) {
    static const json::value kNull;
    const json::value* ch = jr::field(data, "clearinghouseState");
    if (ch == nullptr) ch = &kNull;
    if (auto positions = parsers::parse_positions(*ch)) add_positions(out, *positions, events::Product::Perpetual);
    if (!unified) {
        if (auto balances = parsers::parse_account_value(*ch)) {
            for (auto& [asset, balance] : *balances) out.events.emplace_back(events::ev::BalanceUpdate{asset, balance});
        }
        return;
    }
    const json::value* spot = jr::field(data, "spotState");
    if (spot == nullptr) return;
    auto balances = parsers::parse_spot_balances(*spot, served_ms);
    if (!balances) return;
    double amount = 0;
    if (auto it = balances->find(primitives::Asset("usdc")); it != balances->end()) amount = it->second.amount;
    auto upnl = parsers::cross_unrealized_pnl(*ch);
    if (!upnl) return;
    out.events.emplace_back(events::ev::BalanceUpdate{primitives::Asset("usdc"), {amount - upnl->first, served_ms}});
}

void parse_spot_state(Parsed& out, const json::object& data, const CoinMap& coins, std::int64_t served_ms) {
    const json::value* spot = jr::field(data, "spotState");
    if (spot == nullptr) return;
    auto balances = parsers::parse_spot_balances(*spot, served_ms);
    if (!balances) return;
    std::vector<primitives::Symbol> symbols;
    std::unordered_set<primitives::Symbol> seen;
    for (const auto& [coin, symbol] : coins) {
        if (seen.insert(symbol).second) symbols.push_back(symbol);
    }
    add_positions(out, parsers::spot_positions_from_balances(*balances, symbols), events::Product::Spot);
    out.balances.emplace();
    for (auto& [asset, balance] : *balances) {
        out.balances->insert(asset);
        out.events.emplace_back(events::ev::BalanceUpdate{asset, balance, events::Product::Spot});
    }
}

// The coin an order or fill element names ("" when none).
std::string_view coin_text(const json::object& o) { return jr::text_field(o, "coin").value_or(std::string_view()); }
std::string_view order_coin(const json::value& element) {
    const json::object* e = element.if_object();
    const json::value* ov = e ? jr::field(*e, "order") : nullptr;
    const json::object* o = ov ? ov->if_object() : nullptr;
    return o ? coin_text(*o) : std::string_view();
}
std::string_view fill_coin(const json::value& element) {
    const json::object* o = element.if_object();
    return o ? coin_text(*o) : std::string_view();
}

}  // namespace

std::vector<std::string> subscribe_frames(std::string_view wallet_address) {
    std::vector<std::string> out;
    for (std::string_view channel : {"orderUpdates", "webData2", "userFills"}) {
        std::string f = R"({"method":"subscribe","subscription":{"type":")";
        f += channel;
        f += R"(","user":)";
        json_text::append_string(f, wallet_address);
        f += "}}";
        out.push_back(std::move(f));
    }
    return out;
}

OrderStatus map_order_status(std::string_view status) {
    if (status == "open" || status == "triggered") return OrderStatus::New;
    if (status == "filled") return OrderStatus::Filled;
    // The venue's plain "canceled" and "rejected" are its most common closing statuses.
    if (status == "canceled" || status == "rejected" || status.ends_with("Canceled") || status == "scheduledCancel" ||
        status.ends_with("Rejected")) {
        return OrderStatus::Canceled;
    }
    return OrderStatus::other(std::string(status));
}

std::optional<Order> parse_order_update(const json::value& element, const CoinMap& coins) {
    const json::object* e = element.if_object();
    if (e == nullptr) return std::nullopt;
    const json::value* ov = jr::field(*e, "order");
    const json::object* o = ov ? ov->if_object() : nullptr;
    if (o == nullptr) return std::nullopt;
    auto symbol = coin_of(*o, coins);
    const auto oid = unsigned_int(jr::field(*o, "oid"));
    const auto side = side_of(*o);
    const auto px = jr::decimal_text(jr::field(*o, "limitPx"));
    const auto sz = jr::decimal_text(jr::field(*o, "sz"));
    const auto created = signed_int(jr::field(*o, "timestamp"));
    const auto status = jr::text_field(*e, "status");
    if (!symbol || !oid || !side || !px || !sz || !created || !status) return std::nullopt;
    const double full = jr::decimal_text(jr::field(*o, "origSz")).value_or(*sz);
    const double filled = full - *sz > 0 ? full - *sz : 0.0;
    Order out;
    out.symbol = std::move(*symbol);
    out.order_id = std::to_string(*oid);
    out.client_order_id = std::string(jr::text_field(*o, "cloid").value_or(""));
    out.side = *side;
    out.size = full;
    out.price = *px;
    out.status = map_order_status(*status);
    if (out.status == OrderStatus::New && filled > 0) out.status = OrderStatus::PartiallyFilled;
    out.order_type = primitives::OrderType::Limit;
    out.original_order_type = primitives::OrderType::Limit;
    out.filled_size = filled;
    out.time_in_force = primitives::TimeInForce::Gtc;
    out.create_ts_ms = *created;
    out.last_update_ts_ms = signed_int(jr::field(*e, "statusTimestamp")).value_or(*created);
    out.info_source = primitives::InfoSource::WebSocket;
    return out;
}

std::optional<Order> parse_fill(const json::value& element, const CoinMap& coins) {
    const json::object* o = element.if_object();
    if (o == nullptr) return std::nullopt;
    auto symbol = coin_of(*o, coins);
    const auto oid = unsigned_int(jr::field(*o, "oid"));
    const auto side = side_of(*o);
    const auto px = jr::decimal_text(jr::field(*o, "px"));
    const auto sz = jr::decimal_text(jr::field(*o, "sz"));
    const auto time = signed_int(jr::field(*o, "time"));
    if (!symbol || !oid || !side || !px || !sz || !time) return std::nullopt;
    Order out;
    out.symbol = std::move(*symbol);
    out.order_id = std::to_string(*oid);
    out.client_order_id = std::string(jr::text_field(*o, "cloid").value_or(""));
    out.side = *side;
    out.size = out.filled_size = out.last_executed_size = *sz;
    out.price = out.last_executed_price = out.avg_price = *px;
    out.status = OrderStatus::PartiallyFilled;
    out.order_type = primitives::OrderType::Limit;
    out.original_order_type = primitives::OrderType::Limit;
    out.time_in_force = primitives::TimeInForce::Gtc;
    out.commission_size = jr::decimal_text(jr::field(*o, "fee")).value_or(0.0);
    if (const auto token = jr::text_field(*o, "feeToken")) out.commission_asset = primitives::Asset::lowercased(*token);
    out.trade_is_maker_side = jr::boolean_field(*o, "crossed") == std::optional<bool>(false);
    out.realized_profit = jr::decimal_text(jr::field(*o, "closedPnl")).value_or(0.0);
    out.create_ts_ms = out.last_update_ts_ms = *time;
    out.info_source = primitives::InfoSource::WebSocket;
    // The venue's trade id keeps a fill read twice (pushed, then read back) from counting twice.
    if (const auto tid = unsigned_int(jr::field(*o, "tid"))) out.trade_id = std::to_string(*tid);
    return out;
}

Parsed dispatch(const json::value& doc, bool spot, bool unified, const CoinMap& coins) {
    Parsed out;
    const json::object* obj = doc.if_object();
    if (obj == nullptr) return out;
    const auto channel = jr::text_field(*obj, "channel");
    const json::value* data = jr::field(*obj, "data");
    if (!channel || data == nullptr) return out;
    // The account's perpetual and spot orders share the channels: each element names its
    // product by its coin, and only a spot coin is looked up among the spot pairs.
    static const CoinMap kNoCoins;
    const auto coins_for = [&](events::Product p) -> const CoinMap& { return p == events::Product::Spot ? coins : kNoCoins; };
    if (*channel == "orderUpdates") {
        if (const json::array* a = data->if_array()) {
            for (const json::value& e : *a) {
                const events::Product product = parsers::coin_product(order_coin(e));
                if (auto o = parse_order_update(e, coins_for(product))) {
                    out.events.emplace_back(events::ev::OrderUpdate{std::make_unique<Order>(std::move(*o)), product});
                }
            }
        }
    } else if (*channel == "userFills") {
        const json::object* d = data->if_object();
        if (d == nullptr || jr::boolean_field(*d, "isSnapshot") == std::optional<bool>(true)) return out;
        if (const json::array* fills = jr::array_field(*d, "fills")) {
            for (const json::value& e : *fills) {
                const events::Product product = parsers::coin_product(fill_coin(e));
                if (auto o = parse_fill(e, coins_for(product))) {
                    out.events.emplace_back(events::ev::OrderFill{std::make_unique<Order>(std::move(*o)), product});
                }
            }
        }
    } else if (*channel == "webData2") {
        const json::object* d = data->if_object();
        if (d == nullptr) return out;
        // The snapshot's own time: when the venue served it ("serverTime"), or for the perpetual
        // account the clearinghouse state's "time". Without one its rows are untimed, never
        // stamped with the time they came in.
        const std::int64_t served = signed_int(jr::field(*d, "serverTime")).value_or(0);
        if (spot) {
            parse_spot_state(out, *d, coins, served);
            out.venue_ms = served;
        } else {
            parse_web_data(out, *d, unified, served);
            const json::value* ch = jr::field(*d, "clearinghouseState");
            const json::object* cho = ch != nullptr ? ch->if_object() : nullptr;
            out.venue_ms = cho != nullptr ? signed_int(jr::field(*cho, "time")).value_or(served) : served;
        }
    }
    return out;
}

HyperliquidUserStream::HyperliquidUserStream(std::string wallet_address, bool testnet, bool unified,
                                             primitives::InstrumentKind market, CoinMap coin_map,
                                             events::EventSender event_tx)
    : wallet_address_(std::move(wallet_address)),
      coin_map_(std::move(coin_map)),
      event_tx_(std::move(event_tx)),
      testnet_(testnet),
      unified_(unified),
      market_(market) {}

HyperliquidUserStream::HyperliquidUserStream(HyperliquidUserStream&&) noexcept = default;
HyperliquidUserStream& HyperliquidUserStream::operator=(HyperliquidUserStream&&) noexcept = default;
HyperliquidUserStream::~HyperliquidUserStream() = default;

asio::awaitable<ws_stream::ConnectResult> HyperliquidUserStream::connect() {
    auto op = ws_stream::open_url(ws_api::hyperliquid::ws_url(testnet_), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> HyperliquidUserStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    for (std::string& f : subscribe_frames(wallet_address_)) co_await send(std::move(f));
}

asio::awaitable<bool> HyperliquidUserStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;
}

bool HyperliquidUserStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    if (text == kGreeting) return true;
    if (auto refused = ws_stream::refusal::hyperliquid(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("hyperliquid user stream", *refused);
        return true;
    }
    const json::value* doc = parser_.parse(text);
    if (doc == nullptr) return true;
    Parsed parsed = dispatch(*doc, market_ == primitives::InstrumentKind::Spot, unified_, coin_map_);
    const std::int64_t now = parsed.venue_ms;
    // Only a readable position list reconciles: a symbol held before and missing now is
    // reported once at size 0, at the snapshot's own time.
    if (parsed.positions) {
        for (const auto& held : position_symbols_) {
            if (!parsed.positions->count(held)) {
                parsed.events.emplace_back(events::ev::PositionUpdate{held, primitives::Position{0.0, 0.0, now}});
            }
        }
        position_symbols_ = std::move(*parsed.positions);
    }
    // Zero balances are left out of the spot snapshot: one that vanished is reported once as 0.
    if (parsed.balances) {
        for (const auto& held : balance_assets_) {
            if (!parsed.balances->count(held)) {
                parsed.events.emplace_back(events::ev::BalanceUpdate{held, primitives::Balance{0.0, now}});
            }
        }
        balance_assets_ = std::move(*parsed.balances);
    }
    for (auto& e : parsed.events) event_tx_.send(std::move(e));
    return true;
}

asio::awaitable<void> HyperliquidUserStream::send(std::string text) {
    co_await ws_stream::send_if_open(connection_, std::move(text));
}

asio::awaitable<void> HyperliquidUserStream::keepalive() {
    co_await send(std::string(ws_api::hyperliquid::kPingFrame));
}

asio::awaitable<void> HyperliquidUserStream::close() {
    connection_ = ws_stream::Connection();
    co_return;
}

bool HyperliquidUserStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms, kStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, HyperliquidUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::hyperliquid
