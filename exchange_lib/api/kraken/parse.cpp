#include "exchange_lib/api/kraken/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/utils/integer_text.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::kraken::parsers {

namespace json = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::InstrumentInfo;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::TimeInForce;

namespace {

std::optional<double> number(const json::object& o, std::string_view key) {
    return jr::number_or_text(jr::field(o, key));
}

std::string text_or_empty(const json::object& o, std::string_view key) {
    auto t = jr::text_field(o, key);
    return t ? std::string(*t) : std::string();
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// A member "symbol" that parses as a futures symbol; with `pf_only`, only PF_ contracts.
std::optional<Symbol> native_symbol(const json::object& o, bool pf_only) {
    auto s = jr::text_field(o, "symbol");
    if (!s) return std::nullopt;
    if (pf_only && !utils::istarts_with(*s, "PF_")) return std::nullopt;
    return exchange::kraken::futures_symbol_from_native(*s);
}

// 10^-p with an integer power.
double lot_from_precision(std::int32_t p) {
    double scale = 1.0;
    double base = 10.0;
    std::int64_t e = p < 0 ? -static_cast<std::int64_t>(p) : p;
    while (e > 0) {
        if (e & 1) scale *= base;
        base *= base;
        e >>= 1;
    }
    return p > 0 ? 1.0 / scale : scale;
}

const json::object* chosen_account(const json::value& doc) {
    const auto* top = jr::as_object(doc);
    if (top == nullptr) return nullptr;
    const json::value* accounts = jr::field(*top, "accounts");
    const auto* obj = accounts ? jr::as_object(*accounts) : nullptr;
    if (obj == nullptr) return nullptr;
    if (const json::value* flex = jr::field(*obj, "flex"); flex && flex->is_object()) return &flex->get_object();
    for (const auto& kv : *obj) {
        if (const auto* acc = jr::as_object(kv.value()); acc && acc->contains("balanceValue")) return acc;
    }
    return nullptr;
}

// The status object `key` of an order reply and its "status" text; none when the reply has
// no such object or no status text in it.
struct StatusObject {
    const json::object* obj = nullptr;
    std::optional<std::string_view> status;
};
StatusObject status_object(const json::value& doc, std::string_view key) {
    StatusObject out;
    if (const auto* top = jr::as_object(doc)) {
        if (const json::value* v = jr::field(*top, key)) out.obj = jr::as_object(*v);
    }
    if (out.obj != nullptr) out.status = jr::text_field(*out.obj, "status");
    return out;
}

}  // namespace

std::optional<std::int64_t> rfc3339_ms(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t frac_ms = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        int scale = 100;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac_ms += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset_s = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_s;
    return secs * 1000 + frac_ms;
}

std::int64_t saturate(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kMax = 9223372036854775807.0;
    if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

std::int64_t bar_close_ms(std::int64_t open_ms, std::int64_t interval_ms) {
    // A time saturated at the top of the range stays there.
    return open_ms > std::numeric_limits<std::int64_t>::max() - interval_ms ? std::numeric_limits<std::int64_t>::max()
                                                                             : open_ms + interval_ms;
}

std::int64_t parse_time_ms(const json::value* v) {
    if (v == nullptr) return 0;
    if (const auto* s = v->if_string()) {
        const std::string_view text(*s);
        if (auto ms = rfc3339_ms(text)) return *ms;
        return utils::signed_integer(text).value_or(0);
    }
    if (const auto* i = v->if_int64()) return *i;
    if (const auto* u = v->if_uint64()) {
        return *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(*u);
    }
    if (const auto* d = v->if_double()) return saturate(*d);
    return 0;
}

std::optional<Bar> parse_candle(const json::value& candle, std::int64_t interval_ms) {
    const auto* o = jr::as_object(candle);
    if (o == nullptr) return std::nullopt;
    const auto time = number(*o, "time");
    const auto open = number(*o, "open");
    const auto high = number(*o, "high");
    const auto low = number(*o, "low");
    const auto close = number(*o, "close");
    if (!time || !open || !high || !low || !close) return std::nullopt;
    const double t = *time < 1e12 ? *time * 1000.0 : *time;
    Bar bar;
    bar.open = *open;
    bar.high = *high;
    bar.low = *low;
    bar.close = *close;
    bar.volume = number(*o, "volume").value_or(0.0);
    bar.quote_volume = 0.0;
    bar.open_ts_ms = saturate(std::trunc(t));
    bar.close_ts_ms = bar_close_ms(bar.open_ts_ms, interval_ms);
    return bar;
}

ApiResult<std::vector<Bar>> parse_candles(const json::value& doc, std::int64_t interval_ms) {
    const auto* top = jr::as_object(doc);
    const auto* candles = top ? jr::array_field(*top, "candles") : nullptr;
    if (candles == nullptr) return tl::unexpected(ApiError::parse("candles: expected `candles` array"));
    std::vector<Bar> bars;
    bars.reserve(candles->size());
    for (const auto& c : *candles) {
        if (auto bar = parse_candle(c, interval_ms)) bars.push_back(*bar);
    }
    std::stable_sort(bars.begin(), bars.end(),
                     [](const Bar& a, const Bar& b) { return a.open_ts_ms < b.open_ts_ms; });
    return bars;
}

ApiResult<std::unordered_map<Symbol, BookTicker>> parse_tickers(const json::value& doc, std::int64_t recv_ms) {
    const auto* top = jr::as_object(doc);
    const auto* tickers = top ? jr::array_field(*top, "tickers") : nullptr;
    if (tickers == nullptr) return tl::unexpected(ApiError::parse("tickers: expected `tickers` array"));
    std::unordered_map<Symbol, BookTicker> out;
    for (const auto& t : *tickers) {
        const auto* o = jr::as_object(t);
        if (o == nullptr) continue;
        auto symbol = native_symbol(*o, true);
        if (!symbol) continue;
        const auto bid = number(*o, "bid");
        const auto ask = number(*o, "ask");
        if (!bid || !ask) continue;
        BookTicker bt;
        bt.bid = *bid;
        bt.ask = *ask;
        bt.bid_size = number(*o, "bidSize").value_or(0.0);
        bt.ask_size = number(*o, "askSize").value_or(0.0);
        bt.ts_ms = recv_ms;
        market_state::admit_quote(out, *symbol, bt);
    }
    return out;
}

ApiResult<events::InstrumentMap> parse_instruments(const json::value& doc) {
    const auto* top = jr::as_object(doc);
    const auto* list = top ? jr::array_field(*top, "instruments") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("instruments: expected `instruments` array"));
    events::InstrumentMap out;
    for (const auto& item : *list) {
        const auto* o = jr::as_object(item);
        if (o == nullptr) continue;
        if (auto tradeable = jr::boolean_field(*o, "tradeable"); tradeable && !*tradeable) continue;
        auto symbol = native_symbol(*o, true);
        if (!symbol) continue;
        const auto tick = number(*o, "tickSize");
        if (!tick) continue;
        std::int32_t p = 0;
        if (auto prec = jr::integer_field(*o, "contractValueTradePrecision")) p = static_cast<std::int32_t>(*prec);
        const double lot = lot_from_precision(p);
        InstrumentInfo info;
        info.instrument = primitives::Instrument{*symbol, InstrumentKind::Perpetual};
        info.tick_size = *tick;
        info.lot_size = lot;
        info.min_order_size = lot;
        info.min_notional = 0.0;
        info.contract_value = number(*o, "contractSize").value_or(1.0);
        info.delivery_ts_ms = 0;
        out.insert_or_assign(std::move(*symbol), std::move(info));
    }
    return out;
}

ApiResult<events::BalanceMap> parse_accounts(const json::value& doc) {
    const json::object* account = chosen_account(doc);
    if (account == nullptr) return tl::unexpected(ApiError::parse("accounts: no multi-collateral flex account"));
    double value = 0.0;
    if (auto balance = number(*account, "balanceValue")) {
        value = *balance;
    } else if (auto portfolio = number(*account, "portfolioValue")) {
        value = *portfolio - number(*account, "totalUnrealized").value_or(0.0);
    } else {
        return tl::unexpected(ApiError::parse("accounts: flex account missing balanceValue/portfolioValue"));
    }
    events::BalanceMap out;
    out.emplace(primitives::Asset("usdt"), primitives::Balance{value, 0});
    return out;
}

double parse_margin_accounts(const json::value& doc) {
    const json::object* account = chosen_account(doc);
    if (account == nullptr) return 0.0;
    const double mm = number(*account, "maintenanceMargin").value_or(0.0);
    const double eq = number(*account, "marginEquity").value_or(0.0);
    return eq > 0.0 ? mm / eq : 0.0;
}

namespace {

// The tier of `schedule` that `volume` reaches (the highest whose "usdVolume" it is at or above),
// fees in percent on the wire; none without a readable tier.
std::optional<primitives::FeeRate> tier_rate(const json::object& schedule, double volume) {
    const json::array* tiers = jr::array_field(schedule, "tiers");
    if (tiers == nullptr) return std::nullopt;
    std::optional<primitives::FeeRate> rate;
    double reached = -1.0;
    for (const json::value& t : *tiers) {
        const json::object* tier = t.if_object();
        if (tier == nullptr) continue;
        const auto from = number(*tier, "usdVolume");
        const auto maker = number(*tier, "makerFee");
        const auto taker = number(*tier, "takerFee");
        if (!from || !maker || !taker || !std::isfinite(*maker) || !std::isfinite(*taker) || *from > volume ||
            *from <= reached)
            continue;
        reached = *from;
        rate = primitives::FeeRate{*taker / 100.0, *maker / 100.0};
    }
    return rate;
}

}  // namespace

ApiResult<FeeRates> parse_fee_rates(const json::value& instruments, const json::value& schedules,
                                    const json::value& volumes) {
    const auto* itop = jr::as_object(instruments);
    const json::array* listed = itop != nullptr ? jr::array_field(*itop, "instruments") : nullptr;
    if (listed == nullptr) return tl::unexpected(jr::parse_error("instruments: expected `instruments` array"));
    const json::object* sroot = schedules.if_object();
    const json::array* list = sroot != nullptr ? jr::array_field(*sroot, "feeSchedules") : nullptr;
    if (list == nullptr) return tl::unexpected(jr::parse_error("feeschedules: expected feeSchedules array"));
    const json::object* vroot = volumes.if_object();
    const json::value* by_uid = vroot != nullptr ? jr::field(*vroot, "volumesByFeeSchedule") : nullptr;
    if (by_uid == nullptr || !by_uid->is_object())
        return tl::unexpected(jr::parse_error("feeschedules/volumes: expected volumesByFeeSchedule object"));

    // Each schedule's rate at the account's volume on it, worked out once.
    std::unordered_map<std::string_view, primitives::FeeRate> by_schedule;
    for (const json::value& e : *list) {
        const json::object* s = e.if_object();
        const auto uid = s != nullptr ? jr::text_field(*s, "uid") : std::nullopt;
        if (!uid) continue;
        const double volume = number(by_uid->get_object(), *uid).value_or(0.0);
        if (auto rate = tier_rate(*s, volume)) by_schedule.emplace(*uid, *rate);
    }
    FeeRates out;
    for (const json::value& item : *listed) {
        const auto* o = jr::as_object(item);
        if (o == nullptr) continue;
        if (auto tradeable = jr::boolean_field(*o, "tradeable"); tradeable && !*tradeable) continue;
        const auto uid = jr::text_field(*o, "feeScheduleUid");
        auto symbol = native_symbol(*o, true);
        if (!uid || !symbol) continue;
        if (const auto rate = by_schedule.find(*uid); rate != by_schedule.end())
            out.insert_or_assign(std::move(*symbol), rate->second);
    }
    if (out.empty()) return tl::unexpected(jr::parse_error("feeschedules: no instrument's schedule has a readable tier"));
    return out;
}

std::optional<primitives::FeeRate> rate_for(const FeeRates& rates, const std::vector<Symbol>& own) {
    std::optional<primitives::FeeRate> out;
    const auto take = [&out](const primitives::FeeRate& r) {
        out = out ? primitives::FeeRate{std::max(out->taker, r.taker), std::max(out->maker, r.maker)} : r;
    };
    for (const Symbol& s : own) {
        if (const auto it = rates.find(s); it != rates.end()) take(it->second);
    }
    if (!out) {
        for (const auto& [symbol, rate] : rates) take(rate);
    }
    return out;
}

ApiResult<events::PositionMap> parse_open_positions(const json::value& doc) {
    const auto* top = jr::as_object(doc);
    const auto* list = top ? jr::array_field(*top, "openPositions") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("openpositions: expected `openPositions` array"));
    events::PositionMap out;
    for (const auto& item : *list) {
        const auto* o = jr::as_object(item);
        if (o == nullptr) continue;
        auto symbol = native_symbol(*o, false);
        if (!symbol) continue;
        auto size = number(*o, "size");
        if (!size || *size == 0.0) continue;
        auto side = jr::text_field(*o, "side");
        const double signed_size = side && *side == "short" ? -*size : *size;
        // PF_, PI_ and FF_ contracts of one pair share its symbol: the prefix tells them apart.
        primitives::file_position(out, *symbol,
                                  primitives::Position{signed_size, number(*o, "price").value_or(0.0),
                                                       parse_time_ms(jr::field(*o, "fillTime")),
                                                       frames::futures_product(*jr::text_field(*o, "symbol"))});
    }
    return out;
}

