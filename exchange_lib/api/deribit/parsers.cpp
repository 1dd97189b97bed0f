#include "exchange_lib/api/fee_paid.hpp"
#include "exchange_lib/api/deribit/parsers.hpp"

#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::deribit::parsers {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::Symbol;

namespace {

std::optional<Symbol> symbol_of(const bj::object& o) {
    const auto name = jr::text_field(o, "instrument_name");
    if (!name) return std::nullopt;
    return exchange::deribit::symbol_from_native(*name);
}

// BTC_USDC-PERPETUAL and the spot pair BTC_USDC share a symbol: the instrument name tells them
// apart (the other contracts have no symbol).
primitives::Product instrument_product(const bj::object& o) {
    const auto name = jr::text_field(o, "instrument_name");
    if (!name) return primitives::Product::Any;
    return name->ends_with("-PERPETUAL") ? primitives::Product::Perpetual : primitives::Product::Spot;
}

std::string text_or_empty(const bj::object& o, std::string_view key) {
    return std::string(jr::text_field(o, key).value_or(""));
}

std::int64_t integer_or_zero(const bj::object& o, std::string_view key) { return jr::integer_field(o, key).value_or(0); }

bool flag(const bj::object& o, std::string_view key) { return jr::boolean_field(o, key).value_or(false); }

}  // namespace

std::optional<double> number(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    if (v == nullptr) return std::nullopt;
    double d = 0.0;
    if (v->is_int64()) {
        d = static_cast<double>(v->get_int64());
    } else if (v->is_uint64()) {
        d = static_cast<double>(v->get_uint64());
    } else if (v->is_double()) {
        d = v->get_double();
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

primitives::OrderStatus order_status(const bj::object& o, double filled) {
    using primitives::OrderStatus;
    const auto state = jr::text_field(o, "order_state");
    if (!state) return OrderStatus::other("");
    if (*state == "open") return filled > 0.0 ? OrderStatus(OrderStatus::PartiallyFilled) : OrderStatus(OrderStatus::New);
    if (*state == "filled") return OrderStatus::Filled;
    if (*state == "cancelled") return OrderStatus::Canceled;
    return OrderStatus::other(std::string(*state));
}

primitives::OrderType order_type(const bj::object& o) {
    using primitives::OrderType;
    const auto type = jr::text_field(o, "order_type");
    if (!type) return OrderType::other("");
    if (*type == "limit") return OrderType::Limit;
    if (*type == "market") return OrderType::Market;
    return OrderType::other(std::string(*type));
}

primitives::TimeInForce time_in_force(const bj::object& o) {
    using primitives::TimeInForce;
    if (jr::boolean_field(o, "post_only") == std::optional<bool>(true)) return TimeInForce::PostOnly;
    const auto tif = jr::text_field(o, "time_in_force");
    if (!tif) return TimeInForce::Gtc;
    if (*tif == "good_til_cancelled") return TimeInForce::Gtc;
    if (*tif == "immediate_or_cancel") return TimeInForce::Ioc;
    if (*tif == "fill_or_kill") return TimeInForce::Fok;
    return TimeInForce::other(std::string(*tif));
}

ApiResult<void> parse_instruments(const bj::value& result, InstrumentInfoMap& infos, NativeNameMap& names) {
    const bj::array* list = result.if_array();
    if (list == nullptr) return tl::unexpected(ApiError::parse("get_instruments: result is not an array"));
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o == nullptr || jr::boolean_field(*o, "is_active") != std::optional<bool>(true)) continue;
        const auto name = jr::text_field(*o, "instrument_name");
        const auto kind = jr::text_field(*o, "kind");
        if (!name || !kind) continue;
        primitives::InstrumentKind instrument_kind;
        if (*kind == "future" && jr::text_field(*o, "settlement_period") == std::optional<std::string_view>("perpetual") &&
            jr::text_field(*o, "instrument_type") == std::optional<std::string_view>("linear")) {
            instrument_kind = primitives::InstrumentKind::Perpetual;
        } else if (*kind == "spot") {
            instrument_kind = primitives::InstrumentKind::Spot;
        } else {
            continue;
        }
        auto symbol = exchange::deribit::symbol_from_native(*name);
        if (!symbol) continue;
        primitives::InstrumentInfo info;
        info.instrument = primitives::Instrument{*symbol, instrument_kind};
        info.tick_size = number(*o, "tick_size").value_or(0.0);
        info.lot_size = number(*o, "contract_size").value_or(0.0);
        info.min_order_size = number(*o, "min_trade_amount").value_or(info.lot_size);
        info.min_notional = 0.0;
        info.contract_value = 1.0;
        info.delivery_ts_ms = 0;
        infos.insert_or_assign(*symbol, std::move(info));
        names.insert_or_assign(std::move(*symbol), std::string(*name));
    }
    return {};
}

void parse_book_summary(const bj::value& result, BookTickerMap& tickers) {
    const bj::array* list = result.if_array();
    if (list == nullptr) return;
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o == nullptr) continue;
        auto symbol = symbol_of(*o);
        if (!symbol) continue;
        const auto bid = number(*o, "bid_price");
        const auto ask = number(*o, "ask_price");
        if (!bid || !ask) continue;
        primitives::BookTicker t;
        t.bid = *bid;
        t.ask = *ask;
        t.ts_ms = integer_or_zero(*o, "creation_timestamp");
        market_state::admit_quote(tickers, *symbol, t);
    }
}

