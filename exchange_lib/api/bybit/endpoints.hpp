#pragma once
// Bybit v5 REST calls of the linear (client) and spot (client_spot) markets: account status,
// balances, equity, positions, position mode, instruments and open orders. Every call pages
// with Bybit's cursor until the answer gives none or repeats the one just sent; a cursor still
// given after 50 pages fails the call ("…: truncated at 50 pages"). A call that fails returns
// nothing of what it gathered.
//
//     auto positions = co_await bybit::client::get_positions(client);
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/parse_market.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/api/bybit/rest.hpp"

namespace corvanite::bybit {

using parsers::BalanceMap;
using parsers::InstrumentMap;
using parsers::PositionMap;
using primitives::OpenOrder;
using primitives::Symbol;

inline constexpr std::string_view kLogTarget = "corvanite::api::bybit";
inline constexpr int kMaxPages = 50;

inline constexpr std::string_view kHedgeLegRefusal =
    "); corvanite is one-way only \xe2\x80\x94 close hedge positions or switch the account to one-way mode";

namespace client {
// unifiedMarginStatus, whatever its value (1 is a classic account).
boost::asio::awaitable<ApiResult<std::int64_t>> get_account_info(BybitClient client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_wallet_balance(BybitClient client);
// USDT-settled, then USDC-settled; 200 a page.
boost::asio::awaitable<ApiResult<PositionMap>> get_positions(BybitClient client);
// Asks for one-way mode on both settle coins, then reads the positions back: a hedge-mode leg
// with a size left refuses the account (Api, code 0).
boost::asio::awaitable<ApiResult<void>> switch_to_one_way_mode(BybitClient client);
// Linear perpetuals in status Trading, 1000 a page. An empty result is an error: an empty
// market would drop every instrument of the executor.
boost::asio::awaitable<ApiResult<InstrumentMap>> get_instruments(BybitClient client);
// USDT-settled orders first, then USDC-settled; 50 a page.
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(BybitClient client);
}  // namespace client

namespace client_spot {
struct SpotAccount {
    BalanceMap balances;
    PositionMap positions;  // base balances of the executor's symbols
};
// Refuses a classic account (status 1): the spot executor reads the unified wallet.
boost::asio::awaitable<ApiResult<std::int64_t>> get_account_info(BybitSpotClient client);
boost::asio::awaitable<ApiResult<SpotAccount>> get_wallet_balance(BybitSpotClient client, std::vector<Symbol> symbols);
// The account's total equity; none (with a WARN) when the request fails or has none.
boost::asio::awaitable<std::optional<double>> get_total_equity(BybitSpotClient client);
boost::asio::awaitable<ApiResult<InstrumentMap>> get_instruments(BybitSpotClient client);
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(BybitSpotClient client);
}  // namespace client_spot

}  // namespace corvanite::bybit
