#pragma once
// Readers of the Binance account answers (balances, positions, fee rates, funding income,
// listen keys, position mode). Any error ends a reader: a partial map is never returned.
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::binance {

using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;

struct BinanceFuturesAccount {
    BalanceMap balances;  // non-zero wallet balances by lower-case asset
    double total_maint_margin = 0.0;
    double total_margin_balance = 0.0;

    friend bool operator==(const BinanceFuturesAccount&, const BinanceFuturesAccount&) = default;
};

struct BinancePortfolioBalances {
    BalanceMap um_balances;      // USD-M futures wallet
    BalanceMap margin_balances;  // cross-margin net holding: free + locked - borrowed - interest

    friend bool operator==(const BinancePortfolioBalances&, const BinancePortfolioBalances&) = default;
};

}  // namespace corvanite::binance

namespace corvanite::binance::parsers {

using primitives::ApiResult;
using primitives::FeeRate;
using primitives::FundingFeeRecord;

// Non-zero positions by symbol; a later entry of the same symbol replaces the earlier.
ApiResult<PositionMap> parse_position_risk(const boost::json::value& v);
ApiResult<std::string> parse_listen_key(const boost::json::value& v);
ApiResult<BinanceFuturesAccount> parse_futures_account(const boost::json::value& v);
// True in hedge mode.
ApiResult<bool> parse_dual_side_position(const boost::json::value& v);
ApiResult<FeeRate> parse_commission_rate(const boost::json::value& v);
ApiResult<BalanceMap> parse_futures_balances(const boost::json::value& v);
// Funding payments in answer order; entries on symbols the native rule does not know are
// left out.
ApiResult<std::vector<FundingFeeRecord>> parse_income(const boost::json::value& v);
ApiResult<BinancePortfolioBalances> parse_pm_balances(const boost::json::value& v);

}  // namespace corvanite::binance::parsers

namespace corvanite::binance::parsers_spot {

using primitives::ApiResult;

// Free + locked per asset, non-zero sums only, at the account's "updateTime" (0 without one).
// An entry whose amount cannot be read is left out with a WARN: neither a wrong holding (0)
// nor the loss of every other balance.
ApiResult<BalanceMap> parse_account_balances(const boost::json::value& v);

}  // namespace corvanite::binance::parsers_spot

namespace corvanite::api {

// Spot holdings as positions: each listed symbol whose base asset has a non-zero balance.
binance::PositionMap positions_from_spot_balances(const binance::BalanceMap& balances,
                                                  std::span<const primitives::Symbol> symbols);

}  // namespace corvanite::api
