#pragma once
// Gate.io USDT-margined futures answers turned into the shared records. Sizes stay in
// contracts; each contract's size in base units is its contract_value (quanto_multiplier).
// Elements without what they need are skipped; only a wrong top-level shape (and a missing
// account total or fee) fails a whole answer.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/account.hpp"
#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::gateio::parsers {

using primitives::ApiResult;
using InstrumentMap = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using TickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;

// Contracts in trading; a delisting one (in_delisting true) is left out.
ApiResult<InstrumentMap> parse_contracts(const boost::json::value& v);
ApiResult<TickerMap> parse_tickers(const boost::json::value& v, std::int64_t ts_ms);
// Each position at its "update_time" (whole seconds: the second's last millisecond), 0 without one.
ApiResult<PositionMap> parse_positions(const boost::json::value& v);
// One account object: {currency: equity}.
ApiResult<BalanceMap> parse_account(const boost::json::value& v);
// Maker and taker rates as magnitudes.
ApiResult<primitives::FeeRate> parse_fee(const boost::json::value& v);
// One order object: Parse "futures order: missing contract" (an unknown contract too) /
// "futures order: missing id".
ApiResult<primitives::OpenOrder> parse_order(const boost::json::value& order);
// An order that cannot be read (no id) is skipped with a WARN; the others are kept.
ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const boost::json::value& v);

// The account check: the margin mode (0 or 3), or Parse naming what to change.
ApiResult<std::int64_t> parse_position_mode(const boost::json::value& v);
// The account's "user" id as text, or Parse "futures/accounts: missing user".
ApiResult<std::string> parse_user_id(const boost::json::value& v);

}  // namespace corvanite::gateio::parsers
