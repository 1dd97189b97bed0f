// The hot public notification read on demand: "ticker." subscription notifications.
#include <cmath>
#include <optional>
#include <utility>

#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/layout_tail.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::deribit::stream {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::DataMsg;
using primitives::Exchange;

namespace {

// A JSON number as a finite double; a text or any other value is none. Integers read as
// doubles round as the document reader's conversion does.
std::optional<double> json_number(od::value& v) { return jo::finite_number(v); }

struct Fields {
    std::optional<std::string_view> instrument;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
};

bool read_data(od::value& v, Fields& f) {
    od::object data;
    if (!jo::object(v, data)) return false;
    return jo::for_each_field(data, [&](std::string_view k, od::value& x) {
        // Only the members read start with 'b', 't' or 'i'.
        switch (k.empty() ? '\0' : k.front()) {
            case 'b':
                if (k == "best_bid_price") f.bid = json_number(x);
                else if (k == "best_ask_price") f.ask = json_number(x);
                else if (k == "best_bid_amount") f.bid_size = json_number(x);
                else if (k == "best_ask_amount") f.ask_size = json_number(x);
                break;
            case 't':
                if (k == "timestamp") f.ts = jo::integer(x);
                break;
            case 'i':
                if (k == "instrument_name") f.instrument = jo::text(x);
                break;
            default: break;
        }
        return true;
    });
}

template <std::size_t N>
[[gnu::always_inline]] inline bool any_number(api::FrameLayout& f, const char (&key)[N]) {
    return f.lit(key) && f.wide_number();
}

// A perpetual's data in the order Deribit writes it, from its "timestamp" on, and the end of
// the notification. False for any other writing, and for a zero price or amount, whose sign the
// general reader keeps.
bool fixed_perpetual(std::string_view from, double& bid, double& ask, double& bid_size, double& ask_size,
                     std::int64_t& ts, std::string_view& instrument) {
    api::FrameLayout f(from);
    if (!(f.lit(R"("timestamp":)") && f.integer(ts) && any_number(f, R"(,"stats":{"volume_usd":)") &&
          any_number(f, R"(,"volume":)") && any_number(f, R"(,"price_change":)") && any_number(f, R"(,"low":)") &&
          any_number(f, R"(,"high":)") && f.lit(R"(},"state":"open")") && any_number(f, R"(,"settlement_price":)") &&
          any_number(f, R"(,"open_interest":)") && any_number(f, R"(,"min_price":)") &&
          any_number(f, R"(,"max_price":)") && any_number(f, R"(,"mark_price":)") &&
          any_number(f, R"(,"last_price":)") && any_number(f, R"(,"interest_value":)") &&
          f.lit(R"(,"instrument_name":)") && f.text(instrument) && any_number(f, R"(,"index_price":)") &&
          any_number(f, R"(,"funding_8h":)") && any_number(f, R"(,"estimated_delivery_price":)") &&
          any_number(f, R"(,"current_funding":)") && f.lit(R"(,"best_bid_price":)") && !f.at('"') &&
          f.number_or_text(bid) && f.lit(R"(,"best_bid_amount":)") && !f.at('"') && f.number_or_text(bid_size) &&
          f.lit(R"(,"best_ask_price":)") && !f.at('"') && f.number_or_text(ask) && f.lit(R"(,"best_ask_amount":)") &&
          !f.at('"') && f.number_or_text(ask_size) && f.lit("}}}") && f.end()))
        return false;
    return bid != 0 && ask != 0 && bid_size != 0 && ask_size != 0;
}

}  // namespace

