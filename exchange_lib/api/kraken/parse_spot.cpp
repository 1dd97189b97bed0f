#include "exchange_lib/api/kraken/parse_spot.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/paging.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::kraken::parsers_spot {

namespace json = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;

namespace {

constexpr std::string_view kLogTarget = "corvanite::kraken";

const json::object* result_object(const json::value& doc) {
    const auto* top = jr::as_object(doc);
    if (top == nullptr) return nullptr;
    const json::value* r = jr::field(*top, "result");
    return r ? jr::as_object(*r) : nullptr;
}

std::optional<double> num(const json::value* v) { return jr::number_or_text(v); }

using parsers::saturate;

// 10^-e for a signed 32-bit exponent.
double pow10_neg(std::int64_t e) { return std::pow(10.0, -static_cast<double>(static_cast<std::int32_t>(e))); }

const json::value* index(const json::value* v, std::size_t i) {
    if (v == nullptr || !v->is_array() || v->get_array().size() <= i) return nullptr;
    return &v->get_array()[i];
}

std::optional<Symbol> symbol_from_pair(std::string_view pair) {
    // The pair list says how every listed name splits, whatever the quote (ETHXBT, XETHXXBT).
    if (auto listed = registry::lookup(primitives::Exchange::Kraken, pair)) return listed;
    if (pair.find('/') != std::string_view::npos) return exchange::kraken::spot_symbol_from_native(pair);
    if (pair.size() < 4) return std::nullopt;
    std::string upper;
    utils::append_upper(upper, pair);
    for (std::string_view quote : {"USDT", "USDC", "USD", "EUR", "GBP"}) {
        if (upper.size() > quote.size() && std::string_view(upper).ends_with(quote)) {
            return Symbol{asset_from_name(std::string_view(upper).substr(0, upper.size() - quote.size())),
                          asset_from_name(quote)};
        }
    }
    return std::nullopt;
}

}  // namespace

Asset asset_from_name(std::string_view name) {
    if (utils::iequals(name, "XBT")) return Asset("btc");
    // The fiat keys keep their Z even as altname ("ZUSD"), where the private stream says "USD":
    // one currency under two names would be two balances, each dropping the other.
    static constexpr std::string_view kFiat[] = {"USD", "EUR", "GBP", "JPY", "CAD", "CHF", "AUD"};
    if (name.size() == 4 && (name[0] == 'Z' || name[0] == 'z')) {
        for (std::string_view fiat : kFiat)
            if (utils::iequals(name.substr(1), fiat)) return asset_from_name(fiat);
    }
    std::string lower;
    lower.reserve(name.size());
    for (char c : name) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    return Asset(std::move(lower));
}

