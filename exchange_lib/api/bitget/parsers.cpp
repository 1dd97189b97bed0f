#include "exchange_lib/api/bitget/parsers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::bitget {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::Asset;
using primitives::Balance;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::Position;
using primitives::Symbol;
using primitives::TimeInForce;

namespace {

constexpr std::string_view kTarget = "corvanite::api::bitget";

const bj::value* member(const bj::value& v, std::string_view key) {
    const bj::object* o = v.if_object();
    return o != nullptr ? jr::field(*o, key) : nullptr;
}

std::optional<std::string_view> text(const bj::value& v, std::string_view key) { return jr::text(member(v, key)); }

bool text_is(const bj::value& v, std::string_view key, std::string_view expected) {
    auto t = text(v, key);
    return t && *t == expected;
}

// The venue's time of a row, in milliseconds (a text of digits as documented, or a number); 0
// when the row carries none.
std::int64_t row_time(const bj::value& v, std::string_view key) {
    const auto t = text(v, key);
    const std::int64_t ms = t ? utils::signed_integer(*t).value_or(0) : jr::integer(member(v, key)).value_or(0);
    return std::max<std::int64_t>(ms, 0);
}

// The first key whose numeric field reads.
std::optional<double> first_f64(const bj::value& v, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
        if (auto x = get_f64(v, k)) return x;
    }
    return std::nullopt;
}

// Status table of the futures readers: the named texts, else by the filled size.
OrderStatus futures_status(std::optional<std::string_view> s, double filled) {
    if (s) {
        if (*s == "new" || *s == "live" || *s == "init") return OrderStatus::New;
        if (*s == "partially_filled") return OrderStatus::PartiallyFilled;
        if (*s == "filled") return OrderStatus::Filled;
        if (*s == "canceled" || *s == "cancelled") return OrderStatus::Canceled;
    }
    return filled > 0.0 || std::isnan(filled) ? OrderStatus::PartiallyFilled : OrderStatus::New;
}

TimeInForce tif_of(std::optional<std::string_view> text) {
    if (!text) return TimeInForce::Gtc;
    if (*text == "gtc") return TimeInForce::Gtc;
    if (*text == "ioc") return TimeInForce::Ioc;
    if (*text == "fok") return TimeInForce::Fok;
    if (*text == "post_only") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(*text));
}

bool reduce_only_of(const bj::value& v) {
    if (auto t = text(v, "reduceOnly")) return *t == "YES" || *t == "yes";
    return jr::boolean(member(v, "reduceOnly")).value_or(false);
}

InstrumentInfo instrument(const Symbol& symbol, InstrumentKind kind, double tick, double lot, double min_size,
                          double min_notional) {
    InstrumentInfo info;
    info.instrument = {symbol, kind};
    info.tick_size = tick;
    info.lot_size = lot;
    info.min_order_size = min_size;
    info.min_notional = min_notional;
    info.contract_value = 1.0;
    return info;
}

bool stable_quote(const bj::value& row) { return text_is(row, "quoteCoin", "USDT") || text_is(row, "quoteCoin", "USDC"); }

void warn_skipped(std::string_view what, const bj::value& row) {
    log::warn(kTarget, "bitget open order skipped",
              {{"reason", what}, {"symbol", std::string(text(row, "symbol").value_or(""))}});
}

