#pragma once
// Readers of Deribit's JSON-RPC "result" values into the shared records. Lenient by element:
// an element without a recognised instrument is skipped, a number that is absent or not a JSON
// number reads as its default; only a result of the wrong overall shape is a Parse error.
// Instrument names become symbols by exchange::deribit::symbol_from_native, so inverse
// perpetuals, dated futures and options are never read.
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

namespace corvanite::deribit::parsers {

using primitives::ApiResult;
using InstrumentInfoMap = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using NativeNameMap = std::unordered_map<primitives::Symbol, std::string>;
using BookTickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;

// Active linear USDC-style perpetuals ("future", "perpetual", "linear") and spot pairs; a later
// element of the same symbol replaces an earlier one in both maps.
ApiResult<void> parse_instruments(const boost::json::value& result, InstrumentInfoMap& infos, NativeNameMap& names);

// Best bid and ask of each summary; one without a positive bid and ask is left out (a quote
// of 0 is no quote). Never fails.
void parse_book_summary(const boost::json::value& result, BookTickerMap& tickers);

// Neither answer names the time its rows stand at (an account summary's "creation_timestamp" is
// when the account was opened), and the time it came in is no venue time: every row is untimed (0).
// "summaries": currency -> balance.
ApiResult<BalanceMap> parse_account_summaries(const boost::json::value& result);
// Non-zero positions: |size_currency|, negative for "sell".
ApiResult<PositionMap> parse_positions(const boost::json::value& result);
// A spot account's holdings: each symbol's base balance (in list order, a later duplicate
// replacing an earlier one) at the balance's own time; a symbol whose base has no balance has none.
PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<primitives::Symbol>& symbols);
ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const boost::json::value& result);
bool cross_collateral_enabled(const boost::json::value& result);

// Shared with the private stream: "order_state" (with the filled amount), "order_type" and
// "post_only"/"time_in_force" as records.
primitives::OrderStatus order_status(const boost::json::object& o, double filled);
primitives::OrderType order_type(const boost::json::object& o);
primitives::TimeInForce time_in_force(const boost::json::object& o);

// A JSON number (integer or fraction) as a finite double; nothing for any other value.
std::optional<double> number(const boost::json::object& o, std::string_view key);

// One of the account's trades (a user trade or a private "trades" element) as the fill it
// reports: info source `source`, the trade id kept for de-duplication.
std::optional<primitives::Order> parse_fill(const boost::json::object& o, primitives::InfoSource source);

}  // namespace corvanite::deribit::parsers
