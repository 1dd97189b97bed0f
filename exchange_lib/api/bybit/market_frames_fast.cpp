// The hot public frames read on demand: "tickers.", "orderbook.1." and "publicTrade." pushes.
#include <optional>
#include <utility>

#include "exchange_lib/api/bybit/market_frames.hpp"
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

}  // namespace

std::vector<DataMsg> parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book,
                                std::int64_t now_ms) {
    std::vector<DataMsg> out;
    parse_text(parser, text, spot, book, now_ms, out);
    return out;
}

void parse_text(api::FrameParser& parser, std::string_view text, bool spot, TopOfBook& book, std::int64_t now_ms,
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
    Hot hot = Hot::None;
    std::string_view native;
    if (topic->starts_with("tickers.") && !spot) {
        hot = Hot::Ticker;
        native = topic->substr(8);
    } else if (topic->starts_with("orderbook.1.")) {
        hot = Hot::SpotBest;
        native = topic->substr(12);
    } else if (topic->starts_with("publicTrade.")) {
        hot = Hot::Trades;
        native = topic->substr(12);
    }
    if (hot == Hot::None || native.find('.') != std::string_view::npos) return by_document();
    // A connection quotes a few names over and over: kept, not split and lower-cased again.
    const primitives::Symbol* symbol = parser.on_demand().symbols.get(
        spot ? 1 : 0, native, [spot](std::string_view n) { return exchange::bybit::symbol_from_native(n, spot); });
    if (symbol == nullptr) return;

    Top top;
    bool has_data = false;
    bool shaped = true;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::pair<double, double>> best_bid, best_ask;
    std::optional<std::uint64_t> update_id;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key == "ts") {
            top.ts = jo::integer(v);
        } else if (key == "cs") {
            top.cs = unsigned_int(v);
        } else if (key == "data") {
            has_data = true;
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
                    if (k == "bid1Price") bid = jo::number_or_text(x);
                    else if (k == "ask1Price") ask = jo::number_or_text(x);
                    else if (k == "bid1Size") bid_size = jo::number_or_text(x);
                    else if (k == "ask1Size") ask_size = jo::number_or_text(x);
                } else if (k == "b") {
                    if (!best_level(x, best_bid)) return shaped = false;
                } else if (k == "a") {
                    if (!best_level(x, best_ask)) return shaped = false;
                } else if (k == "u") {
                    update_id = unsigned_int(x);
                }
                return true;
            });
        }
        return true;
    });
    // Anything unexpected goes the long way, which reads every shape the same as before.
    if (!walked || !shaped) return by_document();
    if (!has_data) return;
    if (hot == Hot::Trades) return;

    BestPrices& b = book[*symbol];
    std::optional<std::uint64_t> seq = top.cs;
    if (hot == Hot::Ticker) {
        if (bid) b.bid = *bid;
        if (ask) b.ask = *ask;
        if (bid_size) b.bid_size = *bid_size;
        if (ask_size) b.ask_size = *ask_size;
    } else {
        if (best_bid) std::tie(b.bid, b.bid_size) = *best_bid;
        if (best_ask) std::tie(b.ask, b.ask_size) = *best_ask;
        seq = update_id;
    }
    if (b.bid <= 0.0 || b.ask <= 0.0 || !top.ts) return;
    out.push_back(DataMsg{Exchange::Bybit, *symbol,
                          BookTicker{b.bid, b.ask, b.bid_size, b.ask_size, seq, *top.ts}, now_ms});
}

}  // namespace corvanite::mkt_data_stream::bybit
