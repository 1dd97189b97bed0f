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
    // Compared inline: a call per frame to compare a prefix costs more than the compare.
    const auto starts = [topic]<std::size_t N>(const char (&prefix)[N]) {
        return topic.size() >= N - 1 && api::same_bytes(topic.data(), prefix);
    };
    Hot hot = Hot::None;
    if (starts("tickers.") && !spot) {
        hot = Hot::Ticker;
        native = topic.substr(8);
    } else if (starts("orderbook.1.")) {
        hot = Hot::SpotBest;
        native = topic.substr(12);
    } else if (starts("publicTrade.")) {
        hot = Hot::Trades;
        native = topic.substr(12);
    }
    for (const char c : native) {
        if (c == '.') return Hot::None;
    }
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

// Members joined by commas, as Bybit writes them: `keys` (each with its quotes and colon) in
// their usual order, of which a frame may leave some out. The key after the last one found is
// tried first, a compare of known length at the current place that needs no scan; any other
// key is read and looked up among them (-1 when it is none of them). read(number) takes the
// value. A member in `read_mask` given twice is no match: the general reader would take the
// later one.
template <class Read, std::size_t... I, std::size_t... N>
[[gnu::always_inline]] inline bool usual_members_in(api::FrameLayout& f, unsigned read_mask, Read&& read,
                                                    std::index_sequence<I...>, const char (&... keys)[N]) {
    unsigned seen = 0;
    int next = 0;
    do {
        int k = -1;
        int i = 0;
        // One compare of `next` against each number, which the compiler makes a jump.
        (void)((next == static_cast<int>(I) ? (f.lit(keys) && (k = static_cast<int>(I), true), true) : false) || ...);
        if (k < 0) {
            std::string_view key;
            if (!f.key(key)) return false;
            i = 0;
            // The key as written, from its opening quote to its colon.
            ((k < 0 && key.size() + 3 == N - 1 && api::same_bytes(key.data() - 1, keys) ? k = i : 0, ++i), ...);
        }
        if (k >= 0) {
            next = k + 1;
            if ((read_mask >> k & 1u) != 0) {
                if ((seen >> k & 1u) != 0) return false;
                seen |= 1u << k;
            }
        }
        if (!read(k)) return false;
    } while (f.lit(","));
    return true;
}

template <class Read, std::size_t... N>
[[gnu::always_inline]] inline bool usual_members(api::FrameLayout& f, unsigned read_mask, Read&& read,
                                                 const char (&... keys)[N]) {
    return usual_members_in(f, read_mask, read, std::make_index_sequence<sizeof...(N)>{}, keys...);
}

// A linear ticker's data: a snapshot carries every member in the order Bybit documents them,
// a delta those that changed, in the same order.
bool ticker_members(api::FrameLayout& f, HotRead& r) {
    enum : int { kBid = 16, kBidSize, kAsk, kAskSize };
    if (!f.lit("{")) return false;
    if (f.lit("}")) return true;
    const auto read = [&](int k) {
        std::optional<double>* out = nullptr;
        switch (k) {
            case kBid: out = &r.bid; break;
            case kBidSize: out = &r.bid_size; break;
            case kAsk: out = &r.ask; break;
            case kAskSize: out = &r.ask_size; break;
            default: return f.scalar();
        }
        double d = 0;
        if (!f.number_or_text(d)) return false;
        *out = d;
        return true;
    };
    return usual_members(f, 0xFu << kBid, read, R"("symbol":)", R"("tickDirection":)",
                         R"("price24hPcnt":)", R"("lastPrice":)", R"("prevPrice24h":)", R"("highPrice24h":)",
                         R"("lowPrice24h":)", R"("prevPrice1h":)", R"("markPrice":)", R"("indexPrice":)",
                         R"("openInterest":)", R"("openInterestValue":)", R"("turnover24h":)", R"("volume24h":)",
                         R"("nextFundingTime":)", R"("fundingRate":)", R"("bid1Price":)", R"("bid1Size":)",
                         R"("ask1Price":)", R"("ask1Size":)") &&
           f.lit("}");
}

// A spot best-prices push's data: {"s":…,"b":[[…]],"a":[[…]],"u":…,"seq":…}.
bool best_members(api::FrameLayout& f, HotRead& r) {
    enum : int { kSymbol, kBids, kAsks, kUpdate, kSeq };
    if (!f.lit("{")) return false;
    if (f.lit("}")) return true;
    const auto read = [&](int k) {
        std::int64_t i = 0;
        switch (k) {
            case kBids: return layout_levels(f, r.best_bid);
            case kAsks: return layout_levels(f, r.best_ask);
            case kUpdate: return f.integer(i) && (r.update_id = unsigned_of(i), true);
            default: return f.scalar();
        }
    };
    const unsigned read_mask = 1u << kBids | 1u << kAsks | 1u << kUpdate;
    return usual_members(f, read_mask, read, R"("s":)", R"("b":)", R"("a":)", R"("u":)", R"("seq":)") &&
           f.lit("}");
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
        if (hot == Hot::Ticker) return ticker_members(f, r);
        return best_members(f, r);
    };
    // The members after the topic; a second topic is no match, as is anything nested but data.
    enum : int { kType, kTs, kData, kCs, kTopic, kOther };
    const auto read = [&](int member) {
        std::int64_t i = 0;
        switch (member) {
            case kTs: return f.integer(i) && (r.top.ts = i, true);
            case kCs: return f.integer(i) && (r.top.cs = unsigned_of(i), true);
            case kData: return (r.has_data = true) && data();
            case kTopic: return false;
            default: return f.scalar();
        }
    };
    // Linear tickers end with the sequence and the time; the other pushes carry the time first.
    static constexpr int kLinear[] = {kType, kData, kCs, kTs, kTopic};
    static constexpr int kOthers[] = {kType, kTs, kData, kOther, kCs, kTopic};
    const bool read_all =
        !f.lit(",") ||
        (hot == Hot::Ticker
             ? usual_members(f, 0b01110, [&](int k) { return read(k < 0 ? kOther : kLinear[k]); }, R"("type":)",
                             R"("data":)", R"("cs":)", R"("ts":)", R"("topic":)")
             : usual_members(f, 0b10110, [&](int k) { return read(k < 0 ? kOther : kOthers[k]); }, R"("type":)",
                             R"("ts":)", R"("data":)", R"("cts":)", R"("cs":)", R"("topic":)"));
    if (!read_all) return false;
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