// One futures open order (classic keys first, unified keys second); none when its symbol
// does not read.
std::optional<OpenOrder> futures_order(const bj::value& row, bool uta) {
    auto native = text(row, "symbol");
    auto symbol = native ? exchange::bitget::symbol_from_native(*native) : std::nullopt;
    if (!symbol) {
        warn_skipped("unreadable symbol", row);
        return std::nullopt;
    }
    OpenOrder o;
    o.symbol = std::move(*symbol);
    // A unified account's list holds every category; a classic one only the product asked for.
    if (uta && row.is_object()) o.product = user::uta::category_product(row.get_object());
    o.order_id = std::string(text(row, "orderId").value_or(""));
    o.client_order_id = std::string(text(row, "clientOid").value_or(""));
    o.side = text_is(row, "side", "sell") ? primitives::Side::Sell : primitives::Side::Buy;
    o.size = get_f64(row, uta ? "qty" : "size").value_or(0.0);
    o.filled_size = get_f64(row, uta ? "cumExecQty" : "baseVolume").value_or(0.0);
    o.price = get_f64(row, "price").value_or(0.0);
    o.avg_price = get_f64(row, uta ? "avgPrice" : "priceAvg").value_or(0.0);
    o.order_type = text_is(row, "orderType", "market") ? primitives::OrderType::Market : primitives::OrderType::Limit;
    o.time_in_force = tif_of(text(row, uta ? "timeInForce" : "force"));
    o.status = futures_status(text(row, uta ? "orderStatus" : "status"), o.filled_size);
    o.reduce_only = reduce_only_of(row);
    o.create_ts_ms = integer_text(row, uta ? "createdTime" : "cTime").value_or(0);
    o.last_update_ts_ms = integer_text(row, uta ? "updatedTime" : "uTime").value_or(o.create_ts_ms);
    return o;
}

}  // namespace

std::optional<double> get_f64(const bj::value& obj, std::string_view key) { return jr::number_or_text(member(obj, key)); }

std::optional<std::int64_t> integer_text(const bj::value& obj, std::string_view key) {
    auto t = text(obj, key);
    return t ? utils::signed_integer(*t) : std::nullopt;
}

// ---- classic futures ---------------------------------------------------------------------

namespace parsers {

TimeInForce parse_time_in_force(std::optional<std::string_view> text) { return tif_of(text); }

ApiResult<InstrumentMap> parse_contracts(const bj::value& data, InstrumentKind kind) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("contracts: data is not an array"));
    InstrumentMap out;
    for (const bj::value& row : *rows) {
        if (!text_is(row, "symbolType", "perpetual") || !text_is(row, "symbolStatus", "normal") || !stable_quote(row)) {
            continue;
        }
        auto base = text(row, "baseCoin");
        if (!base) continue;
        auto place = integer_text(row, "pricePlace");
        if (!place || *place < std::numeric_limits<std::int32_t>::min() ||
            *place > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        auto end_step = get_f64(row, "priceEndStep");
        auto lot = get_f64(row, "sizeMultiplier");
        if (!end_step || !lot) continue;
        const double unit = *place >= 0 ? 1.0 / std::pow(10.0, static_cast<double>(*place))
                                        : std::pow(10.0, static_cast<double>(-*place));
        const Symbol symbol{Asset::lowercased(*base), Asset::lowercased(*text(row, "quoteCoin"))};
        out.insert_or_assign(symbol, instrument(symbol, kind, unit * *end_step, *lot,
                                                get_f64(row, "minTradeNum").value_or(*lot),
                                                get_f64(row, "minTradeUSDT").value_or(5.0)));
    }
    return out;
}

ApiResult<PositionMap> parse_positions(const bj::value& data) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("all-position: data is not an array"));
    PositionMap out;
    for (const bj::value& row : *rows) {
        auto native = text(row, "symbol");
        auto symbol = native ? exchange::bitget::symbol_from_native(*native) : std::nullopt;
        if (!symbol) continue;
        auto size = get_f64(row, "total");
        if (!size || *size == 0.0) continue;
        const double signed_size = text_is(row, "holdSide", "short") ? -*size : *size;
        out.insert_or_assign(*symbol,
                             Position{signed_size, get_f64(row, "openPriceAvg").value_or(0.0), row_time(row, "uTime")});
    }
    return out;
}

std::vector<OpenOrder> parse_open_orders(const bj::value& data) {
    std::vector<OpenOrder> out;
    const bj::value* list = member(data, "entrustedList");
    const bj::array* rows = list != nullptr ? list->if_array() : nullptr;
    if (rows == nullptr) return out;
    out.reserve(rows->size());
    for (const bj::value& row : *rows) {
        if (auto o = futures_order(row, false)) out.push_back(std::move(*o));
    }
    return out;
}

std::optional<OpenOrder> parse_order_detail(const bj::value& data) {
    auto o = futures_order(data, false);
    if (o && member(data, "state") != nullptr) o->status = futures_status(text(data, "state"), o->filled_size);
    return o;
}

