#include "exchange_lib/api/fee_paid.hpp"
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

bool is_sell(const bj::object& o) { return jr::text_field(o, "side") == std::optional<std::string_view>("Sell"); }

std::optional<Symbol> symbol_of(const bj::object& o, bool spot) {
    auto native = jr::text_field(o, "symbol");
    if (!native) return std::nullopt;
    return exchange::bybit::symbol_from_native(*native, spot);
}


// Linear fees are paid in the settle coin, which Bybit leaves out ("" or no member) on
// derivatives pushes; a spot fee without a currency stays without one.
std::optional<Asset> fee_asset(std::optional<std::string_view> text, const Symbol& symbol, bool spot) {
    if (text && !text->empty()) return Asset::lowercased(*text);
    if (spot) return std::nullopt;
    return symbol.quote;
}

std::optional<std::int64_t> time_of(const bj::value* v) {
    if (auto i = jr::integer(v)) return i;
    return corvanite::bybit::parsers::integer_text(v);
}

OrderFields order_fields(const bj::object& o) {
    OrderFields f;
    f.category = jr::text_field(o, "category");
    f.symbol = jr::text_field(o, "symbol");
    f.order_id = jr::text_field(o, "orderId");
    f.order_link_id = jr::text_field(o, "orderLinkId");
    f.side = jr::text_field(o, "side");
    f.status = jr::text_field(o, "orderStatus");
    f.order_type = jr::text_field(o, "orderType");
    f.time_in_force = jr::text_field(o, "timeInForce");
    f.fee_currency = jr::text_field(o, "feeCurrency");
    f.qty = jr::number_or_text(jr::field(o, "qty"));
    f.price = jr::number_or_text(jr::field(o, "price"));
    f.cum_exec_qty = jr::number_or_text(jr::field(o, "cumExecQty"));
    f.cum_exec_fee = jr::number_or_text(jr::field(o, "cumExecFee"));
    f.avg_price = jr::number_or_text(jr::field(o, "avgPrice"));
    f.cum_realised_pnl = jr::number_or_text(jr::field(o, "cumRealisedPnl"));
    f.reduce_only = jr::boolean_field(o, "reduceOnly");
    f.created_time = time_of(jr::field(o, "createdTime"));
    f.updated_time = time_of(jr::field(o, "updatedTime"));
    return f;
}

ExecutionFields execution_fields(const bj::object& o) {
    ExecutionFields f;
    f.category = jr::text_field(o, "category");
    f.symbol = jr::text_field(o, "symbol");
    f.order_id = jr::text_field(o, "orderId");
    f.order_link_id = jr::text_field(o, "orderLinkId");
    f.side = jr::text_field(o, "side");
    f.order_type = jr::text_field(o, "orderType");
    f.exec_type = jr::text_field(o, "execType");
    f.fee_currency = jr::text_field(o, "feeCurrency");
    f.exec_id = jr::text_field(o, "execId");
    f.exec_fee = jr::number_or_text(jr::field(o, "execFee"));
    f.exec_qty = jr::number_or_text(jr::field(o, "execQty"));
    f.exec_price = jr::number_or_text(jr::field(o, "execPrice"));
    f.exec_pnl = jr::number_or_text(jr::field(o, "execPnl"));
    f.is_maker = jr::boolean_field(o, "isMaker");
    f.exec_time = time_of(jr::field(o, "execTime"));
    return f;
}

}  // namespace

std::optional<std::int64_t> get_i64(const bj::object& element, std::string_view key) {
    return time_of(jr::field(element, key));
}

events::Product category_product(std::optional<std::string_view> category) {
    using events::Product;
    if (!category) return Product::Any;
    if (*category == "linear") return Product::Perpetual;
    if (*category == "spot") return Product::Spot;
    if (*category == "inverse") return Product::Inverse;
    if (*category == "option") return Product::Option;
    return Product::Other;
}

bool spot_symbol(events::Product product, bool spot) {
    return product == events::Product::Spot || (product == events::Product::Any && spot);
}

primitives::OrderType parse_order_type(const bj::object& element) { return order_type_of(jr::text_field(element, "orderType")); }

primitives::OrderType order_type_of(std::optional<std::string_view> t) {
    if (!t || *t == "Limit") return primitives::OrderType::Limit;
    if (*t == "Market") return primitives::OrderType::Market;
    return primitives::OrderType::other(std::string(*t));
}

