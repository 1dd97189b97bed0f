#pragma once
// One order of ours asked by its client order id (orderLinkId), linear or spot: first
// GET /v5/order/realtime, which lists working orders and recently ended ones; an order it no
// longer lists is asked of GET /v5/order/history. Bybit answers an unknown id with an empty
// list on both: nullopt. Every failure stays the request's error.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bybit {

namespace parsers {
// One `result` of either list about `asked`: its first entry read as the open-order list reads
// it, info source QueryOrderApi; nullopt for an empty list.
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& result, bool spot,
                                                                const primitives::Symbol& asked);
}  // namespace parsers

boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> query_order(RestClient client,
                                                                                primitives::Symbol symbol, bool spot,
                                                                                std::string client_order_id);

}  // namespace corvanite::bybit
