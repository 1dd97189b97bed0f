#include "exchange_lib/api/binance/parse_order.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;

using primitives::ApiError;
using primitives::Exchange;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

// The three readers were written against three Binance answers and map some words
// differently; the word tables shared with the stream events are public (parse_order.hpp),
// the open-order lists keep their own below.

// Unknown and missing statuses are judged by the fill: a resting spot order either has
// traded some or none.
OrderStatus spot_open_status(std::optional<std::string_view> s, double filled) {
    if (s) {
        if (*s == "NEW") return OrderStatus::New;
        if (*s == "PARTIALLY_FILLED") return OrderStatus::PartiallyFilled;
        if (*s == "FILLED") return OrderStatus::Filled;
        if (*s == "CANCELED" || *s == "REJECTED" || *s == "PENDING_CANCEL") return OrderStatus::Canceled;
        if (*s == "EXPIRED") return OrderStatus::Expired;
    }
    return filled > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
}

// The futures open-order list knows only the two words the system itself sends there.
TimeInForce futures_open_time_in_force(std::string_view s) {
    if (s == "IOC") return TimeInForce::Ioc;
    if (s == "GTX") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(s));
}

double decimal_or_zero(const bj::object& obj, std::string_view key) {
    return jr::decimal_text_field(obj, key).value_or(0.0);
}

double number_or_zero(const bj::object& obj, std::string_view key) {
    return jr::number_or_text(obj.if_contains(key)).value_or(0.0);
}

const bj::object& empty_order_object() {
    static const bj::object empty;
    return empty;
}

}  // namespace

namespace parsers {

namespace {
// The five words every table shares.
std::optional<OrderStatus> common_status(std::string_view s) {
    if (s == "NEW") return OrderStatus::New;
    if (s == "PARTIALLY_FILLED") return OrderStatus::PartiallyFilled;
    if (s == "FILLED") return OrderStatus::Filled;
    if (s == "CANCELED") return OrderStatus::Canceled;
    if (s == "EXPIRED") return OrderStatus::Expired;
    return std::nullopt;
}
}  // namespace

OrderStatus order_status(std::string_view s) {
    if (auto st = common_status(s)) return std::move(*st);
    if (s == "EXPIRED_IN_MATCH") return OrderStatus::Expired;
    return OrderStatus::other(std::string(s));
}

OrderStatus plain_order_status(std::string_view s) {
    if (auto st = common_status(s)) return std::move(*st);
    return OrderStatus::other(std::string(s));
}

OrderType order_type(std::string_view s) {
    if (s == "LIMIT") return OrderType::Limit;
    if (s == "MARKET") return OrderType::Market;
    return OrderType::other(std::string(s));
}

TimeInForce time_in_force(std::string_view s) {
    if (s == "GTC") return TimeInForce::Gtc;
    if (s == "IOC") return TimeInForce::Ioc;
    if (s == "FOK") return TimeInForce::Fok;
    if (s == "GTX") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(s));
}

TimeInForce spot_time_in_force(std::string_view s) {
    if (s == "GTC") return TimeInForce::Gtc;
    if (s == "IOC") return TimeInForce::Ioc;
    if (s == "FOK") return TimeInForce::Fok;
    return TimeInForce::other(std::string(s));
}

double cumulative_quote_qty(const bj::object& obj, double filled) {
    if (!(filled > 0.0)) return 0.0;
    return decimal_or_zero(obj, "cummulativeQuoteQty") / filled;
}

std::optional<std::int64_t> transact_time(bool found, std::int64_t update_time, const bj::object& obj) {
    if (found) return update_time;
    return jr::integer_field(obj, "transactTime");
}

