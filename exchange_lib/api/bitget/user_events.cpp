#include "exchange_lib/api/fee_paid.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/integer_text.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::bitget::user {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::TimeInForce;

namespace {

const bj::object& obj(const bj::value& v) {
    static const bj::object empty;
    const bj::object* o = v.if_object();
    return o != nullptr ? *o : empty;
}

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }
double num0(const bj::object& o, std::string_view key) { return num(o, key).value_or(0.0); }
// `a`, or `b` when `a` is not a number.
double num_or(const bj::object& o, std::string_view a, std::string_view b) {
    if (auto v = num(o, a)) return *v;
    return num0(o, b);
}
std::optional<std::string_view> text(const bj::object& o, std::string_view key) { return jr::text_field(o, key); }
std::string text0(const bj::object& o, std::string_view key) { return std::string(text(o, key).value_or("")); }
bool is(std::optional<std::string_view> t, std::string_view want) { return t == std::optional<std::string_view>(want); }

std::optional<std::int64_t> i64(const bj::value& v, std::string_view key) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const bj::value* f = o->if_contains(key);
    if (f == nullptr) return std::nullopt;
    if (f->is_int64()) return f->get_int64();
    if (f->is_uint64()) {
        if (f->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(f->get_uint64());
    }
    const bj::string* s = f->if_string();
    if (s == nullptr || s->empty()) return std::nullopt;
    return utils::signed_integer(std::string_view(s->data(), s->size()));
}

Side side_of(const bj::object& o) { return is(text(o, "side"), "sell") ? Side::Sell : Side::Buy; }

bool reduce_only_of(const bj::object& o) {
    const bj::value* v = jr::field(o, "reduceOnly");
    if (v == nullptr) return false;
    if (v->is_bool()) return v->get_bool();
    const auto t = jr::text(v);
    return is(t, "yes") || is(t, "YES");
}

OrderStatus status_of(std::optional<std::string_view> s, double filled) {
    if (s) {
        if (*s == "new" || *s == "live" || *s == "init") return OrderStatus::New;
        if (*s == "partially_filled") return OrderStatus::PartiallyFilled;
        if (*s == "filled") return OrderStatus::Filled;
        if (*s == "canceled" || *s == "cancelled") return OrderStatus::Canceled;
    }
    return filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
}

TimeInForce tif_of(std::optional<std::string_view> t) {
    if (!t) return TimeInForce::Gtc;
    if (*t == "gtc") return TimeInForce::Gtc;
    if (*t == "ioc") return TimeInForce::Ioc;
    if (*t == "fok") return TimeInForce::Fok;
    if (*t == "post_only") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(*t));
}

// Classic entries name their symbol by instId, else symbol.
std::optional<Symbol> classic_symbol(const bj::object& o, bool spot) {
    std::optional<std::string_view> t = text(o, "instId");
    if (!t) t = text(o, "symbol");
    if (!t) return std::nullopt;
    if (spot) return exchange::bitget::split_usdt_usdc(*t, true);
    return exchange::bitget::symbol_from_native(*t);
}

// Unified entries name it by symbol, else instId; a symbol text that does not resolve is final.
std::optional<Symbol> uta_symbol(const bj::object& o, bool spot) {
    std::optional<std::string_view> t = text(o, "symbol");
    if (!t) t = text(o, "instId");
    if (!t) return std::nullopt;
    if (spot) return exchange::bitget::split_usdt_usdc(*t, true);
    return exchange::bitget::symbol_from_native(*t);
}

std::string json_of(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    return v == nullptr ? std::string("null") : json_text::compact(*v);
}

void push_order(Events& out, Order o, events::Product product = events::Product::Any) {
    out.emplace_back(events::ev::OrderUpdate{std::make_unique<Order>(std::move(o)), product});
}
void push_fill(Events& out, Order o, events::Product product = events::Product::Any) {
    out.emplace_back(events::ev::OrderFill{std::make_unique<Order>(std::move(o)), product});
}

