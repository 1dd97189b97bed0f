// The hot public frames read on demand: futures "ticker" pushes and spot v2 "ticker"
// messages. Every other frame, and a ticker shaped unlike Kraken's, is read through the
// document.
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/layout_tail.hpp"
#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::kraken::frames {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::Exchange;

namespace {

// A JSON number of any kind; texts do not count.
std::optional<double> strict_number(od::value& v) {
    od::json_type type;
    if (v.type().get(type) != simdjson::SUCCESS || type != od::json_type::number) return std::nullopt;
    return jo::number_or_text(v);
}

struct Quote {
    std::optional<std::string_view> name;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
};

template <class Fallback>
void by_document(api::FrameParser& parser, std::string_view text, std::vector<DataMsg>& out, Fallback dispatch) {
    out.clear();
    const boost::json::value* doc = parser.parse(text);
    if (doc == nullptr) return;
    // Appended, so that `out` keeps its room for the hot frames.
    for (DataMsg& m : dispatch(*doc)) out.push_back(std::move(m));
}

// One element of a spot ticker's data; false only where the text is not well-formed.
bool spot_quote(api::FrameParser& parser, od::value& e, std::int64_t now_ms, std::vector<DataMsg>& out) {
    od::object o;
    if (!jo::object(e, o)) return true;  // not a quote: skipped, as the document reader does
    Quote q;
    std::optional<std::string_view> stamp;
    const bool walked = jo::for_each_field(o, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("symbol"): q.name = jo::text(x); break;
            case jo::name_code("bid"): q.bid = strict_number(x); break;
            case jo::name_code("ask"): q.ask = strict_number(x); break;
            case jo::name_code("bid_qty"): q.bid_size = strict_number(x); break;
            case jo::name_code("ask_qty"): q.ask_size = strict_number(x); break;
            default:
                if (k == "timestamp") stamp = jo::text(x);
                break;
        }
        return true;
    });
    if (!walked) return false;
    if (!q.name || !q.bid || !q.ask) return true;
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        1, *q.name, [](std::string_view n) { return exchange::kraken::spot_symbol_from_native(n); });
    if (symbol == nullptr) return true;
    std::int64_t ts = now_ms;
    if (stamp) ts = parsers::rfc3339_ms(*stamp).value_or(now_ms);
    out.push_back(DataMsg{Exchange::Kraken, *symbol,
                          primitives::BookTicker{*q.bid, *q.ask, q.bid_size.value_or(0.0), q.ask_size.value_or(0.0),
                                                 std::nullopt, ts},
                          now_ms});
    return true;
}

// A JSON number where the general reader takes numbers only.
[[gnu::always_inline]] inline bool number(api::FrameLayout& f, double& out) { return !f.at('"') && f.number_or_text(out); }

}  // namespace

namespace layout {

// Two fixed tails: the members Kraken documents for a perpetual, then a shorter set ending in
// "post_only". Each read from both ends, the count read forwards measured best.
bool futures_fixed_tail(std::string_view text, const char* rest) {
    return api::layout_fixed_members<9>(rest, text, R"(,"index":)", R"(,"premium":)", R"(,"last":)", R"(,"change":)",
                                        R"(,"funding_rate":)", R"(,"funding_rate_prediction":)", R"(,"suspended":)",
                                        R"(,"tag":)", R"(,"pair":)", R"(,"openInterest":)", R"(,"markPrice":)",
                                        R"(,"maturityTime":)", R"(,"relative_funding_rate":)",
                                        R"(,"relative_funding_rate_prediction":)", R"(,"next_funding_rate_time":)") ||
           api::layout_fixed_members<6>(rest, text, R"(,"index":)", R"(,"premium":)", R"(,"last":)", R"(,"change":)",
                                        R"(,"funding_rate":)", R"(,"suspended":)", R"(,"tag":)", R"(,"pair":)",
                                        R"(,"openInterest":)", R"(,"markPrice":)", R"(,"post_only":)");
}

// {"time":…,"feed":"ticker","product_id":…,"bid":…,"ask":…,"bid_size":…,"ask_size":…,"volume":…,
// "dtm":…,"leverage":"…" and then members of no concern here, in whatever order and form.
bool futures_ticker(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    api::FrameLayout f(text);
    std::int64_t ts = 0, dtm = 0;
    std::string_view product, leverage;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    if (!(f.lit(R"({"time":)") && f.integer(ts) && f.lit(R"(,"feed":"ticker","product_id":)") && f.text(product) &&
          f.lit(R"(,"bid":)") && number(f, bid) && f.lit(R"(,"ask":)") && number(f, ask) && f.lit(R"(,"bid_size":)") &&
          number(f, bid_size) && f.lit(R"(,"ask_size":)") && number(f, ask_size) && f.lit(R"(,"volume":)") &&
          f.number_or_text() && f.lit(R"(,"dtm":)") && f.integer(dtm) && f.lit(R"(,"leverage":)") &&
          f.text(leverage)))
        return false;
    // The rest as Kraken writes it for a perpetual or, in any other order and form, without a
    // member read above given again: the general reader would take the later one.
    const char* const rest = leverage.data() + leverage.size() + 1;
    const bool tail = futures_fixed_tail(text, rest) || api::layout_tail(rest, text, "}",
                                       [](std::string_view k, std::string_view, bool) {
                                           switch (jo::name_code(k)) {
                                               case jo::name_code("time"): case jo::name_code("feed"):
                                               case jo::name_code("bid"): case jo::name_code("ask"):
                                               case jo::name_code("event"): return false;
                                               default:
                                                   return !api::layout_key_is(k, "product_id") && !api::layout_key_is(k, "bid_size") &&
                                                          !api::layout_key_is(k, "ask_size");
                                           }
                                       });
    if (!tail) return false;
    parser.read_by_layout(text.size());
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, product, [](std::string_view n) { return exchange::kraken::futures_symbol_from_native(n); });
    if (symbol == nullptr) {
        out.clear();
        return true;
    }
    // The last frame's record is written over where there is one, and built in place where
    // not: clearing it and copying in a temporary cost more than the reading of a field.
    if (out.size() != 1) {
        out.clear();
        out.emplace_back();
    }
    DataMsg& m = out.front();
    m.exchange = Exchange::KrakenFutures;
    m.symbol = *symbol;
    m.payload = primitives::BookTicker{bid, ask, bid_size, ask_size, std::nullopt, ts};
    m.local_ts_ms = now_ms;
    return true;
}

