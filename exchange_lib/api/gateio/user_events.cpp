#include "exchange_lib/api/gateio/user_events.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::gateio::user {

namespace bj = boost::json;
using namespace detail;
using primitives::Order;
using primitives::OrderStatus;
using primitives::Side;

namespace {

const bj::object& object_of(const bj::value& v) {
    static const bj::object empty;
    const bj::object* o = v.if_object();
    return o != nullptr ? *o : empty;
}

bool is(std::optional<std::string_view> t, std::string_view want) { return t == std::optional<std::string_view>(want); }

std::optional<Side> side_of(const bj::object& o) {
    const auto s = text(o, "side");
    if (is(s, "buy")) return Side::Buy;
    if (is(s, "sell")) return Side::Sell;
    return std::nullopt;
}

// A spot order's last change, in milliseconds, as its entry states it; the frame's time when it
// states none. A frame leaves after what it reports (the venue's own examples show hundreds of
// milliseconds), so a fill stamped with it would read as newer than the balance that holds it.
// The creation time is no stand-in: a fill so stamped would read as older than a balance that
// does not hold it yet.
std::int64_t spot_changed_ms(const bj::object& o, std::int64_t frame_ms) {
    const std::int64_t updated = whole(o, "update_time_ms").value_or(0);
    return updated > 0 ? updated : frame_ms;
}

// A futures order's last change in milliseconds as its row states it: `update_time` (the push
// gives it in milliseconds, unlike the REST answer's seconds), else a finished row's
// `finish_time_ms` (0 on an open one); the frame's time only for a row that states neither. A
// frame is made after what it reports, so an order stamped with it would read as newer than the
// position push that already holds its fill.
std::int64_t futures_changed_ms(const bj::object& o, bool finished, std::int64_t frame_ms) {
    if (const std::int64_t updated = whole(o, "update_time").value_or(0); updated > 0) return updated;
    if (const std::int64_t ended = whole(o, "finish_time_ms").value_or(0); finished && ended > 0) return ended;
    return frame_ms;
}

// An order id, integer form only.
std::string integer_id(const bj::object& o, std::string_view key) {
    if (auto i = integer(o, key)) return jr::integer_text(*i);
    return std::string();
}

}  // namespace

std::optional<Order> parse_futures_order(std::int64_t frame_ms, const bj::value& entry) {
    const bj::object& o = object_of(entry);
    const auto sym = symbol(o, "contract");
    const auto size = number(o, "size");
    if (!sym || !size) return std::nullopt;
    const double left = number(o, "left").value_or(0.0);
    const double price = number(o, "price").value_or(0.0);
    double filled = std::max(std::fabs(*size) - std::fabs(left), 0.0);
    Order r;
    const auto status = text(o, "status");
    if (!status) {
        r.status = OrderStatus::New;
    } else if (*status == "open") {
        r.status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    } else if (*status == "finished") {
        if (is(text(o, "finish_as"), "filled")) {
            r.status = OrderStatus::Filled;
            filled = std::fabs(*size);
        } else {
            r.status = OrderStatus::Canceled;
        }
    } else {
        r.status = OrderStatus::other(std::string(*status));
    }
    r.symbol = *sym;
    r.order_id = integer_id(o, "id");
    r.client_order_id = std::string(text(o, "text").value_or(""));
    r.side = *size < 0 ? Side::Sell : Side::Buy;
    r.size = std::fabs(*size);
    r.price = price;
    r.order_type = price == 0.0 ? primitives::OrderType::Market : primitives::OrderType::Limit;
    r.original_order_type = r.order_type;
    r.filled_size = filled;
    r.time_in_force = time_in_force(text(o, "tif"));
    if (r.time_in_force == primitives::TimeInForce::Other) r.time_in_force = primitives::TimeInForce::Gtc;
    r.reduce_only = jr::boolean_field(o, "is_reduce_only").value_or(false);
    r.avg_price = number(o, "fill_price").value_or(0.0);
    r.create_ts_ms = whole(o, "create_time_ms").value_or(frame_ms);
    r.last_update_ts_ms = futures_changed_ms(o, is(status, "finished"), frame_ms);
    r.info_source = primitives::InfoSource::WebSocket;
    return r;
}

