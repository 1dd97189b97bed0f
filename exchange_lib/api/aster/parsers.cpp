#include "exchange_lib/api/aster/parsers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::aster {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::Exchange;
using primitives::InstrumentInfo;
using primitives::Symbol;

constexpr std::string_view kTarget = "corvanite::api::aster::parsers";

const bj::object& object_or_empty(const bj::value& v) {
    static const bj::object empty;
    const bj::object* o = jr::as_object(v);
    return o ? *o : empty;
}

const bj::array* symbols_array(const bj::value& v) {
    const bj::object* obj = jr::as_object(v);
    return obj ? jr::array_field(*obj, "symbols") : nullptr;
}

bool is_true(const bj::object& obj, std::string_view key) {
    const bj::value* v = jr::field(obj, key);
    if (v == nullptr) return false;
    if (v->is_bool()) return v->get_bool();
    return v->is_string() && v->get_string() == "true";
}

template <class Parse>
ApiResult<InstrumentInfoMap> instruments(const bj::value& v, Parse parse) {
    const bj::array* entries = symbols_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("missing symbols array"));
    InstrumentInfoMap out;
    out.reserve(entries->size());
    for (const bj::value& entry : *entries) {
        if (auto info = parse(entry)) {
            Symbol key = info->instrument.symbol;
            out.insert_or_assign(std::move(key), std::move(*info));
        }
    }
    return out;
}

}  // namespace

std::optional<Symbol> symbol_of(std::string_view native) { return registry::symbol_from_native(native, Exchange::Aster); }

namespace parsers {

std::optional<InstrumentInfo> parse_symbol(const bj::value& entry) {
    auto info = binance::parsers::parse_futures_symbol(entry);
    if (!info) return std::nullopt;
    // Binance's reader names the pair by Binance's rule; Aster's decides what Aster lists.
    auto native = jr::text_field(object_or_empty(entry), "symbol");
    if (!native) return std::nullopt;
    auto symbol = exchange::aster::symbol_from_native(*native);
    if (!symbol) return std::nullopt;
    info->instrument.symbol = std::move(*symbol);
    return info;
}

ApiResult<InstrumentInfoMap> parse_exchange_info(const bj::value& v) { return instruments(v, &parse_symbol); }

ApiResult<BookTickerMap> parse_book_tickers(const bj::value& v, std::int64_t now_ms) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    BookTickerMap out;
    out.reserve(entries->size());
    for (const bj::value& value : *entries) {
        const bj::object* entry = jr::as_object(value);
        if (entry == nullptr) continue;
        auto native = jr::text_field(*entry, "symbol");
        if (!native) continue;
        auto symbol = symbol_of(*native);
        if (!symbol) continue;
        auto bid = jr::decimal_text_field(*entry, "bidPrice");
        auto ask = jr::decimal_text_field(*entry, "askPrice");
        if (!bid || !ask) continue;
        primitives::BookTicker t;
        t.bid = *bid;
        t.ask = *ask;
        t.bid_size = jr::decimal_text_field(*entry, "bidQty").value_or(0.0);
        t.ask_size = jr::decimal_text_field(*entry, "askQty").value_or(0.0);
        t.ts_ms = jr::integer_field(*entry, "time").value_or(now_ms);
        market_state::admit_quote(out, *symbol, t);
    }
    return out;
}

ApiResult<AsterAccount> parse_account(const bj::value& v) {
    const bj::object& obj = object_or_empty(v);
    AsterAccount account;
    auto maint = api::parse_decimal_field(obj, "totalMaintMargin");
    if (!maint) return tl::unexpected(maint.error());
    auto margin = api::parse_decimal_field(obj, "totalMarginBalance");
    if (!margin) return tl::unexpected(margin.error());
    const bj::array* assets = jr::array_field(obj, "assets");
    if (assets == nullptr) return tl::unexpected(ApiError::parse("missing assets array"));
    for (const bj::value& a : *assets) {
        const bj::object& asset = object_or_empty(a);
        auto name = jr::require_text(asset, "asset");
        if (!name) return tl::unexpected(name.error());
        auto wallet = api::parse_decimal_field(asset, "walletBalance");
        if (!wallet) return tl::unexpected(wallet.error());
        if (*wallet == 0.0) continue;
        const std::int64_t ts = jr::integer_field(asset, "updateTime").value_or(0);
        account.balances.insert_or_assign(primitives::Asset::lowercased(*name),
                                          primitives::Balance{*wallet, ts});
    }
    account.total_maint_margin = *maint;
    account.total_margin_balance = *margin;
    return account;
}

ApiResult<BalanceMap> parse_balances(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    BalanceMap out;
    for (const bj::value& e : *entries) {
        const bj::object& obj = object_or_empty(e);
        auto name = jr::require_text(obj, "asset");
        if (!name) return tl::unexpected(name.error());
        auto amount = api::parse_decimal_field(obj, "balance");
        if (!amount) return tl::unexpected(amount.error());
        if (*amount == 0.0) continue;
        out.insert_or_assign(primitives::Asset::lowercased(*name),
                             primitives::Balance{*amount, jr::integer_field(obj, "updateTime").value_or(0)});
    }
    return out;
}