ApiResult<std::vector<OpenOrder>> parse_open_orders(const json::value& doc) {
    const auto* top = jr::as_object(doc);
    const auto* list = top ? jr::array_field(*top, "openOrders") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("openorders: expected `openOrders` array"));
    std::vector<OpenOrder> out;
    out.reserve(list->size());
    for (const auto& item : *list) {
        const auto* o = jr::as_object(item);
        if (o == nullptr) continue;
        auto symbol = native_symbol(*o, false);
        if (!symbol) continue;
        const double filled = number(*o, "filledSize").value_or(0.0);
        const double unfilled = number(*o, "unfilledSize").value_or(0.0);
        OpenOrder order;
        order.symbol = std::move(*symbol);
        order.product = frames::futures_product(*jr::text_field(*o, "symbol"));
        if (auto id = jr::text_field(*o, "order_id")) {
            order.order_id = std::string(*id);
        } else if (auto id2 = jr::text_field(*o, "orderId")) {
            order.order_id = std::string(*id2);
        }
        order.client_order_id = text_or_empty(*o, "cliOrdId");
        auto side = jr::text_field(*o, "side");
        order.side = side && *side == "sell" ? Side::Sell : Side::Buy;
        order.size = filled + unfilled;
        order.price = number(*o, "limitPrice").value_or(0.0);
        auto status = jr::text_field(*o, "status");
        if (status && *status == "partiallyFilled") {
            order.status = OrderStatus::PartiallyFilled;
        } else if (!status || *status == "untouched") {
            order.status = filled > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
        } else {
            order.status = OrderStatus::other(std::string(*status));
        }
        const std::string_view type = jr::text_field(*o, "orderType").value_or("lmt");
        order.order_type = (type == "mkt" || type == "ioc") ? OrderType::Market : OrderType::Limit;
        order.time_in_force = type == "post" ? TimeInForce::PostOnly : TimeInForce::Gtc;
        order.filled_size = filled;
        order.reduce_only = jr::boolean_field(*o, "reduceOnly").value_or(false);
        order.avg_price = 0.0;
        order.create_ts_ms = parse_time_ms(jr::field(*o, "receivedTime"));
        order.last_update_ts_ms = parse_time_ms(jr::field(*o, "lastUpdateTime"));
        out.push_back(std::move(order));
    }
    return out;
}

