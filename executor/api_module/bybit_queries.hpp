#pragma once
// The Bybit adapter's REST query tasks: one call each, answered only by events: the
// snapshot(s) on success, or one RestQueryError naming the query. Nothing is retried; a closed
// executor channel drops the events.
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module::bybit {

using corvanite::bybit::BybitClient;
using corvanite::bybit::BybitSpotClient;

inline constexpr std::string_view kOpAccountBalances = "get_account_balances";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpSpotAccount = "get_spot_account";

// BalanceSnapshot (USDT and USDC).
boost::asio::awaitable<void> get_account_balances(BybitClient client, events::EventSender events);
// PositionSnapshot over both settle coins.
boost::asio::awaitable<void> get_positions(BybitClient client, events::EventSender events);
// BalanceSnapshot and PositionSnapshot (base balances of `symbols`), or RestQueryError; then,
// either way, TotalEquityUpdate when the equity could be read.
boost::asio::awaitable<void> get_spot_account(BybitSpotClient client, std::vector<primitives::Symbol> symbols,
                                              events::EventSender events);
// InstrumentInfoSnapshot or RestQueryError "get_contracts".
boost::asio::awaitable<void> get_contracts(BybitClient client, events::EventSender events);
boost::asio::awaitable<void> get_spot_contracts(BybitSpotClient client, events::EventSender events);

}  // namespace corvanite::api_module::bybit
