#pragma once
// US-dollar valuation of account holdings from book tickers already held in memory.
//
// Price of an asset: stablecoins at 1; otherwise the mid of the first of asset/usdt,
// asset/usdc, asset/usd1, asset/fdusd, asset/dai, asset/usd that has a book ticker; otherwise
// the mid of asset/btc (then asset/eth) times the bridge's own direct price. Mids are rounded
// to 1e-8 before they multiply.
#include <optional>
#include <string_view>
#include <unordered_map>

#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::executor::utils {

using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;
using MarketStateMap = std::unordered_map<primitives::Symbol, market_state::MarketState>;

struct NavBreakdown {
    double wallet = 0.0;          // USD value of the wallet balances
    double margin = 0.0;          // USD value of the margin balances
    double unrealized_pnl = 0.0;  // USD value of the open positions' unrealized PnL
    double total = 0.0;           // (wallet + margin) + unrealized_pnl

    friend bool operator==(const NavBreakdown&, const NavBreakdown&) = default;
};

void debug_append(std::string& out, const NavBreakdown& v);

// The asset's USD price, or nothing when no route prices it.
std::optional<double> asset_usd_price(const primitives::Asset& asset, const MarketStateMap& markets);

// Values the account; unpriced balances are skipped and reported through log_no_usd_route,
// positions that cannot be valued (no mid, spot instrument, unpriced quote) silently.
NavBreakdown account_nav(const BalanceMap& wallet, const BalanceMap& margin, const PositionMap& positions,
                         const MarketStateMap& markets);

// Reports an unpriced balance: WARN the first time an asset is met in this process, DEBUG
// afterwards (whichever executor, map or label met it first).
void log_no_usd_route(const primitives::Asset& asset, std::string_view context, double amount);

}  // namespace corvanite::executor::utils

namespace corvanite::utils {

using BookTickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;

// Value in USD of a spot account's balances, priced from the book tickers just fetched.
// Unpriced assets add nothing (logged at DEBUG only).
double spot_nav_usd(const executor::utils::BalanceMap& balances, const BookTickerMap& tickers);

}  // namespace corvanite::utils