// Commission asset: the first element's feeCoin that has one.
std::optional<Asset> fee_coin(const bj::array& detail) {
    for (const bj::value& e : detail) {
        if (auto c = text(obj(e), "feeCoin")) return Asset(utils::to_lower(*c));
    }
    return std::nullopt;
}

OrderType order_type_of(const bj::object& o) {
    const auto t = text(o, "orderType");
    if (!t || *t == "limit") return OrderType::Limit;
    if (*t == "market") return OrderType::Market;
    return OrderType::other(std::string(*t));
}

// The negated sum of totalFee (else fee) over feeDetail (the classic stream writes a charge
// negative, a rebate positive); the first feeCoin.
std::pair<double, std::optional<Asset>> classic_fee(const bj::object& o) {
    const bj::array* detail = jr::array_field(o, "feeDetail");
    if (detail == nullptr) return {0.0, std::nullopt};
    double sum = 0.0;
    for (const bj::value& e : *detail) sum += num_or(obj(e), "totalFee", "fee");
    return {api::fee_paid(sum, true), fee_coin(*detail)};
}

template <class Parse>
void each(const bj::array& data, Parse parse) {
    for (const bj::value& e : data) parse(obj(e));
}

}  // namespace

// ---- login and subscriptions ----------------------------------------------------------------

std::string login_sign(std::string_view secret, std::int64_t t) {
    std::string m = std::to_string(t);
    m.append("GET/user/verify");
    const auto mac = credential::hmac_sha256(secret, m);
    return encoding::base64_encode(encoding::Bytes(mac.data(), mac.size()));
}

std::string login_frame(const credential::BitgetCredential& credential, std::int64_t t) {
    const std::string ts = std::to_string(t);
    std::string out = R"({"op":"login","args":[{"apiKey":)";
    json_text::append_string(out, credential.api_key);
    out.append(R"(,"passphrase":)");
    json_text::append_string(out, credential.passphrase);
    out.append(R"(,"timestamp":)");
    json_text::append_string(out, ts);
    out.append(R"(,"sign":)");
    json_text::append_string(out, login_sign(credential.api_secret, t));
    out.append("}]}");
    return out;
}

std::optional<LoginReply> login_reply(const bj::value& frame) {
    const bj::object* o = frame.if_object();
    if (o == nullptr) return std::nullopt;
    const auto event = text(*o, "event");
    if (!is(event, "login") && !is(event, "error")) return std::nullopt;
    LoginReply r;
    const bj::value* code = jr::field(*o, "code");
    if (code != nullptr) {
        if (code->is_string()) {
            r.code = std::string(code->get_string());
        } else if (code->is_int64() || code->is_uint64()) {
            r.code = json_text::compact(*code);
        } else {
            r.code = json_text::compact(*code);
        }
    }
    r.msg = text0(*o, "msg");
    if (is(event, "login") && code != nullptr) {
        r.accepted = (code->is_string() && code->get_string() == "0") || (code->is_int64() && code->get_int64() == 0) ||
                     (code->is_uint64() && code->get_uint64() == 0);
    }
    return r;
}

std::string subscription_frame(bool spot) {
    std::string out = R"({"op":"subscribe","args":[)";
    auto arg = [&out](std::string_view type, std::string_view channel, bool coin) {
        if (out.back() != '[') out.push_back(',');
        out.append(R"({"instType":)");
        json_text::append_string(out, type);
        out.append(R"(,"channel":)");
        json_text::append_string(out, channel);
        out.append(coin ? R"(,"coin":"default"})" : R"(,"instId":"default"})");
    };
    if (spot) {
        arg("SPOT", "orders", false);
        arg("SPOT", "fill", false);
        arg("SPOT", "account", true);
    } else {
        for (std::string_view type : {"USDT-FUTURES", "USDC-FUTURES"}) {
            arg(type, "orders", false);
            arg(type, "fill", false);
            arg(type, "positions", false);
            arg(type, "account", true);
        }
    }
    out.append("]}");
    return out;
}