std::optional<Order> parse_spot_order(std::int64_t frame_ms, const bj::value& entry) {
    const bj::object& o = object_of(entry);
    const auto sym = symbol(o, "currency_pair");
    const auto side = side_of(o);
    if (!sym || !side) return std::nullopt;
    const double amount = number(o, "amount").value_or(0.0);
    const double left = number(o, "left").value_or(0.0);
    double filled = std::max(amount - left, 0.0);
    Order r;
    const auto status = text(o, "status");
    if (status) {
        if (*status == "open") {
            r.status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
        } else if (*status == "closed") {
            r.status = OrderStatus::Filled;
            filled = amount;
        } else if (*status == "cancelled") {
            r.status = OrderStatus::Canceled;
        } else {
            r.status = OrderStatus::other(std::string(*status));
        }
    } else if (is(text(o, "event"), "finish")) {
        if (is(text(o, "finish_as"), "filled")) {
            r.status = OrderStatus::Filled;
            filled = amount;
        } else {
            r.status = OrderStatus::Canceled;
        }
    } else {
        r.status = filled > 0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
    }
    r.symbol = *sym;
    r.order_id = order_id(o, "id").value_or("");
    r.client_order_id = std::string(text(o, "text").value_or(""));
    r.side = *side;
    r.size = amount;
    r.price = number(o, "price").value_or(0.0);
    r.order_type = is(text(o, "type"), "market") ? primitives::OrderType::Market : primitives::OrderType::Limit;
    r.original_order_type = r.order_type;
    r.filled_size = filled;
    r.time_in_force = time_in_force(text(o, "time_in_force"));
    if (r.time_in_force == primitives::TimeInForce::Other) r.time_in_force = primitives::TimeInForce::Gtc;
    r.avg_price = number(o, "avg_deal_price").value_or(0.0);
    r.create_ts_ms = whole(o, "create_time_ms").value_or(frame_ms);
    r.last_update_ts_ms = spot_changed_ms(o, frame_ms);
    r.info_source = primitives::InfoSource::WebSocket;
    return r;
}

namespace {

Order fill(const primitives::Symbol& sym, Side side, double size, double price, std::int64_t ts) {
    Order f;
    f.symbol = sym;
    f.side = side;
    f.size = size;
    f.filled_size = size;
    f.last_executed_size = size;
    f.price = price;
    f.last_executed_price = price;
    f.avg_price = price;
    f.status = OrderStatus::PartiallyFilled;
    f.order_type = primitives::OrderType::Limit;
    f.original_order_type = primitives::OrderType::Limit;
    f.create_ts_ms = ts;
    f.last_update_ts_ms = ts;
    f.info_source = primitives::InfoSource::WebSocket;
    return f;
}

}  // namespace

std::optional<Order> parse_futures_trade(const bj::value& entry, std::int64_t frame_ms) {
    const bj::object& o = object_of(entry);
    const auto sym = symbol(o, "contract");
    const auto size = number(o, "size");
    if (!sym || !size) return std::nullopt;
    Order f = fill(*sym, *size < 0 ? Side::Sell : Side::Buy, std::fabs(*size), number(o, "price").value_or(0.0),
                   whole(o, "create_time_ms").value_or(frame_ms));
    f.order_id = order_id(o, "order_id").value_or("");
    f.client_order_id = std::string(text(o, "text").value_or(""));
    f.trade_id = order_id(o, "id").value_or("");
    f.commission_size = number(o, "fee").value_or(0.0);
    f.commission_asset = primitives::Asset::lowercased("usdt");
    f.trade_is_maker_side = is(text(o, "role"), "maker");
    f.realized_profit = number(o, "pnl").value_or(0.0);
    return f;
}

std::optional<Order> parse_spot_trade(const bj::value& entry, std::int64_t frame_ms) {
    const bj::object& o = object_of(entry);
    const auto sym = symbol(o, "currency_pair");
    const auto side = side_of(o);
    if (!sym || !side) return std::nullopt;
    Order f = fill(*sym, *side, number(o, "amount").value_or(0.0), number(o, "price").value_or(0.0),
                   whole(o, "create_time_ms").value_or(frame_ms));
    if (auto t = text(o, "order_id")) {
        f.order_id = std::string(*t);
    } else {
        f.order_id = integer_id(o, "order_id");
    }
    f.client_order_id = std::string(text(o, "text").value_or(""));
    f.trade_id = order_id(o, "id").value_or("");
    f.commission_size = number(o, "fee").value_or(0.0);
    if (auto c = text(o, "fee_currency")) f.commission_asset = primitives::Asset::lowercased(*c);
    f.trade_is_maker_side = is(text(o, "role"), "maker");
    return f;
}

std::optional<std::pair<primitives::Symbol, primitives::Position>> parse_futures_position(std::int64_t frame_ms,
                                                                                          const bj::value& entry) {
    const bj::object& o = object_of(entry);
    const auto sym = symbol(o, "contract");
    if (!sym) return std::nullopt;
    return std::make_pair(*sym, primitives::Position{number(o, "size").value_or(0.0),
                                                     number(o, "entry_price").value_or(0.0),
                                                     whole(o, "time_ms").value_or(frame_ms)});
}

