#pragma once
// One order of ours asked by the clientOid it was placed with.
//
//     classic futures  GET /api/v2/mix/order/detail?symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=…
//     classic spot     GET /api/v2/spot/trade/orderInfo?clientOid=…
//     unified account  GET /api/v3/trade/order-info?clientOid=…
//
// The same reads take the venue's own `orderId` in place of `clientOid` (get_order_by_id): the
// answer names the client id, which is how a trade listed only under its order id finds its order.
//
// None: the venue answers that it does not know the order (40109 on classic futures, 43001 on
// spot, 25204 on the unified account, or a spot list without it). Every other failure is an
// error.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::bitget {

namespace client {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(BitgetClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(BitgetClient client,
                                                                                    primitives::Symbol symbol,
                                                                                    std::string order_id);
}
namespace client_spot {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(BitgetSpotClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(BitgetSpotClient client,
                                                                                    primitives::Symbol symbol,
                                                                                    std::string order_id);
}

}  // namespace corvanite::bitget
