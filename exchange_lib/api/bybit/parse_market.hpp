#pragma once
// Bybit instrument pages (the `result` of /v5/market/instruments-info) read into the shared
// instrument records. Only instruments in status "Trading" are kept.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "exchange_lib/primitives/api_error.hpp"
#include "exchange_lib/primitives/instrument.hpp"

namespace corvanite::bybit::parsers {

using primitives::ApiResult;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using InstrumentMap = std::unordered_map<primitives::Symbol, InstrumentInfo>;

// Linear instruments gathered over pages. "BTCPERP" and "BTCUSDC" both read as btc/usdc;
// the one orders are sent to (the native text symbol_to_native writes) wins whatever the
// order of the answer.
class LinearInstruments {
public:
    void add(const std::string& native, InstrumentInfo info);
    InstrumentMap take() { return std::move(map_); }
    const InstrumentMap& map() const { return map_; }

private:
    InstrumentMap map_;
    std::unordered_set<primitives::Symbol> canonical_;
};

// USDT- and USDC-settled linear perpetuals of one page, with their native texts, in page
// order. No "list" array: Parse "instruments-info: missing list array".
ApiResult<std::vector<std::pair<std::string, InstrumentInfo>>> parse_instrument_rows(const boost::json::value& result,
                                                                                   InstrumentKind kind);
// The same as a map.
ApiResult<InstrumentMap> parse_instruments(const boost::json::value& result, InstrumentKind kind);
// Spot pairs of one page, whatever their quote. Registers the native text of every trading
// pair in the symbol registry (also of one then skipped for lack of tick or lot size).
ApiResult<InstrumentMap> parse_spot_instruments(const boost::json::value& result);

}  // namespace corvanite::bybit::parsers
