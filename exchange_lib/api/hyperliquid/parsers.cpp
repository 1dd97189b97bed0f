#include "exchange_lib/api/hyperliquid/parsers.hpp"

#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/api_parse.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::hyperliquid::parsers {

namespace json = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::Asset;
using primitives::Balance;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::Position;
using primitives::Symbol;

namespace {

const json::object kEmpty;

const json::object& object_or_empty(const json::value* v) {
    const json::object* o = v != nullptr ? v->if_object() : nullptr;
    return o != nullptr ? *o : kEmpty;
}

const json::object& member_object(const json::object& obj, std::string_view key) {
    return object_or_empty(jr::field(obj, key));
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_integer(const json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

std::int64_t time_or_zero(const json::object& obj, std::string_view key) {
    return jr::integer_field(obj, key).value_or(0);
}

// A decimal text, or 0 for anything else.
double lenient(const json::object& obj, std::string_view key) { return jr::decimal_text_field(obj, key).value_or(0.0); }

Symbol perp_symbol(std::string_view coin) { return Symbol{utils::to_lower(coin), "usdc"}; }

InstrumentInfo instrument(const Symbol& symbol, InstrumentKind kind, std::int32_t sz_decimals, int price_decimals) {
    InstrumentInfo info;
    info.instrument = primitives::Instrument{symbol, kind};
    info.tick_size = std::pow(10.0, static_cast<double>(sz_decimals - price_decimals));
    info.lot_size = std::pow(10.0, static_cast<double>(-sz_decimals));
    info.min_order_size = info.lot_size;
    info.min_notional = 10.0;
    info.contract_value = 1.0;
    info.delivery_ts_ms = 0;
    info.price_sig_figs = 5;
    return info;
}

template <class Map, class K, class V>
void put(Map& map, K&& key, V&& value) {
    map.insert_or_assign(std::forward<K>(key), std::forward<V>(value));
}

}  // namespace

ApiResult<double> get_f64(const json::value& value, std::string_view key) {
    const json::object* obj = value.if_object();
    if (obj == nullptr) return tl::unexpected(jr::missing(key));
    return api::parse_decimal_field(*obj, key);
}

ApiResult<HyperliquidMeta> parse_perp_meta(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    const json::array* universe = jr::array_field(obj, "universe");
    if (universe == nullptr) return tl::unexpected(ApiError::parse("missing universe"));
    HyperliquidMeta meta;
    std::uint32_t position = 0;
    for (const json::value& element : *universe) {
        const std::uint32_t index = position++;
        const json::object& e = object_or_empty(&element);
        if (jr::boolean_field(e, "isDelisted") == true) continue;
        const auto name = jr::text_field(e, "name");
        const auto sz = jr::integer_field(e, "szDecimals");
        if (!name || !sz) continue;
        const Symbol symbol = perp_symbol(*name);
        put(meta.asset_indices, symbol, index);
        put(meta.coins_by_symbol, symbol, std::string(*name));
        put(meta.symbols_by_coin, std::string(*name), symbol);
        put(meta.instruments, symbol, instrument(symbol, InstrumentKind::Perpetual, static_cast<std::int32_t>(*sz), 6));
    }
    return meta;
}

ApiResult<HyperliquidMeta> parse_spot_meta(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    const json::array* tokens = jr::array_field(obj, "tokens");
    if (tokens == nullptr) return tl::unexpected(ApiError::parse("missing tokens"));
    const json::array* universe = jr::array_field(obj, "universe");
    if (universe == nullptr) return tl::unexpected(ApiError::parse("missing universe"));

    struct Token {
        std::string name;
        std::int64_t sz_decimals;
    };
    std::unordered_map<std::int64_t, Token> table;
    for (const json::value& element : *tokens) {
        const json::object& t = object_or_empty(&element);
        const auto index = jr::integer_field(t, "index");
        const auto sz = jr::integer_field(t, "szDecimals");
        const auto name = jr::text_field(t, "name");
        if (!index || !sz || !name) continue;
        table.insert_or_assign(*index, Token{std::string(*name), *sz});
    }

    HyperliquidMeta meta;
    for (const json::value& element : *universe) {
        const json::object& pair = object_or_empty(&element);
        const json::array* pair_tokens = jr::array_field(pair, "tokens");
        if (pair_tokens == nullptr || pair_tokens->size() < 2) continue;
        const auto base_index = jr::integer(&(*pair_tokens)[0]);
        const auto quote_index = jr::integer(&(*pair_tokens)[1]);
        if (!base_index || !quote_index) continue;
        const auto base = table.find(*base_index);
        const auto quote = table.find(*quote_index);
        if (base == table.end() || quote == table.end()) continue;
        const auto index = jr::integer_field(pair, "index");
        if (!index) continue;
        const auto name_text = jr::text_field(pair, "name");
        const std::string native = name_text ? std::string(*name_text) : base->second.name;
        const Symbol symbol{utils::to_lower(base->second.name), utils::to_lower(quote->second.name)};
        put(meta.asset_indices, symbol, static_cast<std::uint32_t>(10000 + *index));
        put(meta.symbols_by_coin, native, symbol);
        std::string alias = "@";
        alias += std::to_string(*index);
        put(meta.symbols_by_coin, std::move(alias), symbol);
        put(meta.coins_by_symbol, symbol, native);
        put(meta.instruments, symbol,
            instrument(symbol, InstrumentKind::Spot, static_cast<std::int32_t>(base->second.sz_decimals), 8));
    }
    return meta;
}

ApiResult<std::unordered_map<Symbol, double>> parse_all_mids(const json::value& value, const CoinMap& coins) {
    const json::object* obj = value.if_object();
    if (obj == nullptr) return tl::unexpected(ApiError::parse("expected object"));
    std::unordered_map<Symbol, double> mids;
    for (const auto& member : *obj) {
        const auto mid = jr::decimal_text(&member.value());
        if (!mid) continue;
        const std::string_view coin = member.key();
        if (const auto it = coins.find(std::string(coin)); it != coins.end()) {
            put(mids, it->second, *mid);
        } else if (!coin.starts_with("@")) {
            put(mids, perp_symbol(coin), *mid);
        }
    }
    return mids;
}

std::unordered_map<primitives::Symbol, primitives::BookTicker> mid_quotes(
    const std::unordered_map<primitives::Symbol, double>& mids, std::int64_t now_ms) {
    market_state::QuoteMap out;
    out.reserve(mids.size());
    for (const auto& [symbol, mid] : mids)
        market_state::admit_quote(out, symbol, primitives::BookTicker{mid, mid, 0, 0, std::nullopt, now_ms});
    return out;
}

ApiResult<std::vector<primitives::Bar>> parse_candles(const json::value& value) {
    const json::array* arr = value.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("expected candle array"));
    std::vector<primitives::Bar> bars;
    bars.reserve(arr->size());
    for (const json::value& element : *arr) {
        const json::object& c = object_or_empty(&element);
        const auto t = jr::integer_field(c, "t");
        if (!t) return tl::unexpected(ApiError::parse("missing t"));
        const auto close_t = jr::integer_field(c, "T");
        if (!close_t) return tl::unexpected(ApiError::parse("missing T"));
        primitives::Bar bar;
        for (auto [key, slot] : {std::pair<const char*, double*>{"c", &bar.close}, {"v", &bar.volume},
                                 {"o", &bar.open}, {"h", &bar.high}, {"l", &bar.low}}) {
            auto v = get_f64(element, key);
            if (!v) return tl::unexpected(std::move(v.error()));
            *slot = *v;
        }
        bar.quote_volume = bar.close * bar.volume;
        bar.open_ts_ms = *t;
        bar.close_ts_ms = *close_t;
        bars.push_back(bar);
    }
    return bars;
}

primitives::Product coin_product(std::string_view coin) {
    if (coin.empty()) return primitives::Product::Any;
    if (coin.front() == '@' || coin.find('/') != std::string_view::npos) return primitives::Product::Spot;
    return primitives::Product::Perpetual;
}

namespace {

// One order of the order lists and of orderStatus; none for a spot coin the coin map does not
// name.
ApiResult<std::optional<primitives::OpenOrder>> read_order_entry(const json::value& element, const CoinMap& coins) {
    const json::object& o = object_or_empty(&element);
    const auto coin = jr::text_field(o, "coin");
    if (!coin) return std::optional<primitives::OpenOrder>();
    Symbol symbol;
    if (const auto it = coins.find(std::string(*coin)); it != coins.end()) {
        symbol = it->second;
    } else if (const auto slash = coin->find('/'); slash != std::string_view::npos) {
        symbol = Symbol{utils::to_lower(coin->substr(0, slash)), utils::to_lower(coin->substr(slash + 1))};
    } else if (coin->starts_with("@")) {
        return std::optional<primitives::OpenOrder>();
    } else {
        symbol = perp_symbol(*coin);
    }
    const auto oid = unsigned_integer(jr::field(o, "oid"));
    if (!oid) return tl::unexpected(ApiError::parse("missing oid"));
    const auto side = jr::text_field(o, "side");
    if (side != "B" && side != "A") return tl::unexpected(ApiError::parse("invalid side"));
    auto price = get_f64(element, "limitPx");
    if (!price) return tl::unexpected(std::move(price.error()));
    auto size = get_f64(element, "sz");
    if (!size) return tl::unexpected(std::move(size.error()));

    primitives::OpenOrder order;
    order.symbol = std::move(symbol);
    order.product = coin_product(*coin);
    order.side = *side == "B" ? primitives::Side::Buy : primitives::Side::Sell;
    order.price = *price;
    order.size = *size;
    const double full = jr::decimal_text_field(o, "origSz").value_or(*size);
    const double filled = full - *size;
    order.filled_size = filled > 0 ? filled : 0.0;
    order.status = order.filled_size > 0 ? primitives::OrderStatus::PartiallyFilled : primitives::OrderStatus::New;
    const std::int64_t ts = time_or_zero(o, "timestamp");
    if (const auto type = jr::text_field(o, "orderType")) {
        if (*type == "Limit") {
            order.order_type = primitives::OrderType::Limit;
        } else if (*type == "Market") {
            order.order_type = primitives::OrderType::Market;
        } else {
            order.order_type = primitives::OrderType::other(std::string(*type));
        }
    } else {
        order.order_type = primitives::OrderType::Limit;
    }
    if (const auto tif = jr::text_field(o, "tif")) {
        if (*tif == "Gtc") {
            order.time_in_force = primitives::TimeInForce::Gtc;
        } else if (*tif == "Ioc") {
            order.time_in_force = primitives::TimeInForce::Ioc;
        } else if (*tif == "Alo") {
            order.time_in_force = primitives::TimeInForce::PostOnly;
        } else {
            order.time_in_force = primitives::TimeInForce::other(std::string(*tif));
        }
    } else {
        order.time_in_force = primitives::TimeInForce::Gtc;
    }
    order.order_id = std::to_string(*oid);
    order.client_order_id = std::string(jr::text_field(o, "cloid").value_or(""));
    order.reduce_only = jr::boolean_field(o, "reduceOnly").value_or(false);
    order.avg_price = 0.0;
    order.create_ts_ms = ts;
    order.last_update_ts_ms = ts;
    return std::optional<primitives::OpenOrder>(std::move(order));
}

}  // namespace

ApiResult<std::vector<primitives::OpenOrder>> parse_open_orders(const json::value& value, const CoinMap& coins) {
    const json::array* arr = value.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("expected order array"));
    std::vector<primitives::OpenOrder> orders;
    orders.reserve(arr->size());
    for (const json::value& element : *arr) {
        auto order = read_order_entry(element, coins);
        if (!order) return tl::unexpected(std::move(order.error()));
        if (*order) orders.push_back(std::move(**order));
    }
    return orders;
}

