#include "exchange_lib/api/bybit/user_events.hpp"

#include <memory>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::user_data_stream::bybit {

namespace bj = boost::json;
namespace jr = api::json_read;
namespace ev = events::ev;
using primitives::Asset;
using primitives::Order;

namespace {

double number(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)).value_or(0.0); }

std::string text(const bj::object& o, std::string_view key) { return std::string(jr::text_field(o, key).value_or("")); }

bool is_sell(const bj::object& o) { return jr::text_field(o, "side") == std::optional<std::string_view>("Sell"); }

std::optional<Symbol> symbol_of(const bj::object& o, bool spot) {
    auto native = jr::text_field(o, "symbol");
    if (!native) return std::nullopt;
    return exchange::bybit::symbol_from_native(*native, spot);
}

std::optional<Asset> fee_asset(const bj::object& o) {
    auto t = jr::text_field(o, "feeCurrency");
    if (!t) return std::nullopt;
    return Asset::lowercased(*t);
}

double fee(const bj::object& o, std::string_view key) {
    const double v = number(o, key);
    return v > 0.0 ? v : 0.0;  // a rebate counts as no commission
}

}  // namespace

std::optional<std::int64_t> get_i64(const bj::object& element, std::string_view key) {
    const bj::value* v = jr::field(element, key);
    if (auto i = jr::integer(v)) return i;
    return corvanite::bybit::parsers::integer_text(v);
}

primitives::OrderType parse_order_type(const bj::object& element) {
    auto t = jr::text_field(element, "orderType");
    if (!t || *t == "Limit") return primitives::OrderType::Limit;
    if (*t == "Market") return primitives::OrderType::Market;
    return primitives::OrderType::other(std::string(*t));
}

std::vector<ExecutorEvent> parse_order(const bj::array& data, bool spot) {
    namespace bp = corvanite::bybit::parsers;
    std::vector<ExecutorEvent> out;
    out.reserve(data.size());
    for (const bj::value& item : data) {
        const bj::object* o = item.if_object();
        if (o == nullptr) continue;
        auto symbol = symbol_of(*o, spot);
        if (!symbol) {
            const bj::value* raw = jr::field(*o, "symbol");
            log::warn(kLogTarget, "bybit order: unparseable symbol",
                      {{"symbol", log::lazy([&] { return raw ? json_text::compact(*raw) : std::string("null"); })}});
            continue;
        }
        auto order = std::make_unique<Order>();
        order->symbol = std::move(*symbol);
        order->order_id = text(*o, "orderId");
        order->client_order_id = text(*o, "orderLinkId");
        order->side = is_sell(*o) ? primitives::Side::Sell : primitives::Side::Buy;
        order->size = number(*o, "qty");
        order->price = number(*o, "price");
        order->filled_size = number(*o, "cumExecQty");
        order->status = bp::order_status(jr::field(*o, "orderStatus"), order->filled_size);
        order->order_type = parse_order_type(*o);
        order->original_order_type = order->order_type;
        order->time_in_force = bp::time_in_force(jr::field(*o, "timeInForce"));
        order->reduce_only = jr::boolean_field(*o, "reduceOnly").value_or(false);
        order->commission_size = fee(*o, "cumExecFee");
        order->commission_asset = fee_asset(*o);
        order->avg_price = number(*o, "avgPrice");
        order->realized_profit = number(*o, "cumRealisedPnl");
        order->create_ts_ms = get_i64(*o, "createdTime").value_or(0);
        order->last_update_ts_ms = get_i64(*o, "updatedTime").value_or(order->create_ts_ms);
        order->info_source = primitives::InfoSource::WebSocket;
        out.emplace_back(ev::OrderUpdate{std::move(order)});
    }
    return out;
}

std::vector<ExecutorEvent> parse_execution(const bj::array& data, bool spot) {
    std::vector<ExecutorEvent> out;
    out.reserve(data.size());
    for (const bj::value& item : data) {
        const bj::object* o = item.if_object();
        if (o == nullptr) continue;
        auto exec_type = jr::text_field(*o, "execType");
        if (exec_type && *exec_type != "Trade") continue;  // funding, liquidation, delivery
        auto symbol = symbol_of(*o, spot);
        if (!symbol) continue;
        auto fill = std::make_unique<Order>();
        fill->symbol = std::move(*symbol);
        fill->order_id = text(*o, "orderId");
        fill->client_order_id = text(*o, "orderLinkId");
        fill->side = is_sell(*o) ? primitives::Side::Sell : primitives::Side::Buy;
        fill->status = primitives::OrderStatus::other("Fill");
        fill->order_type = parse_order_type(*o);
        fill->original_order_type = fill->order_type;
        fill->commission_size = fee(*o, "execFee");
        fill->commission_asset = fee_asset(*o);
        fill->last_executed_size = number(*o, "execQty");
        fill->last_executed_price = number(*o, "execPrice");
        fill->trade_is_maker_side = jr::boolean_field(*o, "isMaker").value_or(false);
        fill->realized_profit = number(*o, "execPnl");
        fill->last_update_ts_ms = get_i64(*o, "execTime").value_or(0);
        fill->info_source = primitives::InfoSource::WebSocket;
        out.emplace_back(ev::OrderFill{std::move(fill)});
    }
    return out;
}

