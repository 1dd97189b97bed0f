#pragma once
// Readers shared by the Gate.io answer and push parsers (internal to the Gate.io connector).
// A number is a JSON number or a text holding a decimal; NaN and infinities count as missing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/order.hpp"
#include "exchange_lib/primitives/symbol.hpp"

namespace corvanite::gateio::detail {

namespace jr = api::json_read;

inline std::optional<double> number(const boost::json::object& o, std::string_view key) {
    return jr::number_or_text(jr::field(o, key));
}

inline std::optional<std::int64_t> integer(const boost::json::object& o, std::string_view key) {
    return jr::integer_field(o, key);
}

inline std::optional<std::string_view> text(const boost::json::object& o, std::string_view key) {
    return jr::text_field(o, key);
}

// Truncated toward zero, saturating; NaN gives 0.
inline std::int64_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Seconds (number or decimal text) as milliseconds; 0 when missing.
inline std::int64_t time_ms(const boost::json::object& o, std::string_view key) {
    const auto s = number(o, key);
    return s ? saturate(*s * 1000.0) : 0;
}

// An integer as it is; a fraction or a decimal text truncated.
inline std::optional<std::int64_t> whole(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = jr::field(o, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return std::numeric_limits<std::int64_t>::max();
    if (auto d = jr::number_or_text(v)) return saturate(*d);
    return std::nullopt;
}

// An order's last change as the venue states it: the latest of its create, update and finish
// times, each taken in milliseconds where the venue gives them so. A finished order's answer must
// not read as older than the pushes that came before its end.
inline std::int64_t order_changed_ms(const boost::json::object& o) {
    constexpr std::pair<std::string_view, std::string_view> kTimes[] = {
        {"create_time_ms", "create_time"}, {"update_time_ms", "update_time"}, {"finish_time_ms", "finish_time"}};
    std::int64_t latest = 0;
    for (const auto& [ms, seconds] : kTimes) {
        const std::int64_t t = whole(o, ms).value_or(0);
        latest = std::max(latest, t > 0 ? t : time_ms(o, seconds));
    }
    return latest;
}

inline std::optional<primitives::Symbol> symbol(const boost::json::object& o, std::string_view key) {
    const auto t = text(o, key);
    if (!t) return std::nullopt;
    return exchange::gateio::symbol_from_native(*t);
}

// The ticker list of either market, the instrument named under `symbol_key`.
primitives::ApiResult<parsers::TickerMap> tickers(const boost::json::value& v, std::string_view symbol_key,
                                                  std::int64_t ts_ms);

// "gtc" Gtc, "ioc" Ioc, "fok" Fok, "poc" PostOnly; another text is Other, none Gtc.
inline primitives::TimeInForce time_in_force(std::optional<std::string_view> t) {
    using primitives::TimeInForce;
    if (!t || *t == "gtc") return TimeInForce::Gtc;
    if (*t == "ioc") return TimeInForce::Ioc;
    if (*t == "fok") return TimeInForce::Fok;
    if (*t == "poc") return TimeInForce::PostOnly;
    return TimeInForce::other(std::string(*t));
}

// An order id: an integer in decimal, else a text; none otherwise.
inline std::optional<std::string> order_id(const boost::json::object& o, std::string_view key) {
    if (auto i = integer(o, key)) return jr::integer_text(*i);
    if (auto t = text(o, key)) return std::string(*t);
    return std::nullopt;
}

}  // namespace corvanite::gateio::detail