ApiResult<std::optional<primitives::Order>> parse_order_lookup(const json::value& value, const CoinMap& coins) {
    const json::object& reply = object_or_empty(&value);
    const auto status = jr::text_field(reply, "status");
    if (status == "unknownOid") return std::optional<primitives::Order>();
    const json::value* entry = status == "order" ? jr::field(reply, "order") : nullptr;
    const json::value* element = entry != nullptr && entry->is_object() ? jr::field(entry->get_object(), "order") : nullptr;
    if (element == nullptr) return tl::unexpected(ApiError::parse("orderStatus: expected status order or unknownOid"));
    auto read = read_order_entry(*element, coins);
    if (!read) return tl::unexpected(std::move(read.error()));
    if (!*read) return tl::unexpected(ApiError::parse("orderStatus: a coin the coin map does not name"));
    primitives::OpenOrder& order = **read;
    const json::object& e = entry->get_object();
    const std::string_view state = jr::text_field(e, "status").value_or("");
    if (state == "filled") {
        order.status = primitives::OrderStatus::Filled;
    } else if (state == "canceled" || state == "rejected" || state.ends_with("Canceled") || state.ends_with("Rejected")) {
        // Cancelled by the account or by the venue, or refused: nothing more of it trades.
        order.status = primitives::OrderStatus::Canceled;
    } else if (state != "open") {
        order.status = primitives::OrderStatus::other(std::string(state));
    }
    if (const std::int64_t at = time_or_zero(e, "statusTimestamp"); at != 0) order.last_update_ts_ms = at;
    return std::optional<primitives::Order>(
        primitives::Order::from_open_order(std::move(order), primitives::InfoSource::QueryOrderApi));
}

