// The hot public push read on demand: "ticker" pushes, classic and unified. Every other
// frame, and a ticker shaped unlike Bitget's, is read through the document.
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/layout_tail.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::bitget::market {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::Exchange;

namespace {

// A time as the document reader takes it: integers as they come (saturating beyond 64 bits),
// other numbers and numeric texts truncated toward zero.
std::optional<std::int64_t> time_of(od::value& v) {
    if (std::int64_t i = 0; v.get_int64().get(i) == simdjson::SUCCESS) return i;
    if (std::uint64_t u = 0; v.get_uint64().get(u) == simdjson::SUCCESS) return std::numeric_limits<std::int64_t>::max();
    const auto d = jo::number_or_text(v);
    if (!d) return std::nullopt;
    if (*d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
}

struct Fields {
    std::optional<std::string_view> native;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts, msg_ts;
};

// arg: the channel (topic) must be "ticker"; the instrument names the symbol.
bool read_arg(od::value& v, bool uta, Fields& f) {
    od::object arg;
    if (!jo::object(v, arg)) return false;
    const std::string_view channel_key = uta ? "topic" : "channel";
    const std::string_view symbol_key = uta ? "symbol" : "instId";
    int channels = 0, symbols = 0;
    return jo::for_each_field(arg, [&](std::string_view k, od::value& x) {
               if (k == channel_key) return ++channels == 1 && jo::text(x) == std::optional<std::string_view>("ticker");
               if (k == symbol_key) {
                   f.native = jo::text(x);
                   return ++symbols == 1 && f.native.has_value();
               }
               return true;
           }) &&
           channels == 1 && symbols == 1;
}

// data: the first element's quote; the rest is not read.
bool read_data(od::value& v, bool uta, Fields& f) {
    od::array data;
    if (!jo::array(v, data)) return false;
    bool any = false;
    const bool walked = jo::for_each_element(data, [&](od::value& e) {
        any = true;
        od::object o;
        if (!jo::object(e, o)) return false;  // not a quote: the document reader's road
        jo::for_each_field(o, [&](std::string_view k, od::value& x) {
            // One reading of a number for all four members: the reader is inlined, once.
            std::optional<double>* number = nullptr;
            switch (jo::name_code(k)) {
                case jo::name_code("ts"): f.ts = time_of(x); break;
                case jo::name_code("bidPr"):
                    if (!uta) number = &f.bid;
                    break;
                case jo::name_code("askPr"):
                    if (!uta) number = &f.ask;
                    break;
                case jo::name_code("bidSz"):
                    if (!uta) number = &f.bid_size;
                    break;
                case jo::name_code("askSz"):
                    if (!uta) number = &f.ask_size;
                    break;
                default:
                    if (!uta) break;
                    if (k == "bid1Price") number = &f.bid;
                    else if (k == "ask1Price") number = &f.ask;
                    else if (k == "bid1Size") number = &f.bid_size;
                    else if (k == "ask1Size") number = &f.ask_size;
                    break;
            }
            if (number != nullptr) *number = jo::number_or_text(x);
            return true;
        });
        return false;
    });
    // Stopped after the first element on purpose; a walk that failed before it did not.
    return any && !walked;
}

// A number or decimal text a layout member holds, read as jo::number_or_text reads it; false
// for the forms left to the general reader.
bool layout_number(std::string_view v, bool quoted, double& out) {
    if (v.empty()) return false;
    const api::PlainNumber n = api::plain_number(v.data());
    if (!n.read || n.stop != v.data() + v.size()) return false;
    out = !quoted && n.integral && n.value == 0.0 ? 0.0 : n.value;
    return true;
}

// A time as time_of reads it: integers as they are, other numbers and texts truncated.
bool layout_time(std::string_view v, bool quoted, std::int64_t& out) {
    double d = 0;
    if (v == "null" || !layout_number(v, quoted, d)) return false;
    out = static_cast<std::int64_t>(d);  // within 2^53: exact for integers
    return true;
}

template <std::size_t N>
[[gnu::always_inline]] inline bool decimal(api::FrameLayout& f, const char (&key)[N], double& out) {
    return f.lit(key) && f.decimal_text(out);
}

// A member the ticker is not read for: any plain string, passed over in one step. Reading it
// as a number would cost a mispredicted loop exit per value and refuse nothing the general
// reader refuses, as that reader does not look at it either.
template <std::size_t N>
[[gnu::always_inline]] inline bool passed(api::FrameLayout& f, const char (&key)[N]) {
    std::string_view unread;
    return f.lit(key) && f.text(unread);
}

// The quote and the end of the frame in the order Bitget writes them, from just inside the
// quote's brace: futures or spot as `spot` says. False for any other writing.
bool fixed_quote(std::string_view from, bool spot, double& bid, double& ask, double& bid_size, double& ask_size,
                 std::int64_t& ts) {
    api::FrameLayout f(from);
    std::string_view name;
    double stamp = 0;
    std::int64_t i = 0;
    if (!(f.lit(R"("instId":)") && f.text(name) && passed(f, R"(,"lastPr":)"))) return false;
    if (spot) {
        if (!(passed(f, R"(,"open24h":)") && passed(f, R"(,"high24h":)") && passed(f, R"(,"low24h":)") &&
              passed(f, R"(,"change24h":)") && decimal(f, R"(,"bidPr":)", bid) && decimal(f, R"(,"askPr":)", ask) &&
              decimal(f, R"(,"bidSz":)", bid_size) && decimal(f, R"(,"askSz":)", ask_size) &&
              passed(f, R"(,"baseVolume":)") && passed(f, R"(,"quoteVolume":)") &&
              passed(f, R"(,"openUtc":)") && passed(f, R"(,"changeUtc24h":)")))
            return false;
    } else {
        if (!(decimal(f, R"(,"bidPr":)", bid) && decimal(f, R"(,"askPr":)", ask) && decimal(f, R"(,"bidSz":)", bid_size) &&
              decimal(f, R"(,"askSz":)", ask_size) && passed(f, R"(,"open24h":)") && passed(f, R"(,"high24h":)") &&
              passed(f, R"(,"low24h":)") && passed(f, R"(,"change24h":)") &&
              passed(f, R"(,"fundingRate":)") && passed(f, R"(,"nextFundingTime":)") &&
              passed(f, R"(,"markPrice":)") && passed(f, R"(,"indexPrice":)") &&
              passed(f, R"(,"holdingAmount":)") && passed(f, R"(,"baseVolume":)") &&
              passed(f, R"(,"quoteVolume":)") && passed(f, R"(,"openUtc":)") && f.lit(R"(,"symbolType":)") &&
              f.integer(i) && f.lit(R"(,"symbol":)") && f.text(name) && passed(f, R"(,"deliveryPrice":)")))
            return false;
    }
    // The quote's time as a text, as time_of reads it; then the frame's own time and the end.
    if (!(decimal(f, R"(,"ts":)", stamp) && f.lit(R"(}],"ts":)") && f.integer(i) && f.lit("}") && f.end())) return false;
    ts = static_cast<std::int64_t>(stamp);
    return true;
}

}  // namespace

namespace layout {

namespace {

// The record of a matched ticker; `native` is the arg's instrument.
bool found(api::FrameParser& parser, std::string_view text, std::string_view native, bool spot, double bid, double ask,
           double bid_size, double ask_size, std::int64_t ts, std::int64_t now_ms, std::vector<DataMsg>& out) {
    parser.read_by_layout(text.size());
    out.clear();
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, native, [spot](std::string_view n) { return exchange::bitget::split_usdt_usdc(n, spot); });
    if (symbol == nullptr) return true;
    out.push_back(DataMsg{Exchange::Bitget, *symbol,
                          primitives::BookTicker{bid, ask, bid_size, ask_size, std::nullopt, ts}, now_ms});
    return true;
}

}  // namespace

// {"action":…,"arg":{"instType":…,"channel":"ticker","instId":…},"data":[{…}],"ts":…}, the unified
// form with "topic" and "symbol" and its action after the arg; the quote's members in any order.
bool ticker(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
            std::vector<DataMsg>& out) {
    api::FrameLayout f(text);
    std::string_view action, inst_type, native;
    const bool action_first = f.lit(R"({"action":)");
    if (!(action_first ? f.text(action) && f.lit(R"(,"arg":{"instType":)") : f.lit(R"({"arg":{"instType":)")) ||
        !f.text(inst_type))
        return false;
    if (!(uta ? f.lit(R"(,"topic":"ticker","symbol":)") : f.lit(R"(,"channel":"ticker","instId":)")) || !f.text(native))
        return false;
    const char* end = text.data() + text.size();
    while (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r') --end;  // ends with '}'
    const char* p = native.data() + native.size() + 1;
    if (!api::layout_lit(p, end, "}")) return false;
    if (!action_first && !(api::layout_lit(p, end, R"(,"action":)") && api::layout_string(p, end, action))) return false;
    if (!api::layout_lit(p, end, R"(,"data":[{)")) return false;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
    if (!uta && fixed_quote(std::string_view(p, static_cast<std::size_t>(text.data() + text.size() - p)), spot, bid, ask,
                            bid_size, ask_size, ts))
        return found(parser, text, native, spot, bid, ask, bid_size, ask_size, ts, now_ms, out);
    unsigned seen = 0;
    const bool quote = api::layout_members(p, end, false, [&](std::string_view k, std::string_view v, bool quoted) {
        unsigned bit = 0;
        double* number = nullptr;
        if (api::layout_key_is(k, "ts")) {
            if ((seen & 16) != 0 || !layout_time(v, quoted, ts)) return false;
            seen |= 16;
            return true;
        }
        if (uta) {
            if (api::layout_key_is(k, "bid1Price")) bit = 1, number = &bid;
            else if (api::layout_key_is(k, "ask1Price")) bit = 2, number = &ask;
            else if (api::layout_key_is(k, "bid1Size")) bit = 4, number = &bid_size;
            else if (api::layout_key_is(k, "ask1Size")) bit = 8, number = &ask_size;
        } else {
            switch (jo::name_code(k)) {
                case jo::name_code("bidPr"): bit = 1, number = &bid; break;
                case jo::name_code("askPr"): bit = 2, number = &ask; break;
                case jo::name_code("bidSz"): bit = 4, number = &bid_size; break;
                case jo::name_code("askSz"): bit = 8, number = &ask_size; break;
                default: break;
            }
        }
        if (number == nullptr) return true;
        if ((seen & bit) != 0 || !layout_number(v, quoted, *number)) return false;
        seen |= bit;
        return true;
    });
    std::int64_t msg_ts = 0;
    if (!quote || seen != 31) return false;
    // What is left, "}],"ts":…}, in a layout of its own.
    api::FrameLayout rest(std::string_view(p, static_cast<std::size_t>(text.data() + text.size() - p)));
    if (!(rest.lit(R"(}],"ts":)") && rest.integer(msg_ts) && rest.lit("}") && rest.end())) return false;
    return found(parser, text, native, spot, bid, ask, bid_size, ask_size, ts, now_ms, out);
}

void general(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
             std::vector<DataMsg>& out) {
    out.clear();
    if (text == "pong") return;
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : dispatch(*doc, spot, uta, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    // Bitget writes arg before data. Another order, a member given twice, another channel or
    // a data element that is not an object goes the long way, which reads every shape.
    int args = 0, datas = 0, stamps = 0;
    Fields f;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        switch (jo::name_code(key)) {
            case jo::name_code("arg"): return ++args == 1 && read_arg(v, uta, f);
            case jo::name_code("data"): return ++datas == 1 && args == 1 && read_data(v, uta, f);
            case jo::name_code("ts"): f.msg_ts = time_of(v); return ++stamps == 1;
            default: return true;
        }
    });
    if (!walked || args != 1 || datas != 1) return by_document();
    if (!f.bid || !f.ask) return;
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, *f.native, [spot](std::string_view n) { return exchange::bitget::split_usdt_usdc(n, spot); });
    if (symbol == nullptr) return;
    out.push_back(DataMsg{Exchange::Bitget, *symbol,
                          primitives::BookTicker{*f.bid, *f.ask, f.bid_size.value_or(0.0), f.ask_size.value_or(0.0),
                                                 std::nullopt, f.ts ? *f.ts : f.msg_ts.value_or(0)},
                          now_ms});
}

}  // namespace layout

void dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, bool uta, std::int64_t now_ms,
                   std::vector<DataMsg>& out) {
    if (!layout::ticker(parser, text, spot, uta, now_ms, out)) layout::general(parser, text, spot, uta, now_ms, out);
}

std::vector<DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, bool uta,
                                   std::int64_t now_ms) {
    std::vector<DataMsg> out;
    dispatch_text(parser, text, spot, uta, now_ms, out);
    return out;
}

}  // namespace corvanite::bitget::market
