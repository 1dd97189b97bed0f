#pragma once
// OKX market answers (whole envelopes; "data" read here): candles, tickers and instruments.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"
#include "exchange_lib/primitives/market_data.hpp"

namespace corvanite::okx::parsers {

using primitives::ApiResult;
using primitives::Bar;
using primitives::BookTicker;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::Symbol;

using InstrumentMap = std::unordered_map<Symbol, InstrumentInfo>;
// OKX's integer instrument code ("instIdCode"), which every order frame names.
using InstIdCodes = std::unordered_map<Symbol, std::int64_t>;

struct Instruments {
    InstrumentMap infos;
    InstIdCodes codes;  // the same symbols as `infos`
};

// Rows [ts, o, h, l, c, vol, volCcy, volCcyQuote, confirm]; unreadable rows skipped; oldest
// first; a bar closes at the next one's open (open + period_ms).
ApiResult<std::vector<Bar>> parse_candles(const boost::json::value& envelope, std::int64_t period_ms);

// Every element with readable prices, sizes and "ts"; the rest skipped.
ApiResult<std::unordered_map<Symbol, BookTicker>> parse_tickers(const boost::json::value& envelope);

// Instruments in state "live" (an element without "state" counts as live) with tick, lot and
// minimum size and a numeric instIdCode; for a non-spot kind only "linear" contracts.
ApiResult<Instruments> parse_instruments(const boost::json::value& envelope, InstrumentKind kind);

}  // namespace corvanite::okx::parsers
