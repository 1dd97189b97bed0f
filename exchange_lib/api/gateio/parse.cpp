#include "exchange_lib/api/gateio/parse.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/quotes.hpp"

namespace corvanite::gateio::parsers {

namespace bj = boost::json;
using namespace detail;
using primitives::ApiError;
using primitives::OrderStatus;

namespace {

constexpr std::string_view kTarget = "corvanite::gateio::parsers";

const bj::array* array_of(const bj::value& v) { return v.if_array(); }

// "update_time", the position's last change, in whole seconds: the last millisecond of that
// second, so that a change later in the second than a push never reads as older than the push.
// A value too large for seconds is taken as milliseconds already; 0 (none) without one.
std::int64_t position_time(const bj::object& o) {
    constexpr std::int64_t kMillisecondsFrom = 100'000'000'000;
    const auto t = whole(o, "update_time");
    if (!t || *t <= 0) return 0;
    return *t >= kMillisecondsFrom ? *t : *t * 1000 + 999;
}

}  // namespace

ApiResult<InstrumentMap> parse_contracts(const bj::value& v) {
    const bj::array* arr = array_of(v);
    if (arr == nullptr) return tl::unexpected(ApiError::parse("contracts: expected JSON array"));
    InstrumentMap out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto sym = symbol(*o, "name");
        const auto tick = number(*o, "order_price_round");
        const auto mult = number(*o, "quanto_multiplier");
        if (!sym || !tick || !mult) continue;
        // A contract being delisted takes no new orders.
        if (jr::boolean_field(*o, "in_delisting") == std::optional<bool>(true)) continue;
        primitives::InstrumentInfo info;
        info.instrument = {*sym, primitives::InstrumentKind::Perpetual};
        info.tick_size = *tick;
        info.lot_size = 1.0;
        info.min_order_size = number(*o, "order_size_min").value_or(1.0);
        info.min_notional = 0.0;
        info.contract_value = *mult;
        out.insert_or_assign(*sym, std::move(info));
    }
    return out;
}

ApiResult<TickerMap> parse_tickers(const bj::value& v, std::int64_t ts_ms) { return tickers(v, "contract", ts_ms); }

ApiResult<PositionMap> parse_positions(const bj::value& v) {
    const bj::array* arr = array_of(v);
    if (arr == nullptr) return tl::unexpected(ApiError::parse("positions: expected JSON array"));
    PositionMap out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto sym = symbol(*o, "contract");
        const auto size = number(*o, "size");
        if (!sym || !size || *size == 0.0) continue;
        out.insert_or_assign(*sym,
                             primitives::Position{*size, number(*o, "entry_price").value_or(0.0), position_time(*o)});
    }
    return out;
}

ApiResult<BalanceMap> parse_account(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return tl::unexpected(ApiError::parse("account: missing total"));
    const auto asset = primitives::Asset::lowercased(text(*o, "currency").value_or("USDT"));
    const std::int64_t mode = integer(*o, "margin_mode").value_or(0);
    double equity = 0.0;
    if (mode != 0) {
        equity = number(*o, "cross_available").value_or(0.0) + number(*o, "cross_initial_margin").value_or(0.0) +
                 number(*o, "cross_order_margin").value_or(0.0);
    } else {
        const auto total = number(*o, "total");
        if (!total) return tl::unexpected(ApiError::parse("account: missing total"));
        equity = *total;
    }
    BalanceMap out;
    out.insert_or_assign(asset, primitives::Balance{equity, 0});
    return out;
}

ApiResult<primitives::FeeRate> parse_fee(const bj::value& v) {
    const bj::object* o = v.if_object();
    const auto maker = o != nullptr ? number(*o, "futures_maker_fee") : std::nullopt;
    if (!maker) return tl::unexpected(ApiError::parse("fee: missing futures_maker_fee"));
    const auto taker = number(*o, "futures_taker_fee");
    if (!taker) return tl::unexpected(ApiError::parse("fee: missing futures_taker_fee"));
    // A negative rate is a rebate and stays one.
    return primitives::FeeRate{*taker, *maker};
}