ApiResult<BalanceMap> parse_account_summaries(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj != nullptr ? jr::array_field(*obj, "summaries") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("get_account_summaries: missing summaries"));
    BalanceMap out;
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o == nullptr) continue;
        const auto currency = jr::text_field(*o, "currency");
        if (!currency) continue;
        out.insert_or_assign(primitives::Asset::lowercased(*currency),
                             primitives::Balance{number(*o, "balance").value_or(0.0), 0});
    }
    return out;
}

ApiResult<PositionMap> parse_positions(const bj::value& result) {
    const bj::array* list = result.if_array();
    if (list == nullptr) return tl::unexpected(ApiError::parse("get_positions: result is not an array"));
    PositionMap out;
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o == nullptr) continue;
        auto symbol = symbol_of(*o);
        if (!symbol) continue;
        double size = std::fabs(number(*o, "size_currency").value_or(0.0));
        if (jr::text_field(*o, "direction") == std::optional<std::string_view>("sell")) size = -size;
        if (size == 0.0) continue;
        primitives::file_position(out, *symbol,
                                  primitives::Position{size, number(*o, "average_price").value_or(0.0), 0,
                                                       instrument_product(*o)});
    }
    return out;
}

PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols) {
    PositionMap out;
    for (const Symbol& s : symbols) {
        if (auto it = balances.find(s.base); it != balances.end())
            out.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const bj::value& result) {
    const bj::array* list = result.if_array();
    if (list == nullptr) return tl::unexpected(ApiError::parse("get_open_orders: result is not an array"));
    std::vector<primitives::OpenOrder> out;
    out.reserve(list->size());
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o == nullptr) continue;
        auto symbol = symbol_of(*o);
        if (!symbol) continue;
        primitives::OpenOrder order;
        order.symbol = std::move(*symbol);
        order.product = instrument_product(*o);
        order.order_id = text_or_empty(*o, "order_id");
        order.client_order_id = text_or_empty(*o, "label");
        order.side = jr::text_field(*o, "direction") == std::optional<std::string_view>("sell") ? primitives::Side::Sell
                                                                                                : primitives::Side::Buy;
        order.size = number(*o, "amount").value_or(0.0);
        order.price = number(*o, "price").value_or(0.0);
        order.filled_size = number(*o, "filled_amount").value_or(0.0);
        order.status = order_status(*o, order.filled_size);
        order.order_type = order_type(*o);
        order.time_in_force = time_in_force(*o);
        order.reduce_only = flag(*o, "reduce_only");
        order.avg_price = number(*o, "average_price").value_or(0.0);
        order.create_ts_ms = integer_or_zero(*o, "creation_timestamp");
        order.last_update_ts_ms = integer_or_zero(*o, "last_update_timestamp");
        out.push_back(std::move(order));
    }
    return out;
}

bool cross_collateral_enabled(const bj::value& result) {
    const bj::object* obj = result.if_object();
    const bj::array* list = obj != nullptr ? jr::array_field(*obj, "summaries") : nullptr;
    if (list == nullptr) return false;
    for (const bj::value& element : *list) {
        const bj::object* o = element.if_object();
        if (o != nullptr && jr::boolean_field(*o, "cross_collateral_enabled") == std::optional<bool>(true)) return true;
    }
    return false;
}

std::optional<primitives::Order> parse_fill(const bj::object& o, primitives::InfoSource source) {
    auto symbol = symbol_of(o);
    if (!symbol) return std::nullopt;
    primitives::Order f;
    f.symbol = std::move(*symbol);
    f.product = instrument_product(o);
    f.order_id = text_or_empty(o, "order_id");
    f.client_order_id = text_or_empty(o, "label");
    f.side = jr::text_field(o, "direction") == std::optional<std::string_view>("sell") ? primitives::Side::Sell
                                                                                      : primitives::Side::Buy;
    const double amount = number(o, "amount").value_or(0.0);
    const double price = number(o, "price").value_or(0.0);
    f.size = f.filled_size = f.last_executed_size = amount;
    f.price = f.last_executed_price = f.avg_price = price;
    f.status = primitives::OrderStatus::Filled;
    f.order_type = f.original_order_type = primitives::OrderType::Limit;
    f.time_in_force = primitives::TimeInForce::Gtc;
    f.reduce_only = flag(o, "reduce_only");
    // A maker rebate comes as a negative fee and is kept as one.
    f.commission_size = api::fee_paid(number(o, "fee"));
    if (const auto ccy = jr::text_field(o, "fee_currency")) f.commission_asset = primitives::Asset::lowercased(*ccy);
    f.trade_is_maker_side = jr::text_field(o, "liquidity") == std::optional<std::string_view>("M");
    f.realized_profit = number(o, "profit_loss").value_or(0.0);
    f.create_ts_ms = f.last_update_ts_ms = integer_or_zero(o, "timestamp");
    f.info_source = source;
    f.trade_id = text_or_empty(o, "trade_id");
    return f;
}

}  // namespace corvanite::deribit::parsers
