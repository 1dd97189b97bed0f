#pragma once
// Bybit order records: the open-order page reader and the code tables it shares with the
// private stream's order reader.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::bybit::parsers {

using primitives::ApiResult;
using primitives::OpenOrder;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;

// "New", "Created", "Untriggered" New; "PartiallyFilled"; "Filled"; "Cancelled",
// "Deactivated", "PartiallyFilledCanceled" Canceled; "Rejected" Other("Rejected"); anything
// else (missing included) PartiallyFilled when something was filled, else New.
OrderStatus order_status(std::optional<std::string_view> text, double filled_size);
// GTC, IOC, FOK, PostOnly; another text Other(text); not a text Gtc.
TimeInForce time_in_force(std::optional<std::string_view> text);

// One page of /v5/order/realtime. Linear symbols by the native rule; spot symbols registry
// first, so pairs quoted in neither USDT nor USDC are kept. Entries with an unknown symbol
// are left out. No "list" array: Parse "order/realtime: missing list array". With `asked`, a row
// of that symbol (its native text) reads as it without the registry.
ApiResult<std::vector<OpenOrder>> parse_open_orders(const boost::json::value& result, bool spot,
                                                    const primitives::Symbol* asked = nullptr);

}  // namespace corvanite::bybit::parsers
