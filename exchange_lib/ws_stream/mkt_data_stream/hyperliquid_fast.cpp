// The hot public frame read on demand: "bbo" pushes. Every other frame, and a bbo shaped
// unlike Hyperliquid's, is read through the document.
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"

namespace corvanite::mkt_data_stream::hyperliquid {

namespace jo = api::on_demand;
namespace od = jo::od;

namespace {

struct Fields {
    std::optional<std::string_view> coin;
    std::optional<std::int64_t> time;
    std::optional<primitives::BookLevel> bid, ask;
    bool sides = false;
};

// One side: none when missing, null or unreadable.
std::optional<primitives::BookLevel> side(od::value& v) {
    od::object o;
    if (!jo::object(v, o)) return std::nullopt;
    std::optional<double> px, sz;
    const bool walked = jo::for_each_field(o, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("px"): px = jo::decimal_text(x); break;
            case jo::name_code("sz"): sz = jo::decimal_text(x); break;
            default: break;
        }
        return true;
    });
    if (!walked || !px || !sz) return std::nullopt;
    return primitives::BookLevel{*px, *sz};
}

bool read_data(od::value& v, Fields& f) {
    od::object data;
    if (!jo::object(v, data)) return false;
    return jo::for_each_field(data, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("coin"): f.coin = jo::text(x); break;
            case jo::name_code("time"): f.time = jo::integer(x); break;
            case jo::name_code("bbo"): {
                od::array sides;
                f.sides = jo::array(x, sides);
                f.bid.reset();
                f.ask.reset();
                if (!f.sides) break;
                int at = 0;
                // The first two entries are the sides; anything after them is not read.
                jo::for_each_element(sides, [&](od::value& e) {
                    (at == 0 ? f.bid : f.ask) = side(e);
                    return ++at < 2;
                });
                break;
            }
            default: break;
        }
        return true;
    });
}

// {"px":"…","sz":"…","n":…}
bool side(api::FrameLayout& f, primitives::BookLevel& level) {
    std::int64_t n = 0;
    return f.lit(R"({"px":)") && f.decimal_text(level.price) && f.lit(R"(,"sz":)") && f.decimal_text(level.size) &&
           f.lit(R"(,"n":)") && f.integer(n) && f.lit("}");
}

}  // namespace

namespace layout {

// {"channel":"bbo","data":{"coin":…,"time":…,"bbo":[{bid side},{ask side}]}}
bool bbo(std::string_view text, const CoinMap& coin_map, std::int64_t now_ms, std::vector<DataMsg>& out) {
    api::FrameLayout f(text);
    std::string_view coin;
    std::int64_t time = 0;
    primitives::BookLevel bid{}, ask{};
    if (!(f.lit(R"({"channel":"bbo","data":{"coin":)") && f.text(coin) && f.lit(R"(,"time":)") && f.integer(time) &&
          f.lit(R"(,"bbo":[)") && side(f, bid) && f.lit(",") && side(f, ask) && f.lit("]}}") && f.end()))
        return false;
    out.clear();
    auto symbol = symbol_for_coin(coin, coin_map);
    if (!symbol) return true;
    out.push_back(DataMsg{primitives::Exchange::Hyperliquid, std::move(*symbol),
                          primitives::BookTicker{bid.price, ask.price, bid.size, ask.size, std::nullopt, time}, now_ms});
    return true;
}

void general(api::FrameParser& parser, std::string_view text, const CoinMap& coin_map, std::int64_t now_ms,
             std::vector<DataMsg>& out) {
    out.clear();
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : dispatch(*doc, coin_map, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    // Hyperliquid names the channel before the data. Another order or channel, or a member
    // given twice, goes the long way, which reads every shape.
    int channels = 0, datas = 0;
    Fields f;
    const bool walked = jo::for_each_field(root, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("channel"):
                return ++channels == 1 && jo::text(x) == std::optional<std::string_view>("bbo");
            case jo::name_code("data"): return ++datas == 1 && channels == 1 && read_data(x, f);
            default: return true;
        }
    });
    if (!walked || datas != 1) return by_document();
    // A quote without both sides is left out, never sent with a price of 0.
    if (!f.coin || !f.time || !f.sides || !f.bid || !f.ask) return;
    auto symbol = symbol_for_coin(*f.coin, coin_map);
    if (!symbol) return;
    out.push_back(DataMsg{primitives::Exchange::Hyperliquid, std::move(*symbol),
                          primitives::BookTicker{f.bid->price, f.ask->price, f.bid->size, f.ask->size, std::nullopt, *f.time},
                          now_ms});
}

}  // namespace layout

void dispatch_text(api::FrameParser& parser, std::string_view text, const CoinMap& coin_map, std::int64_t now_ms,
                   std::vector<DataMsg>& out) {
    if (layout::bbo(text, coin_map, now_ms, out)) {
        parser.read_by_layout(text.size());
        return;
    }
    layout::general(parser, text, coin_map, now_ms, out);
}

}  // namespace corvanite::mkt_data_stream::hyperliquid
