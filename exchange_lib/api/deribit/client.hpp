#pragma once
// Deribit's REST queries over the JSON-RPC client: instruments, book summaries, account
// summaries, positions, open orders and the account's own trades, each read into the shared
// records by the parsers; and the spot account's value in USD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/deribit/rest.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"

namespace corvanite::deribit::client {

inline constexpr std::string_view kLogTarget = "corvanite::api::deribit::client";
inline constexpr std::string_view kCrossCollateralText =
    "deribit cross-collateral is enabled — non-USDC coins (BTC/ETH) can margin USDC perps, but corvanite NAV reads "
    "only USDC cash; disable cross-collateral so NAV is not understated";
// Trades read back after a gap in the private stream: pages of this many, at most this many pages.
inline constexpr int kTradePageCount = 1000;
inline constexpr int kTradeMaxPages = 20;

struct Instruments {
    parsers::InstrumentInfoMap infos;
    parsers::NativeNameMap names;
};

// "spot" for Spot, else "future".
std::string_view kind_text(primitives::InstrumentKind kind);

boost::asio::awaitable<ApiResult<Instruments>> get_instruments(DeribitClient client, primitives::InstrumentKind kind);
// Spot: the USDC then the USDT books; otherwise the USDC ones. The first failure ends it.
boost::asio::awaitable<ApiResult<parsers::BookTickerMap>> get_book_summary_by_currency(DeribitClient client,
                                                                                      primitives::InstrumentKind kind);
boost::asio::awaitable<ApiResult<parsers::BalanceMap>> get_account_summaries(DeribitClient client);
// Refuses an account with cross-collateral on: the perpetual executor values only USDC cash.
boost::asio::awaitable<ApiResult<void>> get_usdc_cash(DeribitClient client);
boost::asio::awaitable<ApiResult<parsers::PositionMap>> get_positions(DeribitClient client);
boost::asio::awaitable<ApiResult<std::vector<primitives::OpenOrder>>> get_open_orders(DeribitClient client,
                                                                                    primitives::InstrumentKind kind);
// The spot account's value in USD: balances priced by the spot books (USDC, USDT). A failed
// read is logged and gives none (never 0); an empty account is worth 0 without a book request.
boost::asio::awaitable<std::optional<double>> get_account_state(DeribitClient client);

// The account's fills on `symbol` from since_ms on, oldest first, every page (capped: a cut
// list is an error, never a short one).
boost::asio::awaitable<ApiResult<std::vector<primitives::Order>>> get_user_trades(DeribitClient client,
                                                                                primitives::Symbol symbol,
                                                                                primitives::InstrumentKind kind,
                                                                                std::int64_t since_ms);

// One order of ours by the label it was placed with: private/get_order_state_by_label, asked
// under the symbol's quote currency and, for a spot pair the venue does not list there, its
// base. None when no answer holds an order of that label on the symbol (an empty list is the
// venue's "no such order"); every failure is an error.
boost::asio::awaitable<ApiResult<std::optional<primitives::Order>>> get_order_by_label(DeribitClient client,
                                                                                     primitives::Symbol symbol,
                                                                                     primitives::InstrumentKind kind,
                                                                                     std::string label);

}  // namespace corvanite::deribit::client