ApiResult<std::optional<primitives::Order>> parse_order_status(const json::value& doc,
                                                               std::string_view client_order_id) {
    const auto* top = jr::as_object(doc);
    const auto* list = top ? jr::array_field(*top, "orders") : nullptr;
    if (list == nullptr) return tl::unexpected(ApiError::parse("orders/status: expected `orders` array"));
    for (const auto& item : *list) {
        const auto* entry = jr::as_object(item);
        const json::value* order_v = entry ? jr::field(*entry, "order") : nullptr;
        const auto* o = order_v ? jr::as_object(*order_v) : nullptr;
        if (o == nullptr || jr::text_field(*o, "cliOrdId") != std::optional<std::string_view>(client_order_id)) continue;
        auto symbol = native_symbol(*o, false);
        if (!symbol) return tl::unexpected(ApiError::parse("orders/status: order without a known symbol"));
        const double quantity = number(*o, "quantity").value_or(0.0);
        const double filled = number(*o, "filled").value_or(0.0);
        primitives::Order order;
        order.symbol = std::move(*symbol);
        order.product = frames::futures_product(*jr::text_field(*o, "symbol"));
        order.order_id = text_or_empty(*o, "orderId");
        order.client_order_id = std::string(client_order_id);
        order.side = jr::text_field(*o, "side") == std::optional<std::string_view>("sell") ? Side::Sell : Side::Buy;
        order.size = quantity;
        order.price = number(*o, "limitPrice").value_or(0.0);
        order.filled_size = filled;
        order.reduce_only = jr::boolean_field(*o, "reduceOnly").value_or(false);
        order.order_type = order.original_order_type = OrderType::Limit;
        order.create_ts_ms = parse_time_ms(jr::field(*o, "timestamp"));
        order.last_update_ts_ms = parse_time_ms(jr::field(*o, "lastUpdateTimestamp"));
        order.info_source = primitives::InfoSource::QueryOrderApi;
        const std::string_view status = jr::text_field(*entry, "status").value_or("");
        if (status == "FULLY_EXECUTED") {
            order.status = OrderStatus::Filled;
        } else if (status == "CANCELLED" || status == "REJECTED") {
            order.status = OrderStatus::Canceled;
        } else if (status == "ENTERED_BOOK") {
            order.status = filled > 0.0 ? OrderStatus::PartiallyFilled : OrderStatus::New;
        } else {
            order.status = OrderStatus::other(std::string(status));
        }
        return std::optional<primitives::Order>(std::move(order));
    }
    return std::optional<primitives::Order>();
}

