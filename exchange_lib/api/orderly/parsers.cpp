#include "exchange_lib/api/orderly/parsers.hpp"

#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::orderly::parsers {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::TimeInForce;

namespace {

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

std::int64_t ms(const bj::object& o, std::string_view key) {
    const auto v = num(o, key);
    // Out of range counts as absent.
    return v ? utils::whole_int64(*v).value_or(0) : 0;
}

const bj::object* object_field(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    return v != nullptr ? v->if_object() : nullptr;
}

const bj::object* data_of(const bj::value& reply) {
    const bj::object* top = reply.if_object();
    return top != nullptr ? object_field(*top, "data") : nullptr;
}

std::string id_text(const bj::value* v) {
    if (v == nullptr) return {};
    if (auto t = jr::text(v)) return std::string(*t);
    if (auto i = jr::integer(v)) return jr::integer_text(*i);
    return {};
}

OrderStatus read_status(std::string_view s) {
    if (s == "NEW") return OrderStatus::New;
    if (s == "PARTIAL_FILLED") return OrderStatus::PartiallyFilled;
    if (s == "FILLED") return OrderStatus::Filled;
    if (s == "CANCELLED") return OrderStatus::Canceled;
    return OrderStatus::other(std::string(s));
}

}  // namespace

ApiResult<BalanceMap> parse_holding(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    const bj::array* rows = data != nullptr ? jr::array_field(*data, "holding") : nullptr;
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.holding array"));
    BalanceMap out;
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        const auto token = jr::text_field(*row, "token");
        const auto amount = num(*row, "holding");
        if (!token || token->empty() || !amount || *amount == 0.0) continue;
        out.insert_or_assign(primitives::Asset(utils::to_lower(*token)),
                             primitives::Balance{*amount, ms(*row, "updated_time")});
    }
    return out;
}

ApiResult<Instruments> parse_instruments(const bj::value& reply, primitives::InstrumentKind kind) {
    const bj::object* data = data_of(reply);
    const bj::array* rows = data != nullptr ? jr::array_field(*data, "rows") : nullptr;
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    Instruments out;
    out.reserve(rows->size());
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        const auto native = jr::text_field(*row, "symbol");
        auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
        const auto tick = num(*row, "quote_tick");
        const auto lot = num(*row, "base_tick");
        if (!symbol || !tick || !lot || *tick <= 0.0 || *lot <= 0.0) continue;
        primitives::InstrumentInfo info;
        info.instrument = {*symbol, kind};
        info.tick_size = *tick;
        info.lot_size = *lot;
        info.min_order_size = num(*row, "base_min").value_or(*lot);
        info.min_notional = num(*row, "min_notional").value_or(0.0);
        out.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

primitives::Product symbol_product(const bj::object& row) {
    const auto native = jr::text_field(row, "symbol");
    if (!native) return primitives::Product::Any;
    if (native->starts_with("PERP_")) return primitives::Product::Perpetual;
    return native->starts_with("SPOT_") ? primitives::Product::Spot : primitives::Product::Other;
}

std::optional<OpenOrder> parse_order(const bj::object& row) {
    const auto native = jr::text_field(row, "symbol");
    auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
    if (!symbol) return std::nullopt;
    OpenOrder o;
    o.symbol = std::move(*symbol);
    o.product = symbol_product(row);
    o.order_id = id_text(jr::field(row, "order_id"));
    o.client_order_id = id_text(jr::field(row, "client_order_id"));
    o.side = jr::text_field(row, "side") == std::optional<std::string_view>("SELL") ? Side::Sell : Side::Buy;
    o.size = num(row, "quantity").value_or(0.0);
    o.price = num(row, "price").value_or(0.0);
    o.status = read_status(jr::text_field(row, "status").value_or(""));
    const auto type = jr::text_field(row, "type").value_or("LIMIT");
    o.order_type = type == "MARKET" ? OrderType(OrderType::Market) : OrderType(OrderType::Limit);
    if (type == "POST_ONLY") {
        o.time_in_force = TimeInForce::PostOnly;
    } else if (type == "IOC") {
        o.time_in_force = TimeInForce::Ioc;
    } else if (type == "FOK") {
        o.time_in_force = TimeInForce::Fok;
    }
    // The order list documents total_executed_quantity; single-order replies say executed.
    auto filled = num(row, "total_executed_quantity");
    if (!filled) filled = num(row, "executed");
    if (!filled) filled = num(row, "executed_quantity");
    o.filled_size = filled.value_or(0.0);
    o.avg_price = num(row, "average_executed_price").value_or(0.0);
    o.reduce_only = jr::boolean_field(row, "reduce_only").value_or(false);
    o.create_ts_ms = ms(row, "created_time");
    o.last_update_ts_ms = ms(row, "updated_time");
    return o;
}

ApiResult<TradePage> parse_trades(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    const bj::array* rows = data != nullptr ? jr::array_field(*data, "rows") : nullptr;
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    TradePage page;
    page.rows = rows->size();
    page.fills.reserve(rows->size());
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        const auto native = jr::text_field(*row, "symbol");
        auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
        std::string trade_id = id_text(jr::field(*row, "id"));
        std::string order_id = id_text(jr::field(*row, "order_id"));
        const auto side = jr::text_field(*row, "side");
        const auto price = num(*row, "executed_price");
        const auto size = num(*row, "executed_quantity");
        if (!symbol || trade_id.empty() || order_id.empty() || !side || (*side != "BUY" && *side != "SELL") || !price ||
            !size || !(*size > 0.0))
            continue;
        primitives::Order f;
        f.symbol = std::move(*symbol);
        f.product = symbol_product(*row);
        f.order_id = std::move(order_id);
        f.trade_id = std::move(trade_id);
        f.side = *side == "SELL" ? Side::Sell : Side::Buy;
        f.status = OrderStatus::other("Fill");
        f.last_executed_size = *size;
        f.last_executed_price = *price;
        f.commission_size = num(*row, "fee").value_or(0.0);
        if (const auto asset = jr::text_field(*row, "fee_asset"); asset && !asset->empty()) {
            f.commission_asset = primitives::Asset::lowercased(*asset);
        }
        const bj::value* maker = jr::field(*row, "is_maker");
        if (const auto b = jr::boolean(maker)) {
            f.trade_is_maker_side = *b;
        } else if (const auto i = jr::integer(maker)) {
            f.trade_is_maker_side = *i != 0;
        }
        f.realized_profit = num(*row, "realized_pnl").value_or(0.0);
        f.last_update_ts_ms = ms(*row, "executed_timestamp");
        f.info_source = primitives::InfoSource::QueryOrderApi;
        page.fills.push_back(std::move(f));
    }
    if (const bj::object* meta = object_field(*data, "meta")) page.total = jr::integer_field(*meta, "total");
    return page;
}

ApiResult<OrderPage> parse_orders(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    const bj::array* rows = data != nullptr ? jr::array_field(*data, "rows") : nullptr;
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    OrderPage page;
    page.rows = rows->size();
    page.orders.reserve(rows->size());
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        if (auto o = parse_order(*row)) page.orders.push_back(std::move(*o));
    }
    if (const bj::object* meta = object_field(*data, "meta")) {
        page.total = jr::integer_field(*meta, "total");
        page.current_page = jr::integer_field(*meta, "current_page");
        page.records_per_page = jr::integer_field(*meta, "records_per_page");
    }
    return page;
}

}  // namespace corvanite::orderly::parsers