namespace layout {

// {"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.…","data":{…}}}, the data's
// members in any order.
bool ticker(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms, std::vector<DataMsg>& out) {
    for (std::size_t i = 0; i < text.size(); i += 64) __builtin_prefetch(text.data() + i);
    api::FrameLayout f(text);
    std::string_view channel;
    if (!(f.lit(R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":)") && f.text(channel) &&
          channel.starts_with("ticker.")))
        return false;
    const char* end = text.data() + text.size();
    while (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r') --end;  // ends with '}'
    const char* p = channel.data() + channel.size() + 1;
    if (!api::layout_lit(p, end, R"(,"data":{)")) return false;
    // Prices and amounts only from JSON numbers; anything else there counts as none.
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
    std::string_view instrument;
    const bool fixed = fixed_perpetual(std::string_view(p, static_cast<std::size_t>(text.data() + text.size() - p)), bid,
                                       ask, bid_size, ask_size, ts, instrument);
    if (!fixed) bid = ask = bid_size = ask_size = 0;  // what a partial match left
    unsigned seen = fixed ? 63 : 0;
    const auto number = [](std::string_view v, bool quoted, double& out) {
        if (quoted || v.front() == '{' || v.front() == 't' || v.front() == 'f' || v.front() == 'n') return true;
        const api::PlainNumber n = api::plain_number(v.data());
        if (!n.read || n.stop != v.data() + v.size()) return false;  // exponents and long forms: the general reader's
        out = n.value;
        return true;
    };
    const bool read = fixed || api::layout_members(p, end, false, [&](std::string_view k, std::string_view v, bool quoted) {
        unsigned bit = 0;
        bool ok = true;
        if (api::layout_key_is(k, "best_bid_price")) bit = 1, ok = number(v, quoted, bid);
        else if (api::layout_key_is(k, "best_ask_price")) bit = 2, ok = number(v, quoted, ask);
        else if (api::layout_key_is(k, "best_bid_amount")) bit = 4, ok = number(v, quoted, bid_size);
        else if (api::layout_key_is(k, "best_ask_amount")) bit = 8, ok = number(v, quoted, ask_size);
        else if (api::layout_key_is(k, "timestamp")) {
            bit = 16;
            const api::PlainNumber n = api::plain_number(v.data());
            // An integer of at most 15 digits, as the general reader takes it.
            ok = !quoted && n.read && n.integral && n.stop == v.data() + v.size() && v.size() <= 15 && v != "-0";
            ts = static_cast<std::int64_t>(n.value);
        } else if (api::layout_key_is(k, "instrument_name")) {
            bit = 32;
            ok = quoted;
            instrument = v;
        }
        if (!ok || (seen & bit) != 0) return false;
        seen |= bit;
        return true;
    });
    if (!read || seen != 63 || (!fixed && (!api::layout_lit(p, end, "}}}") || p != end))) return false;
    parser.read_by_layout(text.size());
    out.clear();
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, instrument, [](std::string_view n) { return exchange::deribit::symbol_from_native(n); });
    if (symbol == nullptr) return true;
    out.push_back(DataMsg{Exchange::Deribit, *symbol,
                          primitives::BookTicker{bid, ask, bid_size, ask_size, std::nullopt, ts}, local_ts_ms});
    return true;
}

bool general(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms, std::vector<DataMsg>& out) {
    out.clear();
    od::object root;
    if (!jo::root_object(parser, text, root)) return false;
    // Deribit names the method before the parameters, and the channel before the data. A
    // notification in another order, a member given twice or another channel is not taken.
    int methods = 0, params_seen = 0;
    Fields f;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "method") return ++methods == 1 && jo::text(v) == std::optional<std::string_view>("subscription");
        if (key != "params") return true;
        if (++params_seen != 1 || methods != 1) return false;
        od::object params;
        if (!jo::object(v, params)) return false;
        int channels = 0, datas = 0;
        return jo::for_each_field(params, [&](std::string_view k, od::value& x) {
            if (k == "channel") {
                const auto c = jo::text(x);
                return ++channels == 1 && c && c->starts_with("ticker.");
            }
            if (k != "data") return true;
            return ++datas == 1 && channels == 1 && read_data(x, f);
        }) && datas == 1;
    });
    if (!walked || params_seen != 1) return false;
    // An empty side (null) reads as 0: market state leaves such a quote out.
    const double bid = f.bid.value_or(0.0);
    const double ask = f.ask.value_or(0.0);
    if (!f.instrument) return true;
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, *f.instrument, [](std::string_view n) { return exchange::deribit::symbol_from_native(n); });
    if (symbol == nullptr) return true;
    out.push_back(DataMsg{Exchange::Deribit, *symbol,
                          primitives::BookTicker{bid, ask, f.bid_size.value_or(0.0), f.ask_size.value_or(0.0),
                                                 std::nullopt, f.ts.value_or(0)},
                          local_ts_ms});
    return true;
}

}  // namespace layout

bool ticker_text(api::FrameParser& parser, std::string_view text, std::int64_t local_ts_ms, std::vector<DataMsg>& out) {
    return layout::ticker(parser, text, local_ts_ms, out) || layout::general(parser, text, local_ts_ms, out);
}

}  // namespace corvanite::deribit::stream
