#include "exchange_lib/api/orderly/orders.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/orderly/parsers.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/round.hpp"
#include "exchange_lib/utils/text.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::orderly {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::ApiResult;
using primitives::OpenOrder;
using primitives::OrderRequest;
using primitives::TimeInForce;

namespace {

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

const bj::object* object_field(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    return v != nullptr ? v->if_object() : nullptr;
}

const bj::object* data_of(const bj::value& reply) {
    const bj::object* top = reply.if_object();
    return top != nullptr ? object_field(*top, "data") : nullptr;
}

const bj::array* rows_of(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    return data != nullptr ? jr::array_field(*data, "rows") : nullptr;
}

std::int64_t ms(const bj::object& o, std::string_view key) {
    const auto v = num(o, key);
    // Out of range counts as absent.
    return v ? utils::whole_int64(*v).value_or(0) : 0;
}

std::optional<std::string_view> order_type(const TimeInForce& tif) {
    switch (tif.kind()) {
        case TimeInForce::Gtc: return "LIMIT";
        case TimeInForce::PostOnly: return "POST_ONLY";
        case TimeInForce::Ioc: return "IOC";
        case TimeInForce::Fok: return "FOK";
        default: return std::nullopt;
    }
}

std::optional<primitives::Symbol> row_symbol(const bj::object& row) {
    const auto native = jr::text_field(row, "symbol");
    return native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
}

}  // namespace

namespace orders {

ApiResult<std::string> order_body(const OrderRequest& r) {
    const auto type = order_type(r.time_in_force);
    if (!type) return tl::unexpected(ApiError::parse("orderly does not take this time in force"));
    // Written in place into a buffer of this thread's written frames.
    std::string out = json_text::frame::take_buffer(256);
    {
        json_text::frame::Out w(out);
        w.lit("{").text_member(
            "symbol", exchange::orderly::symbol_to_native(r.symbol, primitives::InstrumentKind::Perpetual), true);
        w.text_member("client_order_id", r.client_order_id);
        w.text_member("order_type", *type);
        w.lit(R"(,"order_price":)").decimal(r.price);
        w.lit(R"(,"order_quantity":)").decimal(r.size);
        if (r.side == primitives::Side::Sell) {
            w.lit(R"(,"side":"SELL")");
        } else {
            w.lit(R"(,"side":"BUY")");
        }
        if (r.reduce_only) {
            w.lit(R"(,"reduce_only":true})");
        } else {
            w.lit(R"(,"reduce_only":false})");
        }
    }
    return out;
}

api::QueryParams cancel_params(std::string_view client_order_id, const primitives::Symbol& symbol) {
    return {{"client_order_id", std::string(client_order_id)},
            {"symbol", exchange::orderly::symbol_to_native(symbol, primitives::InstrumentKind::Perpetual)}};
}

ApiResult<OpenOrder> parse_place_reply(const bj::value& reply, const OrderRequest& request) {
    const bj::object* data = data_of(reply);
    const bj::value* id = data != nullptr ? jr::field(*data, "order_id") : nullptr;
    std::string order_id;
    if (auto i = jr::integer(id)) {
        order_id = jr::integer_text(*i);
    } else if (auto t = jr::text(id)) {
        order_id = std::string(*t);
    }
    if (order_id.empty()) return tl::unexpected(ApiError::parse("missing data.order_id"));
    OpenOrder o;
    o.symbol = request.symbol;
    o.order_id = std::move(order_id);
    o.client_order_id = request.client_order_id;
    o.side = request.side;
    o.size = request.size;
    o.price = request.price;
    o.status = primitives::OrderStatus::New;
    o.order_type = primitives::OrderType::Limit;
    o.time_in_force = request.time_in_force;
    o.reduce_only = request.reduce_only;
    const std::int64_t ts = reply.is_object() ? ms(reply.get_object(), "timestamp") : 0;
    o.create_ts_ms = ts;
    // The envelope's time is when the answer left, after any fill the order made on arrival: as
    // the update time it outdated the fill's execution report, which was then dropped. 0 lets
    // every push supersede the answer and keeps it from overwriting a push that came first.
    o.last_update_ts_ms = 0;
    return o;
}

}  // namespace orders

namespace parsers {

ApiResult<PositionsState> parse_positions(const bj::value& reply) {
    const bj::array* rows = rows_of(reply);
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    PositionsState out;
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        auto symbol = row_symbol(*row);
        const auto qty = num(*row, "position_qty");
        if (!symbol || !qty) continue;
        out.unsettled_pnl += num(*row, "unsettled_pnl").value_or(0.0);
        if (*qty == 0.0) continue;
        primitives::Position p;
        p.size = *qty;
        p.entry_price = num(*row, "average_open_price").value_or(0.0);
        p.update_ts_ms = ms(*row, "timestamp");
        p.product = symbol_product(*row);
        primitives::file_position(out.positions, *symbol, p);
    }
    return out;
}