std::optional<std::pair<primitives::Asset, primitives::Balance>> parse_futures_balance(const bj::value& entry,
                                                                                        std::int64_t venue_ms) {
    const bj::object& o = object_of(entry);
    const auto balance = number(o, "balance");
    if (!balance) return std::nullopt;
    return std::make_pair(primitives::Asset::lowercased(text(o, "currency").value_or("USDT")),
                          primitives::Balance{*balance, whole(o, "time_ms").value_or(venue_ms)});
}

events::Product account_product(const bj::value& entry) {
    const auto account = text(object_of(entry), "account");
    if (!account) return events::Product::Any;
    // A unified account's spot orders live in it; margin orders say so.
    if (*account == "spot" || *account == "unified") return events::Product::Spot;
    if (*account == "margin" || *account == "cross_margin") return events::Product::Margin;
    return events::Product::Other;
}

std::vector<events::ExecutorEvent> dispatch(const bj::value& frame, bool spot, const BaseMap& base_map,
                                            std::int64_t now_ms) {
    namespace ev = events::ev;
    std::vector<events::ExecutorEvent> out;
    const bj::object* o = frame.if_object();
    if (o == nullptr) return out;
    const auto event = text(*o, "event");
    if (!is(event, "update") && !is(event, "all")) return out;
    std::int64_t frame_ms = now_ms;
    // A balance or a position takes the venue's time, its own or the frame's, or none: never the
    // time the frame came in.
    std::int64_t venue_ms = 0;
    if (const bj::value* t = jr::field(*o, "time")) {
        if (t->is_int64() || t->is_uint64()) {
            // A time no clock can show makes the frame unreadable.
            std::optional<std::int64_t> ms;
            if (t->is_int64()) ms = utils::seconds_to_ms(t->get_int64());
            else if (t->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) ms = utils::seconds_to_ms(static_cast<std::int64_t>(t->get_uint64()));
            if (!ms) return out;
            frame_ms = venue_ms = *ms;
        }
    }
    // The frame's own millisecond where it carries one: an order update stamped at the start of
    // its second would read as older than the trade it reports.
    if (const auto ms = whole(*o, "time_ms"); ms && *ms > 0) frame_ms = venue_ms = *ms;
    const auto channel = text(*o, "channel");
    if (!channel) return out;
    static const bj::value null_value;
    const bj::value* result = jr::field(*o, "result");
    if (result == nullptr) result = &null_value;
    std::vector<const bj::value*> entries;
    if (const bj::array* arr = result->if_array()) {
        for (const bj::value& e : *arr) entries.push_back(&e);
    } else {
        entries.push_back(result);
    }
    const std::string_view ch = *channel;
    for (const bj::value* e : entries) {
        if (spot && ch == "spot.orders") {
            if (auto r = parse_spot_order(frame_ms, *e))
                out.emplace_back(ev::OrderUpdate{std::make_unique<Order>(std::move(*r)), account_product(*e)});
        } else if (spot && ch == "spot.usertrades") {
            if (auto r = parse_spot_trade(*e, frame_ms))
                out.emplace_back(ev::OrderFill{std::make_unique<Order>(std::move(*r)), account_product(*e)});
        } else if (spot && ch == "spot.balances") {
            const bj::object& b = object_of(*e);
            const auto ccy = text(b, "currency");
            const auto total = number(b, "total");
            if (!ccy || !total) continue;
            const auto asset = primitives::Asset::lowercased(*ccy);
            const std::int64_t ts = whole(b, "timestamp_ms").value_or(venue_ms);
            if (auto it = base_map.find(asset); it != base_map.end()) {
                out.emplace_back(ev::PositionUpdate{it->second, primitives::Position{*total, 0.0, ts}});
            }
            out.emplace_back(ev::BalanceUpdate{asset, primitives::Balance{*total, ts}});
        } else if (!spot && ch == "futures.orders") {
            if (auto r = parse_futures_order(frame_ms, *e)) out.emplace_back(ev::OrderUpdate{std::make_unique<Order>(std::move(*r))});
        } else if (!spot && ch == "futures.usertrades") {
            if (auto r = parse_futures_trade(*e, frame_ms)) out.emplace_back(ev::OrderFill{std::make_unique<Order>(std::move(*r))});
        } else if (!spot && ch == "futures.positions") {
            if (auto r = parse_futures_position(venue_ms, *e)) out.emplace_back(ev::PositionUpdate{r->first, r->second});
        } else if (!spot && ch == "futures.balances") {
            if (auto r = parse_futures_balance(*e, venue_ms)) out.emplace_back(ev::BalanceUpdate{r->first, r->second});
        } else {
            break;
        }
    }
    return out;
}

}  // namespace corvanite::gateio::user
