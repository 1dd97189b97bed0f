#pragma once
// One order of ours asked by the clientOid it was placed with, or by the venue's own order id
// (whose answer names the clientOid: the fill lists name only the order id):
//
//     futures  GET /api/v1/orders/byClientOid?clientOid=…     GET /api/v1/orders/{orderId}
//     spot     GET /api/v1/order/client-order/{clientOid}      GET /api/v1/orders/{orderId}
//
// None: the venue answers that it does not know the order (no data, its order-not-exist
// refusal, or on spot any 400100: KuCoin answers an order it does not hold, or no longer holds
// once settled, with that code and no fixed text). Every other failure is an error. A done
// order's end is read from its filled size: all of it filled, else cancelled.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kucoin {

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KucoinClient client,
                                                                              primitives::Symbol symbol, bool spot,
                                                                              std::string client_order_id);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(KucoinClient client,
                                                                                    primitives::Symbol symbol,
                                                                                    bool spot, std::string order_id);

}  // namespace corvanite::kucoin
