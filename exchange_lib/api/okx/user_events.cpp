#include "exchange_lib/api/fee_paid.hpp"
#include "exchange_lib/api/okx/user_events.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/api/okx/parse_order.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::okx::user {

namespace bj = boost::json;
using namespace parsers::detail;
using primitives::Order;
namespace ev = events::ev;

namespace {

std::optional<Symbol> resolve(std::string_view inst_id) {
    if (auto s = registry::lookup(primitives::Exchange::Okx, inst_id)) return s;
    return exchange::okx::symbol_from_native(inst_id);
}

// A required string member: empty gives 0, else it must be a decimal.
std::optional<double> empty_or_decimal(const bj::object& o, std::string_view key) {
    const auto t = jr::text_field(o, key);
    if (!t) return std::nullopt;
    if (t->empty()) return 0.0;
    return jr::decimal_text_field(o, key);
}

// A required string member whose unreadable value counts as 0.
std::optional<double> lenient_decimal(const bj::object& o, std::string_view key) {
    const auto t = jr::text_field(o, key);
    if (!t) return std::nullopt;
    return decimal_member(o, key).value_or(0.0);
}

std::optional<Symbol> symbol_or_warn(std::string_view inst_id) {
    auto s = resolve(inst_id);
    if (!s) log::warn(kLogTarget, "unknown symbol", {{"inst_id", inst_id}});
    return s;
}

}  // namespace

events::Product inst_type_product(const bj::object& o) {
    using events::Product;
    const auto t = jr::text_field(o, "instType");
    if (!t) return Product::Any;
    if (*t == "SPOT") return Product::Spot;
    if (*t == "MARGIN") return Product::Margin;
    if (*t == "SWAP") {
        // Coin-margined swaps are named <base>-USD-SWAP.
        const auto inst = jr::text_field(o, "instId");
        return inst && inst->ends_with("-USD-SWAP") ? Product::Inverse : Product::Perpetual;
    }
    if (*t == "FUTURES") return Product::Futures;
    if (*t == "OPTION") return Product::Option;
    return Product::Other;
}

std::optional<Order> parse_order(const bj::object& o) {
    const auto inst = jr::text_field(o, "instId");
    const auto ord_id = jr::text_field(o, "ordId");
    const auto cl_ord_id = jr::text_field(o, "clOrdId");
    const auto side = jr::text_field(o, "side");
    const auto size = decimal_member(o, "sz");
    const auto price = empty_or_decimal(o, "px");
    const auto filled = decimal_member(o, "accFillSz");
    const auto avg = empty_or_decimal(o, "avgPx");
    const auto state = jr::text_field(o, "state");
    const auto type = jr::text_field(o, "ordType");
    const auto reduce_only = jr::text_field(o, "reduceOnly");
    const auto fee = lenient_decimal(o, "fillFee");
    const auto fill_sz = empty_or_decimal(o, "fillSz");
    const auto fill_px = empty_or_decimal(o, "fillPx");
    const auto exec_type = jr::text_field(o, "execType");
    const auto pnl = lenient_decimal(o, "pnl");
    const auto created = integer_member(o, "cTime");
    const auto updated = integer_member(o, "uTime");
    if (!inst || !ord_id || !cl_ord_id || !side || !size || !price || !filled || !avg || !state || !type ||
        !reduce_only || !fee || !fill_sz || !fill_px || !exec_type || !pnl || !created || !updated)
        return std::nullopt;
    if (*side != "buy" && *side != "sell") return std::nullopt;
    auto symbol = symbol_or_warn(*inst);
    if (!symbol) return std::nullopt;
    Order order;
    order.symbol = std::move(*symbol);
    order.order_id = std::string(*ord_id);
    order.client_order_id = std::string(*cl_ord_id);
    order.side = *side == "buy" ? primitives::Side::Buy : primitives::Side::Sell;
    order.size = *size;
    order.price = *price;
    order.filled_size = *filled;
    order.avg_price = *avg;
    order.status = parsers::order_status(*state);
    auto tt = parsers::order_type(*type);
    // An unknown ordType is kept as the time in force too.
    order.time_in_force = tt.type.is_other() ? primitives::TimeInForce::other(std::string(*type)) : tt.tif;
    order.order_type = tt.type;
    order.original_order_type = std::move(tt.type);
    order.reduce_only = *reduce_only == "true";
    // A charge is written negative, a rebate positive.
    order.commission_size = api::fee_paid(fee, true);
    if (const auto ccy = jr::text_field(o, "feeCcy")) order.commission_asset = primitives::Asset::lowercased(*ccy);
    order.last_executed_size = *fill_sz;
    order.last_executed_price = *fill_px;
    order.trade_is_maker_side = *exec_type == "M";
    order.realized_profit = *pnl;
    order.create_ts_ms = *created;
    order.last_update_ts_ms = *updated;
    order.info_source = primitives::InfoSource::WebSocket;
    if (order.last_executed_size > 0.0) {
        if (const auto trade = jr::text_field(o, "tradeId")) order.trade_id = std::string(*trade);
    }
    return order;
}

