#include "exchange_lib/api/bybit/market_frames.hpp"

#include <optional>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::mkt_data_stream::bybit {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::BookTicker;
using primitives::Exchange;

namespace {

std::optional<double> decimal(const bj::value* v) { return jr::number_or_text(v); }
std::optional<double> decimal(const bj::object& o, std::string_view key) { return decimal(jr::field(o, key)); }

std::optional<std::uint64_t> unsigned_int(const bj::object& o, std::string_view key) {
    const bj::value* v = jr::field(o, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

DataMsg record(const Symbol& symbol, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{Exchange::Bybit, symbol, std::move(payload), now_ms};
}

void emit_ticker(std::vector<DataMsg>& out, const Symbol& symbol, const BestPrices& b, const bj::object& frame,
                 std::optional<std::uint64_t> seq, std::int64_t now_ms) {
    auto ts = jr::integer_field(frame, "ts");
    if (!ts) return;
    out.push_back(record(symbol, BookTicker{b.bid, b.ask, b.bid_size, b.ask_size, seq, *ts}, now_ms));
}

void linear_ticker(std::vector<DataMsg>& out, const Symbol& symbol, const bj::object& frame, TopOfBook& book,
                   std::int64_t now_ms) {
    const bj::value* data = jr::field(frame, "data");
    if (data == nullptr) return;
    BestPrices& b = book[symbol];
    if (const bj::object* d = data->if_object()) {
        if (auto v = decimal(*d, "bid1Price")) b.bid = *v;
        if (auto v = decimal(*d, "ask1Price")) b.ask = *v;
        if (auto v = decimal(*d, "bid1Size")) b.bid_size = *v;
        if (auto v = decimal(*d, "ask1Size")) b.ask_size = *v;
    }
    emit_ticker(out, symbol, b, frame, unsigned_int(frame, "cs"), now_ms);
}

// The first level of a side when it has a price and a size above 0.
std::optional<std::pair<double, double>> best_level(const bj::object& data, std::string_view side) {
    const bj::array* levels = jr::array_field(data, side);
    if (levels == nullptr || levels->empty()) return std::nullopt;
    const bj::array* first = (*levels)[0].if_array();
    if (first == nullptr || first->size() < 2) return std::nullopt;
    auto price = decimal(&(*first)[0]);
    auto size = decimal(&(*first)[1]);
    if (!price || !size || !(*size > 0.0)) return std::nullopt;
    return std::make_pair(*price, *size);
}

void spot_ticker(std::vector<DataMsg>& out, const Symbol& symbol, const bj::object& frame, TopOfBook& book,
                 std::int64_t now_ms) {
    const bj::value* data = jr::field(frame, "data");
    if (data == nullptr) return;
    BestPrices& b = book[symbol];
    std::optional<std::uint64_t> seq;
    if (const bj::object* d = data->if_object()) {
        if (auto bid = best_level(*d, "b")) std::tie(b.bid, b.bid_size) = *bid;
        if (auto ask = best_level(*d, "a")) std::tie(b.ask, b.ask_size) = *ask;
        seq = unsigned_int(*d, "u");
    }
    emit_ticker(out, symbol, b, frame, seq, now_ms);
}

void candles(std::vector<DataMsg>& out, const Symbol& symbol, const bj::object& frame, std::int64_t now_ms) {
    const bj::array* data = jr::array_field(frame, "data");
    if (data == nullptr) return;
    for (const bj::value& item : *data) {
        const bj::object* k = item.if_object();
        if (k == nullptr || jr::boolean_field(*k, "confirm") != std::optional<bool>(true)) continue;
        auto open = decimal(*k, "open");
        auto high = decimal(*k, "high");
        auto low = decimal(*k, "low");
        auto close = decimal(*k, "close");
        auto start = jr::integer_field(*k, "start");
        auto end = jr::integer_field(*k, "end");
        if (!open || !high || !low || !close || !start || !end) continue;
        primitives::Bar bar{*open, *high, *low, *close, decimal(*k, "volume").value_or(0.0),
                            decimal(*k, "turnover").value_or(0.0), *start, *end};
        out.push_back(record(symbol, bar, now_ms));
    }
}

void trades(std::vector<DataMsg>& out, const Symbol& symbol, const bj::object& frame, std::int64_t now_ms) {
    const bj::array* data = jr::array_field(frame, "data");
    if (data == nullptr) return;
    out.reserve(out.size() + data->size());
    for (const bj::value& item : *data) {
        const bj::object* t = item.if_object();
        if (t == nullptr) continue;
        auto side = jr::text_field(*t, "S");
        if (side != std::optional<std::string_view>("Buy") && side != std::optional<std::string_view>("Sell")) continue;
        auto price = decimal(*t, "p");
        auto size = decimal(*t, "v");
        auto ts = jr::integer_field(*t, "T");
        if (!price || !size || !ts) continue;
        const auto s = *side == "Buy" ? primitives::Side::Buy : primitives::Side::Sell;
        out.push_back(record(symbol, primitives::Trade{s, *price, *size, *ts}, now_ms));
    }
}

void depth(std::vector<DataMsg>& out, const Symbol& symbol, const bj::object& frame, std::int64_t now_ms) {
    const bj::value* data_v = jr::field(frame, "data");
    if (data_v == nullptr) return;
    auto ts = jr::integer_field(frame, "ts");
    if (!ts) return;
    primitives::BookL2 book;
    const bj::object* data = data_v->if_object();
    const std::int64_t u = data ? jr::integer_field(*data, "u").value_or(0) : 0;
    book.is_snapshot = jr::text_field(frame, "type") == std::optional<std::string_view>("snapshot") || u == 1;
    if (data != nullptr) {
        if (const bj::array* b = jr::array_field(*data, "b")) book.bids = parse_levels(*b);
        if (const bj::array* a = jr::array_field(*data, "a")) book.asks = parse_levels(*a);
        book.first_seq_num = jr::integer_field(*data, "seq").value_or(0);
    }
    book.n_level = 50;
    book.seq_num = u;
    book.ts_ms = *ts;
    out.push_back(record(symbol, std::move(book), now_ms));
}

}  // namespace

std::string topic(MarketChannel channel, std::string_view native_symbol, bool spot) {
    std::string out;
    switch (channel) {
        case MarketChannel::BookTicker: out = spot ? "orderbook.1." : "tickers."; break;
        case MarketChannel::Trade: out = "publicTrade."; break;
        case MarketChannel::Candle1m: out = "kline.1."; break;
        case MarketChannel::Depth50: out = "orderbook.50."; break;
    }
    out.append(native_symbol);
    return out;
}

std::vector<std::string> topics(const std::vector<Instrument>& instruments, const std::vector<MarketChannel>& channels,
                                bool spot) {
    std::vector<std::string> out;
    out.reserve(instruments.size() * channels.size());
    for (const Instrument& inst : instruments) {
        const std::string native = exchange::bybit::symbol_to_native(inst.symbol, spot);
        for (MarketChannel ch : channels) out.push_back(topic(ch, native, spot));
    }
    return out;
}

std::string subscription_frame(const std::vector<std::string>& topics, std::size_t first, std::size_t last) {
    std::string out = R"({"op":"subscribe","args":[)";
    for (std::size_t i = first; i < last && i < topics.size(); ++i) {
        if (i != first) out.push_back(',');
        json_text::append_string(out, topics[i]);
    }
    out.append("]}");
    return out;
}

std::vector<DataMsg> parse_frame(const bj::value& frame, bool spot, TopOfBook& book, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* obj = frame.if_object();
    if (obj == nullptr) return out;
    auto topic_text = jr::text_field(*obj, "topic");
    if (!topic_text) return out;
    const std::string_view t = *topic_text;
    const std::size_t first_dot = t.find('.');
    const std::size_t last_dot = t.rfind('.');
    const std::string_view prefix = t.substr(0, first_dot);
    const std::string_view native = last_dot == std::string_view::npos ? t : t.substr(last_dot + 1);
    auto symbol = exchange::bybit::symbol_from_native(native, spot);
    if (!symbol) return out;
    if (prefix == "kline") {
        candles(out, *symbol, *obj, now_ms);
    } else if (prefix == "tickers") {
        linear_ticker(out, *symbol, *obj, book, now_ms);
    } else if (prefix == "orderbook") {
        std::string_view second;
        if (first_dot != std::string_view::npos) {
            const std::size_t next = t.find('.', first_dot + 1);
            second = t.substr(first_dot + 1, next == std::string_view::npos ? std::string_view::npos : next - first_dot - 1);
        }
        if (second == "1") {
            spot_ticker(out, *symbol, *obj, book, now_ms);
        } else {
            depth(out, *symbol, *obj, now_ms);
        }
    } else if (prefix == "publicTrade") {
        trades(out, *symbol, *obj, now_ms);
    }
    return out;
}

}  // namespace corvanite::mkt_data_stream::bybit
