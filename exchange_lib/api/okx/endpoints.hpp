#pragma once
// OKX v5 REST read operations. Each sends one GET through send_request and hands the whole
// envelope to its parser; errors of either come back unchanged. Only the open orders page;
// none retries.
//
//     auto instruments = co_await okx::client::get_instruments(client, InstrumentKind::Swap);
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/okx/parse_account.hpp"
#include "exchange_lib/api/okx/parse_market.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/api/okx/rest.hpp"

namespace corvanite::okx {

// "SPOT" for Spot, "SWAP" for every other kind.
std::string_view inst_type(primitives::InstrumentKind kind);

// A bar text's length: "1m" 60000 … "1D" 86400000; none for any other text.
std::optional<std::int64_t> bar_period_ms(std::string_view bar);

namespace client {

using parsers::BalanceMap;
using parsers::Instruments;
using parsers::OkxAccountBalance;
using parsers::PositionMap;
using primitives::Bar;
using primitives::BookTicker;
using primitives::InstrumentKind;
using primitives::OpenOrder;
using primitives::Symbol;

// Public, never with the demo header.
boost::asio::awaitable<ApiResult<std::unordered_map<Symbol, BookTicker>>> get_tickers(const OkxClient& client,
                                                                                     InstrumentKind kind);
// Public, with the client's demo header.
boost::asio::awaitable<ApiResult<Instruments>> get_instruments(const OkxClient& client, InstrumentKind kind);
boost::asio::awaitable<ApiResult<OkxAccountBalance>> get_account_balance(const OkxClient& client);
boost::asio::awaitable<ApiResult<BalanceMap>> get_balance(const OkxClient& client);
boost::asio::awaitable<ApiResult<PositionMap>> get_positions(const OkxClient& client, InstrumentKind kind);
// Every pending order of the kind, newest first: a full page of 100 asks again "after" its last
// ordId; more than 50 pages is Parse "…: truncated at 50 pages", never a short list.
inline constexpr std::size_t kOpenOrdersPage = 100;
inline constexpr int kMaxOpenOrderPages = 50;
boost::asio::awaitable<ApiResult<std::vector<OpenOrder>>> get_open_orders(const OkxClient& client,
                                                                          InstrumentKind kind);
// The bars of start_ms..end_ms (both asked for: "before" start − 1, "after" end + 1), oldest
// first. An unknown bar text is Parse "unsupported bar interval: <bar>" once the answer came.
boost::asio::awaitable<ApiResult<std::vector<Bar>>> get_candles(const OkxClient& client, Symbol symbol,
                                                                InstrumentKind kind, std::string bar,
                                                                std::int64_t start_ms, std::int64_t end_ms,
                                                                std::int64_t limit);
// GET /api/v5/account/trade-fee for the kind's instType: the account's fees (swaps in USDT terms).
boost::asio::awaitable<ApiResult<primitives::FeeRate>> get_fee_rates(const OkxClient& client, InstrumentKind kind);
// GET /api/v5/account/bills, type 8 (funding fees) of swaps, begin..end.
boost::asio::awaitable<ApiResult<std::vector<primitives::FundingFeeRecord>>> get_funding_bills(const OkxClient& client,
                                                                                              std::int64_t begin_ms,
                                                                                              std::int64_t end_ms);
// GET /api/v5/account/config through check_position_mode: refuses a long/short account.
boost::asio::awaitable<ApiResult<void>> check_position_mode(const OkxClient& client);

}  // namespace client
}  // namespace corvanite::okx