bool parse_multi_assets_margin(const bj::value& v) { return is_true(object_or_empty(v), "multiAssetsMargin"); }
bool parse_position_mode(const bj::value& v) { return is_true(object_or_empty(v), "dualSidePosition"); }

ApiResult<PositionMap> parse_position_risk(const bj::value& v) {
    const bj::array* entries = jr::as_array(v);
    if (entries == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    PositionMap out;
    for (const bj::value& e : *entries) {
        const bj::object& obj = object_or_empty(e);
        auto native = jr::require_text(obj, "symbol");
        if (!native) return tl::unexpected(native.error());
        auto amount = api::parse_decimal_field(obj, "positionAmt");
        if (!amount) return tl::unexpected(amount.error());
        auto entry_price = api::parse_decimal_field(obj, "entryPrice");
        if (!entry_price) return tl::unexpected(entry_price.error());
        auto ts = jr::require_integer(obj, "updateTime");
        if (!ts) return tl::unexpected(ts.error());
        auto symbol = exchange::aster::symbol_from_native(*native);
        if (!symbol || *amount == 0.0) continue;
        out.insert_or_assign(std::move(*symbol), primitives::Position{*amount, *entry_price, *ts});
    }
    return out;
}

ApiResult<std::string> parse_listen_key(const bj::value& v) {
    auto key = jr::text_field(object_or_empty(v), "listenKey");
    if (!key || key->empty()) return tl::unexpected(ApiError::parse("missing listen key"));
    return std::string(*key);
}

ApiResult<primitives::OpenOrder> parse_order_reply(const bj::value& v) {
    auto order = binance::parsers::parse_order(v, primitives::InfoSource::NewOrderApi, Exchange::Aster);
    if (!order) return tl::unexpected(std::move(order.error()));
    primitives::OpenOrder o;
    o.symbol = std::move(order->symbol);
    o.order_id = std::move(order->order_id);
    o.client_order_id = std::move(order->client_order_id);
    o.side = order->side;
    o.size = order->size;
    o.price = order->price;
    o.status = std::move(order->status);
    o.order_type = std::move(order->order_type);
    o.filled_size = order->filled_size;
    o.time_in_force = std::move(order->time_in_force);
    o.reduce_only = order->reduce_only;
    o.avg_price = order->avg_price;
    o.create_ts_ms = order->create_ts_ms;
    o.last_update_ts_ms = order->last_update_ts_ms;
    return o;
}

ApiResult<std::vector<primitives::Bar>> collect_klines(const bj::value& v) {
    const bj::array* rows = jr::as_array(v);
    if (rows == nullptr) return tl::unexpected(ApiError::parse("expected array"));
    return binance::parsers::parse_kline_rows(*rows);
}

}  // namespace parsers

namespace parsers_spot {

std::optional<InstrumentInfo> parse_symbol(const bj::value& value) {
    const bj::object* entry = jr::as_object(value);
    if (entry == nullptr) return std::nullopt;
    auto native = jr::text_field(*entry, "symbol");
    auto status = jr::text_field(*entry, "status");
    if (!native || !status) return std::nullopt;
    if (*status != "TRADING") {
        log::debug(kTarget, "skipping non-trading spot symbol", {{"symbol", *native}, {"status", *status}});
        return std::nullopt;
    }
    auto base = jr::text_field(*entry, "baseAsset");
    auto quote = jr::text_field(*entry, "quoteAsset");
    if (!base || !quote || base->empty() || quote->empty()) return std::nullopt;
    const Symbol symbol{primitives::Asset::lowercased(*base), primitives::Asset::lowercased(*quote)};
    registry::register_symbol(Exchange::Aster, *native, symbol);
    // The filters are Binance's spot filters.
    auto info = binance::parsers_spot::parse_symbol(value);
    if (!info) return std::nullopt;
    info->instrument.symbol = symbol;
    return info;
}

ApiResult<InstrumentInfoMap> parse_exchange_info(const bj::value& v) { return instruments(v, &parse_symbol); }

ApiResult<AsterAccount> parse_account(const bj::value& v) {
    const bj::object& obj = object_or_empty(v);
    const bj::array* balances = jr::array_field(obj, "balances");
    if (balances == nullptr) return tl::unexpected(ApiError::parse("missing balances array"));
    const std::int64_t ts = jr::integer_field(obj, "updateTime").value_or(0);
    AsterAccount account;
    for (const bj::value& b : *balances) {
        const bj::object& entry = object_or_empty(b);
        auto name = jr::text_field(entry, "asset");
        if (!name) return tl::unexpected(ApiError::parse("missing asset"));
        auto free = api::parse_decimal_field(entry, "free");
        if (!free) return tl::unexpected(free.error());
        auto locked = api::parse_decimal_field(entry, "locked");
        if (!locked) return tl::unexpected(locked.error());
        const double amount = *free + *locked;
        if (amount == 0.0) continue;
        account.balances.insert_or_assign(primitives::Asset::lowercased(*name),
                                          primitives::Balance{amount, ts});
    }
    return account;
}

}  // namespace parsers_spot

}  // namespace corvanite::aster
