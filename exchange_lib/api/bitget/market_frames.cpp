#include "exchange_lib/api/bitget/market_frames.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::bitget::market {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Exchange;

namespace {

DataMsg make(const Symbol& s, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{Exchange::Bitget, s, std::move(payload), now_ms};
}

std::optional<double> num(const bj::value& obj, std::string_view key) { return mkt_data_stream::get_f64(obj, key); }

std::int64_t to_time(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// Integers as they come; other numbers and numeric texts truncated toward zero, saturating.
std::optional<std::int64_t> time_of(const bj::value& obj, std::string_view key) {
    const bj::object* o = obj.if_object();
    if (o == nullptr) return std::nullopt;
    const bj::value* v = o->if_contains(key);
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) {
        const std::uint64_t u = v->get_uint64();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(u);
    }
    if (auto d = jr::number_or_text(v)) return to_time(*d);
    return std::nullopt;
}

std::vector<primitives::BookLevel> side_of(const bj::value& data, std::string_view key) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return {};
    const bj::array* a = jr::array_field(*o, key);
    if (a == nullptr) return {};
    return mkt_data_stream::parse_levels(*a);
}

DataMsg books(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts, std::int64_t now_ms,
              std::string_view bids_key, std::string_view asks_key) {
    primitives::BookL2 b;
    b.is_snapshot = true;
    b.bids = side_of(data, bids_key);
    b.asks = side_of(data, asks_key);
    b.n_level = 5;
    b.ts_ms = time_of(data, "ts").value_or(msg_ts);
    return make(symbol, std::move(b), now_ms);
}

std::optional<DataMsg> ticker(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts, std::int64_t now_ms,
                              std::string_view bid_key, std::string_view ask_key, std::string_view bid_size_key,
                              std::string_view ask_size_key) {
    const auto bid = num(data, bid_key);
    const auto ask = num(data, ask_key);
    if (!bid || !ask) return std::nullopt;
    primitives::BookTicker t;
    t.bid = *bid;
    t.ask = *ask;
    t.bid_size = num(data, bid_size_key).value_or(0.0);
    t.ask_size = num(data, ask_size_key).value_or(0.0);
    t.ts_ms = time_of(data, "ts").value_or(msg_ts);
    return make(symbol, t, now_ms);
}

template <class ReadOne>
std::vector<DataMsg> trades(const bj::value& data, const Symbol& symbol, std::int64_t now_ms, ReadOne read) {
    std::vector<DataMsg> out;
    const bj::array* a = data.if_array();
    if (a == nullptr) return out;
    out.reserve(a->size());
    for (const bj::value& e : *a) {
        if (auto t = read(e)) out.push_back(make(symbol, *t, now_ms));
    }
    return out;
}

std::optional<primitives::Trade> trade(const bj::value& e, std::string_view side_key, std::string_view price_key,
                                       std::string_view size_key, std::string_view ts_key) {
    const bj::object* o = e.if_object();
    if (o == nullptr) return std::nullopt;
    const auto side = jr::text_field(*o, side_key);
    primitives::Trade t;
    if (side == std::optional<std::string_view>("sell")) {
        t.side = primitives::Side::Sell;
    } else if (side == std::optional<std::string_view>("buy")) {
        t.side = primitives::Side::Buy;
    } else {
        return std::nullopt;
    }
    const auto price = num(e, price_key);
    const auto size = num(e, size_key);
    const auto ts = time_of(e, ts_key);
    if (!price || !size || !ts) return std::nullopt;
    t.price = *price;
    t.size = *size;
    t.ts_ms = *ts;
    return t;
}

void write_arg(std::string& out, std::string_view type, std::string_view topic_key, std::string_view topic,
               std::string_view symbol_key, std::string_view native, bool interval) {
    out.append(R"({"instType":)");
    json_text::append_string(out, type);
    out.push_back(',');
    json_text::append_string(out, topic_key);
    out.push_back(':');
    json_text::append_string(out, topic);
    out.push_back(',');
    json_text::append_string(out, symbol_key);
    out.push_back(':');
    json_text::append_string(out, native);
    if (interval) out.append(R"(,"interval":"1m")");
    out.push_back('}');
}

}  // namespace

std::string_view topic_text(BitgetMarketTopic topic, bool uta) {
    switch (topic) {
        case BitgetMarketTopic::Ticker: return "ticker";
        case BitgetMarketTopic::Trade: return uta ? "publicTrade" : "trade";
        case BitgetMarketTopic::Candle: return uta ? "kline" : "candle1m";
        case BitgetMarketTopic::Books: return "books5";
    }
    return "ticker";
}

std::string_view inst_type(const Symbol& symbol, bool uta) {
    const bool usdc = symbol.quote == primitives::Asset("usdc");
    if (uta) return usdc ? "usdc-futures" : "usdt-futures";
    return usdc ? "USDC-FUTURES" : "USDT-FUTURES";
}

