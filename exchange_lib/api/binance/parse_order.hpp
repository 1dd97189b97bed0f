#pragma once
// Readers of Binance order objects: the order in a portfolio-margin order reply or in an
// order-entry reply, and the open-order lists of USD-M futures (portfolio margin included)
// and spot. The three differ on purpose in what they require and how they map the venue's
// words; the word tables below are shared with the user-data stream events.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::binance::parsers {

using primitives::ApiResult;
using primitives::Exchange;
using primitives::InfoSource;
using primitives::OpenOrder;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;

// Binance's order words; anything not listed is kept as Other with its text.
// NEW, PARTIALLY_FILLED, FILLED, CANCELED, EXPIRED, and EXPIRED_IN_MATCH as Expired.
OrderStatus order_status(std::string_view s);
// The same five words without EXPIRED_IN_MATCH, which stays Other (spot events, futures
// open orders).
OrderStatus plain_order_status(std::string_view s);
// LIMIT, MARKET.
OrderType order_type(std::string_view s);
// GTC, IOC, FOK, and GTX (futures post-only) as PostOnly.
TimeInForce time_in_force(std::string_view s);
// GTC, IOC, FOK; spot marks post-only by its order type, so GTX stays Other.
TimeInForce spot_time_in_force(std::string_view s);

// One order object. Requires "symbol" (registry under `exchange`, then the native rule; a
// spot reply needs Exchange::Binance so that spot-only pairs resolve), an integer "orderId",
// "side" BUY or SELL and a "status" text; every other field falls back to its default. No
// fill is reported: the fill fields stay 0, create_ts_ms 0. Spot's LIMIT_MAKER reads as a
// post-only limit order, as the stream and the open-order list read it.
// With `asked`, an answer about that symbol (its native text) reads as it without the registry.
ApiResult<Order> parse_order(const boost::json::value& obj, InfoSource source, Exchange exchange,
                             const primitives::Symbol* asked = nullptr);
// The reader the portfolio-margin order calls use (USD-M futures symbols).
ApiResult<Order> parse_order_response(const boost::json::value& obj, InfoSource source);

// "cummulativeQuoteQty" (0 when unreadable) / filled, when filled > 0; else 0.
double cumulative_quote_qty(const boost::json::object& obj, double filled);
// The update time when one was found, else an integer "transactTime", else nothing.
std::optional<std::int64_t> transact_time(bool found, std::int64_t update_time, const boost::json::object& obj);

// The USD-M futures / portfolio-margin open orders: every field required, one bad entry
// fails the list; entries whose symbol the native rule does not know are left out.
ApiResult<std::vector<OpenOrder>> parse_futures_open_orders(const boost::json::value& v);

}  // namespace corvanite::binance::parsers

namespace corvanite::binance::parsers_spot {

using primitives::ApiResult;
using primitives::OpenOrder;

// The spot open orders: nothing but the array itself is required; unusable fields take
// their defaults and entries with an unknown symbol are left out.
ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& v);
// The same, the symbols resolved among `exchange`'s pairs (Aster lists its own in this form).
ApiResult<std::vector<OpenOrder>> parse_open_orders_of(const boost::json::value& v, primitives::Exchange exchange);

}  // namespace corvanite::binance::parsers_spot
