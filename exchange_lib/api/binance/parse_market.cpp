#include "exchange_lib/api/binance/parse_market.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <limits>
#include <string_view>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;

using primitives::ApiError;
using primitives::Asset;
using primitives::Exchange;
using primitives::InstrumentKind;
using primitives::InstrumentInfo;
using primitives::Symbol;

constexpr std::string_view kMarketTarget = "corvanite::api::binance::parsers";

// One filter value: a later filter of the same type overwrites both the value and whether
// it was read.
struct FilterValue {
    double value = 0.0;
    bool read = false;

    void set(std::optional<double> v) {
        read = v.has_value();
        value = v.value_or(0.0);
    }
};

struct Filters {
    FilterValue tick;
    FilterValue step;
    FilterValue min_qty;
    FilterValue min_notional;

    bool complete() const { return tick.read && step.read && min_qty.read && min_notional.read; }
};

enum class Venue { Futures, Spot };

// Walks "filters"; nothing when it is not an array or one filter has no type, which makes
// the whole symbol unusable.
std::optional<Filters> read_filters(const bj::object& entry, Venue venue) {
    const bj::array* filters = jr::array_field(entry, "filters");
    if (filters == nullptr) return std::nullopt;
    Filters f;
    for (const bj::value& fv : *filters) {
        const bj::object* filter = jr::as_object(fv);
        if (filter == nullptr) return std::nullopt;
        auto type = jr::text_field(*filter, "filterType");
        if (!type) return std::nullopt;
        if (*type == "PRICE_FILTER") {
            f.tick.set(jr::decimal_text_field(*filter, "tickSize"));
        } else if (*type == "LOT_SIZE") {
            f.step.set(jr::decimal_text_field(*filter, "stepSize"));
            f.min_qty.set(jr::decimal_text_field(*filter, "minQty"));
        } else if (venue == Venue::Futures) {
            if (*type == "MIN_NOTIONAL") f.min_notional.set(jr::decimal_text_field(*filter, "notional"));
        } else if (*type == "NOTIONAL") {
            f.min_notional.set(jr::decimal_text_field(*filter, "minNotional"));
        } else if (*type == "MIN_NOTIONAL" && !f.min_notional.read) {
            // The older spot filter; a readable NOTIONAL filter wins in either order.
            const bj::value* v = jr::field(*filter, "minNotional");
            if (!jr::text(v)) v = jr::field(*filter, "notional");
            f.min_notional.set(jr::decimal_text(v));
        }
    }
    return f;
}

InstrumentInfo make_info(Symbol symbol, InstrumentKind kind, const Filters& f) {
    InstrumentInfo info;
    info.instrument.symbol = std::move(symbol);
    info.instrument.kind = kind;
    info.tick_size = f.tick.value;
    info.lot_size = f.step.value;
    info.min_order_size = f.min_qty.value;
    info.min_notional = f.min_notional.value;
    info.contract_value = 1.0;
    info.delivery_ts_ms = 0;
    info.price_sig_figs = std::nullopt;
    return info;
}

const bj::array* symbols_array(const bj::value& v) {
    const bj::object* obj = jr::as_object(v);
    return obj ? jr::array_field(*obj, "symbols") : nullptr;
}

}  // namespace

namespace parsers {

std::optional<InstrumentInfo> parse_futures_symbol(const bj::value& value) {
    const bj::object* entry = jr::as_object(value);
    if (entry == nullptr) return std::nullopt;
    auto native = jr::text_field(*entry, "symbol");
    auto status = jr::text_field(*entry, "status");
    if (!native || !status) return std::nullopt;
    if (*status != "TRADING") {
        log::debug(kMarketTarget, "skipping non-trading symbol", {{"symbol", *native}, {"status", *status}});
        return std::nullopt;
    }
    std::optional<Symbol> symbol = exchange::binance::symbol_from_native(*native);
    if (!symbol) return std::nullopt;

    auto contract = jr::text_field(*entry, "contractType");
    InstrumentKind kind;
    if (contract == "PERPETUAL") {
        kind = InstrumentKind::Perpetual;
    } else if (contract == "TRADIFI_PERPETUAL") {
        kind = InstrumentKind::TradFiPerpetual;
    } else {
        return std::nullopt;  // delivery contracts are not traded
    }

    auto filters = read_filters(*entry, Venue::Futures);
    if (!filters || !filters->complete()) return std::nullopt;
    return make_info(std::move(*symbol), kind, *filters);
}

ApiResult<InstrumentInfoMap> parse_futures_exchange_info(const bj::value& v) {
    const bj::array* entries = symbols_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("missing symbols array"));
    InstrumentInfoMap out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        if (auto info = parse_futures_symbol(entry)) {
            Symbol key = info->instrument.symbol;
            out.insert_or_assign(std::move(key), std::move(*info));
        }
    }
    return out;
}

