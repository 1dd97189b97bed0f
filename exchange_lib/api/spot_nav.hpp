#pragma once
// A spot account's value in USD: its balances, then (when it holds anything) the venue's book
// tickers to price them. The venues differ only in the two reads.
//
//     co_return co_await api::spot_nav(kTarget, "gateio", "get_account_balances", get_accounts(client),
//                                      "get_all_tickers", get_tickers(client));
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/valuation.hpp"

namespace corvanite::api {

// The value of `balances` priced by `tickers`, each awaited here in turn. No balance: 0.0, and
// the tickers are never asked for. A read that fails logs WARN "<venue> <read> failed, NAV will
// be 0" (field `err`) under `log_target` and gives no value. Never fails.
boost::asio::awaitable<std::optional<double>> spot_nav(
    std::string_view log_target, std::string_view venue, std::string_view balances_read,
    boost::asio::awaitable<ApiResult<executor::utils::BalanceMap>> balances, std::string_view tickers_read,
    boost::asio::awaitable<ApiResult<utils::BookTickerMap>> tickers);

}  // namespace corvanite::api
