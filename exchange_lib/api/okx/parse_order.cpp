#include "exchange_lib/api/okx/parse_order.hpp"

#include <string>

#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::okx::parsers {

using namespace detail;

OrderStatus order_status(std::string_view state) {
    if (state == "live") return OrderStatus::New;
    if (state == "partially_filled") return OrderStatus::PartiallyFilled;
    if (state == "filled") return OrderStatus::Filled;
    if (state == "canceled") return OrderStatus::Canceled;
    return OrderStatus::other(std::string(state));
}

TypeAndTif order_type(std::string_view t) {
    if (t == "limit") return {OrderType::Limit, TimeInForce::Gtc};
    if (t == "market") return {OrderType::Market, TimeInForce::Gtc};
    if (t == "post_only") return {OrderType::Limit, TimeInForce::PostOnly};
    if (t == "ioc") return {OrderType::Limit, TimeInForce::Ioc};
    if (t == "fok") return {OrderType::Limit, TimeInForce::Fok};
    return {OrderType::other(std::string(t)), TimeInForce::Gtc};
}

ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& envelope) {
    auto data = data_array(envelope);
    if (!data) return tl::unexpected(std::move(data.error()));
    std::vector<OpenOrder> out;
    for (const boost::json::value& v : **data) {
        const boost::json::object* o = v.if_object();
        const auto inst = o != nullptr ? jr::text_field(*o, "instId") : std::nullopt;
        if (!inst) return tl::unexpected(ApiError::parse("missing instId"));
        auto symbol = exchange::okx::symbol_from_native(*inst);
        if (!symbol) continue;
        OpenOrder order;
        order.symbol = std::move(*symbol);
        order.product = user::inst_type_product(*o);
        const auto ord_id = jr::text_field(*o, "ordId");
        if (!ord_id) return tl::unexpected(ApiError::parse("missing ordId"));
        order.order_id = std::string(*ord_id);
        order.client_order_id = std::string(jr::text_field(*o, "clOrdId").value_or(""));
        const auto side = jr::text_field(*o, "side");
        if (side == std::optional<std::string_view>("buy")) {
            order.side = primitives::Side::Buy;
        } else if (side == std::optional<std::string_view>("sell")) {
            order.side = primitives::Side::Sell;
        } else {
            return tl::unexpected(ApiError::parse("invalid side"));
        }
        auto size = api::parse_decimal_field(*o, "sz");
        if (!size) return tl::unexpected(std::move(size.error()));
        order.size = *size;
        order.price = decimal_member(*o, "px").value_or(0.0);
        auto filled = api::parse_decimal_field(*o, "accFillSz");
        if (!filled) return tl::unexpected(std::move(filled.error()));
        order.filled_size = *filled;
        order.avg_price = decimal_member(*o, "avgPx").value_or(0.0);
        const auto state = jr::text_field(*o, "state");
        if (!state) return tl::unexpected(ApiError::parse("missing state"));
        order.status = order_status(*state);
        const auto type = jr::text_field(*o, "ordType");
        if (!type) return tl::unexpected(ApiError::parse("missing ordType"));
        auto tt = order_type(*type);
        order.order_type = std::move(tt.type);
        order.time_in_force = std::move(tt.tif);
        order.reduce_only = jr::text_field(*o, "reduceOnly") == std::optional<std::string_view>("true");
        auto created = get_i64(*o, "cTime");
        if (!created) return tl::unexpected(std::move(created.error()));
        order.create_ts_ms = *created;
        auto updated = get_i64(*o, "uTime");
        if (!updated) return tl::unexpected(std::move(updated.error()));
        order.last_update_ts_ms = *updated;
        out.push_back(std::move(order));
    }
    return out;
}

}  // namespace corvanite::okx::parsers