std::string uta_subscription_frame(bool spot) {
    std::string out = R"({"op":"subscribe","args":[)";
    bool first = true;
    for (std::string_view topic : {"order", "fill", "position", "account"}) {
        if (spot && topic == "position") continue;
        if (!first) out.push_back(',');
        first = false;
        out.append(R"({"instType":"UTA","topic":)");
        json_text::append_string(out, topic);
        out.push_back('}');
    }
    out.append("]}");
    return out;
}

// ---- classic ---------------------------------------------------------------------------------

std::optional<std::int64_t> get_i64(const bj::value& o, std::string_view key) { return i64(o, key); }

OrderType parse_order_type(const bj::value& entry) { return order_type_of(obj(entry)); }

TimeInForce parse_force(const bj::value& entry) { return tif_of(text(obj(entry), "force")); }

std::pair<double, std::optional<Asset>> parse_fee_detail(const bj::value& entry) { return classic_fee(obj(entry)); }

namespace {

// clientOid, or clientOId as some futures pushes spell it.
std::string client_id(const bj::object& o) {
    if (auto t = text(o, "clientOid")) return std::string(*t);
    return text0(o, "clientOId");
}

Order classic_order(const bj::object& o, const Symbol& symbol, bool spot) {
    Order r;
    r.symbol = symbol;
    r.order_id = text0(o, "orderId");
    r.client_order_id = client_id(o);
    r.side = side_of(o);
    r.size = spot ? num_or(o, "size", "newSize") : num0(o, "size");
    r.price = num0(o, "price");
    r.filled_size = spot ? num_or(o, "accBaseVolume", "baseVolume") : num0(o, "accBaseVolume");
    r.status = status_of(text(o, "status"), r.filled_size);
    r.order_type = order_type_of(o);
    r.original_order_type = r.order_type;
    r.time_in_force = tif_of(text(o, "force"));
    r.reduce_only = spot ? false : reduce_only_of(o);
    r.avg_price = num0(o, "priceAvg");
    r.realized_profit = spot ? 0.0 : num0(o, "totalProfits");
    r.create_ts_ms = i64(o, "cTime").value_or(0);
    r.last_update_ts_ms = i64(o, "uTime").value_or(r.create_ts_ms);
    r.info_source = primitives::InfoSource::WebSocket;
    return r;
}

Order classic_fill(const bj::object& o, const Symbol& symbol, bool spot) {
    Order r;
    r.symbol = symbol;
    r.order_id = text0(o, "orderId");
    r.client_order_id = client_id(o);
    r.trade_id = text0(o, "tradeId");
    r.side = side_of(o);
    r.status = OrderStatus::other("Fill");
    r.order_type = order_type_of(o);
    r.original_order_type = r.order_type;
    r.time_in_force = TimeInForce::Gtc;
    auto [fee, coin] = classic_fee(o);
    r.commission_size = fee;
    r.commission_asset = std::move(coin);
    r.last_executed_size = spot ? num_or(o, "baseVolume", "size") : num0(o, "baseVolume");
    r.last_executed_price = spot ? num_or(o, "priceAvg", "price") : num0(o, "price");
    r.trade_is_maker_side = is(text(o, "tradeScope"), "maker");
    r.realized_profit = spot ? 0.0 : num0(o, "profit");
    r.last_update_ts_ms = i64(o, "uTime").value_or(i64(o, "cTime").value_or(0));
    r.info_source = primitives::InfoSource::WebSocket;
    return r;
}

Events orders(const bj::array& data, bool spot) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        const auto symbol = classic_symbol(o, spot);
        if (!symbol) {
            log::warn(kLogTarget, spot ? "bitget spot order: unparseable symbol" : "bitget order: unparseable symbol",
                      {{"inst", json_of(o, "instId")}});
            return;
        }
        push_order(out, classic_order(o, *symbol, spot));
    });
    return out;
}

