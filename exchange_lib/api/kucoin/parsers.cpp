#include "exchange_lib/api/kucoin/parsers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/kept_native.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::kucoin {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

namespace {

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

Side read_side(const bj::object& o) { return jr::text_field(o, "side") == std::optional<std::string_view>("sell") ? Side::Sell : Side::Buy; }

OrderType read_type(const bj::object& o) {
    return jr::text_field(o, "type") == std::optional<std::string_view>("market") ? OrderType::Market : OrderType::Limit;
}

std::string text_or_empty(const bj::object& o, std::string_view key) {
    return std::string(jr::text_field(o, key).value_or(""));
}

// Order bodies are written in place into a buffer of this thread's written frames.
constexpr std::size_t kBodyReserve = 320;

std::string_view tif_text(const TimeInForce& tif) {
    switch (tif.kind()) {
        case TimeInForce::Ioc: return "IOC";
        case TimeInForce::Fok: return "FOK";
        default: return "GTC";
    }
}

constexpr std::string_view kParsersLogTarget = "exchange_lib::api::kucoin";

// One element of a list that cannot be read is left out, never silently: the rest still counts.
void warn_skipped(std::string_view list, const bj::value& element) {
    log::warn(kParsersLogTarget, "kucoin list element skipped: unreadable",
              {{"list", std::string(list)}, {"element", json_text::compact(element)}});
}

template <class Page>
ApiResult<OrderPage> read_page(const bj::value& data, std::string_view missing_items, Page&& item_to_order) {
    const bj::object* obj = data.if_object();
    const bj::array* items = obj != nullptr ? jr::array_field(*obj, "items") : nullptr;
    if (items == nullptr) return tl::unexpected(ApiError::parse(std::string(missing_items)));
    OrderPage page;
    page.orders.reserve(items->size());
    for (const bj::value& v : *items) {
        const bj::object* item = v.if_object();
        std::optional<OpenOrder> order = item != nullptr ? item_to_order(*item) : std::nullopt;
        if (!order) {
            warn_skipped("open orders", v);
            continue;
        }
        page.orders.push_back(std::move(*order));
    }
    page.current_page = jr::integer_field(*obj, "currentPage");
    page.total_page = jr::integer_field(*obj, "totalPage");
    return page;
}

}  // namespace

