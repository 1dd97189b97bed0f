#pragma once
// Bitget REST reads and the account-mode checks. Each picks its v2 (Classic) or v3 (Uta) path
// by the client's mode, sends through send_request and hands "data" to its reader; the first
// error of either ends the read (nothing partial). Public reads go unsigned.
//
//     auto settings = co_await bitget::client::get_account_settings(probe);
//     auto mode = bitget::account_mode_from_settings(*settings);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bitget/rest.hpp"

namespace corvanite::bitget {

// "unified", "upgrading", "switching", "hybrid" (exactly) give Uta, and so does an answer that
// names no mode; every other text Classic.
BitgetAccountMode account_mode_from_settings(const BitgetAccountSettings& settings);

// The mode a settings probe decides. Only an answer decides: the settings, or Bitget refusing
// the unified endpoint for the account's mode (40084/40085: Classic). Any other failure of the
// probe is the error (the warm-up ends, the check entry fails), never a guessed Classic. Api
// 40014 (the key lacks the unified account's read permission) gets a text saying what to enable.
ApiResult<BitgetAccountMode> account_mode_from_probe(const ApiResult<BitgetAccountSettings>& probe);
// The text a failed probe is reported with: the 40014 refusal as its own sentence (it names
// the code already), every other error as its display text.
std::string probe_error_text(const ApiError& e);
inline constexpr std::string_view kUtaManageMissing =
    "bitget v3 account-settings probe returned 40014: the account is UTA but this API key lacks the 'UTA manage' "
    "(read) permission. Enable it on the key, then restart.";

// USDT-FUTURES then USDC-FUTURES: the futures reads loop over them in this order.
inline constexpr std::string_view kProductTypes[] = {"USDT-FUTURES", "USDC-FUTURES"};

// Open orders are read in pages of 100, at most this many per product type; a list that goes
// on beyond is an error, never a short list.
inline constexpr int kMaxOpenOrderPages = 50;
inline constexpr std::size_t kOpenOrderPageSize = 100;

namespace client {

// GET /api/v3/account/settings, whatever the client's mode.
boost::asio::awaitable<ApiResult<BitgetAccountSettings>> get_account_settings(const BitgetClient& client);
// One-way position mode only (Uta: holdMode of the settings; Classic: posMode of each product).
boost::asio::awaitable<ApiResult<void>> check_position_mode(const BitgetClient& client);
// Classic: no product in multi-assets ("union") margin; Uta: nothing to check.
boost::asio::awaitable<ApiResult<void>> check_asset_mode(const BitgetClient& client);

boost::asio::awaitable<ApiResult<InstrumentMap>> get_contracts(const BitgetClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_accounts(const BitgetClient& client);
boost::asio::awaitable<ApiResult<PositionMap>> get_positions(const BitgetClient& client);
// Every open order of both product types, paged; "open orders truncated at 50 pages" when a
// product has more.
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const BitgetClient& client);

}  // namespace client

namespace client_spot {

boost::asio::awaitable<ApiResult<InstrumentMap>> get_symbols(const BitgetSpotClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_assets(const BitgetSpotClient& client);
boost::asio::awaitable<ApiResult<TickerMap>> get_tickers(const BitgetSpotClient& client);
// The spot account in USD: 0 without balances (no ticker request); none when either read
// failed (WARN "bitget get_account_balances failed, NAV will be 0" or
// "bitget get_all_tickers failed, NAV will be 0" with `err`).
boost::asio::awaitable<std::optional<double>> get_spot_account_state(const BitgetSpotClient& client);
// Every open spot order, paged like the futures ones.
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(const BitgetSpotClient& client);

}  // namespace client_spot
}  // namespace corvanite::bitget