Events fills(const bj::array& data, bool spot) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        if (const auto symbol = classic_symbol(o, spot)) push_fill(out, classic_fill(o, *symbol, spot));
    });
    return out;
}

struct Routed {
    std::string_view channel;
    const bj::array* data = nullptr;
    std::int64_t ts = 0;
};

// arg.<key> a text and data a non-empty array.
std::optional<Routed> route(const bj::value& frame, std::string_view key) {
    const bj::object* root = frame.if_object();
    if (root == nullptr) return std::nullopt;
    const bj::value* arg = jr::field(*root, "arg");
    if (arg == nullptr || !arg->is_object()) return std::nullopt;
    const auto channel = text(arg->get_object(), key);
    const bj::array* data = jr::array_field(*root, "data");
    if (!channel || data == nullptr || data->empty()) return std::nullopt;
    return Routed{*channel, data, i64(frame, "ts").value_or(0)};
}

BaseMap::const_iterator find_base(const BaseMap& traded, const Asset& asset) { return traded.find(asset); }

}  // namespace

Events parse_order(const bj::array& data) { return orders(data, false); }
Events parse_spot_order(const bj::array& data) { return orders(data, true); }
Events parse_fill(const bj::array& data) { return fills(data, false); }
Events parse_spot_fill(const bj::array& data) { return fills(data, true); }

Events parse_account(const bj::array& data, std::int64_t ts) {
    Events out;
    each(data, [&](const bj::object& o) {
        const auto coin = text(o, "marginCoin");
        const auto equity = num(o, "equity");
        if (!coin || !equity) return;
        out.emplace_back(events::ev::BalanceUpdate{Asset(utils::to_lower(*coin)),
                                                    primitives::Balance{*equity - num0(o, "unrealizedPL"), ts}});
    });
    return out;
}

Events parse_position(const bj::array& data, std::int64_t ts) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        const auto symbol = classic_symbol(o, false);
        if (!symbol) return;
        double size = num0(o, "total");
        if (is(text(o, "holdSide"), "short")) size = -size;
        out.emplace_back(events::ev::PositionUpdate{
            *symbol, primitives::Position{size, num0(o, "openPriceAvg"), i64(o, "uTime").value_or(ts)}});
    });
    return out;
}

Events parse_spot_account(const bj::array& data, std::int64_t ts, const BaseMap& traded) {
    Events out;
    each(data, [&](const bj::object& o) {
        const auto coin = text(o, "coin");
        if (!coin) return;
        Asset asset(utils::to_lower(*coin));
        const double total = num0(o, "available") + num0(o, "frozen") + num0(o, "locked");
        const std::int64_t time = i64(o, "uTime").value_or(ts);
        const auto it = find_base(traded, asset);
        out.emplace_back(events::ev::BalanceUpdate{asset, primitives::Balance{total, time}});
        if (it != traded.end()) {
            out.emplace_back(events::ev::PositionUpdate{it->second, primitives::Position{total, 0.0, time}});
        }
    });
    return out;
}