namespace parsers {

TimeInForce read_time_in_force(const bj::object& item) {
    const auto tif = jr::text_field(item, "timeInForce");
    if (tif == std::optional<std::string_view>("IOC")) return TimeInForce::Ioc;
    if (tif == std::optional<std::string_view>("FOK")) return TimeInForce::Fok;
    if (jr::boolean_field(item, "postOnly") == std::optional<bool>(true)) return TimeInForce::PostOnly;
    if (!tif || *tif == "GTC") return TimeInForce::Gtc;
    return TimeInForce::other(std::string(*tif));
}

ApiResult<Instruments> parse_contracts(const bj::value& data, InstrumentKind kind) {
    const bj::array* arr = data.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("contracts: expected JSON array"));
    Instruments out;
    out.reserve(arr->size());
    for (const bj::value& v : *arr) {
        const bj::object* c = v.if_object();
        if (c == nullptr) continue;
        const auto settle = jr::text_field(*c, "settleCurrency");
        if (!settle || (*settle != "USDT" && *settle != "USDC")) continue;
        if (jr::boolean_field(*c, "isInverse") == std::optional<bool>(true)) continue;
        const auto native = jr::text_field(*c, "symbol");
        if (!native) continue;
        auto symbol = exchange::kucoin::futures_symbol_from_native(*native);
        if (!symbol) continue;
        const auto tick = num(*c, "tickSize");
        if (!tick) continue;
        const auto multiplier = num(*c, "multiplier");
        if (!multiplier) continue;
        const double lot = num(*c, "lotSize").value_or(1.0);
        InstrumentInfo info;
        info.instrument = {*symbol, kind};
        info.tick_size = *tick;
        info.lot_size = lot;
        info.min_order_size = lot;
        info.min_notional = 0.0;
        info.contract_value = *multiplier;
        out.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

ApiResult<PositionMap> parse_positions(const bj::value& data) {
    const bj::array* arr = data.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("positions: expected JSON array"));
    PositionMap out;
    for (const bj::value& v : *arr) {
        const bj::object* p = v.if_object();
        if (p == nullptr) continue;
        const auto native = jr::text_field(*p, "symbol");
        auto symbol = native ? exchange::kucoin::futures_symbol_from_native(*native) : std::nullopt;
        if (!symbol) continue;
        const auto qty = num(*p, "currentQty");
        if (!qty || *qty == 0.0) continue;
        // "currentTimestamp": the venue's time the row was read at.
        const std::int64_t at = std::max<std::int64_t>(jr::integer_field(*p, "currentTimestamp").value_or(0), 0);
        out.insert_or_assign(std::move(*symbol),
                             primitives::Position{*qty, num(*p, "avgEntryPrice").value_or(0.0), at});
    }
    return out;
}

ApiResult<BalanceMap> parse_account_overview(const bj::value& data, std::string_view asked_currency) {
    const bj::object* o = data.if_object();
    const auto amount = o != nullptr ? num(*o, "marginBalance") : std::nullopt;
    if (!amount) return tl::unexpected(ApiError::parse("account-overview: missing marginBalance"));
    BalanceMap out;
    out.emplace(primitives::Asset::lowercased(asked_currency), primitives::Balance{*amount, 0});
    return out;
}

ApiResult<std::string> parse_account_mode(const bj::value& data) {
    const bj::object* o = data.if_object();
    const auto mode = o != nullptr ? jr::text_field(*o, "selfAccountMode") : std::nullopt;
    if (!mode) return tl::unexpected(ApiError::parse("account/mode: missing selfAccountMode"));
    return std::string(*mode);
}

ApiResult<std::int64_t> parse_position_mode(const bj::value& data) {
    const bj::object* o = data.if_object();
    const auto mode = o != nullptr ? jr::integer_field(*o, "positionMode") : std::nullopt;
    if (!mode) return tl::unexpected(ApiError::parse("getPositionMode: missing positionMode"));
    return *mode;
}

ApiResult<primitives::FeeRate> parse_trade_fees(const bj::value& data) {
    const bj::value* row = &data;
    if (const bj::array* a = data.if_array()) row = a->empty() ? nullptr : &a->front();
    const bj::object* o = row != nullptr ? row->if_object() : nullptr;
    if (o == nullptr) return tl::unexpected(ApiError::parse("trade-fees: no fee row"));
    const auto taker = num(*o, "takerFeeRate");
    const auto maker = num(*o, "makerFeeRate");
    if (!taker || !maker) return tl::unexpected(ApiError::parse("trade-fees: missing takerFeeRate or makerFeeRate"));
    return primitives::FeeRate{*taker, *maker};
}

std::optional<OpenOrder> parse_order(const bj::object& item) {
    const auto native = jr::text_field(item, "symbol");
    auto symbol = native ? exchange::kucoin::futures_symbol_from_native(*native) : std::nullopt;
    if (!symbol) return std::nullopt;
    OpenOrder o;
    o.symbol = std::move(*symbol);
    o.order_id = text_or_empty(item, "id");
    o.client_order_id = text_or_empty(item, "clientOid");
    o.side = read_side(item);
    o.size = num(item, "size").value_or(0.0);
    o.price = num(item, "price").value_or(0.0);
    o.filled_size = num(item, "filledSize").value_or(0.0);
    o.status = o.filled_size > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    o.order_type = read_type(item);
    o.time_in_force = read_time_in_force(item);
    o.reduce_only = jr::boolean_field(item, "reduceOnly").value_or(false);
    o.avg_price = 0.0;
    o.create_ts_ms = jr::integer_field(item, "createdAt").value_or(0);
    o.last_update_ts_ms = jr::integer_field(item, "updatedAt").value_or(o.create_ts_ms);
    return o;
}

ApiResult<OrderPage> parse_open_orders(const bj::value& data) {
    return read_page(data, "orders: missing items array", [](const bj::object& item) { return parse_order(item); });
}

}  // namespace parsers

