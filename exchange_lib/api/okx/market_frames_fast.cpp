// The hot public frame read on demand: "bbo-tbt" pushes.
#include <optional>
#include <utility>

#include "exchange_lib/api/frame_layout.hpp"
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

// What a bbo-tbt push gave, by whichever road it was read.
struct Bbo {
    std::optional<Symbol> symbol;
    bool has_data = false;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
    std::optional<std::uint64_t> seq;
};

void finish(Bbo& b, std::int64_t now_ms, std::vector<DataMsg>& out) {
    if (!b.has_data || !b.symbol || !b.bid || !b.ask || !b.bid_size || !b.ask_size || !b.ts) return;
    out.push_back(DataMsg{Exchange::Okx, std::move(*b.symbol),
                          primitives::BookTicker{*b.bid, *b.ask, *b.bid_size, *b.ask_size, b.seq, *b.ts}, now_ms});
}

// A side's levels [[price, size, ...], ...]: the first level's price and size.
bool layout_best(api::FrameLayout& f, std::optional<double>& price, std::optional<double>& size) {
    if (f.lit("[]")) return true;
    if (!f.lit("[")) return false;
    bool first = true;
    do {
        double p = 0, s = 0;
        if (!(f.lit("[") && f.decimal_text(p) && f.lit(",") && f.decimal_text(s))) return false;
        while (f.lit(",")) {
            if (!f.scalar()) return false;
        }
        if (!f.lit("]")) return false;
        if (first) {
            price = p;
            size = s;
            first = false;
        }
    } while (f.lit(","));
    return f.lit("]");
}

// A bbo-tbt push as OKX writes it, matched in one pass over the text: false to leave the
// frame to the on-demand walk. Its one data entry is read member by member.
bool match_bbo(std::string_view text, Bbo& b) {
    api::FrameLayout f(text);
    std::string_view inst;
    if (!(f.lit(R"({"arg":{"channel":"bbo-tbt","instId":)") && f.text(inst) && f.lit(R"(},"data":[)"))) return false;
    const auto bit = [](std::string_view k) -> unsigned {
        using api::key_is;
        return key_is(k, "asks") ? 1 : key_is(k, "bids") ? 2 : key_is(k, "ts") ? 4 : key_is(k, "seqId") ? 8 : 0;
    };
    bool read = f.lit("{");
    unsigned seen = 0;
    while (read) {
        std::string_view k, t;
        std::int64_t i = 0;
        const unsigned kb = f.key(k) ? bit(k) : 16;
        if (kb == 16 || (seen & kb) != 0) return false;
        seen |= kb;
        switch (kb) {
            case 1: read = layout_best(f, b.ask, b.ask_size); break;
            case 2: read = layout_best(f, b.bid, b.bid_size); break;
            case 4:
                read = f.text(t);
                if (read) b.ts = corvanite::okx::parsers::detail::integer_text(t);
                break;
            case 8:
                read = f.integer(i);
                if (read && i >= 0) b.seq = static_cast<std::uint64_t>(i);
                break;
            default: read = f.scalar(); break;
        }
        if (!read || !f.lit(",")) break;
    }
    if (!(read && f.lit("}]}") && f.end())) return false;
    b.has_data = true;
    b.symbol = registry::symbol_from_native(inst, Exchange::Okx);
    return true;
}

}  // namespace

std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    parse_text(parser, text, now_ms, out);
    return out;
}

namespace {

// The on-demand walk for bbo-tbt pushes written otherwise; any other frame through parse_frame.
void read_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : parse_frame(*doc, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    Bbo b;
    bool hot = false;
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
            b.symbol = registry::symbol_from_native(*inst, Exchange::Okx);
            return true;
        }
        if (key != "data") return true;
        // The data before its channel: leave it to the document reader.
        if (!hot) return false;
        b.has_data = true;
        od::array data;
        if (!jo::array(v, data)) return false;
        bool first = true;
        return jo::for_each_element(data, [&](od::value& item) {
            if (!first) return true;
            first = false;
            od::object d;
            if (!jo::object(item, d)) return true;
            return jo::for_each_field(d, [&](std::string_view k, od::value& x) {
                if (k == "asks") return best_level(x, b.ask, b.ask_size);
                if (k == "bids") return best_level(x, b.bid, b.bid_size);
                if (k == "ts") {
                    if (const auto t = jo::text(x)) b.ts = corvanite::okx::parsers::detail::integer_text(*t);
                } else if (k == "seqId") {
                    if (const auto s = jo::integer(x); s && *s >= 0) b.seq = static_cast<std::uint64_t>(*s);
                }
                return true;
            });
        });
    });
    if (!walked || !hot) return by_document();
    finish(b, now_ms, out);
}

}  // namespace

void parse_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    Bbo b;
    if (match_bbo(text, b)) {
        parser.read_by_layout(text.size());
        return finish(b, now_ms, out);
    }
    read_general(parser, text, now_ms, out);
}

namespace layout {

bool match_text(std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    Bbo b;
    if (!match_bbo(text, b)) return false;
    finish(b, now_ms, out);
    return true;
}

void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    read_general(parser, text, now_ms, out);
}

}  // namespace layout


}  // namespace corvanite::mkt_data_stream::okx
