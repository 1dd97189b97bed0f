#pragma once
// Gate.io v4 REST order cancels: the road a cancel takes when no order-entry connection can.
//
//     DELETE /api/v4/futures/usdt/orders/{order_id}
//     DELETE /api/v4/spot/orders/{order_id}?currency_pair=BTC_USDT&account=spot
//
// Gate.io takes the order's own text (the "t-…" client order id) in place of the id it gave
// while the order is open. The answer is the order as the cancel left it; an order the venue
// no longer holds open is answered 404 ORDER_NOT_FOUND (OrderNotFound through the label map).
//
//     auto call = gateio::orders::futures_cancel("t-1700000000000");
//     auto v = co_await gateio::send_request(client, call.method, call.path, call.query, std::nullopt,
//                                            client.credential_ptr(), pass);
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/query.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::gateio::orders {

using primitives::ApiResult;

// One signed REST call, as send_request takes it.
struct Call {
    std::string method;
    std::string path;  // the id percent-encoded, so the path signed is the path sent
    api::QueryParams query;
};

Call futures_cancel(std::string_view client_order_id);
// `account`: "spot" for the classic spot account.
Call spot_cancel(const primitives::Symbol& symbol, std::string_view client_order_id, std::string_view account);

// The order a cancel's answer carries (a futures order: status "finished", finish_as
// "cancelled" or "filled").
ApiResult<primitives::OpenOrder> read_futures_cancel(const boost::json::value& answer);
// A spot order under `symbol` (the pair the cancel named). An answer without `status` takes
// the order's end from `finish_as`.
ApiResult<primitives::OpenOrder> read_spot_cancel(const boost::json::value& answer, const primitives::Symbol& symbol);

}  // namespace corvanite::gateio::orders