namespace parsers_spot {

ApiResult<Instruments> parse_symbols(const bj::value& data) {
    const bj::array* arr = data.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("symbols: expected JSON array"));
    Instruments out;
    out.reserve(arr->size());
    for (const bj::value& v : *arr) {
        const bj::object* s = v.if_object();
        if (s == nullptr) continue;
        if (jr::boolean_field(*s, "enableTrading") != std::optional<bool>(true)) continue;
        const auto native = jr::text_field(*s, "symbol");
        auto symbol = native ? exchange::kucoin::spot_symbol_from_native(*native) : std::nullopt;
        if (!symbol) continue;
        const auto tick = num(*s, "priceIncrement");
        if (!tick) continue;
        const auto lot = num(*s, "baseIncrement");
        if (!lot) continue;
        const double quote_min = num(*s, "quoteMinSize").value_or(0.0);
        const double min_funds = num(*s, "minFunds").value_or(0.0);
        InstrumentInfo info;
        info.instrument = {*symbol, InstrumentKind::Spot};
        info.tick_size = *tick;
        info.lot_size = *lot;
        info.min_order_size = num(*s, "baseMinSize").value_or(*lot);
        info.min_notional = std::fmax(quote_min, min_funds);
        info.contract_value = 1.0;
        out.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

ApiResult<BookTickers> parse_all_tickers(const bj::value& data, std::int64_t now_ms) {
    const bj::object* obj = data.if_object();
    const bj::array* arr = obj != nullptr ? jr::array_field(*obj, "ticker") : nullptr;
    if (arr == nullptr) return tl::unexpected(ApiError::parse("allTickers: missing ticker array"));
    const std::int64_t ts = jr::integer_field(*obj, "time").value_or(now_ms);
    BookTickers out;
    out.reserve(arr->size());
    for (const bj::value& v : *arr) {
        const bj::object* t = v.if_object();
        if (t == nullptr) continue;
        const auto native = jr::text_field(*t, "symbol");
        auto symbol = native ? exchange::kucoin::spot_symbol_from_native(*native) : std::nullopt;
        if (!symbol) continue;
        primitives::BookTicker bt;
        bt.bid = num(*t, "buy").value_or(0.0);
        bt.ask = num(*t, "sell").value_or(0.0);
        bt.bid_size = num(*t, "bestBidSize").value_or(0.0);
        bt.ask_size = num(*t, "bestAskSize").value_or(0.0);
        bt.ts_ms = ts;
        market_state::admit_quote(out, *symbol, bt);
    }
    return out;
}

ApiResult<BalanceMap> parse_accounts(const bj::value& data) {
    const bj::array* arr = data.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("accounts: expected JSON array"));
    BalanceMap out;
    for (const bj::value& v : *arr) {
        const bj::object* a = v.if_object();
        if (a == nullptr) continue;
        if (const auto type = jr::text_field(*a, "type"); type && *type != "trade") continue;
        const auto currency = jr::text_field(*a, "currency");
        if (!currency) continue;
        double amount = 0.0;
        if (const auto balance = num(*a, "balance")) {
            amount = *balance;
        } else {
            amount = num(*a, "available").value_or(0.0) + num(*a, "holds").value_or(0.0);
        }
        if (amount == 0.0) continue;
        out.insert_or_assign(primitives::Asset::lowercased(*currency), primitives::Balance{amount, 0});
    }
    return out;
}

primitives::Product trade_type_product(const bj::object& item) {
    const auto type = jr::text_field(item, "tradeType");
    if (!type) return primitives::Product::Any;
    if (*type == "TRADE") return primitives::Product::Spot;
    return type->starts_with("MARGIN") ? primitives::Product::Margin : primitives::Product::Other;
}

OpenOrder parse_order(const bj::object& item, Symbol symbol) {
    OpenOrder o;
    o.symbol = std::move(symbol);
    o.product = trade_type_product(item);
    o.order_id = text_or_empty(item, "id");
    o.client_order_id = text_or_empty(item, "clientOid");
    o.side = read_side(item);
    o.size = num(item, "size").value_or(0.0);
    o.price = num(item, "price").value_or(0.0);
    o.filled_size = num(item, "dealSize").value_or(0.0);
    o.status = o.filled_size > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    o.order_type = read_type(item);
    o.time_in_force = parsers::read_time_in_force(item);
    o.reduce_only = false;
    o.avg_price = o.filled_size > 0.0 ? num(item, "dealFunds").value_or(0.0) / o.filled_size : 0.0;
    o.create_ts_ms = jr::integer_field(item, "createdAt").value_or(0);
    o.last_update_ts_ms = o.create_ts_ms;
    return o;
}

ApiResult<OrderPage> parse_open_orders(const bj::value& data) {
    return read_page(data, "spot orders: missing items array", [](const bj::object& item) -> std::optional<OpenOrder> {
        const auto native = jr::text_field(item, "symbol");
        auto symbol = native ? exchange::kucoin::spot_symbol_from_native(*native) : std::nullopt;
        if (!symbol) return std::nullopt;
        return parse_order(item, std::move(*symbol));
    });
}

}  // namespace parsers_spot

