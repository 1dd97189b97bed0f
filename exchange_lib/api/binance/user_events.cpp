#include "exchange_lib/api/binance/user_events.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "exchange_lib/api/binance/parse_order.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::user_data_stream::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Balance;
using primitives::Exchange;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Position;
using primitives::Side;
using primitives::TimeInForce;

// The words of the two streams. Futures reads EXPIRED_IN_MATCH as Expired and GTX as
// post-only; spot keeps both as Other and marks post-only with the LIMIT_MAKER type.
using corvanite::binance::parsers::order_status;
using corvanite::binance::parsers::order_type;
using corvanite::binance::parsers::plain_order_status;
using corvanite::binance::parsers::spot_time_in_force;
using corvanite::binance::parsers::time_in_force;

std::optional<Side> side(std::optional<std::string_view> s) {
    if (s == "BUY") return Side::Buy;
    if (s == "SELL") return Side::Sell;
    return std::nullopt;
}

// A decimal text, or any JSON number.
std::optional<double> flexible(const bj::object& obj, std::string_view key) {
    return jr::number_or_text(obj.if_contains(key));
}

// An integer, else 0 (absent, fractional, or beyond the signed range).
std::int64_t integer_or_zero(const bj::object& obj, std::string_view key) {
    return jr::integer_field(obj, key).value_or(0);
}

std::optional<Symbol> resolve(std::string_view native, Exchange exchange, std::string_view unknown_message) {
    auto symbol = registry::symbol_from_native(native, exchange);
    if (!symbol) log::warn(kLogTarget, unknown_message, {{"symbol_str", native}});
    return symbol;
}

ExecutorEvent order_event(Order order) { return events::ev::OrderUpdate{std::make_unique<Order>(std::move(order))}; }

}  // namespace

BaseAssetMap base_asset_map(const std::vector<Symbol>& traded) {
    BaseAssetMap out;
    out.reserve(traded.size());
    for (const Symbol& s : traded) out.insert_or_assign(s.base, s);
    return out;
}

std::vector<ExecutorEvent> parse_futures_event(FrameParser& parser, std::string_view text) {
    const bj::value* doc = parser.parse(text);
    const bj::object* obj = doc ? doc->if_object() : nullptr;
    if (obj == nullptr) return {};
    const auto e = jr::text_field(*obj, "e");
    if (e == "ORDER_TRADE_UPDATE") return parse_order_trade_update(*obj);
    if (e == "ACCOUNT_UPDATE") return parse_account_update(*obj, text);
    return {};
}

std::vector<ExecutorEvent> parse_spot_event(FrameParser& parser, std::string_view text, const BaseAssetMap& bases) {
    const bj::value* doc = parser.parse(text);
    const bj::object* obj = doc ? doc->if_object() : nullptr;
    if (obj == nullptr) return {};
    const bj::value* event = obj->if_contains("event");
    const bj::object* ev = event ? event->if_object() : nullptr;
    if (ev == nullptr) return {};
    const auto e = jr::text_field(*ev, "e");
    if (e == "executionReport") return parse_execution_report(*ev);
    if (e == "outboundAccountPosition") return parse_account_position(*ev, bases);
    return {};
}

