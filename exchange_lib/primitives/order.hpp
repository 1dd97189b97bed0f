#pragma once
// Order vocabulary shared by every connector and the executor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/product.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::primitives {

// The three enumerations below hold one of their named cases or, in `Other`, a venue text
// kept verbatim. Compare with a named case (`t == OrderType::Limit`) or with another value
// (an `Other` equals only an `Other` with the same text).

class OrderType {
public:
    enum Kind : std::uint8_t { Limit, Market, Other };

    OrderType(Kind k = Limit) : kind_(k) {}
    static OrderType other(std::string text) { return OrderType(Other, std::move(text)); }

    Kind kind() const { return kind_; }
    bool is_other() const { return kind_ == Other; }
    const std::string& other_text() const { return text_; }  // empty for the named cases
    std::string_view name() const;                           // variant name: Limit, Market, Other

    friend bool operator==(const OrderType&, const OrderType&) = default;
    friend bool operator==(const OrderType& a, Kind k) { return a.kind_ == k; }

private:
    OrderType(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

class OrderStatus {
public:
    enum Kind : std::uint8_t { New, PartiallyFilled, Filled, Canceled, Expired, Other };

    OrderStatus(Kind k = New) : kind_(k) {}
    static OrderStatus other(std::string text) { return OrderStatus(Other, std::move(text)); }

    Kind kind() const { return kind_; }
    bool is_other() const { return kind_ == Other; }
    // Filled, canceled or expired: nothing of the order can trade any more.
    bool ended() const { return kind_ == Filled || kind_ == Canceled || kind_ == Expired; }
    const std::string& other_text() const { return text_; }
    std::string_view name() const;

    friend bool operator==(const OrderStatus&, const OrderStatus&) = default;
    friend bool operator==(const OrderStatus& a, Kind k) { return a.kind_ == k; }

private:
    OrderStatus(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

class TimeInForce {
public:
    enum Kind : std::uint8_t { Gtc, Ioc, Fok, PostOnly, Other };

    TimeInForce(Kind k = Gtc) : kind_(k) {}
    static TimeInForce other(std::string text) { return TimeInForce(Other, std::move(text)); }

    Kind kind() const { return kind_; }
    bool is_other() const { return kind_ == Other; }
    const std::string& other_text() const { return text_; }
    std::string_view name() const;

    friend bool operator==(const TimeInForce&, const TimeInForce&) = default;
    friend bool operator==(const TimeInForce& a, Kind k) { return a.kind_ == k; }

private:
    TimeInForce(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The path that produced an order's state.
enum class InfoSource : std::uint8_t {
    NewOrderApi = 0,     // reply to a placement
    ModifyOrderApi = 1,  // reply to an amendment
    QueryOrderApi = 2,   // an order query
    CancelOrderApi = 3,  // reply to a cancellation
    WebSocket = 4,       // the account's user-data stream
};

std::string_view info_source_name(InfoSource s);

// An order as open-order queries and order replies return it.
struct OpenOrder {
    Symbol symbol;
    std::string order_id;
    std::string client_order_id;
    Side side = Side::Buy;
    double size = 0.0;
    double price = 0.0;
    OrderStatus status;
    OrderType order_type;
    double filled_size = 0.0;
    TimeInForce time_in_force;
    bool reduce_only = false;
    double avg_price = 0.0;
    std::int64_t create_ts_ms = 0;
    std::int64_t last_update_ts_ms = 0;
    // What the venue said the order belongs to, where one account's list holds several products.
    Product product = Product::Any;

    friend bool operator==(const OpenOrder&, const OpenOrder&) = default;
};

// The tracked state of one order.
struct Order {
    Symbol symbol;
    std::string order_id;         // the venue's id
    std::string client_order_id;  // the id the system gave the order
    Side side = Side::Buy;
    double size = 0.0;
    double price = 0.0;
    OrderStatus status;
    OrderType order_type;           // the type the venue reports now
    OrderType original_order_type;  // the type placed, where the venue reports it separately
    double filled_size = 0.0;       // cumulative
    TimeInForce time_in_force;
    bool reduce_only = false;
    // The fill this update reports (0, absent, false when none).
    double commission_size = 0.0;
    std::optional<Asset> commission_asset;
    // The venue reports no fee with this fill (KuCoin's pushes): it costs the account's maker
    // or taker rate, by the trade's side, of its notional.
    bool commission_at_rate = false;
    double last_executed_size = 0.0;
    double last_executed_price = 0.0;
    double avg_price = 0.0;  // over all fills
    bool trade_is_maker_side = false;
    double realized_profit = 0.0;
    std::int64_t create_ts_ms = 0;
    std::int64_t last_update_ts_ms = 0;  // time of this state
    InfoSource info_source = InfoSource::NewOrderApi;
    // The venue's id of the trade this update reports; empty when none. Keeps a fill read
    // twice (pushed and read back after a stream gap) from counting twice.
    std::string trade_id;
    // What the venue said the order belongs to: set by the readers of an account's fill list,
    // which may hold several products; a stream record names its product on its event instead.
    Product product = Product::Any;

    // An order read from a placement, amendment or cancellation reply: no fill reported.
    static Order from_open_order(OpenOrder open, InfoSource source);

    friend bool operator==(const Order&, const Order&) = default;
};

// One placement request; every placement is a limit order.
struct OrderRequest {
    std::string client_order_id;
    Symbol symbol;
    TimeInForce time_in_force;
    double size = 0.0;   // venue units
    double price = 0.0;  // limit price
    Side side = Side::Buy;
    bool reduce_only = false;

    friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

void debug_append(std::string& out, const OrderType& v);
void debug_append(std::string& out, const OrderStatus& v);
void debug_append(std::string& out, const TimeInForce& v);
void debug_append(std::string& out, InfoSource v);
void debug_append(std::string& out, const OpenOrder& v);
void debug_append(std::string& out, const Order& v);
void debug_append(std::string& out, const OrderRequest& v);

// The module path under which the rest of the system names these records.
namespace order {
using primitives::InfoSource;
using primitives::OpenOrder;
using primitives::Order;
using primitives::OrderRequest;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;
}  // namespace order

}  // namespace corvanite::primitives
