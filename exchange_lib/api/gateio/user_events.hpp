#pragma once
// Gate.io private-channel pushes read into the executor's events: orders (OrderUpdate), the
// account's trades (OrderFill, with the venue's trade id), futures positions and balances,
// spot balances (a traded base asset's balance is also that symbol's position). Entries that
// cannot be read are skipped; a frame never fails as a whole.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::gateio::user {

using BaseMap = std::unordered_map<primitives::Asset, primitives::Symbol>;

std::optional<primitives::Order> parse_futures_order(std::int64_t frame_ms, const boost::json::value& entry);
std::optional<primitives::Order> parse_spot_order(std::int64_t frame_ms, const boost::json::value& entry);
std::optional<primitives::Order> parse_futures_trade(const boost::json::value& entry, std::int64_t frame_ms);
std::optional<primitives::Order> parse_spot_trade(const boost::json::value& entry, std::int64_t frame_ms);
std::optional<std::pair<primitives::Symbol, primitives::Position>> parse_futures_position(std::int64_t frame_ms,
                                                                                          const boost::json::value& entry);
std::optional<std::pair<primitives::Asset, primitives::Balance>> parse_futures_balance(const boost::json::value& entry,
                                                                                        std::int64_t now_ms);

// The spot channels carry the orders of every account type of the user (spot, margin, cross
// margin, unified): an entry names its product by its "account" (none: Any).
events::Product account_product(const boost::json::value& entry);

// The events of one frame in entry order; empty for a frame that is not an "update"/"all" of a
// channel of this stream's market.
std::vector<events::ExecutorEvent> dispatch(const boost::json::value& frame, bool spot, const BaseMap& base_map,
                                            std::int64_t now_ms);

}  // namespace corvanite::gateio::user