std::optional<ExecutorEvent> order_update(const OrderFields& f, bool stream_spot) {
    namespace bp = corvanite::bybit::parsers;
    const events::Product product = category_product(f.category);
    const bool spot = spot_symbol(product, stream_spot);
    auto symbol = f.symbol ? exchange::bybit::symbol_from_native(*f.symbol, spot) : std::nullopt;
    if (!symbol) return std::nullopt;
    auto order = std::make_unique<Order>();
    order->symbol = std::move(*symbol);
    order->order_id = std::string(f.order_id.value_or(""));
    order->client_order_id = std::string(f.order_link_id.value_or(""));
    order->side = f.side == std::optional<std::string_view>("Sell") ? primitives::Side::Sell : primitives::Side::Buy;
    order->size = f.qty.value_or(0.0);
    order->price = f.price.value_or(0.0);
    order->filled_size = f.cum_exec_qty.value_or(0.0);
    order->status = bp::order_status(f.status, order->filled_size);
    order->order_type = order_type_of(f.order_type);
    order->original_order_type = order->order_type;
    order->time_in_force = bp::time_in_force(f.time_in_force);
    order->reduce_only = f.reduce_only.value_or(false);
    order->commission_size = api::fee_paid(f.cum_exec_fee);
    order->commission_asset = fee_asset(f.fee_currency, order->symbol, spot);
    order->avg_price = f.avg_price.value_or(0.0);
    order->realized_profit = f.cum_realised_pnl.value_or(0.0);
    order->create_ts_ms = f.created_time.value_or(0);
    order->last_update_ts_ms = f.updated_time.value_or(order->create_ts_ms);
    order->info_source = primitives::InfoSource::WebSocket;
    return ExecutorEvent(ev::OrderUpdate{std::move(order), product});
}

std::optional<ExecutorEvent> order_fill(const ExecutionFields& f, bool stream_spot) {
    const events::Product product = category_product(f.category);
    const bool spot = spot_symbol(product, stream_spot);
    if (f.exec_type && *f.exec_type != "Trade") return std::nullopt;  // funding, liquidation, delivery
    auto symbol = f.symbol ? exchange::bybit::symbol_from_native(*f.symbol, spot) : std::nullopt;
    if (!symbol) return std::nullopt;
    auto fill = std::make_unique<Order>();
    fill->symbol = std::move(*symbol);
    fill->order_id = std::string(f.order_id.value_or(""));
    fill->client_order_id = std::string(f.order_link_id.value_or(""));
    fill->side = f.side == std::optional<std::string_view>("Sell") ? primitives::Side::Sell : primitives::Side::Buy;
    fill->status = primitives::OrderStatus::other("Fill");
    fill->order_type = order_type_of(f.order_type);
    fill->original_order_type = fill->order_type;
    fill->commission_size = api::fee_paid(f.exec_fee);
    fill->commission_asset = fee_asset(f.fee_currency, fill->symbol, spot);
    fill->last_executed_size = f.exec_qty.value_or(0.0);
    fill->last_executed_price = f.exec_price.value_or(0.0);
    fill->trade_is_maker_side = f.is_maker.value_or(false);
    fill->realized_profit = f.exec_pnl.value_or(0.0);
    fill->last_update_ts_ms = f.exec_time.value_or(0);
    fill->info_source = primitives::InfoSource::WebSocket;
    fill->trade_id = std::string(f.exec_id.value_or(""));
    return ExecutorEvent(ev::OrderFill{std::move(fill), product});
}

void warn_unparseable_symbol(const bj::value* raw) {
    log::warn(kLogTarget, "bybit order: unparseable symbol",
              {{"symbol", log::lazy([&] { return raw ? json_text::compact(*raw) : std::string("null"); })}});
}

std::vector<ExecutorEvent> parse_order(const bj::array& data, bool spot) {
    std::vector<ExecutorEvent> out;
    out.reserve(data.size());
    for (const bj::value& item : data) {
        const bj::object* o = item.if_object();
        if (o == nullptr) continue;
        const OrderFields fields = order_fields(*o);
        if (auto e = order_update(fields, spot)) {
            out.push_back(std::move(*e));
        } else if (primitives::traded(category_product(fields.category))) {
            warn_unparseable_symbol(jr::field(*o, "symbol"));
        }
    }
    return out;
}

std::vector<ExecutorEvent> parse_execution(const bj::array& data, bool spot) {
    std::vector<ExecutorEvent> out;
    out.reserve(data.size());
    for (const bj::value& item : data) {
        const bj::object* o = item.if_object();
        if (o == nullptr) continue;
        if (auto e = order_fill(execution_fields(*o), spot)) out.push_back(std::move(*e));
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
        // Inverse and option positions share the topic, each read by its own category's rule.
        const events::Product product = category_product(jr::text_field(*o, "category"));
        auto symbol = symbol_of(*o, spot_symbol(product, spot));
        if (!symbol) continue;
        const double size = number(*o, "size");
        primitives::Position p{is_sell(*o) ? -size : size, number(*o, "entryPrice"),
                               get_i64(*o, "updatedTime").value_or(creation_time)};
        out.emplace_back(ev::PositionUpdate{std::move(*symbol), p, product});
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
