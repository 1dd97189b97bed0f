#pragma once
// Gate.io v4 REST read operations. Each sends GET through send_request and hands the answer to
// its parser; errors of either come back unchanged.
//
//     auto contracts = co_await gateio::client::get_contracts(client);
//     co_await gateio::client_spot::get_unified_mode(spot_client);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/api/gateio/rest.hpp"

namespace corvanite::gateio {

using parsers::BalanceMap;
using parsers::InstrumentMap;
using parsers::PositionMap;
using parsers::TickerMap;

// Open orders are read 100 a page, at most this many pages; more is an error, never a short list.
inline constexpr int kOpenOrderPageLimit = 100;
inline constexpr int kOpenOrderMaxPages = 50;
inline constexpr int kTradePageLimit = 1000;
inline constexpr int kTradeMaxPages = 20;

// The base URL of the general REST host for a futures client: the live futures host's label
// "fx-api" becomes "api"; any other base URL is kept.
std::string general_base_url(std::string_view futures_base_url);

namespace client {
boost::asio::awaitable<ApiResult<std::int64_t>> get_position_mode(const GateioClient& client);
boost::asio::awaitable<ApiResult<std::string>> get_user_id(const GateioClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_account(const GateioClient& client);
boost::asio::awaitable<ApiResult<InstrumentMap>> get_contracts(const GateioClient& client);
boost::asio::awaitable<ApiResult<TickerMap>> get_tickers(const GateioClient& client);
boost::asio::awaitable<ApiResult<PositionMap>> get_positions(const GateioClient& client);
// status=open, every page.
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const GateioClient& client);
// GET /api/v4/wallet/fee?settle=usdt on the general REST host.
boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_fee(const GateioClient& client);
// The account's fills of `symbol` since since_ms, as the private stream reports them (info
// source QueryOrderApi), every page.
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_my_trades(GateioClient client,
                                                                                primitives::Symbol symbol,
                                                                                std::int64_t since_ms);
}  // namespace client

namespace client_spot {
// Success for a classic account (an Api 403 counts as one), else the error or Parse naming
// the unified mode.
boost::asio::awaitable<ApiResult<void>> get_unified_mode(const GateioClient& client);
boost::asio::awaitable<ApiResult<InstrumentMap>> get_currency_pairs(const GateioClient& client);
boost::asio::awaitable<ApiResult<TickerMap>> get_tickers(const GateioClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_accounts(const GateioClient& client);
// Balances and the positions of `symbols` (their base balances).
struct Balances {
    BalanceMap balances;
    PositionMap positions;
};
boost::asio::awaitable<ApiResult<Balances>> get_balances(const GateioClient& client,
                                                         std::vector<primitives::Symbol> symbols);
// The NAV in USD; none (after a WARN) when the accounts or the tickers cannot be read.
boost::asio::awaitable<std::optional<double>> get_spot_account_state(const GateioClient& client);
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const GateioClient& client);
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_my_trades(GateioClient client,
                                                                                primitives::Symbol symbol,
                                                                                std::int64_t since_ms);
}  // namespace client_spot

namespace parsers {
// One my_trades answer as fills (futures: contracts; spot: base units).
ApiResult<std::vector<primitives::Order>> parse_futures_trades(const boost::json::value& v,
                                                               const primitives::Symbol& symbol);
ApiResult<std::vector<primitives::Order>> parse_spot_trades(const boost::json::value& v,
                                                            const primitives::Symbol& symbol);
}  // namespace parsers

}  // namespace corvanite::gateio