std::vector<ExecutorEvent> parse_order_trade_update(const bj::object& event) {
    const bj::value* ov = event.if_contains("o");
    const bj::object* o = ov ? ov->if_object() : nullptr;
    if (o == nullptr) return {};

    Order order;
    const auto native = jr::text_field(*o, "s");
    if (!native) return {};
    auto symbol = resolve(*native, Exchange::BinanceFutures, "unknown symbol");
    if (!symbol) return {};
    order.symbol = std::move(*symbol);

    const auto id = jr::integer_field(*o, "i");
    if (!id) return {};
    order.order_id = jr::integer_text(*id);
    const auto cid = jr::text_field(*o, "c");
    if (!cid) return {};
    order.client_order_id = *cid;
    const auto s = side(jr::text_field(*o, "S"));
    if (!s) return {};
    order.side = *s;

    struct Decimal {
        std::string_view key;
        double Order::*field;
    };
    static constexpr Decimal head[] = {
        {"q", &Order::size}, {"p", &Order::price}, {"z", &Order::filled_size}, {"ap", &Order::avg_price}};
    for (const Decimal& d : head) {
        const auto v = jr::decimal_text_field(*o, d.key);
        if (!v) return {};
        order.*d.field = *v;
    }

    const auto status = jr::text_field(*o, "X");
    if (!status) return {};
    order.status = order_status(*status);
    const auto type = jr::text_field(*o, "o");
    if (!type) return {};
    order.order_type = order_type(*type);
    const auto original = jr::text_field(*o, "ot");
    order.original_order_type = order_type(original ? *original : *type);
    const auto tif = jr::text_field(*o, "f");
    if (!tif) return {};
    order.time_in_force = time_in_force(*tif);
    const auto reduce_only = jr::boolean_field(*o, "R");
    if (!reduce_only) return {};
    order.reduce_only = *reduce_only;

    // Binance leaves "n" and "N" out of updates that carry no commission.
    if (const bj::value* n = o->if_contains("n")) {
        if (!n->is_string()) return {};
        order.commission_size = jr::decimal_text(n).value_or(0.0);
    }
    if (const auto asset = jr::text_field(*o, "N")) order.commission_asset = Asset::lowercased(*asset);

    static constexpr Decimal last[] = {{"l", &Order::last_executed_size}, {"L", &Order::last_executed_price}};
    for (const Decimal& d : last) {
        const auto v = jr::decimal_text_field(*o, d.key);
        if (!v) return {};
        order.*d.field = *v;
    }
    const auto maker = jr::boolean_field(*o, "m");
    if (!maker) return {};
    order.trade_is_maker_side = *maker;
    const bj::value* rp = o->if_contains("rp");
    if (rp == nullptr || !rp->is_string()) return {};
    order.realized_profit = jr::decimal_text(rp).value_or(0.0);
    const auto t = jr::integer_field(*o, "T");
    if (!t) return {};
    order.last_update_ts_ms = *t;
    order.create_ts_ms = 0;
    order.info_source = InfoSource::WebSocket;

    std::vector<ExecutorEvent> out;
    out.push_back(order_event(std::move(order)));
    return out;
}

std::vector<ExecutorEvent> parse_account_update(const bj::object& event, std::string_view frame) {
    const auto ts = jr::integer_field(event, "T");
    const bj::value* av = event.if_contains("a");
    if (!ts || av == nullptr) return {};
    const bj::object* a = av->if_object();
    if (a == nullptr) return {};

    // Portfolio-margin accounts also report other ledgers here; only USD-M counts.
    if (const bj::value* fs = a->if_contains("fs")) {
        const bj::string* text = fs->if_string();
        if (text == nullptr || *text != "UM") return {};
    }
    const auto reason = jr::text_field(*a, "m");
    if (!reason) return {};
    static constexpr std::string_view kReasons[] = {"ORDER",        "FUNDING_FEE", "ASSET_TRANSFER", "MARGIN_TRANSFER",
                                                    "ADMIN_DEPOSIT", "DEPOSIT",     "WITHDRAW"};
    bool known = false;
    for (std::string_view r : kReasons) known = known || *reason == r;
    if (!known) {
        log::warn(kLogTarget, "unknown futures account update reason", {{"event_reason", *reason}, {"json", frame}});
    }

    std::vector<ExecutorEvent> out;
    if (const bj::array* balances = jr::array_field(*a, "B")) {
        for (const bj::value& entry : *balances) {
            const bj::object* b = entry.if_object();
            if (b == nullptr) return {};
            const auto asset = jr::text_field(*b, "a");
            const auto wallet = jr::decimal_text_field(*b, "wb");
            if (!asset || !wallet) return {};
            out.push_back(events::ev::BalanceUpdate{Asset::lowercased(*asset), Balance{*wallet, *ts}});
        }
    }
    if (const bj::array* positions = jr::array_field(*a, "P")) {
        for (const bj::value& entry : *positions) {
            const bj::object* p = entry.if_object();
            if (p == nullptr) return {};
            const auto native = jr::text_field(*p, "s");
            if (!native) return {};
            auto symbol = resolve(*native, Exchange::BinanceFutures, "unknown symbol");
            if (!symbol) continue;
            // Each side of a hedge-mode account is its own entry; "pa" carries its sign.
            const auto size = jr::decimal_text_field(*p, "pa");
            const auto entry_price = jr::decimal_text_field(*p, "ep");
            if (!size || !entry_price) return {};
            out.push_back(events::ev::PositionUpdate{std::move(*symbol), Position{*size, *entry_price, *ts}});
        }
    }
    return out;
}