bool is_usdc_futures(std::string_view t) {
    constexpr std::string_view want = "usdc-futures";
    if (t.size() != want.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

std::optional<Asset> classify(const bj::value& frame) {
    const bj::object* root = frame.if_object();
    if (root == nullptr) return std::nullopt;
    const bj::value* arg = jr::field(*root, "arg");
    if (arg == nullptr || !arg->is_object()) return std::nullopt;
    if (!is(text(arg->get_object(), "channel"), "positions")) return std::nullopt;
    if (jr::array_field(*root, "data") == nullptr) return std::nullopt;
    const auto type = text(arg->get_object(), "instType");
    return Asset(type && is_usdc_futures(*type) ? "usdc" : "usdt");
}

std::optional<Events> dispatch_futures(const bj::value& frame) {
    const auto r = route(frame, "channel");
    if (!r) return std::nullopt;
    Events out;
    if (r->channel == "orders") {
        out = parse_order(*r->data);
    } else if (r->channel == "fill") {
        out = parse_fill(*r->data);
    } else if (r->channel == "account") {
        out = parse_account(*r->data, r->ts);
    } else if (r->channel == "positions") {
        out = parse_position(*r->data, r->ts);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Events dispatch_spot(const bj::value& frame, const BaseMap& traded) {
    const auto r = route(frame, "channel");
    if (!r) return {};
    if (r->channel == "orders") return parse_spot_order(*r->data);
    if (r->channel == "fill") return parse_spot_fill(*r->data);
    if (r->channel == "account") return parse_spot_account(*r->data, r->ts, traded);
    return {};
}

void merge_snapshot(SymbolSet& position_symbols, Events& events, const Asset& quote, std::int64_t venue_ms) {
    SymbolSet seen;
    for (const auto& e : events) {
        if (const auto* p = std::get_if<events::ev::PositionUpdate>(&e)) seen.insert(p->symbol);
    }
    SymbolSet next;
    for (const Symbol& c : position_symbols) {
        if (c.quote != quote || seen.contains(c)) {
            next.insert(c);
        } else {
            events.emplace_back(events::ev::PositionUpdate{c, primitives::Position{0.0, 0.0, venue_ms}});
        }
    }
    next.insert(seen.begin(), seen.end());
    position_symbols = std::move(next);
}

Events handle_futures(const bj::value& frame, SymbolSet& position_symbols) {
    const std::optional<Asset> quote = classify(frame);
    std::optional<Events> r = dispatch_futures(frame);
    if (!quote) return r ? std::move(*r) : Events{};
    Events events = r ? std::move(*r) : Events{};
    const bj::array& data = *jr::array_field(frame.get_object(), "data");
    if (events.size() == data.size()) {
        // A vanished position is closed at the push's own time ("ts"), or at none.
        merge_snapshot(position_symbols, events, *quote, i64(frame, "ts").value_or(0));
        return events;
    }
    // Unreadable entries: the list is not the account's whole state, so nothing is closed.
    log::warn(kLogTarget, "bitget positions push with unreadable entries, not reconciled",
              {{"entries", static_cast<std::uint64_t>(data.size())},
               {"readable", static_cast<std::uint64_t>(events.size())}});
    for (const auto& e : events) {
        if (const auto* p = std::get_if<events::ev::PositionUpdate>(&e)) position_symbols.insert(p->symbol);
    }
    return events;
}

// ---- unified ---------------------------------------------------------------------------------

namespace uta {

std::optional<std::int64_t> get_i64(const bj::value& o, std::string_view key) { return i64(o, key); }

OrderStatus parse_order_status(std::optional<std::string_view> status, double filled) {
    return status_of(status, filled);
}

// The unified account's pushes and lists carry every category of the account, each element
// naming its own.
events::Product category_product(const bj::object& o) {
    using events::Product;
    const auto c = text(o, "category");
    if (!c) return Product::Any;
    const std::string lower = utils::to_lower(*c);
    if (lower == "spot") return Product::Spot;
    if (lower == "margin") return Product::Margin;
    if (lower == "usdt-futures" || lower == "usdc-futures") return Product::Perpetual;
    if (lower == "coin-futures") return Product::Inverse;
    return Product::Other;
}

namespace {

// Spot and margin elements name a pair (ETHBTC, BTCUSDC); an element without a category is
// read by the stream's own rule.
bool pair_rule(events::Product p, bool stream_spot) {
    return p == events::Product::Spot || p == events::Product::Margin || (p == events::Product::Any && stream_spot);
}

TimeInForce uta_tif(const bj::object& o) {
    if (auto t = text(o, "timeInForce")) return tif_of(t);
    return tif_of(text(o, "force"));
}

Order uta_order(const bj::object& o, const Symbol& symbol, bool spot) {
    Order r;
    r.symbol = symbol;
    r.order_id = text0(o, "orderId");
    r.client_order_id = text0(o, "clientOid");
    r.side = side_of(o);
    r.size = num0(o, "qty");
    r.price = num0(o, "price");
    r.filled_size = num0(o, "cumExecQty");
    r.status = status_of(text(o, "orderStatus"), r.filled_size);
    r.order_type = order_type_of(o);
    r.original_order_type = r.order_type;
    r.time_in_force = uta_tif(o);
    r.reduce_only = spot ? false : reduce_only_of(o);
    r.avg_price = num0(o, "avgPrice");
    if (!spot) {
        // totalProfits, as the venue also spells it totalProfit, else execPnl.
        if (auto v = num(o, "totalProfits")) {
            r.realized_profit = *v;
        } else if (auto w = num(o, "totalProfit")) {
            r.realized_profit = *w;
        } else {
            r.realized_profit = num0(o, "execPnl");
        }
    }
    r.create_ts_ms = i64(o, "createdTime").value_or(0);
    r.last_update_ts_ms = i64(o, "updatedTime").value_or(r.create_ts_ms);
    r.info_source = primitives::InfoSource::WebSocket;
    return r;
}

Events uta_orders(const bj::array& data, bool stream_spot) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        const events::Product product = category_product(o);
        const bool spot = pair_rule(product, stream_spot);
        const auto symbol = uta_symbol(o, spot);
        if (!symbol) {
            if (!primitives::traded(product)) return;
            log::warn(kLogTarget,
                      spot ? "bitget UTA spot order: unparseable symbol" : "bitget UTA order: unparseable symbol",
                      {{"sym", json_of(o, "symbol")}});
            return;
        }
        push_order(out, uta_order(o, *symbol, spot), product);
    });
    return out;
}

// Sum of fee (else totalFee) as sent: a charge positive, a rebate negative.
std::pair<double, std::optional<Asset>> uta_fee(const bj::object& o) {
    const bj::array* detail = jr::array_field(o, "feeDetail");
    if (detail == nullptr) return {0.0, std::nullopt};
    double sum = 0.0;
    for (const bj::value& e : *detail) sum += num_or(obj(e), "fee", "totalFee");
    return {api::fee_paid(sum), fee_coin(*detail)};
}

}  // namespace

Events parse_order(const bj::array& data) { return uta_orders(data, false); }
Events parse_spot_order(const bj::array& data) { return uta_orders(data, true); }

Events parse_fill(const bj::array& data, bool stream_spot) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        const events::Product product = category_product(o);
        const auto symbol = uta_symbol(o, pair_rule(product, stream_spot));
        if (!symbol) return;
        Order r;
        r.symbol = *symbol;
        r.order_id = text0(o, "orderId");
        r.client_order_id = text0(o, "clientOid");
        r.trade_id = text0(o, "execId");
        r.side = side_of(o);
        r.status = OrderStatus::other("Fill");
        r.order_type = order_type_of(o);
        r.original_order_type = r.order_type;
        r.time_in_force = TimeInForce::Gtc;
        auto [fee, coin] = uta_fee(o);
        r.commission_size = fee;
        r.commission_asset = std::move(coin);
        r.last_executed_size = num0(o, "execQty");
        r.last_executed_price = num0(o, "execPrice");
        r.trade_is_maker_side = is(text(o, "tradeScope"), "maker");
        r.realized_profit = num0(o, "execPnl");
        r.last_update_ts_ms = i64(o, "updatedTime").value_or(i64(o, "execTime").value_or(i64(o, "createdTime").value_or(0)));
        r.info_source = primitives::InfoSource::WebSocket;
        push_fill(out, std::move(r), product);
    });
    return out;
}

