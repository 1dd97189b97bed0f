#pragma once
// Readers of Aster's REST answers. The futures and spot wire formats are Binance's; the
// symbol rule is Aster's (USDT pairs, plus the spot pairs learnt from the instrument list).
#include <cstdint>
#include <optional>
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

namespace corvanite::aster {

using InstrumentInfoMap = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using BookTickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;
using BalanceMap = std::unordered_map<primitives::Asset, primitives::Balance>;
using PositionMap = std::unordered_map<primitives::Symbol, primitives::Position>;

struct AsterAccount {
    BalanceMap balances;
    double total_maint_margin = 0.0;
    double total_margin_balance = 0.0;
    friend bool operator==(const AsterAccount&, const AsterAccount&) = default;
};

// An Aster symbol text: the registry first (spot pairs such as BTCUSDC), then Aster's rule.
std::optional<primitives::Symbol> symbol_of(std::string_view native);

}  // namespace corvanite::aster

namespace corvanite::aster::parsers {

using primitives::ApiResult;

// Perpetuals that trade, with a complete set of filters; Parse "missing symbols array".
ApiResult<InstrumentInfoMap> parse_exchange_info(const boost::json::value& v);
std::optional<primitives::InstrumentInfo> parse_symbol(const boost::json::value& entry);

// [{symbol, bidPrice, bidQty, askPrice, askQty, time?}]: a quote without a positive bid and ask
// is left out; a missing "time" is `now_ms`. Parse "expected array".
ApiResult<BookTickerMap> parse_book_tickers(const boost::json::value& v, std::int64_t now_ms);

// totalMaintMargin, totalMarginBalance and assets[{asset, walletBalance, updateTime}].
ApiResult<AsterAccount> parse_account(const boost::json::value& v);

// Futures balances [{asset, balance, updateTime}]; zero balances left out. Parse "expected array".
ApiResult<BalanceMap> parse_balances(const boost::json::value& v);

// JSON true or the text "true"; anything else, absence included, is false.
bool parse_multi_assets_margin(const boost::json::value& v);
bool parse_position_mode(const boost::json::value& v);

// [{symbol, positionAmt, entryPrice, updateTime}]; flat symbols left out; a malformed element fails.
ApiResult<PositionMap> parse_position_risk(const boost::json::value& v);

// {"listenKey": "..."}; Parse "missing listen key" without one.
ApiResult<std::string> parse_listen_key(const boost::json::value& v);

// An order as a placement or cancellation answer carries it (futures and spot alike):
// symbol, orderId, side and status required.
ApiResult<primitives::OpenOrder> parse_order_reply(const boost::json::value& v);

// Kline rows [openTime, open, high, low, close, volume, closeTime, quoteVolume, ...]; unreadable
// rows left out. Parse "expected array".
ApiResult<std::vector<primitives::Bar>> collect_klines(const boost::json::value& v);

}  // namespace corvanite::aster::parsers

namespace corvanite::aster::parsers_spot {

using primitives::ApiResult;

// Spot pairs that trade; every one is registered under Aster before its filters are read.
ApiResult<InstrumentInfoMap> parse_exchange_info(const boost::json::value& v);
std::optional<primitives::InstrumentInfo> parse_symbol(const boost::json::value& entry);

// balances[{asset, free, locked}] (free + locked, zero left out), update time the body's
// "updateTime" (0 when absent); both margin figures 0.
ApiResult<AsterAccount> parse_account(const boost::json::value& v);

}  // namespace corvanite::aster::parsers_spot