ApiResult<BalanceMap> parse_accounts(const bj::value& data) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("accounts: data is not an array"));
    BalanceMap out;
    for (const bj::value& row : *rows) {
        auto coin = text(row, "marginCoin");
        if (!coin || (*coin != "USDT" && *coin != "USDC")) continue;
        auto equity = get_f64(row, "accountEquity");
        if (!equity) {
            return tl::unexpected(ApiError::parse("accounts: " + std::string(*coin) + " row missing accountEquity"));
        }
        const double pnl = get_f64(row, "unrealizedPL").value_or(0.0);
        out.insert_or_assign(Asset::lowercased(*coin), Balance{*equity - pnl, 0});
    }
    return out;
}

}  // namespace parsers

// ---- unified account ---------------------------------------------------------------------

namespace parsers_uta {

TimeInForce parse_time_in_force(std::optional<std::string_view> text) { return tif_of(text); }

ApiResult<InstrumentMap> parse_instruments(const bj::value& data, InstrumentKind kind) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("instruments: data is not an array"));
    InstrumentMap out;
    for (const bj::value& row : *rows) {
        // The venue names the kind in symbolType; "type" is read where that is absent.
        auto type = text(row, "symbolType");
        if (!type) type = text(row, "type");
        if (!type || *type != "perpetual" || !text_is(row, "status", "online") || !stable_quote(row)) continue;
        auto base = text(row, "baseCoin");
        if (!base) continue;
        auto tick = get_f64(row, "priceMultiplier");
        auto lot = get_f64(row, "quantityMultiplier");
        if (!tick || !lot) continue;
        const Symbol symbol{Asset::lowercased(*base), Asset::lowercased(*text(row, "quoteCoin"))};
        out.insert_or_assign(symbol, instrument(symbol, kind, *tick, *lot, get_f64(row, "minOrderQty").value_or(*lot),
                                                get_f64(row, "minOrderAmount").value_or(5.0)));
    }
    return out;
}

PositionMap parse_positions(const bj::value& data) {
    PositionMap out;
    const bj::value* list = member(data, "list");
    const bj::array* rows = list != nullptr ? list->if_array() : nullptr;
    if (rows == nullptr) return out;
    for (const bj::value& row : *rows) {
        auto native = text(row, "symbol");
        auto symbol = native ? exchange::bitget::symbol_from_native(*native) : std::nullopt;
        if (!symbol) continue;
        auto size = get_f64(row, "total");
        if (!size) size = get_f64(row, "size");
        if (!size || *size == 0.0) continue;
        const double signed_size = text_is(row, "posSide", "short") ? -*size : *size;
        // Bitget now names the entry price openPriceAvg; older answers call it avgPrice.
        const events::Product product =
            row.is_object() ? user::uta::category_product(row.get_object()) : events::Product::Any;
        primitives::file_position(out, *symbol,
                                  Position{signed_size, first_f64(row, {"openPriceAvg", "avgPrice"}).value_or(0.0),
                                           row_time(row, "updatedTime"), product});
    }
    return out;
}

ApiResult<BalanceMap> parse_assets(const bj::value& data) {
    const bj::value* assets = member(data, "assets");
    const bj::array* rows = assets != nullptr ? assets->if_array() : nullptr;
    if (rows == nullptr) return tl::unexpected(ApiError::parse("assets: data.assets is not an array"));
    auto row_of = [&](std::string_view coin) -> const bj::value* {
        for (const bj::value& row : *rows) {
            if (text_is(row, "coin", coin)) return &row;
        }
        return nullptr;
    };
    const bj::value* usdc_row = row_of("USDC");
    const double usdc = usdc_row != nullptr ? get_f64(*usdc_row, "balance").value_or(0.0) : 0.0;
    BalanceMap out;
    if (auto equity = get_f64(data, "accountEquity")) {
        auto pnl = get_f64(data, "unrealisedPnl");
        if (!pnl) pnl = get_f64(data, "unrealisedPnL");
        auto floor0 = [](double x) { return std::isnan(x) || x < 0.0 ? 0.0 : x; };
        const double usdt = floor0(floor0(*equity - pnl.value_or(0.0)) - usdc);
        out.insert_or_assign(Asset("usdt"), Balance{usdt, 0});
        if (usdc > 0.0) out.insert_or_assign(Asset("usdc"), Balance{usdc, 0});
        return out;
    }
    for (std::string_view coin : {std::string_view("USDT"), std::string_view("USDC")}) {
        const bj::value* row = row_of(coin);
        if (row == nullptr) continue;
        auto balance = get_f64(*row, "balance");
        if (!balance) {
            return tl::unexpected(ApiError::parse("assets: " + std::string(coin) + " row missing balance"));
        }
        out.insert_or_assign(Asset::lowercased(coin), Balance{*balance, 0});
    }
    return out;
}