std::optional<std::string> subscription_frame(const std::vector<primitives::Instrument>& instruments,
                                              const std::vector<BitgetMarketTopic>& topics, bool spot, bool uta) {
    if (instruments.empty() || topics.empty()) return std::nullopt;
    std::string out = R"({"op":"subscribe","args":[)";
    bool first = true;
    for (const primitives::Instrument& i : instruments) {
        const std::string native = exchange::bitget::symbol_to_native(i.symbol, spot);
        const std::string_view type = spot ? (uta ? "spot" : "SPOT") : inst_type(i.symbol, uta);
        for (BitgetMarketTopic t : topics) {
            if (!first) out.push_back(',');
            first = false;
            if (uta) {
                write_arg(out, type, "topic", topic_text(t, true), "symbol", native, t == BitgetMarketTopic::Candle);
            } else {
                write_arg(out, type, "channel", topic_text(t, false), "instId", native, false);
            }
        }
    }
    out.append("]}");
    return out;
}

std::optional<std::int64_t> time_field(const bj::value& obj, std::string_view key) { return time_of(obj, key); }

DataMsg parse_books(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts, std::int64_t now_ms) {
    return books(data, symbol, msg_ts, now_ms, "bids", "asks");
}

std::optional<DataMsg> parse_ticker(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts,
                                    std::int64_t now_ms) {
    return ticker(data, symbol, msg_ts, now_ms, "bidPr", "askPr", "bidSz", "askSz");
}

std::optional<DataMsg> parse_candles(const bj::value& row, const Symbol& symbol, std::int64_t now_ms) {
    const bj::array* a = row.if_array();
    if (a == nullptr || a->size() < 7) return std::nullopt;
    auto at = [a](std::size_t i) { return jr::number_or_text(&(*a)[i]); };
    const auto open_v = at(0);
    const auto open = at(1);
    const auto high = at(2);
    const auto low = at(3);
    const auto close = at(4);
    if (!open_v || !open || !high || !low || !close) return std::nullopt;
    const std::int64_t open_ts = to_time(*open_v);
    primitives::Bar bar{*open, *high, *low, *close, at(5).value_or(0.0), at(6).value_or(0.0), open_ts, open_ts + 60000};
    return make(symbol, bar, now_ms);
}

std::vector<DataMsg> parse_trades(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    return trades(data, symbol, now_ms, [](const bj::value& e) { return trade(e, "side", "price", "size", "ts"); });
}

DataMsg parse_books_uta(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts, std::int64_t now_ms) {
    return books(data, symbol, msg_ts, now_ms, "b", "a");
}

std::optional<DataMsg> parse_ticker_uta(const bj::value& data, const Symbol& symbol, std::int64_t msg_ts,
                                        std::int64_t now_ms) {
    return ticker(data, symbol, msg_ts, now_ms, "bid1Price", "ask1Price", "bid1Size", "ask1Size");
}

std::optional<DataMsg> parse_kline(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const auto start = time_of(data, "start");
    const auto open = num(data, "open");
    const auto high = num(data, "high");
    const auto low = num(data, "low");
    const auto close = num(data, "close");
    if (!start || !open || !high || !low || !close) return std::nullopt;
    primitives::Bar bar{*open, *high, *low, *close, num(data, "volume").value_or(0.0),
                        num(data, "turnover").value_or(0.0), *start, *start + 60000};
    return make(symbol, bar, now_ms);
}

std::vector<DataMsg> parse_trades_uta(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    return trades(data, symbol, now_ms, [](const bj::value& e) { return trade(e, "S", "p", "v", "T"); });
}

std::vector<DataMsg> dispatch(const bj::value& frame, bool spot, bool uta, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* root = frame.if_object();
    if (root == nullptr) return out;
    const bj::array* data = jr::array_field(*root, "data");
    const bj::value* arg_v = jr::field(*root, "arg");
    if (data == nullptr || data->empty() || arg_v == nullptr) return out;
    const bj::object* arg = arg_v->if_object();
    if (arg == nullptr) return out;
    const auto native = jr::text_field(*arg, uta ? "symbol" : "instId");
    if (!native) return out;
    const auto symbol = exchange::bitget::split_usdt_usdc(*native, spot);
    if (!symbol) return out;
    const std::int64_t ts = time_of(frame, "ts").value_or(0);
    const std::string_view name = jr::text_field(*arg, uta ? "topic" : "channel").value_or("");
    const bj::value& first = data->front();
    const bj::value& all = *jr::field(*root, "data");
    if (name == "ticker") {
        auto m = uta ? parse_ticker_uta(first, *symbol, ts, now_ms) : parse_ticker(first, *symbol, ts, now_ms);
        if (m) out.push_back(std::move(*m));
    } else if (name == (uta ? "publicTrade" : "trade")) {
        out = uta ? parse_trades_uta(all, *symbol, now_ms) : parse_trades(all, *symbol, now_ms);
    } else if (name == (uta ? "kline" : "candle1m")) {
        auto m = uta ? parse_kline(first, *symbol, now_ms) : parse_candles(first, *symbol, now_ms);
        if (m) out.push_back(std::move(*m));
    } else if (name.size() >= 5 && name.starts_with("books")) {
        out.push_back(uta ? parse_books_uta(first, *symbol, ts, now_ms) : parse_books(first, *symbol, ts, now_ms));
    }
    return out;
}

}  // namespace corvanite::bitget::market
