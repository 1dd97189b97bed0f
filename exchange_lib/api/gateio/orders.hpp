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
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/gateio/rest.hpp"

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

// One order asked by its text:
//
//     GET /api/v4/futures/usdt/orders/{text}
//     GET /api/v4/spot/orders/{text}?currency_pair=BTC_USDT&account=spot
//
// The venue finds an order by its text while it is open and for a minute after it ended; past
// that, and for an order it never took, it answers 404 ORDER_NOT_FOUND: none here. Every other
// failure stays an error.
Call futures_lookup(std::string_view client_order_id);
Call spot_lookup(const primitives::Symbol& symbol, std::string_view client_order_id, std::string_view account);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> look_up_futures(GateioClient client,
                                                                                    std::string client_order_id);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> look_up_spot(GateioClient client,
                                                                                 primitives::Symbol symbol,
                                                                                 std::string client_order_id);

// The order a cancel's answer carries (a futures order: status "finished", finish_as
// "cancelled" or "filled").
ApiResult<primitives::OpenOrder> read_futures_cancel(const boost::json::value& answer);
// A spot order under `symbol` (the pair the cancel named). An answer without `status` takes
// the order's end from `finish_as`.
ApiResult<primitives::OpenOrder> read_spot_cancel(const boost::json::value& answer, const primitives::Symbol& symbol);

}  // namespace corvanite::gateio::orders
