#include "exchange_lib/api/bybit/parse_market.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::bybit::parsers {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::Asset;
using primitives::Symbol;

namespace {

const bj::array* list_of(const bj::value& result) {
    const bj::object* obj = result.if_object();
    return obj ? jr::array_field(*obj, "list") : nullptr;
}

bool text_is(const bj::object& o, std::string_view key, std::string_view want) {
    return jr::text_field(o, key) == std::optional<std::string_view>(want);
}

std::optional<double> filter_value(const bj::object& o, std::string_view filter, std::string_view key) {
    const bj::value* f = jr::field(o, filter);
    return f ? get_f64(*f, key) : std::nullopt;
}

InstrumentInfo info_of(Symbol symbol, InstrumentKind kind, double tick, double lot, std::optional<double> min_qty,
                       std::optional<double> min_notional) {
    InstrumentInfo info;
    info.instrument = primitives::Instrument{std::move(symbol), kind};
    info.tick_size = tick;
    info.lot_size = lot;
    info.min_order_size = min_qty.value_or(lot);
    info.min_notional = min_notional.value_or(5.0);
    info.contract_value = 1.0;
    return info;
}

}  // namespace

void LinearInstruments::add(const std::string& native, InstrumentInfo info) {
    const Symbol symbol = info.instrument.symbol;
    const bool canonical = utils::iequals(native, exchange::bybit::symbol_to_native(symbol, false));
    if (!canonical && canonical_.count(symbol) != 0) return;
    if (canonical) canonical_.insert(symbol);
    map_.insert_or_assign(symbol, std::move(info));
}

ApiResult<std::vector<std::pair<std::string, InstrumentInfo>>> parse_instrument_rows(const bj::value& result,
                                                                                   InstrumentKind kind) {
    const bj::array* list = list_of(result);
    if (list == nullptr) return tl::unexpected(ApiError::parse("instruments-info: missing list array"));
    std::vector<std::pair<std::string, InstrumentInfo>> out;
    out.reserve(list->size());
    for (const bj::value& row : *list) {
        const bj::object* o = row.if_object();
        if (o == nullptr || !text_is(*o, "contractType", "LinearPerpetual") || !text_is(*o, "status", "Trading")) {
            continue;
        }
        if (!text_is(*o, "settleCoin", "USDT") && !text_is(*o, "settleCoin", "USDC")) continue;
        auto native = jr::text_field(*o, "symbol");
        auto symbol = native ? exchange::bybit::symbol_from_native(*native, false) : std::nullopt;
        if (!symbol) continue;
        auto tick = filter_value(*o, "priceFilter", "tickSize");
        auto lot = filter_value(*o, "lotSizeFilter", "qtyStep");
        if (!tick || !lot) continue;
        out.emplace_back(std::string(*native),
                         info_of(std::move(*symbol), kind, *tick, *lot, filter_value(*o, "lotSizeFilter", "minOrderQty"),
                                 filter_value(*o, "lotSizeFilter", "minNotionalValue")));
    }
    return out;
}

ApiResult<InstrumentMap> parse_instruments(const bj::value& result, InstrumentKind kind) {
    auto rows = parse_instrument_rows(result, kind);
    if (!rows) return tl::unexpected(std::move(rows.error()));
    LinearInstruments all;
    for (auto& [native, info] : *rows) all.add(native, std::move(info));
    return all.take();
}

ApiResult<InstrumentMap> parse_spot_instruments(const bj::value& result) {
    const bj::array* list = list_of(result);
    if (list == nullptr) return tl::unexpected(ApiError::parse("spot instruments-info: missing list array"));
    InstrumentMap out;
    out.reserve(list->size());
    for (const bj::value& row : *list) {
        const bj::object* o = row.if_object();
        if (o == nullptr || !text_is(*o, "status", "Trading")) continue;
        auto native = jr::text_field(*o, "symbol");
        auto base = jr::text_field(*o, "baseCoin");
        auto quote = jr::text_field(*o, "quoteCoin");
        if (!native || !base || !quote) continue;
        Symbol symbol{Asset::lowercased(*base), Asset::lowercased(*quote)};
        registry::register_symbol(primitives::Exchange::Bybit, *native, symbol);
        auto tick = filter_value(*o, "priceFilter", "tickSize");
        auto lot = filter_value(*o, "lotSizeFilter", "basePrecision");
        if (!tick || !lot) continue;
        InstrumentInfo info = info_of(symbol, InstrumentKind::Spot, *tick, *lot,
                                      filter_value(*o, "lotSizeFilter", "minOrderQty"),
                                      filter_value(*o, "lotSizeFilter", "minOrderAmt"));
        out.insert_or_assign(std::move(symbol), std::move(info));
    }
    return out;
}

}  // namespace corvanite::bybit::parsers