ApiResult<primitives::FeeRate> parse_user_fees(const json::value& value, InstrumentKind kind) {
    const bool spot = kind == InstrumentKind::Spot;
    auto taker = get_f64(value, spot ? "userSpotCrossRate" : "userCrossRate");
    if (!taker) return tl::unexpected(std::move(taker.error()));
    auto maker = get_f64(value, spot ? "userSpotAddRate" : "userAddRate");
    if (!maker) return tl::unexpected(std::move(maker.error()));
    return primitives::FeeRate{*taker, *maker};
}

ApiResult<std::vector<primitives::FundingFeeRecord>> parse_funding_history(const json::value& value) {
    const json::array* arr = value.if_array();
    if (arr == nullptr) return tl::unexpected(ApiError::parse("expected funding array"));
    std::vector<primitives::FundingFeeRecord> records;
    for (const json::value& element : *arr) {
        const json::object& e = object_or_empty(&element);
        const json::value* delta_value = jr::field(e, "delta");
        const json::object& delta = object_or_empty(delta_value);
        if (jr::text_field(delta, "type") != "funding") continue;
        const auto coin = jr::text_field(delta, "coin");
        if (!coin) continue;
        const std::int64_t ts = time_or_zero(e, "time");
        const std::string hash(jr::text_field(e, "hash").value_or(""));
        auto amount = get_f64(*delta_value, "usdc");
        if (!amount) return tl::unexpected(std::move(amount.error()));
        primitives::FundingFeeRecord record;
        record.symbol = perp_symbol(*coin);
        record.amount = *amount;
        record.asset = Asset("usdc");
        record.ts_ms = ts;
        record.tran_id = hash;
        record.tran_id += '-';
        record.tran_id += *coin;
        records.push_back(std::move(record));
    }
    return records;
}