std::optional<std::vector<ExecutorEvent>> parse_balance_and_position(const bj::object& d, bool spot,
                                                                     const BaseToSymbol& base_to_symbol) {
    std::vector<ExecutorEvent> out;
    if (const bj::array* bal = jr::array_field(d, "balData")) {
        for (const bj::value& v : *bal) {
            const bj::object* b = v.if_object();
            if (b == nullptr) return std::nullopt;
            const auto ccy = jr::text_field(*b, "ccy");
            const auto cash = decimal_member(*b, "cashBal");
            const auto ts = integer_member(*b, "uTime");
            if (!ccy || !cash || !ts) return std::nullopt;
            primitives::Asset asset = primitives::Asset::lowercased(*ccy);
            const auto it = spot ? base_to_symbol.find(asset) : base_to_symbol.end();
            out.emplace_back(ev::BalanceUpdate{asset, primitives::Balance{*cash, *ts}});
            if (it != base_to_symbol.end())
                out.emplace_back(ev::PositionUpdate{it->second, primitives::Position{*cash, 0.0, *ts}});
        }
    }
    if (const bj::array* pos = spot ? nullptr : jr::array_field(d, "posData")) {
        for (const bj::value& v : *pos) {
            const bj::object* p = v.if_object();
            const auto inst = p != nullptr ? jr::text_field(*p, "instId") : std::nullopt;
            if (!inst) return std::nullopt;
            const events::Product product = inst_type_product(*p);
            auto symbol = symbol_or_warn(*inst);
            if (!symbol) continue;
            const auto size = decimal_member(*p, "pos");
            const auto avg = empty_or_decimal(*p, "avgPx");
            const auto ts = integer_member(*p, "uTime");
            const auto pos_side = jr::text_field(*p, "posSide");
            if (!size || !avg || !ts || !pos_side) return std::nullopt;
            const double signed_size = *pos_side == "short" ? -*size : *size;
            out.emplace_back(
                ev::PositionUpdate{std::move(*symbol), primitives::Position{signed_size, *avg, *ts}, product});
        }
    }
    if (const auto eq = decimal_member(d, "totalEq")) out.emplace_back(ev::TotalEquityUpdate{*eq});
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<ExecutorEvent> dispatch(const bj::value& frame, const std::vector<Symbol>& symbols, bool spot) {
    std::vector<ExecutorEvent> out;
    const bj::object* obj = frame.if_object();
    if (obj == nullptr) return out;
    const bj::array* data = jr::array_field(*obj, "data");
    const bj::value* arg = obj->if_contains("arg");
    const bj::object* arg_obj = arg != nullptr ? arg->if_object() : nullptr;
    const auto channel = arg_obj != nullptr ? jr::text_field(*arg_obj, "channel") : std::nullopt;
    if (data == nullptr || data->empty() || !channel) return out;
    if (*channel == "orders") {
        for (const bj::value& v : *data) {
            const bj::object* o = v.if_object();
            if (o == nullptr) continue;
            if (auto order = parse_order(*o))
                out.emplace_back(ev::OrderUpdate{std::make_unique<Order>(std::move(*order)), inst_type_product(*o)});
        }
    } else if (*channel == "balance_and_position") {
        BaseToSymbol base_to_symbol;
        if (spot) {
            for (const Symbol& s : symbols) base_to_symbol.insert_or_assign(s.base, s);
        }
        for (const bj::value& v : *data) {
            const bj::object* d = v.if_object();
            if (d == nullptr) continue;
            if (auto events = parse_balance_and_position(*d, spot, base_to_symbol)) {
                for (auto& e : *events) out.push_back(std::move(e));
            }
        }
    }
    return out;
}

}  // namespace corvanite::okx::user