ApiResult<BitgetAccountSettings> parse_account_settings(const bj::value& data) {
    const bj::object* obj = data.if_object();
    if (obj == nullptr) return tl::unexpected(ApiError::parse("account/settings: missing accountMode"));
    BitgetAccountSettings out{std::string(), std::string(text(data, "holdMode").value_or("")),
                              std::string(text(data, "assetMode").value_or(""))};
    if (!obj->contains("accountMode")) {
        out.mode_unstated = true;
        return out;
    }
    auto mode = text(data, "accountMode");
    if (!mode) return tl::unexpected(ApiError::parse("account/settings: missing accountMode"));
    out.account_mode = std::string(*mode);
    return out;
}

std::optional<OpenOrder> parse_order_info(const bj::value& data) { return futures_order(data, true); }

OpenOrdersPage parse_open_orders(const bj::value& data) {
    OpenOrdersPage page;
    page.cursor = std::string(text(data, "cursor").value_or(""));
    const bj::value* list = member(data, "list");
    const bj::array* rows = list != nullptr ? list->if_array() : nullptr;
    if (rows == nullptr) return page;
    page.orders.reserve(rows->size());
    for (const bj::value& row : *rows) {
        if (auto o = futures_order(row, true)) page.orders.push_back(std::move(*o));
    }
    return page;
}

}  // namespace parsers_uta

// ---- spot ------------------------------------------------------------------------------------

namespace parsers_spot {

std::optional<double> precision_to_step(const bj::value& obj, std::string_view key) {
    const bj::value* v = member(obj, key);
    if (v == nullptr) return std::nullopt;
    std::optional<std::int64_t> n;
    if (v->is_int64()) {
        n = v->get_int64();
    } else if (v->is_uint64()) {
        if (v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            n = static_cast<std::int64_t>(v->get_uint64());
        }
    } else if (v->is_string()) {
        n = utils::signed_integer(v->get_string());
    }
    if (!n) return std::nullopt;
    return std::pow(10.0, -static_cast<double>(*n));
}

ApiResult<InstrumentMap> parse_symbols(const bj::value& data) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("spot symbols: expected JSON array"));
    InstrumentMap out;
    for (const bj::value& row : *rows) {
        if (!text_is(row, "status", "online")) continue;
        auto base = text(row, "baseCoin");
        auto quote = text(row, "quoteCoin");
        if (!base || !quote) continue;
        const Symbol symbol{Asset::lowercased(*base), Asset::lowercased(*quote)};
        if (auto native = text(row, "symbol")) registry::register_symbol(primitives::Exchange::Bitget, *native, symbol);
        auto tick = precision_to_step(row, "pricePrecision");
        auto lot = precision_to_step(row, "quantityPrecision");
        if (!tick || !lot) continue;
        out.insert_or_assign(symbol, instrument(symbol, InstrumentKind::Spot, *tick, *lot,
                                                get_f64(row, "minOrderQty").value_or(*lot),
                                                first_f64(row, {"minTradeUSDT", "minOrderAmount"}).value_or(0.0)));
    }
    return out;
}

ApiResult<TickerMap> parse_tickers(const bj::value& data, std::int64_t now_ms) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) return tl::unexpected(ApiError::parse("spot tickers: expected JSON array"));
    TickerMap out;
    for (const bj::value& row : *rows) {
        auto native = text(row, "symbol");
        auto symbol = native ? exchange::bitget::split_usdt_usdc(*native, true) : std::nullopt;
        if (!symbol) continue;
        auto bid = first_f64(row, {"bidPr", "bid1Price"});
        auto ask = first_f64(row, {"askPr", "ask1Price"});
        if (!bid || !ask) continue;
        std::int64_t ts = now_ms;
        if (auto t = get_f64(row, "ts")) {
            const double clamped = std::clamp(*t, -9.2e18, 9.2e18);
            ts = static_cast<std::int64_t>(clamped);
        }
        market_state::admit_quote(out, *symbol,
                                  primitives::BookTicker{*bid, *ask, first_f64(row, {"bidSz", "bid1Size"}).value_or(0.0),
                                                         first_f64(row, {"askSz", "ask1Size"}).value_or(0.0),
                                                         std::nullopt, ts});
    }
    return out;
}