ApiResult<events::InstrumentMap> parse_asset_pairs(const json::value& doc) {
    const auto* result = result_object(doc);
    if (result == nullptr) return tl::unexpected(ApiError::parse("AssetPairs: expected result object"));
    events::InstrumentMap out;
    for (const auto& kv : *result) {
        const auto* p = jr::as_object(kv.value());
        if (p == nullptr) continue;
        auto wsname = jr::text_field(*p, "wsname");
        if (!wsname) continue;
        auto symbol = exchange::kraken::spot_symbol_from_native(*wsname);
        if (!symbol) continue;
        // Registered before the entry is judged: orders resting on a pair that is not online, or
        // not readable here, must still be named in the open-order answers, which use the pair's
        // key or its altname.
        registry::register_symbol(primitives::Exchange::Kraken, std::string_view(kv.key()), *symbol);
        if (auto altname = jr::text_field(*p, "altname")) {
            registry::register_symbol(primitives::Exchange::Kraken, *altname, *symbol);
        }
        if (auto status = jr::text_field(*p, "status"); status && *status != "online") continue;
        double tick = 0.0;
        const json::value* tick_v = jr::field(*p, "tick_size");
        if (auto t = num(tick_v); t && tick_v != nullptr) {
            if (*t <= 0.0) continue;
            tick = *t;
        } else {
            auto decimals = jr::integer_field(*p, "pair_decimals");
            if (!decimals) continue;
            tick = pow10_neg(*decimals);
            if (tick <= 0.0) continue;
        }
        const auto lot_decimals = jr::integer_field(*p, "lot_decimals");
        const double lot = lot_decimals ? pow10_neg(*lot_decimals) : 1e-8;
        InstrumentInfo info;
        info.instrument = primitives::Instrument{*symbol, InstrumentKind::Spot};
        info.tick_size = tick;
        info.lot_size = lot;
        info.min_order_size = num(jr::field(*p, "ordermin")).value_or(lot);
        info.min_notional = num(jr::field(*p, "costmin")).value_or(0.0);
        info.contract_value = 1.0;
        out.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

AssetMap parse_assets(const json::value& doc) {
    AssetMap out;
    const auto* result = result_object(doc);
    if (result == nullptr) return out;
    for (const auto& kv : *result) {
        const std::string_view key(kv.key());
        std::optional<std::string_view> altname;
        if (const auto* a = jr::as_object(kv.value())) altname = jr::text_field(*a, "altname");
        out.insert_or_assign(std::string(key), asset_from_name(altname ? *altname : key));
    }
    return out;
}

ApiResult<events::BalanceMap> parse_balance(const json::value& doc, const AssetMap& assets) {
    const auto* result = result_object(doc);
    if (result == nullptr) return tl::unexpected(ApiError::parse("Balance: expected result object"));
    events::BalanceMap out;
    for (const auto& kv : *result) {
        const std::string key(kv.key());
        auto amount = num(&kv.value());
        if (!amount) {
            // An unreadable amount is unknown, not empty: leave the asset out.
            log::warn(kLogTarget, "kraken balance amount unreadable, skipping asset", {{"asset", key}});
            continue;
        }
        auto it = assets.find(key);
        Asset asset = it != assets.end() ? it->second : asset_from_name(key);
        out.insert_or_assign(std::move(asset), primitives::Balance{*amount, 0});
    }
    return out;
}

ApiResult<BookTicker> parse_ticker(const json::value& doc, std::int64_t ts_ms) {
    const auto* result = result_object(doc);
    if (result == nullptr) return tl::unexpected(ApiError::parse("Ticker: expected result object"));
    if (result->empty()) return tl::unexpected(ApiError::parse("Ticker: empty result"));
    const auto* e = jr::as_object(result->begin()->value());
    const json::value* b = e ? jr::field(*e, "b") : nullptr;
    const json::value* a = e ? jr::field(*e, "a") : nullptr;
    auto bid = jr::decimal_text(index(b, 0));
    if (!bid) return tl::unexpected(ApiError::parse("Ticker: no bid"));
    auto ask = jr::decimal_text(index(a, 0));
    if (!ask) return tl::unexpected(ApiError::parse("Ticker: no ask"));
    BookTicker t;
    t.bid = *bid;
    t.ask = *ask;
    t.bid_size = jr::decimal_text(index(b, 2)).value_or(0.0);
    t.ask_size = jr::decimal_text(index(a, 2)).value_or(0.0);
    t.ts_ms = ts_ms;
    return t;
}

std::optional<Bar> parse_ohlc_row(const json::value& row, std::int64_t interval_ms) {
    const json::value* t = index(&row, 0);
    if (t == nullptr || !t->is_number()) return std::nullopt;
    auto open = jr::decimal_text(index(&row, 1));
    auto high = jr::decimal_text(index(&row, 2));
    auto low = jr::decimal_text(index(&row, 3));
    auto close = jr::decimal_text(index(&row, 4));
    if (!open || !high || !low || !close) return std::nullopt;
    std::int64_t secs = 0;
    if (const auto* i = t->if_int64()) {
        secs = *i;
    } else if (const auto* u = t->if_uint64()) {
        secs = saturate(static_cast<double>(*u));
    } else {
        secs = saturate(std::trunc(t->get_double()));
    }
    Bar bar;
    bar.open = *open;
    bar.high = *high;
    bar.low = *low;
    bar.close = *close;
    bar.volume = jr::decimal_text(index(&row, 6)).value_or(0.0);
    bar.quote_volume = 0.0;
    bar.open_ts_ms = saturate(static_cast<double>(secs) * 1000.0);
    bar.close_ts_ms = parsers::bar_close_ms(bar.open_ts_ms, interval_ms);
    return bar;
}

ApiResult<std::vector<Bar>> parse_ohlc(const json::value& doc, std::int64_t interval_ms) {
    const auto* result = result_object(doc);
    if (result == nullptr) return tl::unexpected(ApiError::parse("OHLC: expected result object"));
    const json::array* rows = nullptr;
    bool found = false;
    for (const auto& kv : *result) {
        if (kv.key() == "last") continue;
        found = true;
        rows = jr::as_array(kv.value());
        break;
    }
    if (!found || rows == nullptr) return tl::unexpected(ApiError::parse("OHLC: no candle array"));
    std::vector<Bar> bars;
    bars.reserve(rows->size());
    for (const auto& r : *rows) {
        if (auto bar = parse_ohlc_row(r, interval_ms)) bars.push_back(*bar);
    }
    std::stable_sort(bars.begin(), bars.end(),
                     [](const Bar& a, const Bar& b) { return a.open_ts_ms < b.open_ts_ms; });
    return bars;
}

namespace {

// One order of an order list (open or closed) under its txid; none when its pair is not known.
std::optional<OpenOrder> read_spot_order(std::string_view txid, const json::object& o) {
    static const json::object kEmpty;
    const json::value* d_v = jr::field(o, "descr");
    const json::object& d = d_v && d_v->is_object() ? d_v->get_object() : kEmpty;
    auto pair = jr::text_field(d, "pair");
    if (!pair) return std::nullopt;
    auto symbol = symbol_from_pair(*pair);
    if (!symbol) {
        api::paging::warn_left_out("kraken spot open orders", "order " + std::string(txid) + " on pair " + std::string(*pair),
                                   "pair not in the pair list");
        return std::nullopt;
    }
    OpenOrder order;
    order.symbol = std::move(*symbol);
    // A margin order of the same pair is listed too: its leverage is other than "none".
    if (auto leverage = jr::text_field(d, "leverage")) {
        order.product = *leverage == "none" ? primitives::Product::Spot : primitives::Product::Margin;
    }
    order.order_id = std::string(txid);
    auto cl = jr::text_field(o, "cl_ord_id");
    order.client_order_id = cl ? std::string(*cl) : std::string();
    auto type = jr::text_field(d, "type");
    order.side = type && *type == "sell" ? Side::Sell : Side::Buy;
    auto ordertype = jr::text_field(d, "ordertype");
    order.order_type = ordertype && *ordertype == "market" ? OrderType::Market : OrderType::Limit;
    order.size = num(jr::field(o, "vol")).value_or(0.0);
    order.filled_size = num(jr::field(o, "vol_exec")).value_or(0.0);
    order.price = num(jr::field(d, "price")).value_or(0.0);
    order.avg_price = num(jr::field(o, "price")).value_or(0.0);
    auto tif = jr::text_field(o, "timeinforce");
    auto oflags = jr::text_field(o, "oflags");
    if (tif && *tif == "IOC") {
        order.time_in_force = TimeInForce::Ioc;
    } else if (tif && *tif == "GTD") {
        order.time_in_force = TimeInForce::Gtc;
    } else {
        order.time_in_force = oflags && oflags->find("post") != std::string_view::npos ? TimeInForce::PostOnly
                                                                                       : TimeInForce::Gtc;
    }
    auto status = jr::text_field(o, "status");
    if (!status) {
        order.status = OrderStatus::New;
    } else if (*status == "open") {
        order.status = order.filled_size > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else if (*status == "closed") {
        order.status = OrderStatus::Filled;
    } else if (*status == "expired" || *status == "canceled") {
        order.status = OrderStatus::Canceled;
    } else {
        order.status = OrderStatus::other(std::string(*status));
    }
    if (auto opentm = num(jr::field(o, "opentm"))) order.create_ts_ms = saturate(std::trunc(*opentm * 1000.0));
    order.last_update_ts_ms = 0;
    order.reduce_only = false;
    return order;
}

}  // namespace

ApiResult<std::vector<OpenOrder>> parse_open_orders(const json::value& doc) {
    const auto* result = result_object(doc);
    const json::value* open_v = result ? jr::field(*result, "open") : nullptr;
    const auto* open = open_v ? jr::as_object(*open_v) : nullptr;
    if (open == nullptr) return tl::unexpected(ApiError::parse("OpenOrders: expected result.open object"));
    std::vector<OpenOrder> out;
    out.reserve(open->size());
    for (const auto& kv : *open) {
        const auto* o = jr::as_object(kv.value());
        if (o == nullptr) continue;
        if (auto order = read_spot_order(kv.key(), *o)) out.push_back(std::move(*order));
    }
    return out;
}

namespace {

// The first order of `orders` that `wanted(txid, info)` picks, as a lookup's answer.
template <class Wanted>
ApiResult<std::optional<primitives::Order>> pick_order(const json::object& orders, Wanted wanted) {
    for (const auto& kv : orders) {
        const auto* o = jr::as_object(kv.value());
        if (o == nullptr || !wanted(kv.key(), *o)) continue;
        auto order = read_spot_order(kv.key(), *o);
        if (!order) return tl::unexpected(ApiError::parse("order " + std::string(kv.key()) + " on a pair not in the pair list"));
        // The venue's latest time for the order: when it closed, else when it was placed.
        const auto closetm = num(jr::field(*o, "closetm"));
        order->last_update_ts_ms = closetm && *closetm > 0.0 ? saturate(std::trunc(*closetm * 1000.0)) : order->create_ts_ms;
        return std::optional<primitives::Order>(
            primitives::Order::from_open_order(std::move(*order), primitives::InfoSource::QueryOrderApi));
    }
    return std::optional<primitives::Order>();
}

}  // namespace

ApiResult<std::optional<primitives::Order>> parse_order_by_client_id(const json::value& doc, std::string_view list,
                                                                     std::string_view client_order_id) {
    const auto* result = result_object(doc);
    const json::value* list_v = result ? jr::field(*result, list) : nullptr;
    const auto* orders = list_v ? jr::as_object(*list_v) : nullptr;
    if (orders == nullptr) return tl::unexpected(ApiError::parse("expected result." + std::string(list) + " object"));
    return pick_order(*orders, [&](std::string_view, const json::object& o) {
        return jr::text_field(o, "cl_ord_id") == std::optional<std::string_view>(client_order_id);
    });
}

ApiResult<std::optional<primitives::Order>> parse_order_by_txid(const json::value& doc, std::string_view txid) {
    const auto* result = result_object(doc);
    if (result == nullptr) return tl::unexpected(ApiError::parse("expected result object"));
    return pick_order(*result, [&](std::string_view key, const json::object&) { return key == txid; });
}

OpenOrder order_ack(const Symbol& symbol, std::string order_id, std::string_view client_order_id, Side side,
                    double size, double price, OrderStatus status) {
    OpenOrder o;
    o.symbol = symbol;
    o.order_id = std::move(order_id);
    o.client_order_id = std::string(client_order_id);
    o.side = side;
    o.size = size;
    o.price = price;
    o.status = std::move(status);
    o.order_type = OrderType::Limit;
    o.time_in_force = TimeInForce::Gtc;
    return o;
}

ApiResult<OpenOrder> parse_add_order(const json::value& doc, const Symbol& symbol, Side side,
                                     std::string_view client_order_id, double size, double price) {
    const auto* result = result_object(doc);
    const json::value* txid = result ? jr::field(*result, "txid") : nullptr;
    auto first = jr::text(index(txid, 0));
    // Without a transaction id the answer does not say the order exists: its fate is unknown.
    if (!first || first->empty()) return tl::unexpected(ApiError::parse("AddOrder: missing result.txid"));
    return order_ack(symbol, std::string(*first), client_order_id, side, size, price, OrderStatus::New);
}

ApiResult<OpenOrder> parse_amend_order(const json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price) {
    const auto* result = result_object(doc);
    if (result == nullptr || !jr::text_field(*result, "amend_id")) {
        return tl::unexpected(ApiError::api(0, "AmendOrder: missing result.amend_id"));
    }
    return order_ack(symbol, std::string(), client_order_id, side, size, price, OrderStatus::New);
}

ApiResult<OpenOrder> parse_cancel_order(const json::value& doc, const Symbol& symbol,
                                        std::string_view client_order_id) {
    const auto* result = result_object(doc);
    const auto count = result ? jr::integer_field(*result, "count") : std::nullopt;
    if (!count || *count <= 0) return tl::unexpected(ApiError::order_not_found());
    return order_ack(symbol, std::string(), client_order_id, Side::Buy, 0.0, 0.0, OrderStatus::Canceled);
}

}  // namespace corvanite::kraken::parsers_spot
