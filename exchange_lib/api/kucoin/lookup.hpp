#pragma once
// One order of ours asked by the clientOid it was placed with:
//
//     futures  GET /api/v1/orders/byClientOid?clientOid=…
//     spot     GET /api/v1/order/client-order/{clientOid}
//
// None: the venue answers that it does not know the order (no data, or its order-not-exist
// refusal). Every other failure is an error. A done order's end is read from its filled size:
// all of it filled, else cancelled.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kucoin {

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KucoinClient client,
                                                                              primitives::Symbol symbol, bool spot,
                                                                              std::string client_order_id);

}  // namespace corvanite::kucoin
