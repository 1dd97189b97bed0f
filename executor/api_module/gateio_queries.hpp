#pragma once
// The Gate.io adapter's REST query tasks: answered only by events, the snapshot(s) on success
// or one RestQueryError naming the query. Nothing is retried.
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::api_module::gateio {

using corvanite::gateio::GateioClient;

inline constexpr std::string_view kOpAccountBalances = "get_account_balances";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpFeeRates = "get_fee_rates";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpInstruments = "get_instrument_info";
inline constexpr std::string_view kOpSpotAccount = "get_spot_account";

boost::asio::awaitable<void> get_account_balances(GateioClient client, events::EventSender events);
boost::asio::awaitable<void> get_positions(GateioClient client, events::EventSender events);
// The fee read alone, holding its client (api_module/fee_reads.hpp sends the answer).
boost::asio::awaitable<primitives::ApiResult<primitives::FeeRate>> get_fee_rates(GateioClient client);
// An answer listing no instrument is an error: an empty market would make every order fail.
boost::asio::awaitable<void> get_instruments(GateioClient client, events::EventSender events);
boost::asio::awaitable<void> get_spot_instruments(GateioClient client, events::EventSender events);
// BalanceSnapshot and PositionSnapshot (base balances of `symbols`), then TotalEquityUpdate
// when the NAV could be read (its own account and ticker reads).
boost::asio::awaitable<void> get_spot_account(GateioClient client, std::vector<primitives::Symbol> symbols,
                                              events::EventSender events);

}  // namespace corvanite::api_module::gateio
