#pragma once
// OKX order records: the pending-orders reader and the code tables it shares with the private
// stream's order reader.
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::okx::parsers {

using primitives::ApiResult;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;

// "live" New, "partially_filled", "filled", "canceled"; another text Other(text).
OrderStatus order_status(std::string_view state);

struct TypeAndTif {
    OrderType type;
    TimeInForce tif;
};
// "limit", "market" (Gtc), "post_only", "ioc", "fok" (Limit); another text Other(text), Gtc.
TypeAndTif order_type(std::string_view ord_type);

ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& envelope);

}  // namespace corvanite::okx::parsers