std::optional<std::pair<Symbol, BookTicker>> parse_book_ticker_entry(const bj::value& value,
                                                                     std::optional<std::int64_t> time_if_absent,
                                                                     bool spot) {
    const bj::object* entry = jr::as_object(value);
    if (entry == nullptr) return std::nullopt;
    auto native = jr::text_field(*entry, "symbol");
    if (!native) return std::nullopt;
    std::optional<Symbol> symbol = spot ? registry::symbol_from_native(*native, Exchange::Binance)
                                        : exchange::binance::symbol_from_native(*native);
    if (!symbol) return std::nullopt;

    BookTicker t;
    auto bid = jr::decimal_text_field(*entry, "bidPrice");
    auto ask = jr::decimal_text_field(*entry, "askPrice");
    auto bid_size = jr::decimal_text_field(*entry, "bidQty");
    auto ask_size = jr::decimal_text_field(*entry, "askQty");
    if (!bid || !ask || !bid_size || !ask_size) return std::nullopt;

    const bj::value* time = jr::field(*entry, "time");
    if (auto ts = jr::integer(time)) {
        t.ts_ms = *ts;
    } else if (time_if_absent && (time == nullptr || time->is_null())) {
        t.ts_ms = *time_if_absent;
    } else {
        return std::nullopt;
    }
    t.bid = *bid;
    t.ask = *ask;
    t.bid_size = *bid_size;
    t.ask_size = *ask_size;
    t.seq_num = std::nullopt;
    return std::make_pair(std::move(*symbol), t);
}

namespace {

ApiResult<BookTickerMap> book_tickers(const bj::value& v, std::optional<std::int64_t> time_if_absent, bool spot) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    BookTickerMap out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        if (auto t = parse_book_ticker_entry(entry, time_if_absent, spot)) {
            market_state::admit_quote(out, t->first, t->second);
        }
    }
    return out;
}

}  // namespace

ApiResult<BookTickerMap> parse_book_ticker(const bj::value& v) { return book_tickers(v, std::nullopt, false); }

std::optional<Bar> parse_kline_row(const bj::value& value) {
    const bj::array* row = jr::as_array(value);
    if (row == nullptr || row->size() < 8) return std::nullopt;
    const bj::array& r = *row;
    Bar bar;
    auto open_ts = jr::integer(&r[0]);
    if (!open_ts) return std::nullopt;
    bar.open_ts_ms = *open_ts;
    double Bar::*prices[] = {&Bar::open, &Bar::high, &Bar::low, &Bar::close, &Bar::volume};
    for (std::size_t i = 0; i < 5; ++i) {
        auto d = jr::decimal_text(&r[i + 1]);
        if (!d) return std::nullopt;
        bar.*prices[i] = *d;
    }
    auto close_ts = jr::integer(&r[6]);
    if (!close_ts || *close_ts == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    bar.close_ts_ms = *close_ts + 1;
    auto quote_volume = jr::decimal_text(&r[7]);
    if (!quote_volume) return std::nullopt;
    bar.quote_volume = *quote_volume;
    return bar;
}

std::vector<Bar> parse_kline_rows(const bj::array& rows) {
    std::vector<Bar> out;
    for (const bj::value& row : rows) {
        if (auto bar = parse_kline_row(row)) {
            if (out.empty()) out.reserve(rows.size());
            out.push_back(*bar);
        }
    }
    return out;
}

ApiResult<std::vector<Bar>> parse_klines(const bj::value& v) {
    const bj::array* rows = jr::as_array(v);
    if (rows == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    return parse_kline_rows(*rows);
}

}  // namespace parsers

namespace parsers_spot {

std::optional<InstrumentInfo> parse_symbol(const bj::value& value) {
    const bj::object* entry = jr::as_object(value);
    if (entry == nullptr) return std::nullopt;
    if (jr::text_field(*entry, "status") != "TRADING") return std::nullopt;
    if (jr::boolean_field(*entry, "isSpotTradingAllowed") == false) return std::nullopt;
    auto native = jr::text_field(*entry, "symbol");
    auto base = jr::text_field(*entry, "baseAsset");
    auto quote = jr::text_field(*entry, "quoteAsset");
    if (!native || !base || !quote) return std::nullopt;

    Symbol symbol{Asset::lowercased(*base), Asset::lowercased(*quote)};
    // Registered before the filters are judged: open orders and fills on a symbol with odd
    // filters must still resolve, whatever its quote.
    registry::register_symbol(Exchange::Binance, *native, symbol);

    auto filters = read_filters(*entry, Venue::Spot);
    if (!filters || !filters->complete()) return std::nullopt;
    return make_info(std::move(symbol), InstrumentKind::Spot, *filters);
}

ApiResult<InstrumentInfoMap> parse_exchange_info(const bj::value& v) {
    const bj::array* entries = symbols_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("missing symbols array"));
    InstrumentInfoMap out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        if (auto info = parse_symbol(entry)) {
            Symbol key = info->instrument.symbol;
            out.insert_or_assign(std::move(key), std::move(*info));
        }
    }
    return out;
}

ApiResult<BookTickerMap> parse_book_ticker(const bj::value& v, std::int64_t now_ms) {
    return parsers::book_tickers(v, now_ms, /*spot=*/true);
}

}  // namespace parsers_spot

}  // namespace corvanite::binance
