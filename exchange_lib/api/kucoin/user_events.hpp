#pragma once
// Readers of KuCoin private-stream pushes (futures and spot): a text frame becomes the
// executor events it reports, or nothing when it reports none or cannot be read.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/order.hpp"

namespace corvanite::kucoin::user_events {

// Base asset text -> traded symbol: a spot balance push of a traded base is also its position.
using BaseSymbols = std::unordered_map<std::string, primitives::Symbol>;

// A "message" frame routed by its subject; nothing for any other frame.
std::optional<std::vector<events::ExecutorEvent>> dispatch(std::string_view text, bool spot,
                                                           const BaseSymbols& bases);

// "orderChange": one OrderUpdate; a "match" gives the OrderUpdate (no fill in it) then the
// OrderFill that carries the match.
std::optional<primitives::Order> parse_order(const boost::json::value& data, bool spot);
std::optional<std::vector<events::ExecutorEvent>> parse_order_change(const boost::json::value& data, bool spot);
std::optional<std::vector<events::ExecutorEvent>> parse_position(const boost::json::value& data);
std::optional<std::vector<events::ExecutorEvent>> parse_wallet_balance(const boost::json::value& data);
// Spot "account.balance" of a trade: the currency's total, and for a traded base asset also
// that symbol's position.
std::optional<std::vector<events::ExecutorEvent>> parse_account_balance(const boost::json::value& data,
                                                                       const BaseSymbols& bases);

}  // namespace corvanite::kucoin::user_events
