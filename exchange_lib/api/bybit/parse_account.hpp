#pragma once
// Bybit account answers (the `result` of one REST answer each) read into the shared records.
// Numbers come as JSON numbers or decimal texts; non-finite values never count.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::bybit::parsers {

using primitives::ApiResult;
using primitives::Asset;
using primitives::Balance;
using primitives::Position;
using primitives::Symbol;

using BalanceMap = std::unordered_map<Asset, Balance>;
using PositionMap = std::unordered_map<Symbol, Position>;

// The member `key` of `value` (absent when `value` is not an object) as a JSON number or a
// decimal text.
std::optional<double> get_f64(const boost::json::value& value, std::string_view key);

// Linear wallet: the unified account's equity without its unrealised perpetual PnL counts as
// "usdt", except the part held as USDC ("usdc", present when above 0). Without a usable
// totalEquity, the USDT and USDC rows' walletBalance. An unreadable USDC (or, in the
// fall-back, USDT) walletBalance fails the read rather than counting as 0. Every balance is at
// `time_ms`, the venue's time of the answer.
ApiResult<BalanceMap> parse_wallet_balance(const boost::json::value& result, std::int64_t time_ms = 0);
// Spot wallet: every coin with a readable non-zero walletBalance, keyed by its lower-cased name,
// at `time_ms`, the venue's time of the answer (its rows carry none).
ApiResult<BalanceMap> parse_spot_wallet_balance(const boost::json::value& result, std::int64_t time_ms = 0);
// The unified account's totalEquity; none when unreadable.
std::optional<double> parse_total_equity(const boost::json::value& result);
// One position page: one-way rows with a known symbol and a non-zero size; Sell is negative;
// each at its "updatedTime" (0 without one).
ApiResult<PositionMap> parse_positions(const boost::json::value& result);

// The margin status of an account-info answer.
ApiResult<std::int64_t> parse_account_status(const boost::json::value& result);

// For each listed symbol whose base coin holds a non-zero balance, a position of that size.
PositionMap positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols);

// A decimal integer text with an optional sign ("1700000000000", "+5"); none otherwise.
std::optional<std::int64_t> integer_text(const boost::json::value* v);

}  // namespace corvanite::bybit::parsers
