// The hot public frames read on demand: futures "tickerV2" and spot "trade.ticker" messages.
// Every other frame, and a ticker shaped unlike KuCoin's, is read through the document.
#include <optional>
#include <utility>

#include <boost/json/value.hpp>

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

}  // namespace

std::optional<DataMsg> dispatch_text(api::FrameParser& parser, std::string_view text, bool spot, std::int64_t now_ms) {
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

}  // namespace corvanite::kucoin::market
