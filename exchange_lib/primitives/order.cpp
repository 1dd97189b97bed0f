#include "exchange_lib/primitives/order.hpp"

namespace corvanite::primitives {

namespace {

template <class E>
void append_open_enum(std::string& out, const E& v) {
    if (v.is_other())
        debug_append_tuple(out, "Other", v.other_text());
    else
        out += v.name();
}

}  // namespace

std::string_view OrderType::name() const {
    constexpr std::string_view names[] = {"Limit", "Market", "Other"};
    return names[kind_];
}

std::string_view OrderStatus::name() const {
    constexpr std::string_view names[] = {"New", "PartiallyFilled", "Filled", "Canceled", "Expired", "Other"};
    return names[kind_];
}

std::string_view TimeInForce::name() const {
    constexpr std::string_view names[] = {"Gtc", "Ioc", "Fok", "PostOnly", "Other"};
    return names[kind_];
}

std::string_view info_source_name(InfoSource s) {
    constexpr std::string_view names[] = {"NewOrderApi", "ModifyOrderApi", "QueryOrderApi", "CancelOrderApi",
                                          "WebSocket"};
    return names[static_cast<int>(s)];
}

Order Order::from_open_order(OpenOrder open, InfoSource source) {
    Order o;
    o.symbol = std::move(open.symbol);
    o.order_id = std::move(open.order_id);
    o.client_order_id = std::move(open.client_order_id);
    o.side = open.side;
    o.size = open.size;
    o.price = open.price;
    o.status = std::move(open.status);
    o.order_type = open.order_type;
    o.original_order_type = std::move(open.order_type);
    o.filled_size = open.filled_size;
    o.time_in_force = std::move(open.time_in_force);
    o.reduce_only = open.reduce_only;
    o.commission_size = 0.0;
    o.commission_asset.reset();
    o.last_executed_size = 0.0;
    o.last_executed_price = 0.0;
    o.avg_price = open.avg_price;
    o.trade_is_maker_side = false;
    o.realized_profit = 0.0;
    o.create_ts_ms = open.create_ts_ms;
    o.last_update_ts_ms = open.last_update_ts_ms;
    o.info_source = source;
    o.product = open.product;
    return o;
}

void debug_append(std::string& out, const OrderType& v) { append_open_enum(out, v); }
void debug_append(std::string& out, const OrderStatus& v) { append_open_enum(out, v); }
void debug_append(std::string& out, const TimeInForce& v) { append_open_enum(out, v); }
void debug_append(std::string& out, InfoSource v) { out += info_source_name(v); }

void debug_append(std::string& out, const OpenOrder& v) {
    DebugRecord(out, "OpenOrder")
        .field("symbol", v.symbol)
        .field("order_id", v.order_id)
        .field("client_order_id", v.client_order_id)
        .field("side", v.side)
        .field("size", v.size)
        .field("price", v.price)
        .field("status", v.status)
        .field("order_type", v.order_type)
        .field("filled_size", v.filled_size)
        .field("time_in_force", v.time_in_force)
        .field("reduce_only", v.reduce_only)
        .field("avg_price", v.avg_price)
        .field("create_ts_ms", v.create_ts_ms)
        .field("last_update_ts_ms", v.last_update_ts_ms);
}

void debug_append(std::string& out, const Order& v) {
    DebugRecord(out, "Order")
        .field("symbol", v.symbol)
        .field("order_id", v.order_id)
        .field("client_order_id", v.client_order_id)
        .field("side", v.side)
        .field("size", v.size)
        .field("price", v.price)
        .field("status", v.status)
        .field("order_type", v.order_type)
        .field("original_order_type", v.original_order_type)
        .field("filled_size", v.filled_size)
        .field("time_in_force", v.time_in_force)
        .field("reduce_only", v.reduce_only)
        .field("commission_size", v.commission_size)
        .field("commission_asset", v.commission_asset)
        .field("last_executed_size", v.last_executed_size)
        .field("last_executed_price", v.last_executed_price)
        .field("avg_price", v.avg_price)
        .field("trade_is_maker_side", v.trade_is_maker_side)
        .field("realized_profit", v.realized_profit)
        .field("create_ts_ms", v.create_ts_ms)
        .field("last_update_ts_ms", v.last_update_ts_ms)
        .field("info_source", v.info_source);
}

void debug_append(std::string& out, const OrderRequest& v) {
    DebugRecord(out, "OrderRequest")
        .field("client_order_id", v.client_order_id)
        .field("symbol", v.symbol)
        .field("time_in_force", v.time_in_force)
        .field("size", v.size)
        .field("price", v.price)
        .field("side", v.side)
        .field("reduce_only", v.reduce_only);
}

}  // namespace corvanite::primitives