OpenOrder order_ack(const Symbol& symbol, std::string order_id, std::string_view client_order_id, Side side,
                    double size, double price, OrderStatus status, double filled_size) {
    OpenOrder o;
    o.symbol = symbol;
    o.order_id = std::move(order_id);
    o.client_order_id = std::string(client_order_id);
    o.side = side;
    o.size = size;
    o.price = price;
    o.status = std::move(status);
    o.order_type = OrderType::Limit;
    o.filled_size = filled_size;
    o.time_in_force = TimeInForce::Gtc;
    o.reduce_only = false;
    return o;
}

ApiResult<OpenOrder> parse_send_status(const json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price) {
    const StatusObject s = status_object(doc, "sendStatus");
    // Without a status the order's fate is unknown: never an acceptance, never a refusal.
    if (!s.status) return tl::unexpected(ApiError::parse("sendStatus: missing status"));
    const std::string_view status = *s.status;
    auto ack = [&](OrderStatus st, double filled) {
        return order_ack(symbol, text_or_empty(*s.obj, "order_id"), client_order_id, side, size, price,
                         std::move(st), filled);
    };
    if (status == "placed") return ack(OrderStatus::New, 0.0);
    if (status == "partiallyFilled") return ack(OrderStatus::PartiallyFilled, 0.0);
    if (status == "filled") return ack(OrderStatus::Filled, size);
    if (status == "cancelled") return ack(OrderStatus::Canceled, 0.0);
    if (status == "tooManyOrders") return tl::unexpected(ApiError::too_many_orders());
    if (status == "postWouldExecute") return tl::unexpected(ApiError::post_only_rejected());
    if (status == "insufficientAvailableFunds") return tl::unexpected(ApiError::insufficient_margin());
    // The client order id is held by an order already sent: that one may be working.
    if (status == "clientOrderIdAlreadyExist") return tl::unexpected(ApiError::duplicate_order(0, "sendStatus: " + std::string(status)));
    // iocWouldNotExecute lands here: an IOC that found nothing to fill is no post-only refusal.
    return tl::unexpected(ApiError::api(0, "sendStatus: " + std::string(status)));
}