ApiResult<primitives::FeeRate> parse_fee_rates(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    if (data == nullptr) return tl::unexpected(ApiError::parse("missing data object"));
    auto rate = [&](std::string_view futures_key, std::string_view key) {
        auto v = num(*data, futures_key);
        return v ? v : num(*data, key);
    };
    const auto maker = rate("futures_maker_fee_rate", "maker_fee_rate");
    const auto taker = rate("futures_taker_fee_rate", "taker_fee_rate");
    if (!maker || !taker) return tl::unexpected(ApiError::parse("missing fee rates"));
    return primitives::FeeRate{*taker / 10000.0, *maker / 10000.0};
}

ApiResult<std::vector<primitives::Bar>> parse_kline_rows(const bj::value& reply, std::int64_t bar_ms) {
    const bj::array* rows = rows_of(reply);
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    std::vector<primitives::Bar> bars;
    bars.reserve(rows->size());
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        const auto open = num(*row, "open");
        const auto high = num(*row, "high");
        const auto low = num(*row, "low");
        const auto close = num(*row, "close");
        const auto start = num(*row, "start_timestamp");
        const auto start_ms = start ? utils::whole_int64(*start) : std::nullopt;
        if (!open || !high || !low || !close || !start_ms) continue;
        primitives::Bar b;
        b.open = *open;
        b.high = *high;
        b.low = *low;
        b.close = *close;
        b.volume = num(*row, "volume").value_or(0.0);
        b.quote_volume = num(*row, "amount").value_or(0.0);
        b.open_ts_ms = *start_ms;
        if (__builtin_add_overflow(b.open_ts_ms, bar_ms - 1, &b.close_ts_ms)) continue;
        bars.push_back(b);
    }
    std::sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.open_ts_ms < b.open_ts_ms; });
    return bars;
}

ApiResult<std::optional<primitives::BookTicker>> parse_orderbook_top(const bj::value& reply) {
    const bj::object* data = data_of(reply);
    const bj::array* asks = data != nullptr ? jr::array_field(*data, "asks") : nullptr;
    const bj::array* bids = data != nullptr ? jr::array_field(*data, "bids") : nullptr;
    if (asks == nullptr || bids == nullptr) return tl::unexpected(ApiError::parse("missing data.asks or data.bids"));
    // The venue lists both sides in descending price, so the best ask is the last level, not
    // the first: the best is picked by price whatever the order.
    auto top = [](const bj::array& side, bool lowest) -> std::optional<std::pair<double, double>> {
        std::optional<std::pair<double, double>> best;
        for (const bj::value& v : side) {
            const bj::object* level = v.if_object();
            if (level == nullptr) continue;
            const auto price = num(*level, "price");
            const auto qty = num(*level, "quantity");
            if (!price || !qty || !(*price > 0.0) || !(*qty > 0.0)) continue;
            if (!best || (lowest ? *price < best->first : *price > best->first)) best = std::make_pair(*price, *qty);
        }
        return best;
    };
    const auto ask = top(*asks, true);
    const auto bid = top(*bids, false);
    if (!ask || !bid) return std::optional<primitives::BookTicker>();
    primitives::BookTicker t;
    t.bid = bid->first;
    t.bid_size = bid->second;
    t.ask = ask->first;
    t.ask_size = ask->second;
    t.ts_ms = ms(*data, "timestamp");
    return std::optional<primitives::BookTicker>(t);
}

ApiResult<FundingPage> parse_funding_fees(const bj::value& reply) {
    const bj::array* rows = rows_of(reply);
    if (rows == nullptr) return tl::unexpected(ApiError::parse("missing data.rows array"));
    FundingPage out;
    out.rows = rows->size();
    for (const bj::value& v : *rows) {
        const bj::object* row = v.if_object();
        if (row == nullptr) continue;
        auto symbol = row_symbol(*row);
        const auto fee = num(*row, "funding_fee");
        if (!symbol || !fee) continue;
        primitives::FundingFeeRecord r;
        r.symbol = std::move(*symbol);
        r.amount = *fee;
        r.asset = primitives::Asset("usdc");
        r.ts_ms = ms(*row, "created_time");
        if (const bj::value* id = jr::field(*row, "id")) {
            if (auto i = jr::integer(id)) r.tran_id = jr::integer_text(*i);
            else if (auto t = jr::text(id)) r.tran_id = std::string(*t);
        }
        if (r.tran_id.empty()) r.tran_id = std::string(*jr::text_field(*row, "symbol")) + "-" + std::to_string(r.ts_ms);
        out.records.push_back(std::move(r));
    }
    return out;
}

}  // namespace parsers
}  // namespace corvanite::orderly
