#pragma once
// One order of ours asked by its client order id (origClientOrderId): USD-M futures, spot and
// a portfolio-margin account's UM orders; the `_by_id` forms ask the same endpoint by the venue's
// own `orderId`, and the answer names the client id (the trade lists name only the order id).
// The venue's "Order does not exist" (-2013) answers that it does not know the order: nullopt.
// Every other failure stays the request's error.
//
//     auto order = co_await binance::futures::query_order(client, symbol, client_order_id);
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::binance {

using QueriedOrder = ApiResult<std::optional<primitives::Order>>;

namespace parsers {
// One query-order answer about `asked`: the order as parse_order reads it, its creation time
// ("time") kept, info source QueryOrderApi.
ApiResult<primitives::Order> parse_queried_order(const boost::json::value& answer, primitives::Exchange exchange,
                                                 const primitives::Symbol& asked);
}  // namespace parsers

// The outcome of a query: the answer read, an unknown order as nullopt, other errors unchanged.
QueriedOrder queried_order_of(ApiResult<boost::json::value> answer, primitives::Exchange exchange,
                              const primitives::Symbol& asked);

namespace futures {
// GET /fapi/v1/order.
boost::asio::awaitable<QueriedOrder> query_order(BinanceFuturesClient client, primitives::Symbol symbol,
                                                 std::string client_order_id);
boost::asio::awaitable<QueriedOrder> query_order_by_id(BinanceFuturesClient client, primitives::Symbol symbol,
                                                       std::string order_id);
}  // namespace futures

namespace spot {
// GET /api/v3/order.
boost::asio::awaitable<QueriedOrder> query_order(BinanceSpotClient client, primitives::Symbol symbol,
                                                 std::string client_order_id);
boost::asio::awaitable<QueriedOrder> query_order_by_id(BinanceSpotClient client, primitives::Symbol symbol,
                                                       std::string order_id);
}  // namespace spot

namespace portfolio {
// GET /papi/v1/um/order.
boost::asio::awaitable<QueriedOrder> query_um_order(BinancePortfolioClient client, primitives::Symbol symbol,
                                                    std::string client_order_id);
boost::asio::awaitable<QueriedOrder> query_um_order_by_id(BinancePortfolioClient client, primitives::Symbol symbol,
                                                          std::string order_id);
}  // namespace portfolio

}  // namespace corvanite::binance