ApiResult<OpenOrder> parse_edit_status(const json::value& doc, const Symbol& symbol, Side side,
                                       std::string_view client_order_id, double size, double price) {
    const StatusObject s = status_object(doc, "editStatus");
    if (!s.status) return tl::unexpected(ApiError::parse("editStatus: missing status"));
    const std::string_view status = *s.status;
    if (status == "edited" || status == "placed") {
        return order_ack(symbol, text_or_empty(*s.obj, "orderId"), client_order_id, side, size, price,
                         OrderStatus::New, 0.0);
    }
    if (status == "orderForEditNotFound") return tl::unexpected(ApiError::order_not_found());
    return tl::unexpected(ApiError::api(0, "editStatus: " + std::string(status)));
}

ApiResult<OpenOrder> parse_cancel_status(const json::value& doc, const Symbol& symbol,
                                         std::string_view client_order_id) {
    const StatusObject s = status_object(doc, "cancelStatus");
    if (!s.status) return tl::unexpected(ApiError::parse("cancelStatus: missing status"));
    const std::string_view status = *s.status;
    if (status == "notFound") return tl::unexpected(ApiError::order_not_found());
    OrderStatus st = status == "cancelled" ? OrderStatus(OrderStatus::Canceled)
                     : status == "filled"  ? OrderStatus(OrderStatus::Filled)
                                           : OrderStatus::other(std::string(status));
    return order_ack(symbol, text_or_empty(*s.obj, "order_id"), client_order_id, Side::Buy, 0.0, 0.0, std::move(st),
                     0.0);
}

}  // namespace corvanite::kraken::parsers
