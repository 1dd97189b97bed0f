// The hot public frame read on demand: "spot.book_ticker" and "futures.book_ticker" updates.
#include <optional>
#include <utility>

#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::gateio::market {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::DataMsg;
using primitives::Exchange;

namespace {

// What a book ticker's "result" carried.
struct Fields {
    std::optional<std::string_view> symbol;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
    std::optional<std::uint64_t> seq;
};

// An integer at or above 0, as the document reader takes a sequence number.
std::optional<std::uint64_t> sequence(od::value& v) {
    if (std::int64_t i = 0; v.get_int64().get(i) == simdjson::SUCCESS) {
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (std::uint64_t u = 0; v.get_uint64().get(u) == simdjson::SUCCESS) return u;
    return std::nullopt;
}

bool read_result(od::value& v, Fields& f) {
    od::object result;
    if (!jo::object(v, result)) return false;
    return jo::for_each_field(result, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("s"): f.symbol = jo::text(x); break;
            case jo::name_code("b"): f.bid = jo::number_or_text(x); break;
            case jo::name_code("a"): f.ask = jo::number_or_text(x); break;
            case jo::name_code("B"): f.bid_size = jo::number_or_text(x); break;
            case jo::name_code("A"): f.ask_size = jo::number_or_text(x); break;
            case jo::name_code("t"): f.ts = jo::integer(x); break;
            case jo::name_code("u"): f.seq = sequence(x); break;
            default: break;
        }
        return true;
    });
}

void finish(api::FrameParser& parser, const Fields& f, std::int64_t now_ms, std::vector<DataMsg>& out) {
    if (!f.symbol || !f.bid || !f.ask || !f.ts) return;
    const primitives::Symbol* symbol =
        parser.on_demand().symbols.get(0, *f.symbol, [](std::string_view n) { return exchange::gateio::symbol_from_native(n); });
    if (symbol == nullptr) return;
    out.push_back(DataMsg{Exchange::Gateio, *symbol,
                          primitives::BookTicker{*f.bid, *f.ask, f.bid_size.value_or(0.0), f.ask_size.value_or(0.0),
                                                 f.seq, *f.ts},
                          now_ms});
}

// A book ticker as Gate.io writes it, matched in one pass over the text: false to leave the
// frame to the on-demand walk. The channel and event come before the result.
bool match_book_ticker(std::string_view text, Fields& fields) {
    api::FrameLayout f(text);
    unsigned seen = 0;
    const auto root_bit = [](std::string_view k) -> unsigned {
        using api::key_is;
        return key_is(k, "channel") ? 1 : key_is(k, "event") ? 2 : key_is(k, "result") ? 4 : 0;
    };
    const auto result_bit = [](std::string_view k) -> unsigned {
        if (k.size() != 1) return 0;
        switch (k[0]) {
            case 's': return 1;
            case 'b': return 2;
            case 'a': return 4;
            case 'B': return 8;
            case 'A': return 16;
            case 't': return 32;
            case 'u': return 64;
            default: return 0;
        }
    };
    const auto result = [&](unsigned b) {
        double d = 0;
        std::int64_t i = 0;
        std::string_view s;
        switch (b) {
            case 1: return f.text(s) && (fields.symbol = s, true);
            case 2: return f.number_or_text(d) && (fields.bid = d, true);
            case 4: return f.number_or_text(d) && (fields.ask = d, true);
            case 8: return f.number_or_text(d) && (fields.bid_size = d, true);
            case 16: return f.number_or_text(d) && (fields.ask_size = d, true);
            case 32: return f.integer(i) && (fields.ts = i, true);
            case 64:
                if (!f.integer(i)) return false;
                if (i >= 0) fields.seq = static_cast<std::uint64_t>(i);
                return true;
            default: return f.scalar();
        }
    };
    const bool read = api::layout_members(f, root_bit, [&](unsigned b) {
        seen |= b;
        switch (b) {
            case 1: return f.lit(R"("futures.book_ticker")") || f.lit(R"("spot.book_ticker")");
            case 2: return f.lit(R"("update")") || f.lit(R"("all")");
            case 4: return (seen & 3) == 3 && api::layout_members(f, result_bit, result);
            default: return f.scalar();
        }
    });
    return read && (seen & 4) != 0 && f.end();
}

}  // namespace

std::vector<DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    dispatch_text(parser, text, now_ms, out);
    return out;
}

namespace {

// The on-demand walk for book tickers written otherwise; any other frame through dispatch.
void read_general(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : dispatch(*doc, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    // Gate.io names the channel and the event before the result. A frame in another order, a
    // member given twice or another channel goes the long way, which reads every shape.
    int channels = 0, events = 0, results = 0;
    Fields f;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "channel") {
            const auto c = jo::text(v);
            return ++channels == 1 && (c == std::optional<std::string_view>("futures.book_ticker") ||
                                       c == std::optional<std::string_view>("spot.book_ticker"));
        }
        if (key == "event") {
            const auto e = jo::text(v);
            return ++events == 1 &&
                   (e == std::optional<std::string_view>("update") || e == std::optional<std::string_view>("all"));
        }
        if (key == "result") return ++results == 1 && channels == 1 && events == 1 && read_result(v, f);
        return true;
    });
    if (!walked || results != 1) return by_document();
    finish(parser, f, now_ms, out);
}

}  // namespace

void dispatch_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms,
                   std::vector<DataMsg>& out) {
    out.clear();
    Fields f;
    if (match_book_ticker(text, f)) {
        parser.read_by_layout(text.size());
        return finish(parser, f, now_ms, out);
    }
    read_general(parser, text, now_ms, out);
}

namespace layout {

bool match_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    out.clear();
    Fields f;
    if (!match_book_ticker(text, f)) return false;
    finish(parser, f, now_ms, out);
    return true;
}

void read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms, std::vector<DataMsg>& out) {
    read_general(parser, text, now_ms, out);
}

}  // namespace layout

}  // namespace corvanite::gateio::market