ApiResult<Order> parse_order(const bj::value& value, InfoSource source, Exchange exchange, const Symbol* asked) {
    const bj::object* p = jr::as_object(value);
    const bj::object& obj = p ? *p : empty_order_object();

    auto native = jr::text_field(obj, "symbol");
    if (!native) return tl::unexpected(jr::missing("symbol"));
    std::optional<Symbol> symbol;
    if (asked != nullptr && *native == exchange::binance::symbol_to_native(*asked)) {
        symbol = *asked;
    } else {
        symbol = registry::symbol_from_native(*native, exchange);
    }
    if (!symbol) return tl::unexpected(jr::parse_error("unknown symbol: ", *native));

    auto order_id = jr::integer_field(obj, "orderId");
    if (!order_id) return tl::unexpected(jr::missing("orderId"));

    // A cancel or amendment reply names the order it acted on in origClientOrderId.
    std::string client_order_id;
    auto orig = jr::text_field(obj, "origClientOrderId");
    if (orig && !orig->empty()) {
        client_order_id = *orig;
    } else if (auto cid = jr::text_field(obj, "clientOrderId")) {
        client_order_id = *cid;
    }

    auto side_text = jr::text_field(obj, "side");
    Side side;
    if (side_text == "BUY") {
        side = Side::Buy;
    } else if (side_text == "SELL") {
        side = Side::Sell;
    } else {
        return tl::unexpected(ApiError::parse("invalid side"));
    }

    Order order;
    order.size = decimal_or_zero(obj, "origQty");
    order.price = decimal_or_zero(obj, "price");
    order.filled_size = decimal_or_zero(obj, "executedQty");
    // Binance reports "0.00000" here before the first fill and on some replies after it.
    auto avg = jr::decimal_text_field(obj, "avgPrice");
    order.avg_price = (avg && *avg > 0.0) ? *avg : cumulative_quote_qty(obj, order.filled_size);

    auto status = jr::text_field(obj, "status");
    if (!status) return tl::unexpected(jr::missing("status"));
    order.status = order_status(*status);

    auto type = jr::text_field(obj, "type");
    if (type == "LIMIT_MAKER") {
        // Spot's post-only limit order; its timeInForce (GTC) says nothing about that.
        order.order_type = OrderType::Limit;
        order.time_in_force = TimeInForce::PostOnly;
    } else {
        if (type) order.order_type = order_type(*type);
        if (auto t = jr::text_field(obj, "timeInForce")) order.time_in_force = time_in_force(*t);
    }
    order.original_order_type = order.order_type;
    order.reduce_only = jr::boolean_field(obj, "reduceOnly").value_or(false);

    auto update = jr::integer_field(obj, "updateTime");
    order.last_update_ts_ms = transact_time(update.has_value(), update.value_or(0), obj).value_or(0);

    order.symbol = std::move(*symbol);
    order.order_id = jr::integer_text(*order_id);
    order.client_order_id = std::move(client_order_id);
    order.side = side;
    order.create_ts_ms = 0;
    order.info_source = source;
    return order;
}

ApiResult<Order> parse_order_response(const bj::value& value, InfoSource source) {
    return parse_order(value, source, Exchange::BinanceFutures);
}

namespace {

// One futures open order; nothing (no error) when the native rule does not know the symbol.
ApiResult<std::optional<OpenOrder>> futures_open_order(const bj::value& entry) {
    const bj::object* p = jr::as_object(entry);
    const bj::object& obj = p ? *p : empty_order_object();

    auto native = jr::text_field(obj, "symbol");
    if (!native) return tl::unexpected(jr::missing("symbol"));
    std::optional<Symbol> symbol = exchange::binance::symbol_from_native(*native);
    if (!symbol) return std::optional<OpenOrder>();

    OpenOrder o;
    o.symbol = std::move(*symbol);

    auto order_id = jr::require_integer(obj, "orderId");
    if (!order_id) return tl::unexpected(order_id.error());
    o.order_id = jr::integer_text(*order_id);

    auto cid = jr::require_text(obj, "clientOrderId");
    if (!cid) return tl::unexpected(cid.error());
    o.client_order_id = *cid;

    auto side = jr::require_text(obj, "side");
    if (!side) return tl::unexpected(side.error());
    if (*side == "BUY") {
        o.side = Side::Buy;
    } else if (*side == "SELL") {
        o.side = Side::Sell;
    } else {
        return tl::unexpected(jr::parse_error("unknown side: ", *side));
    }

    struct Decimal {
        std::string_view key;
        double OpenOrder::*field;
    };
    static constexpr Decimal decimals[] = {{"origQty", &OpenOrder::size},
                                           {"price", &OpenOrder::price},
                                           {"executedQty", &OpenOrder::filled_size},
                                           {"avgPrice", &OpenOrder::avg_price}};
    for (const auto& d : decimals) {
        auto v = api::parse_decimal_field(obj, d.key);
        if (!v) return tl::unexpected(v.error());
        o.*d.field = *v;
    }

    auto status = jr::require_text(obj, "status");
    if (!status) return tl::unexpected(status.error());
    o.status = plain_order_status(*status);

    auto type = jr::require_text(obj, "type");
    if (!type) return tl::unexpected(type.error());
    o.order_type = order_type(*type);

    auto tif = jr::require_text(obj, "timeInForce");
    if (!tif) return tl::unexpected(tif.error());
    o.time_in_force = futures_open_time_in_force(*tif);

    auto reduce_only = jr::require_boolean(obj, "reduceOnly");
    if (!reduce_only) return tl::unexpected(reduce_only.error());
    o.reduce_only = *reduce_only;

    auto time = jr::require_integer(obj, "time");
    if (!time) return tl::unexpected(time.error());
    o.create_ts_ms = *time;

    auto update = jr::require_integer(obj, "updateTime");
    if (!update) return tl::unexpected(update.error());
    o.last_update_ts_ms = *update;

    return std::optional<OpenOrder>(std::move(o));
}

}  // namespace

