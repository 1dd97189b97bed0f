// The hot public frame read on demand: "bbo-tbt" pushes.
#include <optional>
#include <utility>

#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::mkt_data_stream::okx {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::Exchange;

namespace {

// The first level [price, size, ...] of a side; false when the text is not well-formed.
bool best_level(od::value& v, std::optional<double>& price, std::optional<double>& size) {
    od::array levels;
    if (!jo::array(v, levels)) return false;
    bool first = true;
    return jo::for_each_element(levels, [&](od::value& level) {
        if (!first) return true;
        first = false;
        od::array pair;
        if (!jo::array(level, pair)) return true;
        std::size_t i = 0;
        jo::for_each_element(pair, [&](od::value& x) {
            if (i == 0) price = jo::decimal_text(x);
            if (i == 1) size = jo::decimal_text(x);
            ++i;
            return i < 2;
        });
        return true;
    });
}

}  // namespace

std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    parse_text(parser, text, now_ms, out);
    return out;
}

void parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : parse_frame(*doc, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    std::optional<Symbol> symbol;
    bool hot = false;
    bool has_data = false;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
    std::optional<std::uint64_t> seq;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "arg") {
            od::object arg;
            if (!jo::object(v, arg)) return false;
            std::optional<std::string_view> channel, inst;
            if (!jo::for_each_field(arg, [&](std::string_view k, od::value& x) {
                    if (k == "channel") channel = jo::text(x);
                    else if (k == "instId") inst = jo::text(x);
                    return true;
                }))
                return false;
            if (channel != std::optional<std::string_view>("bbo-tbt") || !inst) return false;
            hot = true;
            symbol = registry::symbol_from_native(*inst, Exchange::Okx);
            return true;
        }
        if (key != "data") return true;
        // The data before its channel: leave it to the document reader.
        if (!hot) return false;
        has_data = true;
        od::array data;
        if (!jo::array(v, data)) return false;
        bool first = true;
        return jo::for_each_element(data, [&](od::value& item) {
            if (!first) return true;
            first = false;
            od::object d;
            if (!jo::object(item, d)) return true;
            return jo::for_each_field(d, [&](std::string_view k, od::value& x) {
                if (k == "asks") return best_level(x, ask, ask_size);
                if (k == "bids") return best_level(x, bid, bid_size);
                if (k == "ts") {
                    if (const auto t = jo::text(x)) ts = corvanite::okx::parsers::detail::integer_text(*t);
                } else if (k == "seqId") {
                    if (const auto s = jo::integer(x); s && *s >= 0) seq = static_cast<std::uint64_t>(*s);
                }
                return true;
            });
        });
    });
    if (!walked || !hot) return by_document();
    if (!has_data || !symbol || !bid || !ask || !bid_size || !ask_size || !ts) return;
    out.push_back(DataMsg{Exchange::Okx, std::move(*symbol),
                          primitives::BookTicker{*bid, *ask, *bid_size, *ask_size, seq, *ts}, now_ms});
}

}  // namespace corvanite::mkt_data_stream::okx
