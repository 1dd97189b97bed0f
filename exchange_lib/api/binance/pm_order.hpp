#pragma once
// Order calls of a portfolio-margin account (PM_2, PM_3): one short task per placement,
// cancellation or amendment, one signed REST call each, and exactly one event back on the
// executor channel: OrderResponse with the order, or the request's error event carrying the
// ApiError unchanged. Nothing is logged or retried here; a closed channel drops the event.
//
//     runtime::spawn(ex, api_module::binance::place_order_task(portfolio_client, request, events));
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::api_module::binance {

using corvanite::binance::BinancePortfolioClient;

boost::asio::awaitable<void> place_order_task(BinancePortfolioClient client, primitives::OrderRequest request,
                                              events::EventSender events);

boost::asio::awaitable<void> cancel_order_task(BinancePortfolioClient client, primitives::Symbol symbol,
                                               std::string client_order_id, events::EventSender events);

// Only price and size change; the time in force stays what the order was placed with.
boost::asio::awaitable<void> modify_order_task(BinancePortfolioClient client, primitives::Symbol symbol,
                                               std::string client_order_id, primitives::Side side, double new_price,
                                               double new_size, events::EventSender events);

}  // namespace corvanite::api_module::binance