ApiResult<std::vector<OpenOrder>> parse_futures_open_orders(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    std::vector<OpenOrder> out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        auto o = futures_open_order(entry);
        if (!o) return tl::unexpected(std::move(o.error()));
        if (*o) out.push_back(std::move(**o));
    }
    return out;
}

}  // namespace parsers

namespace parsers_spot {

namespace {

std::optional<OpenOrder> spot_open_order(const bj::value& entry, Exchange exchange) {
    const bj::object* obj = jr::as_object(entry);
    if (obj == nullptr) return std::nullopt;

    auto native = jr::text_field(*obj, "symbol");
    if (!native) return std::nullopt;
    // Spot symbols learnt from the instrument list come first: their quote may be one the
    // native rule does not know.
    std::optional<Symbol> symbol = registry::symbol_from_native(*native, exchange);
    if (!symbol) return std::nullopt;

    OpenOrder o;
    o.symbol = std::move(*symbol);
    if (auto id = jr::integer_field(*obj, "orderId")) o.order_id = jr::integer_text(*id);
    if (auto cid = jr::text_field(*obj, "clientOrderId")) o.client_order_id = *cid;
    o.side = jr::text_field(*obj, "side") == "SELL" ? Side::Sell : Side::Buy;
    o.size = number_or_zero(*obj, "origQty");
    o.filled_size = number_or_zero(*obj, "executedQty");
    o.price = number_or_zero(*obj, "price");

    auto type = jr::text_field(*obj, "type");
    o.order_type = type == "MARKET" ? OrderType::Market : OrderType::Limit;
    if (type == "LIMIT_MAKER") {
        // Binance's post-only limit order; its timeInForce says nothing about that.
        o.time_in_force = TimeInForce::PostOnly;
    } else if (auto tif = jr::text_field(*obj, "timeInForce")) {
        o.time_in_force = parsers::spot_time_in_force(*tif);
    }

    o.status = spot_open_status(jr::text_field(*obj, "status"), o.filled_size);
    if (o.filled_size > 0.0) o.avg_price = number_or_zero(*obj, "cummulativeQuoteQty") / o.filled_size;
    o.create_ts_ms = jr::integer_field(*obj, "time").value_or(0);
    o.last_update_ts_ms = jr::integer_field(*obj, "updateTime").value_or(o.create_ts_ms);
    return o;
}

}  // namespace

ApiResult<std::vector<OpenOrder>> parse_open_orders(const bj::value& v) {
    return parse_open_orders_of(v, Exchange::Binance);
}

ApiResult<std::vector<OpenOrder>> parse_open_orders_of(const bj::value& v, Exchange exchange) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(primitives::ApiError::parse("openOrders: expected array"));
    std::vector<OpenOrder> out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        if (auto o = spot_open_order(entry, exchange)) out.push_back(std::move(*o));
    }
    return out;
}

}  // namespace parsers_spot

}  // namespace corvanite::binance
