// The hot public frames read on demand: futures "tickerV2" and spot "trade.ticker" messages.
// Every other frame, and a ticker shaped unlike KuCoin's, is read through the document.
#include <cstring>
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"

namespace corvanite::kucoin::market {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::DataMsg;

namespace {

constexpr std::int64_t kFastNsPerMs = 1000000;

struct Fields {
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> ts;
    std::optional<std::uint64_t> seq;
};

// An integer at or above 0, as the document reader takes a sequence number.
std::optional<std::uint64_t> non_negative(od::value& v) {
    const auto i = jo::integer(v);
    if (!i || *i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

bool read_data(od::value& v, bool spot, Fields& f) {
    od::object data;
    if (!jo::object(v, data)) return false;
    return jo::for_each_field(data, [&](std::string_view k, od::value& x) {
        if (spot) {
            switch (jo::name_code(k)) {
                case jo::name_code("bestBid"): f.bid = jo::decimal_text(x); break;
                case jo::name_code("bestAsk"): f.ask = jo::decimal_text(x); break;
                case jo::name_code("time"): f.ts = jo::integer(x); break;
                default:
                    if (k == "bestBidSize") f.bid_size = jo::number_or_text(x);
                    else if (k == "bestAskSize") f.ask_size = jo::number_or_text(x);
                    else if (k == "sequence") {
                        // Spot writes it as a text.
                        if (const auto t = jo::text(x)) f.seq = detail::unsigned_digits(*t);
                        else f.seq = non_negative(x);
                    }
                    break;
            }
            return true;
        }
        if (k == "ts") f.ts = jo::integer(x);
        else if (k == "bestBidPrice") f.bid = jo::decimal_text(x);
        else if (k == "bestAskPrice") f.ask = jo::decimal_text(x);
        else if (k == "bestBidSize") f.bid_size = jo::number_or_text(x);
        else if (k == "bestAskSize") f.ask_size = jo::number_or_text(x);
        else if (k == "sequence") f.seq = non_negative(x);
        return true;
    });
}

// A size as a JSON number or a decimal text at p, read as FrameLayout::number_or_text reads it.
const char* size_at(const char* p, double& out) {
    if (*p == '"') {
        const api::PlainNumber n = api::plain_number(p + 1);
        if (!n.read || *n.stop != '"') return nullptr;
        out = n.value;
        return n.stop + 1;
    }
    const api::PlainNumber n = api::plain_number(p);
    if (!n.read || (*n.stop != ',' && *n.stop != '}')) return nullptr;
    out = n.integral && n.value == 0.0 ? 0.0 : n.value;
    return n.stop;
}

// {"symbol":…,"sequence":…,"bestBidSize":…,"bestBidPrice":"…","bestAskPrice":"…","bestAskSize":…,"ts":…}}
// The time is in nanoseconds, 19 digits, more than FrameLayout::integer reads: the end of the
// frame from the ask on is read here.
bool futures_data(api::FrameLayout& f, std::string_view text, Fields& q) {
    std::string_view symbol, ask_text;
    std::int64_t seq = 0;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    if (!(f.lit(R"({"symbol":)") && f.text(symbol) && f.lit(R"(,"sequence":)") && f.integer(seq) &&
          f.lit(R"(,"bestBidSize":)") && f.number_or_text(bid_size) && f.lit(R"(,"bestBidPrice":)") &&
          f.decimal_text(bid) && f.lit(R"(,"bestAskPrice":)") && f.text(ask_text)))
        return false;
    const api::PlainNumber a = api::plain_number(ask_text.data());
    if (!a.read || a.stop != ask_text.data() + ask_text.size()) return false;
    ask = a.value;
    const char* p = ask_text.data() + ask_text.size() + 1;
    const char* end = text.data() + text.size();
    while (end != p && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    constexpr std::string_view kSize = R"(,"bestAskSize":)", kTs = R"(,"ts":)";
    if (end - p < 25 || std::memcmp(p, kSize.data(), kSize.size()) != 0) return false;
    p = size_at(p + kSize.size(), ask_size);
    if (p == nullptr || end - p < 9 || std::memcmp(p, kTs.data(), kTs.size()) != 0) return false;
    p += kTs.size();
    // 1 to 19 digits, no leading zero, within a signed 64-bit integer; then "}}" and the end.
    std::uint64_t ts = 0;
    const char* const first = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) ts = ts * 10 + static_cast<unsigned>(*p - '0');
    const auto digits = p - first;
    if (digits == 0 || digits > 19 || (*first == '0' && digits > 1) || end - p != 2 || p[0] != '}' || p[1] != '}')
        return false;
    if (digits == 19 && *first == '9') return false;  // near the 64-bit limit: the general reader's
    q.bid = bid;
    q.ask = ask;
    q.bid_size = bid_size;
    q.ask_size = ask_size;
    q.ts = static_cast<std::int64_t>(ts);
    if (seq >= 0) q.seq = static_cast<std::uint64_t>(seq);
    return true;
}

// The spot data's members in either order KuCoin writes them, each once.
bool spot_data(api::FrameLayout& f, Fields& q) {
    if (!f.lit("{")) return false;
    unsigned seen = 0;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0, other = 0;
    std::int64_t ts = 0;
    std::string_view seq;
    do {
        unsigned bit = 0;
        bool read = false;
        if (f.lit(R"("bestAsk":)")) bit = 1, read = f.decimal_text(ask);
        else if (f.lit(R"("bestAskSize":)")) bit = 2, read = f.number_or_text(ask_size);
        else if (f.lit(R"("bestBid":)")) bit = 4, read = f.decimal_text(bid);
        else if (f.lit(R"("bestBidSize":)")) bit = 8, read = f.number_or_text(bid_size);
        else if (f.lit(R"("price":)")) bit = 16, read = f.decimal_text(other);
        else if (f.lit(R"("sequence":)")) bit = 32, read = f.text(seq);
        else if (f.lit(R"("size":)")) bit = 64, read = f.decimal_text(other);
        else if (f.lit(R"("time":)")) bit = 128, read = f.integer(ts);
        if (!read || (seen & bit) != 0) return false;
        seen |= bit;
    } while (f.lit(","));
    if (seen != 255 || !f.lit("}}") || !f.end()) return false;
    q.bid = bid;
    q.ask = ask;
    q.bid_size = bid_size;
    q.ask_size = ask_size;
    q.ts = ts;
    q.seq = detail::unsigned_digits(seq);
    return true;
}

DataMsg record(const primitives::Symbol& symbol, const Fields& f, bool spot, std::int64_t now_ms) {
    const std::int64_t ts = spot ? f.ts.value_or(now_ms) : *f.ts / kFastNsPerMs;
    return DataMsg{primitives::Exchange::Kucoin, symbol,
                   primitives::BookTicker{*f.bid, *f.ask, *f.bid_size, *f.ask_size, f.seq, ts}, now_ms};
}

}  // namespace

namespace layout {

bool ticker(api::FrameParser& parser, std::string_view text, bool spot, std::int64_t now_ms, std::optional<DataMsg>& out) {
    api::FrameLayout f(text);
    std::string_view topic;
    // The type comes first or after the topic; the subject, the futures "sn" and the data follow.
    const bool type_first = f.lit(R"({"type":"message","topic":)");
    if (!type_first && !f.lit(R"({"topic":)")) return false;
    if (!f.text(topic) || (!type_first && !f.lit(R"(,"type":"message")"))) return false;
    Fields q;
    if (spot) {
        if (!f.lit(R"(,"subject":"trade.ticker","data":)") || !spot_data(f, q)) return false;
    } else {
        std::int64_t sn = 0;
        if (!f.lit(R"(,"subject":"tickerV2","sn":)") || !f.integer(sn) || !f.lit(R"(,"data":)") || !futures_data(f, text, q))
            return false;
    }
    parser.read_by_layout(text.size());
    out.reset();
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, topic, [spot](std::string_view t) { return symbol_from_topic(t, spot); });
    if (symbol != nullptr) out = record(*symbol, q, spot, now_ms);
    return true;
}

std::optional<DataMsg> general(api::FrameParser& parser, std::string_view text, bool spot, std::int64_t now_ms) {
    const auto by_document = [&]() -> std::optional<DataMsg> {
        const boost::json::value* doc = parser.parse(text);
        if (doc == nullptr) return std::nullopt;
        return dispatch(*doc, spot, now_ms);
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    // KuCoin names the type, topic and subject before the data. Another order, a member given
    // twice or another subject goes the long way, which reads every shape.
    int types = 0, topics = 0, subjects = 0, datas = 0;
    std::optional<std::string_view> topic_text;
    Fields f;
    const std::string_view hot = spot ? "trade.ticker" : "tickerV2";
    const bool walked = jo::for_each_field(root, [&](std::string_view k, od::value& x) {
        switch (jo::name_code(k)) {
            case jo::name_code("type"): return ++types == 1 && jo::text(x) == std::optional<std::string_view>("message");
            case jo::name_code("topic"):
                topic_text = jo::text(x);
                return ++topics == 1 && topic_text.has_value();
            case jo::name_code("subject"): return ++subjects == 1 && jo::text(x) == std::optional<std::string_view>(hot);
            case jo::name_code("data"):
                return ++datas == 1 && types == 1 && topics == 1 && subjects == 1 && read_data(x, spot, f);
            default: return true;
        }
    });
    if (!walked || datas != 1) return by_document();
    if (!f.bid || !f.ask || !f.bid_size || !f.ask_size) return std::nullopt;
    std::int64_t ts = now_ms;
    if (spot) {
        ts = f.ts.value_or(now_ms);
    } else {
        if (!f.ts) return std::nullopt;
        ts = *f.ts / kFastNsPerMs;
    }
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, *topic_text, [spot](std::string_view t) { return symbol_from_topic(t, spot); });
    if (symbol == nullptr) return std::nullopt;
    return DataMsg{primitives::Exchange::Kucoin, *symbol,
                   primitives::BookTicker{*f.bid, *f.ask, *f.bid_size, *f.ask_size, f.seq, ts}, now_ms};
}

}  // namespace layout

std::optional<DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, std::int64_t now_ms) {
    std::optional<DataMsg> out;
    if (layout::ticker(parser, text, spot, now_ms, out)) return out;
    return layout::general(parser, text, spot, now_ms);
}

}  // namespace corvanite::kucoin::market