ApiResult<BalanceMap> parse_assets(const bj::value& data) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) {
        const bj::value* assets = member(data, "assets");
        rows = assets != nullptr ? assets->if_array() : nullptr;
    }
    if (rows == nullptr) return tl::unexpected(ApiError::parse("spot assets: expected array (data[] or data.assets[])"));
    BalanceMap out;
    for (const bj::value& row : *rows) {
        auto coin = text(row, "coin");
        if (!coin) continue;
        auto amount = get_f64(row, "balance");
        if (!amount) {
            amount = get_f64(row, "available").value_or(0.0) + get_f64(row, "frozen").value_or(0.0) +
                     get_f64(row, "locked").value_or(0.0);
        }
        if (*amount == 0.0) continue;
        out.insert_or_assign(Asset::lowercased(*coin), Balance{*amount, row_time(row, "uTime")});
    }
    return out;
}

OpenOrder parse_order(const bj::value& row, const Symbol& symbol) {
    OpenOrder o;
    o.symbol = symbol;
    o.order_id = std::string(text(row, "orderId").value_or(""));
    o.client_order_id = std::string(text(row, "clientOid").value_or(""));
    o.side = text_is(row, "side", "sell") ? primitives::Side::Sell : primitives::Side::Buy;
    o.size = first_f64(row, {"size", "qty"}).value_or(0.0);
    o.filled_size = first_f64(row, {"baseVolume", "cumExecQty", "fillQuantity"}).value_or(0.0);
    o.avg_price = first_f64(row, {"priceAvg", "avgPrice"}).value_or(0.0);
    // A limit order listed without "price" carries its limit in priceAvg: never price it 0.
    o.price = get_f64(row, "price").value_or(o.avg_price);
    o.order_type = text_is(row, "orderType", "market") ? primitives::OrderType::Market : primitives::OrderType::Limit;
    auto force = text(row, "force");
    o.time_in_force = tif_of(force ? force : text(row, "timeInForce"));
    auto status = text(row, "status");
    if (!status) status = text(row, "orderStatus");
    // Spot reads only the final states by name; live orders go by their filled size.
    if (status && *status == "filled") {
        o.status = OrderStatus::Filled;
    } else if (status && (*status == "canceled" || *status == "cancelled")) {
        o.status = OrderStatus::Canceled;
    } else if (status && *status == "partially_filled") {
        o.status = OrderStatus::PartiallyFilled;
    } else {
        o.status = o.filled_size > 0.0 || std::isnan(o.filled_size) ? OrderStatus::PartiallyFilled : OrderStatus::New;
    }
    o.reduce_only = false;
    o.create_ts_ms = integer_text(row, "cTime").value_or(0);
    o.last_update_ts_ms = integer_text(row, "uTime").value_or(o.create_ts_ms);
    return o;
}

ApiResult<std::vector<OpenOrder>> parse_orders(const bj::value& data) {
    const bj::array* rows = data.if_array();
    if (rows == nullptr) {
        const bj::value* list = member(data, "list");
        rows = list != nullptr ? list->if_array() : nullptr;
    }
    if (rows == nullptr) return tl::unexpected(ApiError::parse("spot orders: expected array (data[] or data.list[])"));
    std::vector<OpenOrder> out;
    out.reserve(rows->size());
    for (const bj::value& row : *rows) {
        auto native = text(row, "symbol");
        auto symbol = native ? exchange::bitget::split_usdt_usdc(*native, true) : std::nullopt;
        if (!symbol) {
            warn_skipped("unreadable symbol", row);
            continue;
        }
        out.push_back(parse_order(row, *symbol));
    }
    return out;
}

}  // namespace parsers_spot
}  // namespace corvanite::bitget
