#pragma once
// One order of ours asked by the client order id it was placed with: futures POST
// /api/v3/orders/status (cliOrdIds); spot OpenOrders then, when it is not open, ClosedOrders,
// each restricted to the cl_ord_id. Spot also by its txid (QueryOrders, whose answer names the
// cl_ord_id: TradesHistory names only the txid). None: the venue does not list the order
// (futures keeps an ended order there only for a few seconds). Every other failure is an error.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kraken {

namespace client {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KrakenFuturesClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id);
}
namespace client_spot {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order(KrakenSpotClient client,
                                                                              primitives::Symbol symbol,
                                                                              std::string client_order_id);
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_id(KrakenSpotClient client,
                                                                                    primitives::Symbol symbol,
                                                                                    std::string order_id);
}

}  // namespace corvanite::kraken
