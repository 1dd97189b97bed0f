#include "exchange_lib/api/bybit/parse_order.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bybit::parsers {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;

OrderStatus order_status(std::optional<std::string_view> t, double filled_size) {
    if (t) {
        if (*t == "New" || *t == "Created" || *t == "Untriggered") return OrderStatus::New;
        if (*t == "PartiallyFilled") return OrderStatus::PartiallyFilled;
        if (*t == "Filled") return OrderStatus::Filled;
        if (*t == "Cancelled" || *t == "Deactivated" || *t == "PartiallyFilledCanceled") return OrderStatus::Canceled;
        if (*t == "Rejected") return OrderStatus::other("Rejected");
    }
    return filled_size > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
}

TimeInForce time_in_force(std::optional<std::string_view> t) {
    if (!t) return TimeInForce::Gtc;
    if (*t == "GTC") return TimeInForce::Gtc;
    if (*t == "IOC") return TimeInForce::Ioc;
    if (*t == "FOK") return TimeInForce::Fok;
    if (*t == "PostOnly") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(*t));
}

ApiResult<std::vector<OpenOrder>> parse_open_orders(const bj::value& result, bool spot, const primitives::Symbol* asked) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj ? jr::array_field(*obj, "list") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("order/realtime: missing list array"));
    const events::Product product = user_data_stream::bybit::category_product(jr::text_field(*obj, "category"));
    std::vector<OpenOrder> out;
    out.reserve(list->size());
    for (const bj::value& row : *list) {
        const bj::object* o = row.if_object();
        if (o == nullptr) continue;
        auto native = jr::text_field(*o, "symbol");
        std::optional<primitives::Symbol> symbol;
        if (native && asked != nullptr && *native == exchange::bybit::symbol_to_native(*asked, spot)) {
            symbol = *asked;
        } else if (native) {
            symbol = exchange::bybit::symbol_from_native(*native, spot);
        }
        if (!symbol) continue;
        OpenOrder order;
        order.symbol = std::move(*symbol);
        order.product = product;
        order.order_id = std::string(jr::text_field(*o, "orderId").value_or(""));
        order.client_order_id = std::string(jr::text_field(*o, "orderLinkId").value_or(""));
        order.side = jr::text_field(*o, "side") == std::optional<std::string_view>("Sell") ? primitives::Side::Sell
                                                                                            : primitives::Side::Buy;
        order.size = jr::number_or_text(jr::field(*o, "qty")).value_or(0.0);
        order.price = jr::number_or_text(jr::field(*o, "price")).value_or(0.0);
        order.filled_size = jr::number_or_text(jr::field(*o, "cumExecQty")).value_or(0.0);
        order.avg_price = jr::number_or_text(jr::field(*o, "avgPrice")).value_or(0.0);
        order.order_type = jr::text_field(*o, "orderType") == std::optional<std::string_view>("Market")
                               ? OrderType::Market
                               : OrderType::Limit;
        order.time_in_force = time_in_force(jr::text_field(*o, "timeInForce"));
        order.status = order_status(jr::text_field(*o, "orderStatus"), order.filled_size);
        order.reduce_only = jr::boolean_field(*o, "reduceOnly").value_or(false);
        order.create_ts_ms = integer_text(jr::field(*o, "createdTime")).value_or(0);
        order.last_update_ts_ms = integer_text(jr::field(*o, "updatedTime")).value_or(order.create_ts_ms);
        out.push_back(std::move(order));
    }
    return out;
}

}  // namespace corvanite::bybit::parsers