ApiResult<BalanceMap> parse_spot_balances(const json::value& value, std::int64_t ts_ms) {
    const json::array* balances = jr::array_field(object_or_empty(&value), "balances");
    if (balances == nullptr) return tl::unexpected(ApiError::parse("missing balances"));
    BalanceMap out;
    for (const json::value& element : *balances) {
        const auto coin = jr::text_field(object_or_empty(&element), "coin");
        if (!coin) continue;
        auto total = get_f64(element, "total");
        if (!total) return tl::unexpected(std::move(total.error()));
        if (*total == 0.0) continue;
        put(out, Asset(utils::to_lower(*coin)), Balance{*total, ts_ms});
    }
    return out;
}

PositionMap spot_positions_from_balances(const BalanceMap& balances, const std::vector<Symbol>& symbols) {
    PositionMap out;
    for (const Symbol& symbol : symbols) {
        if (symbol.quote.text() != "usdc") continue;
        const auto it = balances.find(symbol.base);
        if (it == balances.end() || it->second.amount == 0.0) continue;
        put(out, symbol, Position{it->second.amount, 0.0, it->second.update_ts_ms, primitives::Product::Spot});
    }
    return out;
}

ApiResult<PositionMap> parse_positions(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    const std::int64_t ts = time_or_zero(obj, "time");
    const json::array* positions = jr::array_field(obj, "assetPositions");
    if (positions == nullptr) return tl::unexpected(ApiError::parse("missing assetPositions"));
    PositionMap out;
    for (const json::value& element : *positions) {
        const json::value* position_value = jr::field(object_or_empty(&element), "position");
        const json::object& position = object_or_empty(position_value);
        const auto coin = jr::text_field(position, "coin");
        if (!coin) continue;
        auto size = get_f64(*position_value, "szi");
        if (!size) return tl::unexpected(std::move(size.error()));
        if (*size == 0.0) continue;
        put(out, perp_symbol(*coin), Position{*size, lenient(position, "entryPx"), ts, primitives::Product::Perpetual});
    }
    return out;
}

