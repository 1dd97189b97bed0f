// The hot public frames read on demand: "tickers.", "orderbook.1." and "publicTrade." pushes.
#include <optional>
#include <utility>

#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::mkt_data_stream::bybit {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::BookTicker;
using primitives::Exchange;

namespace {

enum class Hot : std::uint8_t { None, Ticker, SpotBest, Trades };

// What the frame's top level carried besides its data.
struct Top {
    std::optional<std::int64_t> ts;
    std::optional<std::uint64_t> cs;
};

std::optional<std::uint64_t> unsigned_int(od::value& v) {
    std::uint64_t u = 0;
    if (v.get_uint64().get(u) != simdjson::SUCCESS) return std::nullopt;
    return u;
}

// The first level [price, size] of a side, when its size is above 0.
bool best_level(od::value& v, std::optional<std::pair<double, double>>& out) {
    od::array levels;
    if (!jo::array(v, levels)) return false;
    bool ok = true;
    bool first = true;
    const bool walked = jo::for_each_element(levels, [&](od::value& level) {
        if (!first) return true;
        first = false;
        od::array pair;
        if (!jo::array(level, pair)) return ok = false;
        std::optional<double> price, size;
        std::size_t i = 0;
        jo::for_each_element(pair, [&](od::value& x) {
            if (i == 0) price = jo::number_or_text(x);
            if (i == 1) size = jo::number_or_text(x);
            ++i;
            return i < 2;
        });
        if (price && size && *size > 0.0) out = std::make_pair(*price, *size);
        return true;
    });
    return walked && ok;
}

// What a hot frame's members gave, by whichever road they were read.
struct HotRead {
    Top top;
    bool has_data = false;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::pair<double, double>> best_bid, best_ask;
    std::optional<std::uint64_t> update_id;
};

// The kind of hot frame a topic names and its native symbol; None for any other topic.
Hot hot_topic(std::string_view topic, bool spot, std::string_view& native) {
    Hot hot = Hot::None;
    if (topic.starts_with("tickers.") && !spot) {
        hot = Hot::Ticker;
        native = topic.substr(8);
    } else if (topic.starts_with("orderbook.1.")) {
        hot = Hot::SpotBest;
        native = topic.substr(12);
    } else if (topic.starts_with("publicTrade.")) {
        hot = Hot::Trades;
        native = topic.substr(12);
    }
    if (native.find('.') != std::string_view::npos) return Hot::None;
    return hot;
}

std::optional<std::uint64_t> unsigned_of(std::int64_t v) {
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// A side's levels [[price, size], ...]; the first one counts when its size is above 0.
bool layout_levels(api::FrameLayout& f, std::optional<std::pair<double, double>>& out) {
    if (f.lit("[]")) return true;
    if (!f.lit("[")) return false;
    bool first = true;
    do {
        double price = 0, size = 0;
        if (!(f.lit("[") && f.number_or_text(price) && f.lit(",") && f.number_or_text(size) && f.lit("]"))) return false;
        if (first && size > 0.0) out = std::make_pair(price, size);
        first = false;
    } while (f.lit(","));
    return f.lit("]");
}

// The hot frames as Bybit writes them, topic first, matched in one pass over the text: true
// with `r` filled (and the trades in `out`) when the frame is written that way, false to leave
// it to the on-demand walk. Members may come and go (deltas, new fields), so each object is
// read member by member, every value checked.
bool match_hot(api::FrameParser& parser, std::string_view text, bool spot, Hot& hot, const primitives::Symbol*& symbol,
               HotRead& r, std::int64_t now_ms, std::vector<DataMsg>& out) {
    api::FrameLayout f(text);
    std::string_view topic, native;
    if (!(f.lit(R"({"topic":)") && f.text(topic))) return false;
    hot = hot_topic(topic, spot, native);
    if (hot == Hot::None) return false;
    symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, native, [spot](std::string_view n) { return exchange::bybit::symbol_from_native(n, spot); });
    if (symbol == nullptr) return false;

    const auto trade = [&](api::FrameLayout& g) {
        std::string_view side;
        std::optional<double> price, size;
        std::optional<std::int64_t> ts;
        const auto bit = [](std::string_view k) -> unsigned {
            using api::key_is;
            return key_is(k, "S") ? 1 : key_is(k, "p") ? 2 : key_is(k, "v") ? 4 : key_is(k, "T") ? 8 : 0;
        };
        const bool read = api::layout_members(g, bit, [&](unsigned b) {
            double d = 0;
            std::int64_t i = 0;
            switch (b) {
                case 1: return g.text(side);
                case 2: return g.number_or_text(d) && (price = d, true);
                case 4: return g.number_or_text(d) && (size = d, true);
                case 8: return g.integer(i) && (ts = i, true);
                default: return g.scalar();
            }
        });
        if (!read) return false;
        if ((side == "Buy" || side == "Sell") && price && size && ts) {
            const auto s = side == "Buy" ? primitives::Side::Buy : primitives::Side::Sell;
            out.push_back(DataMsg{Exchange::Bybit, *symbol, primitives::Trade{s, *price, *size, *ts}, now_ms});
        }
        return true;
    };
    const auto data = [&]() {
        if (hot == Hot::Trades) {
            if (f.lit("[]")) return true;
            if (!f.lit("[")) return false;
            do {
                if (!trade(f)) return false;
            } while (f.lit(","));
            return f.lit("]");
        }
        if (hot == Hot::Ticker) {
            const auto bit = [](std::string_view k) -> unsigned {
                using api::key_is;
                return key_is(k, "bid1Price")  ? 1
                       : key_is(k, "ask1Price") ? 2
                       : key_is(k, "bid1Size")  ? 4
                       : key_is(k, "ask1Size")  ? 8
                                                : 0;
            };
            return api::layout_members(f, bit, [&](unsigned b) {
                double d = 0;
                switch (b) {
                    case 1: return f.number_or_text(d) && (r.bid = d, true);
                    case 2: return f.number_or_text(d) && (r.ask = d, true);
                    case 4: return f.number_or_text(d) && (r.bid_size = d, true);
                    case 8: return f.number_or_text(d) && (r.ask_size = d, true);
                    default: return f.scalar();
                }
            });
        }
        const auto bit = [](std::string_view k) -> unsigned {
            using api::key_is;
            return key_is(k, "b") ? 1 : key_is(k, "a") ? 2 : key_is(k, "u") ? 4 : 0;
        };
        return api::layout_members(f, bit, [&](unsigned b) {
            std::int64_t i = 0;
            switch (b) {
                case 1: return layout_levels(f, r.best_bid);
                case 2: return layout_levels(f, r.best_ask);
                case 4: return f.integer(i) && (r.update_id = unsigned_of(i), true);
                default: return f.scalar();
            }
        });
    };
    // The members after the topic; a second topic is no match, as is anything nested but data.
    unsigned seen = 0;
    while (f.lit(",")) {
        std::string_view k;
        if (!f.key(k)) return false;
        using api::key_is;
        const unsigned b = key_is(k, "ts") ? 1 : key_is(k, "cs") ? 2 : key_is(k, "data") ? 4 : key_is(k, "topic") ? 8 : 0;
        if ((seen & b) != 0 || b == 8) return false;
        seen |= b;
        std::int64_t i = 0;
        switch (b) {
            case 1:
                if (!f.integer(i)) return false;
                r.top.ts = i;
                break;
            case 2:
                if (!f.integer(i)) return false;
                r.top.cs = unsigned_of(i);
                break;
            case 4:
                r.has_data = true;
                if (!data()) return false;
                break;
            default:
                if (!f.scalar()) return false;
                break;
        }
    }
    return f.lit("}") && f.end();
}

}  // namespace

