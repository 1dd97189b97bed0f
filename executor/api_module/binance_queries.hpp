#pragma once
// The Binance adapter's REST query tasks: one call each, answered only by events: the
// snapshot event(s) on success, or one RestQueryError naming the query. Nothing is logged
// or retried; a closed executor channel drops the events.
//
//     runtime::spawn(runtime, get_positions_task(portfolio, futures, events, kind));
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/symbol.hpp"
#include "executor/api_module/binance.hpp"

namespace corvanite::api_module::binance {

// Operation names of RestQueryError.
inline constexpr std::string_view kOpPmBalances = "get_pm_balances";
inline constexpr std::string_view kOpAccountInfo = "get_account_info";
inline constexpr std::string_view kOpPositions = "get_positions";
inline constexpr std::string_view kOpOpenOrders = "get_open_orders";
inline constexpr std::string_view kOpCommissionRate = "get_user_commission_rate";
inline constexpr std::string_view kOpExchangeInfo = "get_exchange_info";
inline constexpr std::string_view kOpSpotAccount = "get_spot_account";
inline constexpr std::string_view kOpFundingFees = "get_funding_fee_history";

// maintenance margin ÷ margin balance; exactly 0 for a zero balance.
double margin_ratio(double total_maint_margin, double total_margin_balance);

// Pm1/Pm2Or3: portfolio balances → BalanceSnapshot (USD-M), MarginBalanceSnapshot (margin).
// Unknown: futures account → BalanceSnapshot, MarginInfoSnapshot.
boost::asio::awaitable<void> get_balances_task(BinancePortfolioClient portfolio, BinanceFuturesClient futures,
                                               events::EventSender events, PortfolioAccountKind kind);
// Pm2Or3: portfolio positions; otherwise futures positions. PositionSnapshot.
boost::asio::awaitable<void> get_positions_task(BinancePortfolioClient portfolio, BinanceFuturesClient futures,
                                                events::EventSender events, PortfolioAccountKind kind);
boost::asio::awaitable<void> get_exchange_info_task(BinanceFuturesClient futures, events::EventSender events);
boost::asio::awaitable<void> get_spot_exchange_info_task(BinanceSpotClient spot, events::EventSender events);
// BalanceSnapshot and PositionSnapshot (base balances of `symbols`), then TotalEquityUpdate
// when the account value in USDT could be had (never on the testnet).
boost::asio::awaitable<void> get_spot_account_task(BinanceSpotClient spot, std::vector<primitives::Symbol> symbols,
                                                   events::EventSender events);
// Funding fees in [start_ms, end_ms]. FundingFeeSnapshot.
boost::asio::awaitable<void> get_funding_fee_history_task(BinanceFuturesClient futures, events::EventSender events,
                                                          std::int64_t start_ms, std::int64_t end_ms);

}  // namespace corvanite::api_module::binance