Events parse_account(const bj::array& data, std::int64_t ts) {
    Events out;
    each(data, [&](const bj::object& o) {
        const bj::array* coins = jr::array_field(o, "coin");
        if (coins == nullptr) return;
        double usdc = 0.0;
        for (const bj::value& c : *coins) {
            if (is(text(obj(c), "coin"), "USDC")) {
                usdc = num0(obj(c), "balance");
                break;
            }
        }
        if (const auto equity = num(o, "totalEquity")) {
            const double upnl = num_or(o, "unrealisedPnL", "unrealisedPnl");
            const double usdt = std::max(std::max(*equity - upnl, 0.0) - usdc, 0.0);
            out.emplace_back(events::ev::BalanceUpdate{Asset("usdt"), primitives::Balance{usdt, ts}});
            out.emplace_back(events::ev::BalanceUpdate{Asset("usdc"), primitives::Balance{usdc, ts}});
            return;
        }
        for (const bj::value& c : *coins) {
            const bj::object& e = obj(c);
            const auto coin = text(e, "coin");
            const auto balance = num(e, "balance");
            if (!balance || !(is(coin, "USDT") || is(coin, "USDC"))) continue;
            out.emplace_back(events::ev::BalanceUpdate{Asset(*coin == "USDT" ? "usdt" : "usdc"),
                                                        primitives::Balance{*balance, ts}});
        }
    });
    return out;
}

