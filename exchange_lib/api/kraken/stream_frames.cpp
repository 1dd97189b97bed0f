#include "exchange_lib/api/kraken/stream_frames.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::kraken::frames {

namespace bj = boost::json;
namespace jr = api::json_read;
namespace ev = events::ev;
using primitives::Asset;
using primitives::Exchange;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderStatus;
using primitives::Side;

namespace {

constexpr std::string_view kUserTarget = "corvanite::ws_stream::user_data_stream::kraken";
constexpr std::string_view kSpotUserTarget = "corvanite::ws_stream::user_data_stream::kraken_spot";

// A JSON number of any kind; texts do not count.
std::optional<double> strict_number(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const double d = v->to_number<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A JSON number or a numeric text.
std::optional<double> loose_number(const bj::object& o, std::string_view key) {
    return jr::number_or_text(jr::field(o, key));
}

std::string text_or_empty(const bj::object& o, std::string_view key) {
    return std::string(jr::text_field(o, key).value_or(""));
}

// Integer ms as sent; a fraction or a numeric text truncated toward zero and clamped.
std::optional<std::int64_t> loose_time(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    if (v == nullptr) return std::nullopt;
    if (auto i = jr::integer(v)) return *i;
    std::optional<double> d;
    if (v->is_number()) {
        d = v->to_number<double>();
    } else {
        d = jr::decimal_text(v);
    }
    if (!d || std::isnan(*d)) return std::nullopt;
    const double t = std::trunc(*d);
    if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

std::optional<Side> side_text(const bj::object& o, std::string_view key) {
    const auto s = jr::text_field(o, key);
    if (s == std::optional<std::string_view>("buy")) return Side::Buy;
    if (s == std::optional<std::string_view>("sell")) return Side::Sell;
    return std::nullopt;
}

Order base_order(Symbol symbol, std::int64_t ts) {
    Order o;
    o.symbol = std::move(symbol);
    o.order_type = primitives::OrderType::Limit;
    o.original_order_type = primitives::OrderType::Limit;
    o.time_in_force = primitives::TimeInForce::Gtc;
    o.create_ts_ms = ts;
    o.last_update_ts_ms = ts;
    o.info_source = InfoSource::WebSocket;
    return o;
}

events::OrderPtr own(Order o) { return std::make_unique<Order>(std::move(o)); }

// ---- futures market ----

std::optional<DataMsg> futures_ticker(const bj::object& o, std::int64_t now_ms) {
    const auto pid = jr::text_field(o, "product_id");
    if (!pid) return std::nullopt;
    auto sym = exchange::kraken::futures_symbol_from_native(*pid);
    const auto bid = strict_number(o, "bid");
    const auto ask = strict_number(o, "ask");
    if (!sym || !bid || !ask) return std::nullopt;
    primitives::BookTicker t{*bid, *ask, strict_number(o, "bid_size").value_or(0.0),
                             strict_number(o, "ask_size").value_or(0.0), std::nullopt,
                             jr::integer_field(o, "time").value_or(now_ms)};
    return DataMsg{Exchange::KrakenFutures, std::move(*sym), t, now_ms};
}

std::optional<DataMsg> futures_trade(const bj::object& o, std::optional<std::string_view> fallback, std::int64_t now_ms) {
    auto pid = jr::text_field(o, "product_id");
    if (!pid) pid = fallback;
    if (!pid) return std::nullopt;
    auto sym = exchange::kraken::futures_symbol_from_native(*pid);
    const auto side = side_text(o, "side");
    const auto price = strict_number(o, "price");
    const auto qty = strict_number(o, "qty");
    const auto time = jr::integer_field(o, "time");
    if (!sym || !side || !price || !qty || !time) return std::nullopt;
    return DataMsg{Exchange::KrakenFutures, std::move(*sym), primitives::Trade{*side, *price, *qty, *time}, now_ms};
}

// ---- spot market ----

std::optional<DataMsg> spot_ticker(const bj::value& e, std::int64_t now_ms) {
    const bj::object* o = e.if_object();
    if (o == nullptr) return std::nullopt;
    const auto s = jr::text_field(*o, "symbol");
    if (!s) return std::nullopt;
    auto sym = exchange::kraken::spot_symbol_from_native(*s);
    const auto bid = strict_number(*o, "bid");
    const auto ask = strict_number(*o, "ask");
    if (!sym || !bid || !ask) return std::nullopt;
    primitives::BookTicker t{*bid, *ask, strict_number(*o, "bid_qty").value_or(0.0),
                             strict_number(*o, "ask_qty").value_or(0.0), std::nullopt,
                             spot_time_ms(jr::field(*o, "timestamp"), now_ms)};
    return DataMsg{Exchange::Kraken, std::move(*sym), t, now_ms};
}

std::optional<DataMsg> spot_trade(const bj::value& e, std::int64_t now_ms) {
    const bj::object* o = e.if_object();
    if (o == nullptr) return std::nullopt;
    const auto s = jr::text_field(*o, "symbol");
    if (!s) return std::nullopt;
    auto sym = exchange::kraken::spot_symbol_from_native(*s);
    const auto side = side_text(*o, "side");
    const auto price = strict_number(*o, "price");
    const auto qty = strict_number(*o, "qty");
    if (!sym || !side || !price || !qty) return std::nullopt;
    return DataMsg{Exchange::Kraken, std::move(*sym),
                   primitives::Trade{*side, *price, *qty, spot_time_ms(jr::field(*o, "timestamp"), now_ms)}, now_ms};
}

// ---- futures private ----

OrderStatus status_from(std::optional<std::string_view> reason, double size, double filled) {
    if (reason) {
        const std::string_view r = *reason;
        if (r.find("full_fill") != std::string_view::npos) return OrderStatus::Filled;
        if (r.find("partial_fill") != std::string_view::npos) return OrderStatus::PartiallyFilled;
        for (std::string_view k : {"cancel", "failed", "inactive", "expired", "not_enough", "dead_man"}) {
            if (r.find(k) != std::string_view::npos) return OrderStatus::Canceled;
        }
        if (r.starts_with("would_")) return OrderStatus::Canceled;
    }
    if (filled > 0 && filled < size) return OrderStatus::PartiallyFilled;
    if (filled > 0 && filled >= size && size > 0) return OrderStatus::Filled;
    return OrderStatus::New;
}

std::optional<Order> futures_order(const bj::object& o, std::optional<std::string_view> reason, std::int64_t now_ms) {
    const auto inst = jr::text_field(o, "instrument");
    if (!inst) return std::nullopt;
    auto sym = exchange::kraken::futures_symbol_from_native(*inst);
    if (!sym) return std::nullopt;
    Order r = base_order(std::move(*sym), loose_time(o, "time").value_or(now_ms));
    r.last_update_ts_ms = loose_time(o, "last_update_time").value_or(now_ms);
    r.side = jr::integer_field(o, "direction") == std::optional<std::int64_t>(1) ? Side::Sell : Side::Buy;
    r.size = loose_number(o, "qty").value_or(0.0);
    r.filled_size = loose_number(o, "filled").value_or(0.0);
    r.price = loose_number(o, "limit_price").value_or(0.0);
    r.status = status_from(reason, r.size, r.filled_size);
    r.order_id = text_or_empty(o, "order_id");
    r.client_order_id = text_or_empty(o, "cli_ord_id");
    r.reduce_only = jr::boolean_field(o, "reduce_only").value_or(false);
    return r;
}

std::optional<Order> futures_fill(const bj::object& o, std::int64_t now_ms) {
    const auto inst = jr::text_field(o, "instrument");
    if (!inst) return std::nullopt;
    auto sym = exchange::kraken::futures_symbol_from_native(*inst);
    if (!sym) return std::nullopt;
    Order r = base_order(std::move(*sym), loose_time(o, "time").value_or(now_ms));
    r.order_id = text_or_empty(o, "order_id");
    r.client_order_id = text_or_empty(o, "cli_ord_id");
    r.trade_id = text_or_empty(o, "fill_id");
    r.side = jr::boolean_field(o, "buy") == std::optional<bool>(true) ? Side::Buy : Side::Sell;
    const double qty = loose_number(o, "qty").value_or(0.0);
    const double price = loose_number(o, "price").value_or(0.0);
    r.size = r.filled_size = r.last_executed_size = qty;
    r.price = r.last_executed_price = r.avg_price = price;
    r.status = OrderStatus::PartiallyFilled;
    r.commission_size = loose_number(o, "fee_paid").value_or(0.0);
    if (auto c = jr::text_field(o, "fee_currency")) r.commission_asset = Asset::lowercased(*c);
    r.trade_is_maker_side = jr::text_field(o, "fill_type") == std::optional<std::string_view>("maker");
    return r;
}

// `frame_ms`: the push's own time (0: none), for a position that names none.
std::optional<std::pair<Symbol, primitives::Position>> futures_position(const bj::value& e, std::int64_t frame_ms) {
    const bj::object* o = e.if_object();
    if (o == nullptr) return std::nullopt;
    const auto inst = jr::text_field(*o, "instrument");
    if (!inst) return std::nullopt;
    auto sym = exchange::kraken::futures_symbol_from_native(*inst);
    if (!sym) return std::nullopt;
    return std::pair{std::move(*sym),
                     primitives::Position{loose_number(*o, "balance").value_or(0.0),
                                          loose_number(*o, "entry_price").value_or(0.0),
                                          loose_time(*o, "time").value_or(frame_ms)}};
}

void append_json_string(std::string& out, std::string_view s) { json_text::append_string(out, s); }

}  // namespace

// ---- futures market ----

std::optional<std::string> futures_subscribe_message(std::uint8_t code, const std::vector<std::string>& product_ids) {
    if (code != kTicker && code != kTrade) return std::nullopt;
    std::string f = R"({"event":"subscribe","feed":")";
    f.append(code == kTicker ? "ticker" : "trade").append(R"(","product_ids":[)");
    for (std::size_t i = 0; i < product_ids.size(); ++i) {
        if (i > 0) f.push_back(',');
        append_json_string(f, product_ids[i]);
    }
    f.append("]}");
    return f;
}

std::vector<DataMsg> futures_market_dispatch(const bj::value& frame, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* o = frame.if_object();
    if (o == nullptr || jr::text_field(*o, "event")) return out;
    const auto feed = jr::text_field(*o, "feed");
    if (!feed) return out;
    if (*feed == "ticker") {
        if (auto m = futures_ticker(*o, now_ms)) out.push_back(std::move(*m));
    } else if (*feed == "trade") {
        if (auto m = futures_trade(*o, std::nullopt, now_ms)) out.push_back(std::move(*m));
    } else if (*feed == "trade_snapshot") {
        const auto fallback = jr::text_field(*o, "product_id");
        if (const bj::array* trades = jr::array_field(*o, "trades")) {
            for (const bj::value& t : *trades) {
                if (const bj::object* to = t.if_object()) {
                    if (auto m = futures_trade(*to, fallback, now_ms)) out.push_back(std::move(*m));
                }
            }
        }
    }
    return out;
}

// ---- spot market ----

std::optional<std::string> spot_subscribe_message(const std::vector<std::string>& names, std::uint8_t code) {
    if (code != kTicker && code != kTrade) return std::nullopt;
    std::string f = R"({"method":"subscribe","params":{"channel":")";
    f.append(code == kTicker ? "ticker" : "trade").append(R"(","symbol":[)");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) f.push_back(',');
        append_json_string(f, names[i]);
    }
    f.push_back(']');
    // Quotes on best bid/offer changes, not only on trades: a quiet pair is never quoted stale.
    f.append(code == kTicker ? R"(,"event_trigger":"bbo"}})" : R"(,"snapshot":false}})");
    return f;
}

std::int64_t spot_time_ms(const bj::value* v, std::int64_t fallback) {
    if (auto t = jr::text(v)) {
        if (auto ms = parsers::rfc3339_ms(*t)) return *ms;
    }
    return fallback;
}

std::vector<DataMsg> spot_market_dispatch(const bj::value& frame, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* o = frame.if_object();
    if (o == nullptr || jr::field(*o, "method") != nullptr) return out;
    const bj::array* data = jr::array_field(*o, "data");
    const auto channel = jr::text_field(*o, "channel");
    if (data == nullptr || !channel) return out;
    const bool ticker = *channel == "ticker";
    if (!ticker && *channel != "trade") return out;
    out.reserve(data->size());
    for (const bj::value& e : *data) {
        auto m = ticker ? spot_ticker(e, now_ms) : spot_trade(e, now_ms);
        if (m) out.push_back(std::move(*m));
    }
    return out;
}

std::string spot_ping(std::uint64_t req_id) {
    std::string f = R"({"method":"ping","req_id":)";
    f.append(std::to_string(req_id)).push_back('}');
    return f;
}

// ---- futures private ----

std::string challenge_request(std::string_view api_key) {
    std::string f = R"({"event":"challenge","api_key":)";
    append_json_string(f, api_key);
    f.push_back('}');
    return f;
}

std::vector<std::string> futures_subscribe_messages(std::string_view api_key, std::string_view challenge,
                                                    std::string_view signed_challenge) {
    std::vector<std::string> out;
    for (std::string_view feed : kFuturesFeeds) {
        std::string f = R"({"event":"subscribe","feed":)";
        append_json_string(f, feed);
        f.append(R"(,"api_key":)");
        append_json_string(f, api_key);
        f.append(R"(,"original_challenge":)");
        append_json_string(f, challenge);
        f.append(R"(,"signed_challenge":)");
        append_json_string(f, signed_challenge);
        f.push_back('}');
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::string_view> challenge_of(const bj::value& frame) {
    const bj::object* o = frame.if_object();
    if (o == nullptr || jr::text_field(*o, "event") != std::optional<std::string_view>("challenge")) return std::nullopt;
    return jr::text_field(*o, "message");
}

primitives::Product futures_product(std::string_view instrument) {
    using primitives::Product;
    if (utils::istarts_with(instrument, "PF_")) return Product::Perpetual;
    if (utils::istarts_with(instrument, "PI_") || utils::istarts_with(instrument, "FI_")) return Product::Inverse;
    if (utils::istarts_with(instrument, "FF_")) return Product::Futures;
    return Product::Any;
}

namespace {
primitives::Product product_of_member(const bj::object& o) {
    const auto inst = jr::text_field(o, "instrument");
    return inst ? futures_product(*inst) : primitives::Product::Any;
}
}  // namespace

void FuturesUserState::reset_orders() {
    by_client_id_.clear();
    by_order_id_.clear();
}

void FuturesUserState::remember(const Order& o, primitives::Product product) {
    by_client_id_.insert_or_assign(o.client_order_id, Known{o.client_order_id, o.symbol, product});
    if (!o.order_id.empty()) by_order_id_.insert_or_assign(o.order_id, Known{o.client_order_id, o.symbol, product});
}

void FuturesUserState::learn(const Order& o, primitives::Product product) {
    if (!o.client_order_id.empty())
        by_client_id_.try_emplace(o.client_order_id, Known{o.client_order_id, o.symbol, product});
    if (!o.order_id.empty()) by_order_id_.try_emplace(o.order_id, Known{o.client_order_id, o.symbol, product});
}

void FuturesUserState::order_update(const bj::object& f, std::int64_t now_ms, std::vector<events::ExecutorEvent>& out) {
    if (const bj::value* ov = jr::field(f, "order"); ov != nullptr && ov->is_object()) {
        auto o = futures_order(ov->get_object(), jr::text_field(f, "reason"), now_ms);
        if (!o) return;
        // An order Kraken names only by its id keeps the client id it was placed with.
        if (o->client_order_id.empty()) {
            if (auto k = by_order_id_.find(o->order_id); k != by_order_id_.end()) o->client_order_id = k->second.client_order_id;
        }
        const primitives::Product product = product_of_member(ov->get_object());
        remember(*o, product);
        out.push_back(ev::OrderUpdate{own(std::move(*o)), product});
        return;
    }
    if (jr::boolean_field(f, "is_cancel") != std::optional<bool>(true)) return;
    std::string client_id = text_or_empty(f, "cli_ord_id");
    std::string order_id = text_or_empty(f, "order_id");
    std::optional<Symbol> sym;
    primitives::Product product = product_of_member(f);
    if (auto inst = jr::text_field(f, "instrument")) sym = exchange::kraken::futures_symbol_from_native(*inst);
    if (auto k = order_id.empty() ? by_order_id_.end() : by_order_id_.find(order_id); k != by_order_id_.end()) {
        if (client_id.empty()) client_id = k->second.client_order_id;
        if (!sym) sym = k->second.symbol;
        if (product == primitives::Product::Any) product = k->second.product;
    }
    if (!sym) {
        if (auto k = by_client_id_.find(client_id); k != by_client_id_.end()) {
            sym = k->second.symbol;
            if (product == primitives::Product::Any) product = k->second.product;
        }
    }
    if (!sym) return;
    by_client_id_.erase(client_id);
    if (!order_id.empty()) by_order_id_.erase(order_id);
    Order o = base_order(std::move(*sym), now_ms);
    o.order_id = std::move(order_id);
    o.client_order_id = std::move(client_id);
    const auto reason = jr::text_field(f, "reason");
    o.status = reason && reason->find("full_fill") != std::string_view::npos ? OrderStatus::Filled : OrderStatus::Canceled;
    out.push_back(ev::OrderUpdate{own(std::move(o)), product});
}

void FuturesUserState::positions(const bj::object& f, std::vector<events::ExecutorEvent>& out) {
    const bj::array* list = jr::array_field(f, "positions");
    if (list == nullptr) {
        log::warn(kUserTarget, "kraken positions push without a positions list; positions left as they were");
        return;
    }
    std::set<std::pair<Symbol, primitives::Product>> current;
    std::int64_t newest = 0;
    const std::size_t first = out.size();
    // The push's own time; never the time it came in.
    const std::int64_t frame_ms = loose_time(f, "timestamp").value_or(0);
    for (const bj::value& e : *list) {
        auto p = futures_position(e, frame_ms);
        if (!p) continue;
        const primitives::Product product = product_of_member(e.get_object());
        current.emplace(p->first, product);
        newest = std::max(newest, p->second.update_ts_ms);
        out.push_back(ev::PositionUpdate{std::move(p->first), p->second, product});
    }
    if (!list->empty() && out.size() == first) {
        log::warn(kUserTarget, "kraken positions push with no readable entry; positions left as they were",
                  {{"entries", static_cast<std::uint64_t>(list->size())}});
        return;
    }
    // The flat updates come after every position seen, so they are never taken for older news;
    // a push that names no time, neither its own nor its positions', closes them untimed.
    const std::int64_t word_ms = std::max(frame_ms, newest);
    const std::int64_t ts = word_ms > 0 ? std::max(word_ms, last_position_ts_ms_ + 1) : 0;
    for (const auto& held : position_symbols_) {
        if (!current.contains(held))
            out.push_back(ev::PositionUpdate{held.first, primitives::Position{0.0, 0.0, ts}, held.second});
    }
    position_symbols_ = std::move(current);
    last_position_ts_ms_ = std::max(last_position_ts_ms_, newest);
}

std::vector<events::ExecutorEvent> FuturesUserState::handle(const bj::value& frame, std::int64_t now_ms) {
    std::vector<events::ExecutorEvent> out;
    const bj::object* f = frame.if_object();
    // Event notices (subscription answers after every reconnect among them) carry no state.
    if (f == nullptr || jr::text_field(*f, "event")) return out;
    const auto feed = jr::text_field(*f, "feed");
    if (!feed) return out;
    if (*feed == "fills" || *feed == "fills_snapshot") {
        const bj::array* fills = jr::array_field(*f, "fills");
        if (fills == nullptr) return out;
        for (const bj::value& e : *fills) {
            const bj::object* eo = e.if_object();
            if (eo == nullptr) continue;
            auto o = futures_fill(*eo, now_ms);
            if (!o) continue;
            if (o->client_order_id.empty()) {
                if (auto k = by_order_id_.find(o->order_id); k != by_order_id_.end()) o->client_order_id = k->second.client_order_id;
            }
            // A fill names its order: the closing notice of an order filled on arrival, which no
            // open_orders push ever showed and which names no instrument, still finds it.
            const primitives::Product product = product_of_member(*eo);
            learn(*o, product);
            out.push_back(ev::OrderFill{own(std::move(*o)), product});
        }
    } else if (*feed == "open_orders") {
        order_update(*f, now_ms, out);
    } else if (*feed == "open_orders_snapshot") {
        const bj::array* orders = jr::array_field(*f, "orders");
        if (orders == nullptr) return out;
        for (const bj::value& e : *orders) {
            const bj::object* eo = e.if_object();
            if (eo == nullptr) continue;
            auto o = futures_order(*eo, std::nullopt, now_ms);
            if (!o) continue;
            const primitives::Product product = product_of_member(*eo);
            remember(*o, product);
            out.push_back(ev::OrderUpdate{own(std::move(*o)), product});
        }
    } else if (*feed == "open_positions") {
        positions(*f, out);
    } else if (*feed == "balances" || *feed == "balances_snapshot") {
        const bj::value* flex = jr::field(*f, "flex_futures");
        if (flex == nullptr || !flex->is_object()) return out;
        const auto value = loose_number(flex->get_object(), "balance_value");
        if (!value) return out;
        out.push_back(ev::BalanceUpdate{Asset("usdt"),
                                        primitives::Balance{*value, loose_time(*f, "timestamp").value_or(0)}});
    }
    return out;
}

// ---- spot private ----

std::string spot_executions_subscription(std::string_view token) {
    std::string f = R"({"method":"subscribe","params":{"channel":"executions","token":)";
    append_json_string(f, token);
    f.append(R"(,"snap_orders":true,"snap_trades":false}})");
    return f;
}

std::string spot_balances_subscription(std::string_view token) {
    std::string f = R"({"method":"subscribe","params":{"channel":"balances","token":)";
    append_json_string(f, token);
    f.append("}}");
    return f;
}

Asset spot_asset(std::string_view code) {
    Asset a = Asset::lowercased(code);
    if (a == "xbt") return Asset("btc");
    return a;
}

void SpotUserState::execution(const bj::value& e, std::int64_t now_ms, std::vector<events::ExecutorEvent>& out) {
    const bj::object* o = e.if_object();
    if (o == nullptr) return;
    std::string order_id = text_or_empty(*o, "order_id");
    const Pending* cached = nullptr;
    if (auto it = pending_.find(order_id); it != pending_.end()) cached = &it->second;

    std::string client_id = text_or_empty(*o, "cl_ord_id");
    if (client_id.empty() && cached != nullptr) client_id = cached->client_order_id;
    std::optional<Symbol> sym;
    if (auto s = jr::text_field(*o, "symbol")) sym = exchange::kraken::spot_symbol_from_native(*s);
    if (!sym && cached != nullptr) sym = cached->symbol;
    if (!sym) return;
    Side side = cached != nullptr ? cached->side : Side::Buy;
    if (auto s = side_text(*o, "side")) side = *s;
    const double size = loose_number(*o, "order_qty").value_or(cached != nullptr ? cached->size : 0.0);
    const double price = loose_number(*o, "limit_price").value_or(cached != nullptr ? cached->price : 0.0);
    const double filled = loose_number(*o, "cum_qty").value_or(0.0);
    const double avg = loose_number(*o, "avg_price").value_or(0.0);
    const std::int64_t ts = spot_time_ms(jr::field(*o, "timestamp"), now_ms);
    const auto exec_type = jr::text_field(*o, "exec_type");

    const std::string_view st = jr::text_field(*o, "order_status").value_or("");
    OrderStatus status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    bool keep = true;
    if (st == "new" || st == "pending_new") {
        status = OrderStatus::New;
    } else if (st == "partially_filled") {
        status = OrderStatus::PartiallyFilled;
    } else if (st == "filled") {
        status = OrderStatus::Filled, keep = false;
    } else if (st == "canceled") {
        status = OrderStatus::Canceled, keep = false;
    } else if (st == "expired") {
        status = OrderStatus::Expired, keep = false;
    }

    if (!client_id.empty()) {
        Order u = base_order(*sym, ts);
        u.order_id = order_id;
        u.client_order_id = client_id;
        u.side = side;
        u.size = size;
        u.price = price;
        u.status = status;
        u.filled_size = filled;
        u.avg_price = avg;
        out.push_back(ev::OrderUpdate{own(std::move(u))});
    }
    if (exec_type == std::optional<std::string_view>("trade")) {
        Order fill = base_order(*sym, ts);
        fill.order_id = order_id;
        fill.client_order_id = client_id;
        fill.trade_id = text_or_empty(*o, "exec_id");
        fill.side = side;
        const double qty = loose_number(*o, "last_qty").value_or(0.0);
        const double px = loose_number(*o, "last_price").value_or(0.0);
        fill.size = fill.filled_size = fill.last_executed_size = qty;
        fill.price = fill.last_executed_price = fill.avg_price = px;
        fill.status = OrderStatus::PartiallyFilled;
        if (const bj::array* fees = jr::array_field(*o, "fees"); fees != nullptr && !fees->empty()) {
            if (const bj::object* fee = (*fees)[0].if_object()) {
                fill.commission_size = loose_number(*fee, "qty").value_or(0.0);
                if (auto a = jr::text_field(*fee, "asset")) fill.commission_asset = spot_asset(*a);
            }
        }
        fill.trade_is_maker_side = jr::text_field(*o, "liquidity_ind") == std::optional<std::string_view>("m");
        out.push_back(ev::OrderFill{own(std::move(fill))});
    }

    if (!keep) {
        pending_.erase(order_id);
    } else if (!order_id.empty() && !client_id.empty()) {
        pending_.insert_or_assign(order_id, Pending{client_id, *sym, size, price, side});
    }
}

std::vector<events::ExecutorEvent> SpotUserState::handle(const bj::value& frame, const std::vector<Symbol>& symbols,
                                                         std::int64_t now_ms) {
    std::vector<events::ExecutorEvent> out;
    const bj::object* f = frame.if_object();
    if (f == nullptr || jr::field(*f, "method") != nullptr) return out;
    const bj::array* data = jr::array_field(*f, "data");
    const auto channel = jr::text_field(*f, "channel");
    if (data == nullptr || !channel) return out;
    if (*channel == "executions") {
        for (const bj::value& e : *data) execution(e, now_ms, out);
        return out;
    }
    if (*channel != "balances") return out;
    for (const bj::value& e : *data) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto code = jr::text_field(*o, "asset");
        if (!code) continue;
        const Asset asset = spot_asset(*code);
        // A snapshot's rows name no time: 0, never the receipt time, which would make the row
        // look newer than any account poll.
        const std::int64_t ts = spot_time_ms(jr::field(*o, "timestamp"), 0);
        std::optional<double> amount;
        if (const bj::array* wallets = jr::array_field(*o, "wallets")) {
            for (const bj::value& w : *wallets) {
                const bj::object* wo = w.if_object();
                if (wo == nullptr || jr::text_field(*wo, "type") != std::optional<std::string_view>("spot")) continue;
                amount = loose_number(*wo, "balance");
                break;
            }
            if (wallets->empty()) continue;
        } else {
            const auto wallet_type = jr::text_field(*o, "wallet_type");
            if (wallet_type && *wallet_type != "spot") continue;
            amount = loose_number(*o, "balance");
        }
        if (!amount) {
            // An unreadable amount is no news: reporting 0 would sell the position off.
            log::warn(kSpotUserTarget, "kraken spot balance without a readable amount skipped",
                      {{"asset", asset.text()}});
            continue;
        }
        out.push_back(ev::BalanceUpdate{asset, primitives::Balance{*amount, ts}});
        for (const Symbol& s : symbols) {
            if (s.base == asset) out.push_back(ev::PositionUpdate{s, primitives::Position{*amount, 0.0, ts}});
        }
    }
    return out;
}

// ---- debug lines ----

namespace {
void mask(bj::value& v) {
    if (bj::object* o = v.if_object()) {
        for (auto& kv : *o) {
            const std::string_view k = kv.key();
            if (k == "api_key" || k == "original_challenge" || k == "signed_challenge" || k == "token") {
                kv.value() = "***";
            } else {
                mask(kv.value());
            }
        }
    } else if (bj::array* a = v.if_array()) {
        for (bj::value& e : *a) mask(e);
    }
}
}  // namespace

std::string masked_frame(std::string_view text) {
    boost::system::error_code ec;
    bj::value v = bj::parse(text, ec);
    if (ec) return "<not JSON, " + std::to_string(text.size()) + " bytes>";
    mask(v);
    // The challenge itself travels in "message".
    if (bj::object* o = v.if_object(); o != nullptr && jr::text_field(*o, "event") == std::optional<std::string_view>("challenge")) {
        if (bj::value* m = o->if_contains("message")) *m = "***";
    }
    return json_text::compact(v);
}

}  // namespace corvanite::kraken::frames