std::vector<ExecutorEvent> parse_execution_report(const bj::object& event) {
    Order order;
    const auto native = jr::text_field(event, "s");
    if (!native) return {};
    auto symbol = resolve(*native, Exchange::Binance, "unknown spot symbol");
    if (!symbol) return {};
    order.symbol = std::move(*symbol);

    const auto id = jr::integer_field(event, "i");
    if (!id) return {};
    order.order_id = jr::integer_text(*id);
    const auto cid = jr::text_field(event, "c");
    if (!cid) return {};
    // On a cancel "c" is the cancel request's own id and "C" the cancelled order's.
    const auto orig = jr::text_field(event, "C");
    order.client_order_id = (orig && !orig->empty()) ? *orig : *cid;
    const auto s = side(jr::text_field(event, "S"));
    if (!s) return {};
    order.side = *s;

    const auto size = flexible(event, "q");
    const auto price = flexible(event, "p");
    const auto filled = flexible(event, "z");
    if (!size || !price || !filled) return {};
    order.size = *size;
    order.price = *price;
    order.filled_size = *filled;
    order.avg_price = *filled > 0.0 ? flexible(event, "Z").value_or(0.0) / *filled : 0.0;

    const auto status = jr::text_field(event, "X");
    if (!status) return {};
    order.status = plain_order_status(*status);
    const auto type = jr::text_field(event, "o");
    if (!type) return {};
    if (*type == "LIMIT_MAKER") {
        order.order_type = OrderType::Limit;
        order.time_in_force = TimeInForce::PostOnly;
    } else {
        order.order_type = order_type(*type);
        const auto tif = jr::text_field(event, "f");
        order.time_in_force = tif ? spot_time_in_force(*tif) : TimeInForce(TimeInForce::Gtc);
    }
    order.original_order_type = order.order_type;

    order.commission_size = flexible(event, "n").value_or(0.0);
    if (const auto asset = jr::text_field(event, "N")) order.commission_asset = Asset::lowercased(*asset);
    order.last_executed_size = flexible(event, "l").value_or(0.0);
    order.last_executed_price = flexible(event, "L").value_or(0.0);
    order.trade_is_maker_side = jr::boolean_field(event, "m").value_or(false);
    order.create_ts_ms = integer_or_zero(event, "O");
    const auto t = jr::integer_field(event, "T");
    if (!t) return {};
    order.last_update_ts_ms = *t;
    order.reduce_only = false;
    order.realized_profit = 0.0;
    order.info_source = InfoSource::WebSocket;

    std::vector<ExecutorEvent> out;
    if (jr::text_field(event, "x") == "TRADE") {
        // The state change first, without the execution; then the execution itself.
        Order state = order;
        state.last_executed_size = 0.0;
        out.reserve(2);
        out.push_back(order_event(std::move(state)));
        out.push_back(events::ev::OrderFill{std::make_unique<Order>(std::move(order))});
    } else {
        out.push_back(order_event(std::move(order)));
    }
    return out;
}

std::vector<ExecutorEvent> parse_account_position(const bj::object& event, const BaseAssetMap& bases) {
    const std::int64_t ts = integer_or_zero(event, "u");
    const bj::array* balances = jr::array_field(event, "B");
    if (balances == nullptr || balances->empty()) return {};

    std::vector<ExecutorEvent> out;
    for (const bj::value& entry : *balances) {
        const bj::object* b = entry.if_object();
        if (b == nullptr) continue;
        const auto code = jr::text_field(*b, "a");
        if (!code) continue;
        const auto free = flexible(*b, "f");
        const auto locked = flexible(*b, "l");
        // Taken as 0 it could zero a position: left out, the holding stays as last known.
        if (!free || !locked) {
            log::warn(kLogTarget, "spot balance entry unreadable, skipped", {{"asset", *code}});
            continue;
        }
        const double amount = *free + *locked;
        Asset asset = Asset::lowercased(*code);
        const auto base = bases.find(asset);
        out.push_back(events::ev::BalanceUpdate{std::move(asset), Balance{amount, ts}});
        if (base != bases.end()) out.push_back(events::ev::PositionUpdate{base->second, Position{amount, 0.0, ts}});
    }
    return out;
}

}  // namespace corvanite::user_data_stream::binance
