#include "exchange_lib/api/gateio/parse_spot.hpp"

#include <algorithm>
#include <charconv>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/api/gateio/user_events.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::gateio::parsers_spot {

namespace bj = boost::json;
using namespace detail;
using primitives::ApiError;
using primitives::OrderStatus;

namespace {

constexpr std::string_view kTarget = "corvanite::gateio::parsers_spot";

// 10^-n as the double nearest the decimal, as "0.000001" reads: multiplying by 0.1 again and
// again leaves a binary remainder (1.0000000000000004e-06). A precision past any the venue
// lists gives none.
std::optional<double> pow10_neg(std::int64_t n) {
    if (n < -30 || n > 30) return std::nullopt;
    char text[8] = "1e";
    const auto end = std::to_chars(text + 2, text + sizeof text, -n).ptr;
    double v = 0.0;
    std::from_chars(text, end, v);
    return v;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view t) {
    while (!t.empty() && is_space(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && is_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return std::string(t);
}

}  // namespace

ApiResult<InstrumentMap> parse_currency_pairs(const bj::value& v) {
    const bj::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("currency_pairs: expected JSON array"));
    InstrumentMap out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        if (text(*o, "trade_status") != std::optional<std::string_view>("tradable")) continue;
        const auto sym = symbol(*o, "id");
        const auto precision = integer(*o, "precision");
        const auto amount_precision = integer(*o, "amount_precision");
        if (!sym || !precision || !amount_precision) continue;
        primitives::InstrumentInfo info;
        info.instrument = {*sym, primitives::InstrumentKind::Spot};
        const auto tick = pow10_neg(*precision);
        const auto lot = pow10_neg(*amount_precision);
        if (!tick || !lot) continue;
        info.tick_size = *tick;
        info.lot_size = *lot;
        info.min_order_size = number(*o, "min_base_amount").value_or(info.lot_size);
        info.min_notional = number(*o, "min_quote_amount").value_or(0.0);
        info.contract_value = 1.0;
        out.insert_or_assign(*sym, std::move(info));
    }
    return out;
}

ApiResult<TickerMap> parse_tickers(const bj::value& v, std::int64_t ts_ms) {
    return tickers(v, "currency_pair", ts_ms);
}

ApiResult<BalanceMap> parse_accounts(const bj::value& v) {
    const bj::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("spot accounts: expected JSON array"));
    BalanceMap out;
    for (const bj::value& e : *arr) {
        const bj::object* o = e.if_object();
        if (o == nullptr) continue;
        const auto ccy = text(*o, "currency");
        if (!ccy) continue;
        const double total = number(*o, "available").value_or(0.0) + number(*o, "locked").value_or(0.0);
        // "refresh_time": when the venue last changed the balance, in milliseconds.
        const std::int64_t refreshed = std::max<std::int64_t>(whole(*o, "refresh_time").value_or(0), 0);
        if (total != 0.0) {
            out.insert_or_assign(primitives::Asset::lowercased(*ccy), primitives::Balance{total, refreshed});
        }
    }
    return out;
}

std::optional<std::string> parse_unified_mode(const bj::value& v) {
    const bj::object* o = v.if_object();
    const bj::value* m = o != nullptr ? jr::field(*o, "mode") : nullptr;
    if (m == nullptr) return std::nullopt;
    std::string mode;
    if (m->is_string()) {
        mode = trim(m->get_string());
    } else if (m->is_number()) {
        mode = json_text::compact(*m);
    } else {
        return std::nullopt;
    }
    if (mode.empty() || mode == "classic" || mode == "0") return std::nullopt;
    return mode;
}

ApiResult<primitives::OpenOrder> parse_order(const bj::value& order, const primitives::Symbol& sym) {
    static const bj::object empty;
    const bj::object* o = order.if_object();
    if (o == nullptr) o = &empty;
    primitives::OpenOrder r;
    r.symbol = sym;
    if (auto t = text(*o, "id")) {
        r.order_id = std::string(*t);
    } else if (auto i = integer(*o, "id")) {
        r.order_id = jr::integer_text(*i);
    } else {
        return tl::unexpected(ApiError::parse("spot order: missing id"));
    }
    r.client_order_id = std::string(text(*o, "text").value_or(""));
    const auto side = text(*o, "side");
    if (side == std::optional<std::string_view>("buy")) {
        r.side = primitives::Side::Buy;
    } else if (side == std::optional<std::string_view>("sell")) {
        r.side = primitives::Side::Sell;
    } else {
        std::string shown = side ? "Some(\"" + std::string(*side) + "\")" : std::string("None");
        return tl::unexpected(ApiError::parse("spot order: bad side " + shown));
    }
    const double amount = number(*o, "amount").value_or(0.0);
    const double left = number(*o, "left").value_or(0.0);
    r.price = number(*o, "price").value_or(0.0);
    r.order_type = text(*o, "type") == std::optional<std::string_view>("market") ? primitives::OrderType::Market
                                                                                   : primitives::OrderType::Limit;
    r.time_in_force = time_in_force(text(*o, "time_in_force"));
    double filled = std::max(amount - left, 0.0);
    const auto status = text(*o, "status");
    if (!status) {
        r.status = OrderStatus::New;
    } else if (*status == "open") {
        r.status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else if (*status == "closed") {
        r.status = OrderStatus::Filled;
        filled = amount;
    } else if (*status == "cancelled") {
        r.status = OrderStatus::Canceled;
    } else {
        r.status = OrderStatus::other(std::string(*status));
    }
    r.size = amount;
    r.filled_size = filled;
    r.reduce_only = false;
    r.avg_price = number(*o, "avg_deal_price").value_or(0.0);
    r.create_ts_ms = time_ms(*o, "create_time");
    r.last_update_ts_ms = order_changed_ms(*o);
    return r;
}

ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const bj::value& v) {
    const bj::array* arr = v.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("open_orders: expected JSON array"));
    std::vector<primitives::OpenOrder> out;
    for (const bj::value& g : *arr) {
        const bj::object* group = g.if_object();
        if (group == nullptr) continue;
        const auto pair = text(*group, "currency_pair");
        const bj::array* orders = jr::array_field(*group, "orders");
        if (orders == nullptr) continue;
        for (const bj::value& ov : *orders) {
            const bj::object* o = ov.if_object();
            std::optional<std::string_view> native = o != nullptr ? text(*o, "currency_pair") : std::nullopt;
            if (!native) native = pair;
            if (!native) continue;
            const auto sym = exchange::gateio::symbol_from_native(*native);
            if (!sym) continue;
            auto order = parse_order(ov, *sym);
            if (!order) {
                log::warn(kTarget, "gateio spot open order skipped",
                          {{"currency_pair", std::string(*native)}, {"error", order.error().message()}});
                continue;
            }
            // Without an account asked for, the list holds the spot and margin accounts' orders.
            order->product = user::account_product(ov);
            out.push_back(std::move(*order));
        }
    }
    return out;
}

PositionMap positions_from_balances(const BalanceMap& balances, const std::vector<primitives::Symbol>& symbols) {
    PositionMap out;
    for (const primitives::Symbol& s : symbols) {
        const auto it = balances.find(s.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        out.insert_or_assign(s, primitives::Position{it->second.amount, 0.0, it->second.update_ts_ms});
    }
    return out;
}

}  // namespace corvanite::gateio::parsers_spot
