// The hot public frame read on demand: "<symbol>@bbo" pushes.
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::orderly::market {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::DataMsg;

namespace {

// What a bbo's "data" carried; a later member of the same name replaces an earlier one, as in
// the document.
struct Bbo {
    std::optional<std::string_view> symbol;
    std::optional<double> bid, ask, bid_size, ask_size;
};

bool read_data(od::value& v, Bbo& b) {
    od::object data;
    if (!jo::object(v, data)) return false;
    return jo::for_each_field(data, [&](std::string_view k, od::value& x) {
        std::optional<double>* number = nullptr;
        switch (jo::name_code(k)) {
            case jo::name_code("symbol"):
                b.symbol = jo::text(x);
                return true;
            case jo::name_code("bid"): number = &b.bid; break;
            case jo::name_code("ask"): number = &b.ask; break;
            case jo::name_code("bidSize"): number = &b.bid_size; break;
            case jo::name_code("askSize"): number = &b.ask_size; break;
            default: return jo::well_formed(x);
        }
        *number = jo::number_or_text(x);
        // An unreadable size counts as none, but only in a frame that is JSON at all.
        return number->has_value() || jo::well_formed(x);
    });
}

}  // namespace

namespace layout {

// {"topic":"…@bbo","ts":…,"data":{"symbol":…,"ask":…,"askSize":…,"bid":…,"bidSize":…}}
bool bbo(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out) {
    api::FrameLayout f(text);
    std::string_view topic, name;
    std::int64_t ts = 0;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    if (!(f.lit(R"({"topic":)") && f.text(topic) && topic.ends_with("@bbo") && f.lit(R"(,"ts":)") && f.integer(ts) &&
          f.lit(R"(,"data":{"symbol":)") && f.text(name) && f.lit(R"(,"ask":)") && f.number_or_text(ask) &&
          f.lit(R"(,"askSize":)") && f.number_or_text(ask_size) && f.lit(R"(,"bid":)") && f.number_or_text(bid) &&
          f.lit(R"(,"bidSize":)") && f.number_or_text(bid_size) && f.lit("}}") && f.end()))
        return false;
    parser.read_by_layout(text.size());
    out.msgs.clear();
    out.reply.reset();
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, name, [](std::string_view n) { return exchange::orderly::symbol_from_native(n); });
    if (symbol == nullptr) return true;
    out.msgs.push_back(DataMsg{primitives::Exchange::Orderly, *symbol,
                               primitives::BookTicker{bid, ask, bid_size, ask_size, std::nullopt, ts}, now_ms});
    return true;
}

void general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out) {
    out.msgs.clear();
    out.reply.reset();
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        Read r = read_value(*doc, now_ms);
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : r.msgs) out.msgs.push_back(std::move(m));
        out.reply = std::move(r.reply);
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    // A bbo names its topic before its data. Another order, a member given twice, an "event"
    // (pings, subscription answers) or another topic goes the long way, which reads every shape.
    // The walk runs to the frame's end and checks what it passes over, so a frame that is not
    // JSON throughout gives no record, as in the document.
    int topics = 0, stamps = 0, datas = 0;
    std::optional<std::int64_t> ts;
    Bbo b;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        switch (jo::name_code(key)) {
            case jo::name_code("topic"): {
                const auto t = jo::text(v);
                return ++topics == 1 && t && t->ends_with("@bbo");
            }
            case jo::name_code("ts"):
                ts = jo::integer(v);
                return ++stamps == 1 && (ts || jo::well_formed(v));
            case jo::name_code("data"): return ++datas == 1 && topics == 1 && read_data(v, b);
            case jo::name_code("event"): return false;
            default: return jo::well_formed(v);
        }
    });
    if (!walked || datas != 1) return by_document();
    if (!b.bid || !b.ask || !b.symbol) return;
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        0, *b.symbol, [](std::string_view n) { return exchange::orderly::symbol_from_native(n); });
    if (symbol == nullptr) return;
    out.msgs.push_back(DataMsg{primitives::Exchange::Orderly, *symbol,
                               primitives::BookTicker{*b.bid, *b.ask, b.bid_size.value_or(0.0),
                                                      b.ask_size.value_or(0.0), std::nullopt, ts.value_or(now_ms)},
                               now_ms});
}

}  // namespace layout

void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, Read& out) {
    if (!layout::bbo(parser, text, now_ms, out)) layout::general(parser, text, now_ms, out);
}

}  // namespace corvanite::orderly::market
