#pragma once
// OKX private-stream pushes: one frame in, the executor events it carries out, in element
// order. "orders" gives one OrderUpdate per order (its fill in last_executed_size/price and
// commission); "balance_and_position" gives BalanceUpdate, PositionUpdate (swaps; on spot the
// base-asset positions of the traded symbols) and TotalEquityUpdate per entry. Anything else
// gives no event.
//
//     for (auto& e : okx::user::dispatch(frame, symbols, /*spot=*/false)) event_tx.send(std::move(e));
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::okx::user {

using events::ExecutorEvent;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::ws_stream::user_data_stream::okx";

using BaseToSymbol = std::unordered_map<primitives::Asset, Symbol>;

// The product an element names by its instType (and, for swaps, its settlement); none: Any.
events::Product inst_type_product(const boost::json::object& o);

// One order element; none when a required member is missing or malformed, or the instrument
// is unknown (WARN "unknown symbol").
std::optional<primitives::Order> parse_order(const boost::json::object& o);

// One balance_and_position entry, each position with its instType's product; none when any
// balance, or a position other than one of an unknown instrument, is malformed, or when the
// entry gives nothing.
std::optional<std::vector<ExecutorEvent>> parse_balance_and_position(const boost::json::object& d, bool spot,
                                                                     const BaseToSymbol& base_to_symbol);

// The events of one parsed frame: every element of "data" on the "orders" and
// "balance_and_position" channels, each with the product its instType names.
std::vector<ExecutorEvent> dispatch(const boost::json::value& frame, const std::vector<Symbol>& symbols, bool spot);

}  // namespace corvanite::okx::user