Events parse_position(const bj::array& data, std::int64_t ts) {
    Events out;
    out.reserve(data.size());
    each(data, [&](const bj::object& o) {
        const events::Product product = category_product(o);
        const auto symbol = uta_symbol(o, pair_rule(product, false));
        if (!symbol) return;
        double size = num_or(o, "size", "total");
        if (is(text(o, "posSide"), "short")) size = -size;
        out.emplace_back(events::ev::PositionUpdate{
            *symbol,
            primitives::Position{size, num_or(o, "openPriceAvg", "avgPrice"), i64(o, "updatedTime").value_or(ts)},
            product});
    });
    return out;
}

Events parse_spot_account(const bj::array& data, std::int64_t ts, const BaseMap& traded) {
    Events out;
    each(data, [&](const bj::object& o) {
        const bj::array* coins = jr::array_field(o, "coin");
        if (coins == nullptr) return;
        for (const bj::value& c : *coins) {
            const bj::object& e = obj(c);
            const auto coin = text(e, "coin");
            if (!coin) continue;
            Asset asset(utils::to_lower(*coin));
            double amount = 0.0;
            if (auto b = num(e, "balance")) {
                amount = *b;
            } else {
                amount = num0(e, "available") + num0(e, "frozen");
            }
            const auto it = traded.find(asset);
            out.emplace_back(events::ev::BalanceUpdate{asset, primitives::Balance{amount, ts}});
            if (it != traded.end()) {
                out.emplace_back(events::ev::PositionUpdate{it->second, primitives::Position{amount, 0.0, ts}});
            }
        }
    });
    return out;
}

std::optional<Events> dispatch_futures(const bj::value& frame) {
    auto r = route(frame, "topic");
    if (!r) return std::nullopt;
    Events out;
    if (r->channel == "fill") {
        out = parse_fill(*r->data, false);
    } else if (r->channel == "order") {
        out = parse_order(*r->data);
    } else if (r->channel == "account") {
        out = parse_account(*r->data, r->ts);
    } else if (r->channel == "position") {
        out = parse_position(*r->data, r->ts);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Events dispatch_spot(const bj::value& frame, const BaseMap& traded) {
    auto r = route(frame, "topic");
    if (!r) return {};
    // A spot fill names a spot pair (ETHBTC, BTCUSDC): read it by the spot rule.
    if (r->channel == "fill") return parse_fill(*r->data, true);
    if (r->channel == "order") return parse_spot_order(*r->data);
    if (r->channel == "account") return parse_spot_account(*r->data, r->ts, traded);
    return {};
}

}  // namespace uta

}  // namespace corvanite::bitget::user
