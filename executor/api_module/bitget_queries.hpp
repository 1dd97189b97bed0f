#pragma once
// The Bitget adapter's REST query tasks: each answers only by events, its snapshot(s) or one
// RestQueryError naming the query. Nothing is retried; a closed executor channel drops them.
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module::bitget {

using corvanite::bitget::BitgetClient;
using corvanite::bitget::BitgetSpotClient;

inline constexpr std::string_view kOpSpotAccount = "get_spot_account";
inline constexpr std::string_view kOpAccountBalances = "get_account_balances";
inline constexpr std::string_view kOpPositions = "get_positions";

// BalanceSnapshot and PositionSnapshot (base balances of `symbols`), or RestQueryError
// "get_spot_account"; then TotalEquityUpdate when the NAV read yields one (a failed NAV read
// leaves the equity as it was).
boost::asio::awaitable<void> get_spot_account(BitgetSpotClient client, std::vector<primitives::Symbol> symbols,
                                              events::EventSender events);
boost::asio::awaitable<void> get_account_balances(BitgetClient client, events::EventSender events);
boost::asio::awaitable<void> get_positions(BitgetClient client, events::EventSender events);
// InstrumentInfoSnapshot, or RestQueryError "get_contracts"; an empty list is an error.
boost::asio::awaitable<void> get_contracts(BitgetClient client, events::EventSender events);
boost::asio::awaitable<void> get_spot_contracts(BitgetSpotClient client, events::EventSender events);

}  // namespace corvanite::api_module::bitget
