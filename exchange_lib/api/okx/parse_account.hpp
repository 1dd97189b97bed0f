#pragma once
// OKX account answers (whole envelopes; "data" read here) read into the shared records. OKX
// sends numbers as JSON strings; a bad required member fails the whole answer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument_kind.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::okx::parsers {

using primitives::ApiResult;
using primitives::Asset;
using primitives::Balance;
using primitives::FeeRate;
using primitives::FundingFeeRecord;
using primitives::Position;
using primitives::Symbol;

using BalanceMap = std::unordered_map<Asset, Balance>;
using PositionMap = std::unordered_map<Symbol, Position>;

struct OkxAccountBalance {
    std::optional<double> margin_ratio;  // positive and finite only
    std::optional<double> total_equity;
    BalanceMap balances;  // non-zero cash balances

    friend bool operator==(const OkxAccountBalance&, const OkxAccountBalance&) = default;
};

// The member as a signed 64-bit integer written as a JSON string: Parse "missing <name>" when
// absent or not a string, "invalid <name>: <reason>" otherwise.
ApiResult<std::int64_t> get_i64(const boost::json::object& obj, std::string_view name);

// The first element's fees as positive fractions. Swaps (kind not Spot) take the
// USDT-margined "makerU"/"takerU" when both are readable, else "maker"/"taker".
ApiResult<FeeRate> parse_fee_rates(const boost::json::value& envelope,
                                   primitives::InstrumentKind kind = primitives::InstrumentKind::Spot);
ApiResult<PositionMap> parse_positions(const boost::json::value& envelope);
ApiResult<OkxAccountBalance> parse_account_balance(const boost::json::value& envelope);
ApiResult<BalanceMap> parse_balance_details(const boost::json::value& envelope);
ApiResult<std::vector<FundingFeeRecord>> parse_funding_bills(const boost::json::value& envelope);

// The text the warm-up refuses an account in long/short position mode with.
inline constexpr std::string_view kLongShortRefusal =
    "OKX account is in long/short position mode (posMode long_short_mode); corvanite sends no posSide "
    "\xe2\x80\x94 switch the account's position mode to net_mode (one-way)";

// The account configuration (GET /api/v5/account/config): fine in net mode, Api (code 0) with
// kLongShortRefusal in long/short mode, Parse when "posMode" cannot be read.
ApiResult<void> check_position_mode(const boost::json::value& envelope);

// For each listed symbol whose base asset holds a non-zero balance, a position of that size.
PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols);

}  // namespace corvanite::okx::parsers