std::vector<ExecutorEvent> parse_position(const bj::array& data, std::int64_t creation_time, bool spot) {
    std::vector<ExecutorEvent> out;
    for (const bj::value& item : data) {
        const bj::object* o = item.if_object();
        if (o == nullptr) continue;
        const auto idx = jr::integer_field(*o, "positionIdx");
        if (idx == std::optional<std::int64_t>(1) || idx == std::optional<std::int64_t>(2)) continue;
        auto symbol = symbol_of(*o, spot);
        if (!symbol) continue;
        const double size = number(*o, "size");
        primitives::Position p{is_sell(*o) ? -size : size, number(*o, "entryPrice"),
                               get_i64(*o, "updatedTime").value_or(creation_time)};
        out.emplace_back(ev::PositionUpdate{std::move(*symbol), p});
    }
    return out;
}

std::vector<ExecutorEvent> parse_wallet(const bj::array& data, std::int64_t creation_time,
                                        const std::vector<Symbol>& symbols, bool spot) {
    std::vector<ExecutorEvent> out;
    for (const bj::value& item : data) {
        const bj::object* account = item.if_object();
        const bj::array* coins = account ? jr::array_field(*account, "coin") : nullptr;
        if (coins == nullptr) continue;
        const auto equity = spot ? std::nullopt : jr::number_or_text(jr::field(*account, "totalEquity"));
        if (equity) {
            double usdc = 0.0;
            bool readable = true;
            for (const bj::value& c : *coins) {
                const bj::object* row = c.if_object();
                if (row == nullptr || jr::text_field(*row, "coin") != std::optional<std::string_view>("USDC")) continue;
                auto v = jr::number_or_text(jr::field(*row, "walletBalance"));
                readable = v.has_value();
                usdc = v.value_or(0.0);
                break;
            }
            // An unreadable USDC balance leaves both balances as they were rather than guessing.
            if (!readable) continue;
            const double upl = number(*account, "totalPerpUPL");
            const double free_equity = *equity - upl > 0.0 ? *equity - upl : 0.0;
            const double usdt = free_equity - usdc > 0.0 ? free_equity - usdc : 0.0;
            out.emplace_back(ev::BalanceUpdate{Asset("usdt"), primitives::Balance{usdt, creation_time}});
            out.emplace_back(ev::BalanceUpdate{Asset("usdc"), primitives::Balance{usdc, creation_time}});
            continue;
        }
        for (const bj::value& c : *coins) {
            const bj::object* row = c.if_object();
            if (row == nullptr) continue;
            auto coin = jr::text_field(*row, "coin");
            auto balance = jr::number_or_text(jr::field(*row, "walletBalance"));
            if (!coin || !balance) continue;
            Asset asset = Asset::lowercased(*coin);
            for (const Symbol& s : symbols) {
                if (s.base == asset) {
                    out.emplace_back(ev::PositionUpdate{s, primitives::Position{*balance, 0.0, creation_time}});
                }
            }
            out.emplace_back(ev::BalanceUpdate{std::move(asset), primitives::Balance{*balance, creation_time}});
        }
    }
    return out;
}

std::vector<ExecutorEvent> dispatch(const bj::value& frame, const std::vector<Symbol>& symbols, bool spot) {
    const bj::object* obj = frame.if_object();
    if (obj == nullptr) return {};
    auto topic = jr::text_field(*obj, "topic");
    const bj::array* data = jr::array_field(*obj, "data");
    if (!topic || data == nullptr || data->empty()) return {};
    const std::int64_t creation_time = jr::integer_field(*obj, "creationTime").value_or(0);
    if (*topic == "order") return parse_order(*data, spot);
    if (*topic == "wallet") return parse_wallet(*data, creation_time, symbols, spot);
    if (*topic == "position") return parse_position(*data, creation_time, spot);
    if (topic->starts_with("execution")) return parse_execution(*data, spot);
    return {};
}

}  // namespace corvanite::user_data_stream::bybit
