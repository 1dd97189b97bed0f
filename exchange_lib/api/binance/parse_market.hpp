#pragma once
// Readers of Binance instrument lists, book tickers and klines. They skip what they cannot
// use instead of failing; only an answer of the wrong shape is an error.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::binance {

using InstrumentInfoMap = std::unordered_map<primitives::Symbol, primitives::InstrumentInfo>;
using BookTickerMap = std::unordered_map<primitives::Symbol, primitives::BookTicker>;

}  // namespace corvanite::binance

namespace corvanite::binance::parsers {

using primitives::ApiResult;
using primitives::Bar;
using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::Symbol;

// USD-M futures exchange information: the TRADING perpetuals (PERPETUAL, TRADIFI_PERPETUAL)
// with a complete set of filters. Parse "missing symbols array" when there is no "symbols".
ApiResult<InstrumentInfoMap> parse_futures_exchange_info(const boost::json::value& v);
// One entry of "symbols"; nothing when it is skipped (non-trading ones are logged at DEBUG).
std::optional<InstrumentInfo> parse_futures_symbol(const boost::json::value& entry);

// Futures book tickers; every entry needs an integer "time". Parse "expected array" for
// anything but an array.
ApiResult<BookTickerMap> parse_book_ticker(const boost::json::value& v);
// One entry; `time_if_absent` stands in for a missing "time" when given. A spot entry
// resolves its symbol through the registry first (pairs learnt from the instrument list,
// such as ETHBTC), then the native rule.
std::optional<std::pair<Symbol, BookTicker>> parse_book_ticker_entry(const boost::json::value& entry,
                                                                     std::optional<std::int64_t> time_if_absent = {},
                                                                     bool spot = false);

// Kline rows, in answer order; unusable rows are dropped. Parse "expected array" for
// anything but an array.
ApiResult<std::vector<Bar>> parse_klines(const boost::json::value& v);
std::vector<Bar> parse_kline_rows(const boost::json::array& rows);
// [open time, open, high, low, close, volume, close time, quote volume, ...]; close_ts_ms
// is the close time + 1 so that a one-minute candle closes on the next minute boundary.
std::optional<Bar> parse_kline_row(const boost::json::value& row);

}  // namespace corvanite::binance::parsers

namespace corvanite::binance::parsers_spot {

using primitives::ApiResult;
using primitives::InstrumentInfo;

// Spot exchange information. Every TRADING symbol open to spot trading is registered in the
// symbol registry under Binance, also those left out of the map for incomplete filters.
ApiResult<InstrumentInfoMap> parse_exchange_info(const boost::json::value& v);
std::optional<InstrumentInfo> parse_symbol(const boost::json::value& entry);

// Spot book tickers: the venue sends no "time" on these, so entries without one take
// `now_ms`, the local receive time. Symbols resolve registry first. Parse "expected array"
// for anything but an array.
ApiResult<BookTickerMap> parse_book_ticker(const boost::json::value& v, std::int64_t now_ms);

}  // namespace corvanite::binance::parsers_spot