ApiResult<primitives::OpenOrder> parse_order(const bj::value& order) {
    const bj::object* o = order.if_object();
    if (o == nullptr) return tl::unexpected(ApiError::parse("futures order: expected JSON object"));
    const auto sym = symbol(*o, "contract");
    if (!sym) return tl::unexpected(ApiError::parse("futures order: missing contract"));
    auto id = order_id(*o, "id");
    if (!id) return tl::unexpected(ApiError::parse("futures order: missing id"));
    primitives::OpenOrder r;
    r.symbol = *sym;
    r.order_id = std::move(*id);
    r.client_order_id = std::string(text(*o, "text").value_or(""));
    const double size = number(*o, "size").value_or(0.0);
    const double left = std::fabs(number(*o, "left").value_or(0.0));
    r.price = number(*o, "price").value_or(0.0);
    r.time_in_force = time_in_force(text(*o, "tif"));
    double filled = std::max(std::fabs(size) - left, 0.0);
    const auto status = text(*o, "status");
    if (!status) {
        r.status = OrderStatus::New;
    } else if (*status == "open") {
        r.status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else if (*status == "finished") {
        if (text(*o, "finish_as") == std::optional<std::string_view>("filled")) {
            r.status = OrderStatus::Filled;
            filled = std::fabs(size);
        } else {
            r.status = OrderStatus::Canceled;
        }
    } else {
        r.status = OrderStatus::other(std::string(*status));
    }
    r.side = size < 0 ? primitives::Side::Sell : primitives::Side::Buy;
    r.size = std::fabs(size);
    r.order_type = r.price == 0.0 ? primitives::OrderType::Market : primitives::OrderType::Limit;
    r.filled_size = filled;
    r.reduce_only = jr::boolean_field(*o, "is_reduce_only").value_or(false);
    r.avg_price = number(*o, "fill_price").value_or(0.0);
    r.create_ts_ms = time_ms(*o, "create_time");
    r.last_update_ts_ms = order_changed_ms(*o);
    return r;
}

ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const bj::value& v) {
    const bj::array* arr = array_of(v);
    if (arr == nullptr) return tl::unexpected(ApiError::parse("orders: expected JSON array"));
    std::vector<primitives::OpenOrder> out;
    out.reserve(arr->size());
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        if (!symbol(*o, "contract")) continue;
        auto order = parse_order(e);
        if (!order) {
            log::warn(kTarget, "gateio open order without id skipped",
                      {{"contract", std::string(text(*o, "contract").value_or(""))}});
            continue;
        }
        out.push_back(std::move(*order));
    }
    return out;
}

ApiResult<std::int64_t> parse_position_mode(const bj::value& v) {
    static const bj::object empty;
    const bj::object* o = v.if_object();
    if (o == nullptr) o = &empty;
    const std::int64_t margin_mode = integer(*o, "margin_mode").value_or(0);
    if (margin_mode != 0 && margin_mode != 3) {
        std::string msg = "gateio account margin_mode=" + std::to_string(margin_mode) + " (";
        msg.append(text(*o, "margin_mode_name").value_or("unknown"));
        msg.append(") is unsupported — corvanite supports only classic (0) and single_currency (3); switch the "
                   "account out of cross-currency/combined/portfolio margin mode");
        return tl::unexpected(ApiError::parse(std::move(msg)));
    }
    std::string position_mode;
    if (auto pm = text(*o, "position_mode")) {
        position_mode = std::string(*pm);
    } else {
        position_mode = jr::boolean_field(*o, "in_dual_mode") == std::optional<bool>(true) ? "dual" : "single";
    }
    if (position_mode != "single") {
        return tl::unexpected(ApiError::parse("gateio account position_mode=" + position_mode +
                                              " is unsupported — corvanite supports one-way (single) mode only; "
                                              "set the account to one-way"));
    }
    return margin_mode;
}

ApiResult<std::string> parse_user_id(const bj::value& v) {
    const bj::object* o = v.if_object();
    if (o != nullptr) {
        if (auto i = integer(*o, "user")) return jr::integer_text(*i);
        if (auto t = text(*o, "user")) return std::string(*t);
    }
    return tl::unexpected(ApiError::parse("futures/accounts: missing user"));
}

}  // namespace corvanite::gateio::parsers

namespace corvanite::gateio::detail {

primitives::ApiResult<parsers::TickerMap> tickers(const boost::json::value& v, std::string_view symbol_key,
                                                  std::int64_t ts_ms) {
    const boost::json::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(primitives::ApiError::parse("tickers: expected JSON array"));
    parsers::TickerMap out;
    for (const boost::json::value& e : *arr) {
        const boost::json::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto sym = symbol(*o, symbol_key);
        if (!sym) continue;
        primitives::BookTicker t;
        t.bid = number(*o, "highest_bid").value_or(0.0);
        t.ask = number(*o, "lowest_ask").value_or(0.0);
        t.bid_size = number(*o, "highest_size").value_or(0.0);
        t.ask_size = number(*o, "lowest_size").value_or(0.0);
        t.ts_ms = ts_ms;
        market_state::admit_quote(out, *sym, t);
    }
    return out;
}

}  // namespace corvanite::gateio::detail
