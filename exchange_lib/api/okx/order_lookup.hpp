#pragma once
// One order of ours asked by its client order id: GET /api/v5/trade/order with instId and
// clOrdId, swap or spot. OKX keeps finished orders there for a while; its "Order does not
// exist" (51603) is nullopt, every other failure stays the request's error.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::okx {

inline constexpr std::int32_t kOrderDoesNotExist = 51603;

namespace parsers {
// The order answer: its one data entry read as the pending-order list reads it, info source
// QueryOrderApi; an empty data list is the unknown order.
ApiResult<std::optional<primitives::Order>> parse_queried_order(const boost::json::value& envelope);
}  // namespace parsers

namespace client {
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> query_order(OkxClient client,
                                                                                primitives::Symbol symbol,
                                                                                primitives::InstrumentKind kind,
                                                                                std::string client_order_id);
}  // namespace client

}  // namespace corvanite::okx