ApiResult<BalanceMap> parse_account_value(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    const std::int64_t ts = time_or_zero(obj, "time");
    const json::value* summary = jr::field(obj, "marginSummary");
    auto account_value = summary != nullptr ? get_f64(*summary, "accountValue")
                                            : ApiResult<double>(tl::unexpected(jr::missing("accountValue")));
    if (!account_value) return tl::unexpected(std::move(account_value.error()));
    double unrealized = 0.0;
    if (const json::array* positions = jr::array_field(obj, "assetPositions")) {
        for (const json::value& element : *positions) {
            const json::object& position = member_object(object_or_empty(&element), "position");
            if (lenient(position, "szi") == 0.0) continue;
            unrealized += lenient(position, "unrealizedPnl");
        }
    }
    BalanceMap out;
    out.emplace(Asset("usdc"), Balance{*account_value - unrealized, ts});
    return out;
}

ApiResult<primitives::MarginInfo> parse_margin_summary(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    auto account_value = get_f64(json::value(member_object(obj, "crossMarginSummary")), "accountValue");
    if (!account_value) account_value = get_f64(json::value(member_object(obj, "marginSummary")), "accountValue");
    if (!account_value) return tl::unexpected(std::move(account_value.error()));
    const double maintenance = lenient(obj, "crossMaintenanceMarginUsed");
    return primitives::MarginInfo{*account_value > 0 ? maintenance / *account_value : 0.0};
}

ApiResult<std::pair<double, bool>> cross_unrealized_pnl(const json::value& value) {
    const json::array* positions = jr::array_field(object_or_empty(&value), "assetPositions");
    if (positions == nullptr) return tl::unexpected(ApiError::parse("missing assetPositions"));
    double sum = 0.0;
    bool non_cross = false;
    for (const json::value& element : *positions) {
        const json::object& position = member_object(object_or_empty(&element), "position");
        if (lenient(position, "szi") == 0.0) continue;
        if (jr::text_field(member_object(position, "leverage"), "type") == "cross") {
            sum += lenient(position, "unrealizedPnl");
        } else {
            non_cross = true;
        }
    }
    return std::pair{sum, non_cross};
}

ApiResult<void> parse_exchange_status(const json::value& value) {
    const json::object& obj = object_or_empty(&value);
    const auto status = jr::text_field(obj, "status");
    if (status == "ok") return {};
    if (status == "err") {
        const auto response = jr::text_field(obj, "response");
        return tl::unexpected(map_error_text(response ? *response : "unknown error"));
    }
    return tl::unexpected(ApiError::parse("invalid exchange status: " + json_text::compact(value)));
}

