#include "exchange_lib/api/kucoin/user_events.hpp"

#include <memory>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::kucoin::user_events {

namespace bj = boost::json;
namespace jr = api::json_read;
namespace ev = events::ev;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Side;
using Events = std::vector<events::ExecutorEvent>;

namespace {

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

// An integer, or a string holding one ("+5", "-7").
std::optional<std::int64_t> int_or_text(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    if (auto i = jr::integer(v)) return i;
    const auto t = jr::text(v);
    return t ? utils::signed_integer(*t) : std::nullopt;
}

OrderStatus status_of(const bj::object& o, double filled) {
    const auto type = jr::text_field(o, "type");
    if (!type) return OrderStatus::other("");
    if (*type == "open" || *type == "update") return filled > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    if (*type == "match") {
        const auto remain = num(o, "remainSize");
        return (!remain || *remain == 0.0) ? OrderStatus::Filled : OrderStatus::PartiallyFilled;
    }
    if (*type == "filled") return OrderStatus::Filled;
    if (*type == "canceled") return OrderStatus::Canceled;
    return OrderStatus::other(std::string(*type));
}

}  // namespace

std::optional<Order> parse_order(const bj::value& data, bool spot) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto native = jr::text_field(*o, "symbol");
    if (!native) return std::nullopt;
    auto symbol = spot ? exchange::kucoin::spot_symbol_from_native(*native)
                       : exchange::kucoin::futures_symbol_from_native(*native);
    if (!symbol) return std::nullopt;
    const auto side = jr::text_field(*o, "side");
    if (!side || (*side != "buy" && *side != "sell")) return std::nullopt;

    Order order;
    order.symbol = std::move(*symbol);
    order.order_id = std::string(jr::text_field(*o, "orderId").value_or(""));
    order.client_order_id = std::string(jr::text_field(*o, "clientOid").value_or(""));
    order.side = *side == "sell" ? Side::Sell : Side::Buy;
    if (const auto t = jr::text_field(*o, "orderType")) {
        if (*t == "limit") {
            order.order_type = OrderType::Limit;
        } else if (*t == "market") {
            order.order_type = OrderType::Market;
        } else {
            order.order_type = OrderType::other(std::string(*t));
        }
    }
    order.original_order_type = order.order_type;
    order.size = num(*o, "size").value_or(0.0);
    order.price = num(*o, "price").value_or(0.0);
    order.filled_size = num(*o, "filledSize").value_or(0.0);
    order.status = status_of(*o, order.filled_size);
    if (jr::text_field(*o, "type") == std::optional<std::string_view>("match")) {
        order.last_executed_size = num(*o, "matchSize").value_or(0.0);
        order.last_executed_price = num(*o, "matchPrice").value_or(0.0);
        order.trade_id = std::string(jr::text_field(*o, "tradeId").value_or(""));
        // The push carries no fee: the trade costs the account's rate for its liquidity.
        order.commission_at_rate = true;
    }
    // "liquidity" names the side; pushes that leave it out may name the fee charged instead.
    const auto liquidity = jr::text_field(*o, "liquidity");
    order.trade_is_maker_side = liquidity ? *liquidity == "maker"
                                          : jr::text_field(*o, "feeType") == std::optional<std::string_view>("makerFee");
    const auto order_time = jr::integer_field(*o, "orderTime");
    order.create_ts_ms = order_time ? (spot ? *order_time : *order_time / 1000000) : 0;
    const auto ts = jr::integer_field(*o, "ts");
    order.last_update_ts_ms = ts ? *ts / 1000000 : order.create_ts_ms;
    order.info_source = InfoSource::WebSocket;
    return order;
}

std::optional<Events> parse_order_change(const bj::value& data, bool spot) {
    auto order = parse_order(data, spot);
    if (!order) return std::nullopt;
    Events out;
    const bool match = data.as_object().if_contains("type") != nullptr &&
                       jr::text_field(data.as_object(), "type") == std::optional<std::string_view>("match");
    if (match) {
        auto update = std::make_unique<Order>(*order);
        update->last_executed_size = 0.0;
        update->commission_at_rate = false;
        out.emplace_back(ev::OrderUpdate{std::move(update)});
        out.emplace_back(ev::OrderFill{std::make_unique<Order>(std::move(*order))});
    } else {
        out.emplace_back(ev::OrderUpdate{std::make_unique<Order>(std::move(*order))});
    }
    return out;
}

std::optional<Events> parse_position(const bj::value& data) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto native = jr::text_field(*o, "symbol");
    auto symbol = native ? exchange::kucoin::futures_symbol_from_native(*native) : std::nullopt;
    if (!symbol) return std::nullopt;
    const auto qty = num(*o, "currentQty");
    if (!qty) return std::nullopt;
    Events out;
    out.emplace_back(ev::PositionUpdate{
        std::move(*symbol),
        primitives::Position{*qty, num(*o, "avgEntryPrice").value_or(0.0), int_or_text(*o, "currentTimestamp").value_or(0)}});
    return out;
}

std::optional<Events> parse_wallet_balance(const bj::value& data) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto amount = num(*o, "walletBalance");
    if (!amount) return std::nullopt;
    Events out;
    out.emplace_back(ev::BalanceUpdate{primitives::Asset::lowercased(jr::text_field(*o, "currency").value_or("USDT")),
                                       primitives::Balance{*amount, int_or_text(*o, "timestamp").value_or(0)}});
    return out;
}

std::optional<Events> parse_account_balance(const bj::value& data, const BaseSymbols& bases) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto relation = jr::text_field(*o, "relationEvent");
    if (!relation || !relation->starts_with("trade.")) return std::nullopt;
    const auto currency = jr::text_field(*o, "currency");
    if (!currency) return std::nullopt;
    const auto total = num(*o, "total");
    if (!total) return std::nullopt;
    const std::int64_t ts = int_or_text(*o, "time").value_or(0);
    primitives::Asset asset = primitives::Asset::lowercased(*currency);
    Events out;
    out.emplace_back(ev::BalanceUpdate{asset, primitives::Balance{*total, ts}});
    if (const auto it = bases.find(asset.text()); it != bases.end()) {
        out.emplace_back(ev::PositionUpdate{it->second, primitives::Position{*total, 0.0, ts}});
    }
    return out;
}

std::optional<Events> dispatch(std::string_view text, bool spot, const BaseSymbols& bases) {
    auto parsed = json_text::parse(text);
    if (!parsed) return std::nullopt;
    const bj::object* o = parsed->if_object();
    if (o == nullptr || jr::text_field(*o, "type") != std::optional<std::string_view>("message")) return std::nullopt;
    const auto subject = jr::text_field(*o, "subject");
    const bj::value* data = jr::field(*o, "data");
    if (!subject || data == nullptr) return std::nullopt;
    if (*subject == "orderChange" || (!spot && *subject == "symbolOrderChange")) return parse_order_change(*data, spot);
    if (spot) return *subject == "account.balance" ? parse_account_balance(*data, bases) : std::nullopt;
    // "availableBalance.change" is left out: available plus held is not the wallet balance
    // the snapshots report, and one balance must mean one thing.
    if (*subject == "position.change") return parse_position(*data);
    if (*subject == "walletBalance.change") return parse_wallet_balance(*data);
    return std::nullopt;
}

}  // namespace corvanite::kucoin::user_events