// {"channel":"ticker","type":…,"data":[{"symbol":…,"bid":…,"bid_qty":…,"ask":…,"ask_qty":…,"last":…,
// "volume":…,"vwap":…,"low":…,"high":…,"change":…,"change_pct":…, and the time where given}]}.
bool spot_ticker(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    api::FrameLayout f(text);
    std::string_view type, name, stamp;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    if (!(f.lit(R"({"channel":"ticker","type":)") && f.text(type) && f.lit(R"(,"data":[{"symbol":)") && f.text(name) &&
          f.lit(R"(,"bid":)") && number(f, bid) && f.lit(R"(,"bid_qty":)") && number(f, bid_size) &&
          f.lit(R"(,"ask":)") && number(f, ask) && f.lit(R"(,"ask_qty":)") && number(f, ask_size) &&
          f.lit(R"(,"last":)") && f.number_or_text() && f.lit(R"(,"volume":)") && f.number_or_text() &&
          f.lit(R"(,"vwap":)") && f.number_or_text() && f.lit(R"(,"low":)") && f.number_or_text() &&
          f.lit(R"(,"high":)") && f.number_or_text() && f.lit(R"(,"change":)") && f.number_or_text() &&
          f.lit(R"(,"change_pct":)") && f.number_or_text()))
        return false;
    const bool stamped = f.lit(R"(,"timestamp":)");
    if ((stamped && !f.text(stamp)) || !f.lit("}]}") || !f.end()) return false;
    parser.read_by_layout(text.size());
    out.clear();
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        1, name, [](std::string_view n) { return exchange::kraken::spot_symbol_from_native(n); });
    if (symbol == nullptr) return true;
    const std::int64_t ts = stamped ? parsers::rfc3339_ms(stamp).value_or(now_ms) : now_ms;
    out.push_back(DataMsg{Exchange::Kraken, *symbol, primitives::BookTicker{bid, ask, bid_size, ask_size, std::nullopt, ts},
                          now_ms});
    return true;
}

void futures_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    const auto fallback = [&] {
        by_document(parser, text, out, [now_ms](const boost::json::value& d) { return futures_market_dispatch(d, now_ms); });
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return fallback();
    // A ticker names its feed and product once and has no "event". Anything else (another
    // feed, an event, a member given twice) goes the long way, which reads every shape.
    int feeds = 0, products = 0;
    Quote q;
    const bool walked = jo::for_each_field(root, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("feed"): return ++feeds == 1 && jo::text(x) == std::optional<std::string_view>("ticker");
            case jo::name_code("event"): return false;
            case jo::name_code("bid"): q.bid = strict_number(x); break;
            case jo::name_code("ask"): q.ask = strict_number(x); break;
            case jo::name_code("time"): q.ts = jo::integer(x); break;
            default:
                if (k == "product_id") {
                    q.name = jo::text(x);
                    return ++products == 1;
                }
                if (k == "bid_size") q.bid_size = strict_number(x);
                else if (k == "ask_size") q.ask_size = strict_number(x);
                break;
        }
        return true;
    });
    if (!walked || feeds != 1) return fallback();
    if (!q.name || !q.bid || !q.ask) return;
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, *q.name, [](std::string_view n) { return exchange::kraken::futures_symbol_from_native(n); });
    if (symbol == nullptr) return;
    out.push_back(DataMsg{Exchange::KrakenFutures, *symbol,
                          primitives::BookTicker{*q.bid, *q.ask, q.bid_size.value_or(0.0), q.ask_size.value_or(0.0),
                                                 std::nullopt, q.ts.value_or(now_ms)},
                          now_ms});
}

void spot_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    const auto fallback = [&] {
        by_document(parser, text, out, [now_ms](const boost::json::value& d) { return spot_market_dispatch(d, now_ms); });
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return fallback();
    // Kraken names the channel before the data. Another order or channel, a member given
    // twice or a method reply goes the long way.
    int channels = 0, datas = 0;
    const bool walked = jo::for_each_field(root, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("channel"):
                return ++channels == 1 && jo::text(x) == std::optional<std::string_view>("ticker");
            case jo::name_code("method"): return false;
            case jo::name_code("data"): {
                od::array data;
                if (++datas != 1 || channels != 1 || !jo::array(x, data)) return false;
                return jo::for_each_element(data, [&](od::value& e) { return spot_quote(parser, e, now_ms, out); });
            }
            default: return true;
        }
    });
    if (!walked || channels != 1 || datas != 1) return fallback();
}

}  // namespace layout

void futures_market_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
                         std::vector<DataMsg>& out) {
    if (!layout::futures_ticker(parser, text, now_ms, out)) layout::futures_general(parser, text, now_ms, out);
}

void spot_market_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    if (!layout::spot_ticker(parser, text, now_ms, out)) layout::spot_general(parser, text, now_ms, out);
}

}  // namespace corvanite::kraken::frames