ApiError map_error_text(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
    if (has("never placed") || has("already canceled") || has("already cancelled")) return ApiError::order_not_found();
    if (has("post only") || has("post-only")) return ApiError::post_only_rejected();
    // The cloid is held by an order already sent: that one may be working.
    if (has("duplicate cloid")) return ApiError::duplicate_order(0, std::string(text));
    if (has("insufficient") && (has("margin") || has("balance"))) return ApiError::insufficient_margin();
    if (has("rate limit")) return ApiError::rate_limited();
    // The venue's address-wide request budget ("Too many cumulative requests sent …") is a
    // rate limit, not the open-order cap.
    if (has("too many requests") || has("too many cumulative requests")) return ApiError::rate_limited();
    if (has("too many")) return ApiError::too_many_orders();
    if (has("maximum number of open orders")) return ApiError::too_many_orders();
    return ApiError::api(0, std::string(text));
}

ApiResult<HlOrderStatus> parse_order_status(const json::value& element) {
    if (const json::string* s = element.if_string()) {
        return HlOrderStatus{HlError{"unexpected status: " + std::string(s->c_str(), s->size())}};
    }
    const json::object* obj = element.if_object();
    if (obj != nullptr) {
        if (const json::value* resting = jr::field(*obj, "resting")) {
            const json::object& r = object_or_empty(resting);
            const auto oid = unsigned_integer(jr::field(r, "oid"));
            if (!oid) return tl::unexpected(ApiError::parse("resting.oid"));
            std::optional<std::string> cloid;
            if (const auto c = jr::text_field(r, "cloid")) cloid = std::string(*c);
            return HlOrderStatus{HlResting{*oid, std::move(cloid)}};
        }
        if (const json::value* filled = jr::field(*obj, "filled")) {
            const json::object& f = object_or_empty(filled);
            const auto oid = unsigned_integer(jr::field(f, "oid"));
            if (!oid) return tl::unexpected(ApiError::parse("filled.oid"));
            auto total = get_f64(*filled, "totalSz");
            if (!total) return tl::unexpected(std::move(total.error()));
            auto avg = get_f64(*filled, "avgPx");
            if (!avg) return tl::unexpected(std::move(avg.error()));
            std::optional<std::string> cloid;
            if (const auto c = jr::text_field(f, "cloid")) cloid = std::string(*c);
            return HlOrderStatus{HlFilled{*oid, std::move(cloid), *total, *avg}};
        }
        if (const json::value* error = jr::field(*obj, "error")) {
            const auto text = jr::text(error);
            return HlOrderStatus{HlError{std::string(text ? *text : "unknown error")}};
        }
    }
    return tl::unexpected(ApiError::parse("unknown order status: " + json_text::compact(element)));
}

ApiResult<std::vector<HlOrderStatus>> collect_order_statuses(const json::array& elements) {
    std::vector<HlOrderStatus> out;
    out.reserve(elements.size());
    for (const json::value& element : elements) {
        auto status = parse_order_status(element);
        if (!status) return tl::unexpected(std::move(status.error()));
        out.push_back(std::move(*status));
    }
    return out;
}

namespace {

const json::array* statuses_of(const json::value& value) {
    const json::object& response = member_object(object_or_empty(&value), "response");
    return jr::array_field(member_object(response, "data"), "statuses");
}

}  // namespace

ApiResult<std::vector<HlOrderStatus>> parse_order_response(const json::value& value) {
    if (auto ok = parse_exchange_status(value); !ok) return tl::unexpected(std::move(ok.error()));
    const json::array* statuses = statuses_of(value);
    if (statuses == nullptr) return tl::unexpected(ApiError::parse("missing statuses"));
    return collect_order_statuses(*statuses);
}

ApiResult<void> parse_cancel_response(const json::value& value) {
    if (auto ok = parse_exchange_status(value); !ok) return tl::unexpected(std::move(ok.error()));
    const json::array* statuses = statuses_of(value);
    if (statuses == nullptr) return tl::unexpected(ApiError::parse("missing statuses"));
    for (const json::value& element : *statuses) {
        const json::object* obj = element.if_object();
        if (obj == nullptr) continue;
        if (const json::value* error = jr::field(*obj, "error")) {
            const auto text = jr::text(error);
            return tl::unexpected(map_error_text(text ? *text : "cancel failed"));
        }
    }
    return {};
}

}  // namespace corvanite::hyperliquid::parsers
