#pragma once
// The values an order or amendment must carry before any venue builds or signs it, one check
// for every venue and both roads (order-entry socket and REST). A price or size the venue
// could not take as meant is refused with a Parse error and nothing is sent: it is never
// rounded onto the grid, cut to a whole contract or written as 0 on the way out.
#include <optional>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"

namespace corvanite::ws_api {

// What a venue's instrument asks of an order's numbers; a step of 0 is not known and not checked.
struct OrderGrid {
    double tick_size = 0.0;
    double lot_size = 0.0;
    bool whole_contracts = false;  // the venue counts the size in contracts and takes only whole ones
};

// The refusal of an order's price or size, none when it may go: "invalid price: <p>" and
// "invalid size: <s>" (not a number, infinite, 0 or below), "price off the tick grid: <p>",
// "size off the lot grid: <s>", "size is not a whole number of contracts: <s>".
std::optional<primitives::ApiError> order_value_refusal(const primitives::OrderRequest& order, const OrderGrid& grid);

// What every order road checks of a request without its instrument: "empty client order id",
// and for places and amendments the price and size as above.
std::optional<primitives::ApiError> local_refusal(const WsApiRequest& request);

}  // namespace corvanite::ws_api