std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book,
                                std::int64_t now_ms) {
    std::vector<DataMsg> out;
    parse_text(parser, text, spot, book, now_ms, out);
    return out;
}

namespace {

// The rules that make records of what a hot frame gave, for both roads.
void finish(Hot hot, const primitives::Symbol& symbol, const HotRead& r, TopOfBook& book, std::int64_t now_ms,
            std::vector<DataMsg>& out) {
    if (!r.has_data) return;
    if (hot == Hot::Trades) return;

    BestPrices& b = book[symbol];
    std::optional<std::uint64_t> seq = r.top.cs;
    if (hot == Hot::Ticker) {
        if (r.bid) b.bid = *r.bid;
        if (r.ask) b.ask = *r.ask;
        if (r.bid_size) b.bid_size = *r.bid_size;
        if (r.ask_size) b.ask_size = *r.ask_size;
    } else {
        if (r.best_bid) std::tie(b.bid, b.bid_size) = *r.best_bid;
        if (r.best_ask) std::tie(b.ask, b.ask_size) = *r.best_ask;
        seq = r.update_id;
    }
    if (!r.top.ts) return;
    out.push_back(DataMsg{Exchange::Bybit, symbol, BookTicker{b.bid, b.ask, b.bid_size, b.ask_size, seq, *r.top.ts},
                          now_ms});
}

// The on-demand walk, for hot frames written otherwise; any other frame through parse_frame.
void read_general(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
                  std::vector<DataMsg>& out) {
    out.clear();
    const auto by_document = [&] {
        out.clear();  // records of a walk given up on
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return;
        // Appended, so that `out` keeps its room for the hot frames.
        for (DataMsg& m : parse_frame(*doc, spot, book, now_ms)) out.push_back(std::move(m));
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    const auto topic = jo::text_field(root, "topic");
    if (!topic || root.reset().error() != simdjson::SUCCESS) return by_document();
    std::string_view native;
    const Hot hot = hot_topic(*topic, spot, native);
    if (hot == Hot::None) return by_document();
    // A connection quotes a few names over and over: kept, not split and lower-cased again.
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, native, [spot](std::string_view n) { return exchange::bybit::symbol_from_native(n, spot); });
    if (symbol == nullptr) return;

    HotRead r;
    bool shaped = true;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "ts") {
            r.top.ts = jo::integer(v);
        } else if (key == "cs") {
            r.top.cs = unsigned_int(v);
        } else if (key == "data") {
            r.has_data = true;
            if (hot == Hot::Trades) {
                od::array trades;
                if (!jo::array(v, trades)) return shaped = false;
                return jo::for_each_element(trades, [&](od::value& item) {
                    od::object t;
                    if (!jo::object(item, t)) return true;
                    std::optional<std::string_view> side;
                    std::optional<double> price, size;
                    std::optional<std::int64_t> ts;
                    jo::for_each_field(t, [&](std::string_view k, od::value& x) {
                        if (k == "S") side = jo::text(x);
                        else if (k == "p") price = jo::number_or_text(x);
                        else if (k == "v") size = jo::number_or_text(x);
                        else if (k == "T") ts = jo::integer(x);
                        return true;
                    });
                    if ((side != std::optional<std::string_view>("Buy") && side != std::optional<std::string_view>("Sell")) ||
                        !price || !size || !ts) {
                        return true;
                    }
                    const auto s = *side == "Buy" ? primitives::Side::Buy : primitives::Side::Sell;
                    out.push_back(DataMsg{Exchange::Bybit, *symbol, primitives::Trade{s, *price, *size, *ts}, now_ms});
                    return true;
                });
            }
            od::object data;
            if (!jo::object(v, data)) return shaped = false;
            return jo::for_each_field(data, [&](std::string_view k, od::value& x) {
                if (hot == Hot::Ticker) {
                    if (k == "bid1Price") r.bid = jo::number_or_text(x);
                    else if (k == "ask1Price") r.ask = jo::number_or_text(x);
                    else if (k == "bid1Size") r.bid_size = jo::number_or_text(x);
                    else if (k == "ask1Size") r.ask_size = jo::number_or_text(x);
                } else if (k == "b") {
                    if (!best_level(x, r.best_bid)) return shaped = false;
                } else if (k == "a") {
                    if (!best_level(x, r.best_ask)) return shaped = false;
                } else if (k == "u") {
                    r.update_id = unsigned_int(x);
                }
                return true;
            });
        }
        return true;
    });
    // Anything unexpected goes the long way, which reads every shape the same as before.
    if (!walked || !shaped) return by_document();
    finish(hot, *symbol, r, book, now_ms, out);
}

}  // namespace

void parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
                std::vector<DataMsg>& out) {
    out.clear();
    Hot hot = Hot::None;
    const primitives::Symbol* symbol = nullptr;
    HotRead r;
    if (match_hot(parser, text, spot, hot, symbol, r, now_ms, out)) {
        parser.read_by_layout(text.size());
        return finish(hot, *symbol, r, book, now_ms, out);
    }
    read_general(parser, text, spot, book, now_ms, out);
}

namespace layout {

bool match_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
                std::vector<DataMsg>& out) {
    out.clear();
    Hot hot = Hot::None;
    const primitives::Symbol* symbol = nullptr;
    HotRead r;
    if (!match_hot(parser, text, spot, hot, symbol, r, now_ms, out)) {
        out.clear();
        return false;
    }
    finish(hot, *symbol, r, book, now_ms, out);
    return true;
}

void read_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
               std::vector<DataMsg>& out) {
    read_general(parser, text, spot, book, now_ms, out);
}

}  // namespace layout

}  // namespace corvanite::mkt_data_stream::bybit