namespace client {

ApiResult<std::string> order_body(std::string_view client_order_id, const Symbol& symbol, Side side,
                                  std::optional<double> price, double size, const TimeInForce& tif,
                                  bool reduce_only) {
    if (tif.kind() == TimeInForce::Fok || tif.kind() == TimeInForce::Other) {
        std::string name = tif.kind() == TimeInForce::Fok ? std::string("FOK") : tif.other_text();
        return tl::unexpected(ApiError::parse("kucoin futures does not take time in force " + name));
    }
    std::string out = json_text::frame::take_buffer(kBodyReserve);
    {
        json_text::frame::Out w(out);
        w.lit("{").text_member("clientOid", client_order_id, true);
        w.text_member("symbol", exchange::kept_native<&exchange::kucoin::symbol_to_native>(symbol));
        if (side == Side::Sell) {
            w.lit(R"(,"side":"sell","size":)");
        } else {
            w.lit(R"(,"side":"buy","size":)");
        }
        w.decimal(size);  // whole contracts print without a fraction; nothing is cut
        if (reduce_only) {
            w.lit(R"(,"reduceOnly":true,"marginMode":"CROSS")");
        } else {
            w.lit(R"(,"reduceOnly":false,"marginMode":"CROSS")");
        }
        if (price) {
            w.lit(R"(,"type":"limit","price":)").positional_text(*price);
            w.text_member("timeInForce", tif_text(tif));
            if (tif == TimeInForce::PostOnly) w.lit(R"(,"postOnly":true)");
        } else {
            w.lit(R"(,"type":"market")");
        }
        w.lit("}");
    }
    return out;
}

OpenOrder parse_order_response(const bj::value& data, const Symbol& symbol, Side side, OrderType type,
                               const TimeInForce& tif, double price, double size, bool reduce_only,
                               std::string_view sent_client_order_id) {
    const bj::object* obj = data.if_object();
    OpenOrder o;
    o.symbol = symbol;
    o.order_id = obj ? text_or_empty(*obj, "orderId") : std::string();
    const auto cid = obj ? jr::text_field(*obj, "clientOid") : std::nullopt;
    o.client_order_id = std::string(cid.value_or(sent_client_order_id));
    o.side = side;
    o.size = size;
    o.price = price;
    o.order_type = type;
    o.time_in_force = tif;
    o.reduce_only = reduce_only;
    o.status = OrderStatus::New;
    // The answer carries no venue time. Stamping it with the local clock would make the
    // private pushes of a fill made before the answer was read look older than this "New",
    // and the order table would drop them: the order would stay open after it filled.
    o.create_ts_ms = 0;
    o.last_update_ts_ms = 0;
    return o;
}

}  // namespace client

namespace client_spot {

std::string order_body(std::string_view client_order_id, const Symbol& symbol, Side side, const TimeInForce& tif,
                       double price, double size) {
    std::string out = json_text::frame::take_buffer(kBodyReserve);
    {
        json_text::frame::Out w(out);
        w.lit("{").text_member("clientOid", client_order_id, true);
        w.text_member("symbol", exchange::kucoin::spot_symbol_to_native(symbol));
        if (side == Side::Sell) {
            w.lit(R"(,"side":"sell")");
        } else {
            w.lit(R"(,"side":"buy")");
        }
        w.lit(R"(,"type":"limit","tradeType":"TRADE","price":)").positional_text(price);
        w.lit(R"(,"size":)").positional_text(size);
        w.text_member("timeInForce", tif_text(tif));
        if (tif == TimeInForce::PostOnly) w.lit(R"(,"postOnly":true)");
        w.lit("}");
    }
    return out;
}

OpenOrder parse_order_response(const bj::value& data, const Symbol& symbol, Side side, const TimeInForce& tif,
                               std::string_view sent_client_order_id, double price, double size) {
    return client::parse_order_response(data, symbol, side, OrderType::Limit, tif, price, size, false,
                                        sent_client_order_id);
}

}  // namespace client_spot

}  // namespace corvanite::kucoin
