#include "exchange_lib/api/kucoin/market_frames.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"
#include "exchange_lib/utils/checked_int.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::kucoin::market {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::DataMsg;
using primitives::Symbol;

using detail::unsigned_digits;

namespace {

constexpr std::int64_t kNsPerMs = 1000000;

std::optional<double> dec(const bj::object& o, std::string_view key) { return jr::decimal_text_field(o, key); }
std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

std::optional<std::uint64_t> non_negative(const bj::value* v) {
    const auto i = jr::integer(v);
    if (!i || *i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
}

DataMsg msg(const Symbol& symbol, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{primitives::Exchange::Kucoin, symbol, std::move(payload), now_ms};
}

std::optional<primitives::Side> side_of(const bj::object& o) {
    const auto s = jr::text_field(o, "side");
    if (s == std::optional<std::string_view>("buy")) return primitives::Side::Buy;
    if (s == std::optional<std::string_view>("sell")) return primitives::Side::Sell;
    return std::nullopt;
}

}  // namespace

std::string topic(StreamChannel channel, const Symbol& symbol, bool spot) {
    const std::string s = spot ? exchange::kucoin::spot_symbol_to_native(symbol) : exchange::kucoin::symbol_to_native(symbol);
    switch (channel) {
        case StreamChannel::BookTicker: return (spot ? "/market/ticker:" : "/contractMarket/tickerV2:") + s;
        case StreamChannel::Trades: return (spot ? "/market/match:" : "/contractMarket/execution:") + s;
        case StreamChannel::Candles: return (spot ? "/market/candles:" : "/contractMarket/limitCandle:") + s + "_1min";
        case StreamChannel::Depth50: return (spot ? "/spotMarket/level2Depth50:" : "/contractMarket/level2Depth50:") + s;
    }
    return s;
}

std::optional<Symbol> symbol_from_topic(std::string_view topic, bool spot) {
    if (const auto colon = topic.rfind(':'); colon != std::string_view::npos) topic.remove_prefix(colon + 1);
    if (const auto cut = topic.find('_'); cut != std::string_view::npos) topic = topic.substr(0, cut);
    return spot ? exchange::kucoin::spot_symbol_from_native(topic) : exchange::kucoin::futures_symbol_from_native(topic);
}

std::optional<DataMsg> parse_ticker_v2(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto bid = dec(*o, "bestBidPrice");
    const auto ask = dec(*o, "bestAskPrice");
    const auto bid_size = num(*o, "bestBidSize");
    const auto ask_size = num(*o, "bestAskSize");
    const auto ts = jr::integer_field(*o, "ts");
    if (!bid || !ask || !bid_size || !ask_size || !ts) return std::nullopt;
    return msg(symbol,
               primitives::BookTicker{*bid, *ask, *bid_size, *ask_size, non_negative(jr::field(*o, "sequence")),
                                      *ts / kNsPerMs},
               now_ms);
}

std::optional<DataMsg> parse_ticker(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto bid = dec(*o, "bestBid");
    const auto ask = dec(*o, "bestAsk");
    const auto bid_size = num(*o, "bestBidSize");
    const auto ask_size = num(*o, "bestAskSize");
    if (!bid || !ask || !bid_size || !ask_size) return std::nullopt;
    const bj::value* seq_v = jr::field(*o, "sequence");
    std::optional<std::uint64_t> seq;
    if (const auto t = jr::text(seq_v)) {
        seq = unsigned_digits(*t);
    } else {
        seq = non_negative(seq_v);
    }
    const std::int64_t ts = jr::integer_field(*o, "time").value_or(now_ms);
    return msg(symbol, primitives::BookTicker{*bid, *ask, *bid_size, *ask_size, seq, ts}, now_ms);
}

std::optional<DataMsg> parse_match(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto side = side_of(*o);
    const auto price = dec(*o, "price");
    const auto size = num(*o, "size");
    const auto ts = jr::integer_field(*o, "ts");
    if (!side || !price || !size || !ts) return std::nullopt;
    return msg(symbol, primitives::Trade{*side, *price, *size, *ts / kNsPerMs}, now_ms);
}

std::optional<DataMsg> parse_l3match(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const auto side = side_of(*o);
    const auto price = dec(*o, "price");
    const auto size = num(*o, "size");
    const bj::value* time_v = jr::field(*o, "time");
    std::optional<std::int64_t> ts;
    if (const auto t = jr::text(time_v)) {
        ts = utils::signed_integer(*t);
    } else {
        ts = jr::integer(time_v);
    }
    if (!side || !price || !size || !ts) return std::nullopt;
    return msg(symbol, primitives::Trade{*side, *price, *size, *ts / kNsPerMs}, now_ms);
}

std::optional<DataMsg> parse_candles(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    const bj::array* c = o != nullptr ? jr::array_field(*o, "candles") : nullptr;
    if (c == nullptr || c->size() < 7) return std::nullopt;
    const auto start_text = jr::text(&(*c)[0]);
    const auto start_s = start_text ? utils::signed_integer(*start_text) : std::nullopt;
    if (!start_s) return std::nullopt;
    double v[6];
    for (std::size_t i = 1; i < 7; ++i) {
        const auto d = jr::decimal_text(&(*c)[i]);
        if (!d) return std::nullopt;
        v[i - 1] = *d;
    }
    primitives::Bar bar;
    bar.open = v[0];
    bar.close = v[1];
    bar.high = v[2];
    bar.low = v[3];
    bar.volume = v[4];
    bar.quote_volume = v[5];
    const auto open_ms = utils::seconds_to_ms(*start_s);
    const auto close_ms = utils::seconds_to_ms(*start_s, 60000);
    if (!open_ms || !close_ms) return std::nullopt;
    bar.open_ts_ms = *open_ms;
    bar.close_ts_ms = *close_ms;
    return msg(symbol, bar, now_ms);
}

std::optional<DataMsg> parse_level2(const bj::value& data, const Symbol& symbol, std::int64_t now_ms) {
    const bj::object* o = data.if_object();
    if (o == nullptr) return std::nullopt;
    const bj::array* bids = jr::array_field(*o, "bids");
    const bj::array* asks = jr::array_field(*o, "asks");
    if (bids == nullptr || asks == nullptr) return std::nullopt;
    primitives::BookL2 book;
    book.is_snapshot = true;
    book.bids = mkt_data_stream::parse_levels_mixed(*bids);
    book.asks = mkt_data_stream::parse_levels_mixed(*asks);
    book.n_level = std::max(book.bids.size(), book.asks.size());
    book.seq_num = jr::integer_field(*o, "sequence").value_or(0);
    if (const auto ts = jr::integer_field(*o, "ts")) {
        book.ts_ms = *ts;
    } else {
        book.ts_ms = jr::integer_field(*o, "timestamp").value_or(now_ms);
    }
    return msg(symbol, std::move(book), now_ms);
}

std::optional<DataMsg> dispatch(const bj::value& frame, bool spot, std::int64_t now_ms) {
    const bj::object* o = frame.if_object();
    if (o == nullptr || jr::text_field(*o, "type") != std::optional<std::string_view>("message")) return std::nullopt;
    const auto topic_text = jr::text_field(*o, "topic");
    const auto subject = jr::text_field(*o, "subject");
    const bj::value* data = jr::field(*o, "data");
    if (!topic_text || !subject || data == nullptr) return std::nullopt;
    const auto symbol = symbol_from_topic(*topic_text, spot);
    if (!symbol) return std::nullopt;
    Reader read = nullptr;
    if (*subject == "level2") {
        read = parse_level2;
    } else if (spot) {
        if (*subject == "trade.ticker") read = parse_ticker;
        else if (*subject == "trade.l3match") read = parse_l3match;
        else if (*subject == "trade.candles.add" || *subject == "trade.candles.update") read = parse_candles;
    } else {
        if (*subject == "tickerV2") read = parse_ticker_v2;
        else if (*subject == "match") read = parse_match;
        else if (*subject == "candle.stick") read = parse_candles;
    }
    if (read == nullptr) return std::nullopt;
    return read(*data, *symbol, now_ms);
}

namespace detail {

std::optional<std::uint64_t> unsigned_digits(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

}  // namespace detail

}  // namespace corvanite::kucoin::market
