#pragma once
// Gate.io spot and unified-account answers turned into the shared records. Spot sizes are in
// base units. Elements without what they need are skipped; a wrong top-level shape fails the
// whole answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/api/gateio/parse.hpp"

namespace corvanite::gateio::parsers_spot {

using parsers::BalanceMap;
using parsers::InstrumentMap;
using parsers::PositionMap;
using parsers::TickerMap;
using primitives::ApiResult;

// Pairs whose trade_status is "tradable", with both precisions as integers.
ApiResult<InstrumentMap> parse_currency_pairs(const boost::json::value& v);
ApiResult<TickerMap> parse_tickers(const boost::json::value& v, std::int64_t ts_ms);
// available + locked per currency at its "refresh_time" (0 without one); zero totals left out.
ApiResult<BalanceMap> parse_accounts(const boost::json::value& v);
// The unified mode's name, or none for a classic account ("classic", "0", "" or no mode).
std::optional<std::string> parse_unified_mode(const boost::json::value& v);
// One order of `symbol`: Parse "spot order: missing id" / "spot order: bad side …".
ApiResult<primitives::OpenOrder> parse_order(const boost::json::value& order, const primitives::Symbol& symbol);
// Groups by currency pair; an order that cannot be read is skipped with a WARN.
ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const boost::json::value& v);

// Positions of `symbols` from balances: the base asset's non-zero amount, entry price 0.
PositionMap positions_from_balances(const BalanceMap& balances, const std::vector<primitives::Symbol>& symbols);

}  // namespace corvanite::gateio::parsers_spot
