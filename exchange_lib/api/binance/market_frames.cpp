#include "exchange_lib/api/binance/market_frames.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::mkt_data_stream::binance {

namespace {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::Bar;
using primitives::BookL2;
using primitives::BookTicker;
using primitives::Exchange;
using primitives::Side;
using primitives::Symbol;
using primitives::Trade;

const bj::object* object_field(const bj::object& obj, std::string_view key) {
    const bj::value* v = obj.if_contains(key);
    return v ? v->if_object() : nullptr;
}

std::optional<Symbol> symbol_field(const bj::object& obj, std::string_view key, Exchange exchange) {
    const auto native = jr::text_field(obj, key);
    if (!native) return std::nullopt;
    return registry::symbol_from_native(*native, exchange);
}

FrameResult record(Exchange exchange, Symbol symbol, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{exchange, std::move(symbol), std::move(payload), now_ms};
}

FrameResult trade(const bj::object& data, Exchange exchange, std::int64_t now_ms) {
    auto symbol = symbol_field(data, "s", exchange);
    const auto price = jr::decimal_text_field(data, "p");
    const auto size = jr::decimal_text_field(data, "q");
    const auto ts = jr::integer_field(data, "T");
    const auto buyer_is_maker = jr::boolean_field(data, "m");
    if (!symbol || !price || !size || !ts || !buyer_is_maker) return frame::Dropped{};
    // The taker sold into a resting buy when the buyer is the maker.
    const Side side = *buyer_is_maker ? Side::Sell : Side::Buy;
    return record(exchange, std::move(*symbol), Trade{side, *price, *size, *ts}, now_ms);
}

// Book ticker fields common to both markets; ts_ms left for the caller.
FrameResult book_ticker(const bj::object& data, Exchange exchange, std::int64_t ts_ms, std::int64_t now_ms) {
    auto symbol = symbol_field(data, "s", exchange);
    const auto bid = jr::decimal_text_field(data, "b");
    const auto ask = jr::decimal_text_field(data, "a");
    const auto bid_size = jr::decimal_text_field(data, "B");
    const auto ask_size = jr::decimal_text_field(data, "A");
    if (!symbol || !bid || !ask || !bid_size || !ask_size) return frame::Dropped{};
    BookTicker t{*bid, *ask, *bid_size, *ask_size, std::nullopt, ts_ms};
    // The update id is descriptive: a frame without a usable one is still a quote.
    if (const auto u = jr::integer_field(data, "u"); u && *u >= 0) t.seq_num = static_cast<std::uint64_t>(*u);
    return record(exchange, std::move(*symbol), t, now_ms);
}

FrameResult kline(const bj::object& data, std::string_view symbol_key, Exchange exchange, std::int64_t now_ms) {
    const bj::object* k = object_field(data, "k");
    if (k == nullptr) return frame::Dropped{};
    if (jr::boolean_field(*k, "x") != true) return frame::Alive{};
    auto symbol = symbol_field(data, symbol_key, exchange);
    if (!symbol) return frame::Dropped{};
    Bar bar;
    struct Decimal {
        std::string_view key;
        double Bar::*field;
    };
    static constexpr Decimal decimals[] = {{"o", &Bar::open},   {"h", &Bar::high},   {"l", &Bar::low},
                                           {"c", &Bar::close},  {"v", &Bar::volume}, {"q", &Bar::quote_volume}};
    for (const Decimal& d : decimals) {
        const auto v = jr::decimal_text_field(*k, d.key);
        if (!v) return frame::Dropped{};
        bar.*d.field = *v;
    }
    const auto open_ts = jr::integer_field(*k, "t");
    const auto close_ts = jr::integer_field(*k, "T");
    if (!open_ts || !close_ts) return frame::Dropped{};
    bar.open_ts_ms = *open_ts;
    bar.close_ts_ms = *close_ts;
    return record(exchange, std::move(*symbol), bar, now_ms);
}

}  // namespace

FrameResult parse_futures_trade(const bj::object& data, std::int64_t now_ms) {
    if (jr::text_field(data, "X") != "MARKET") return frame::Dropped{};
    return trade(data, Exchange::BinanceFutures, now_ms);
}

FrameResult parse_spot_trade(const bj::object& data, std::int64_t now_ms) {
    return trade(data, Exchange::Binance, now_ms);
}

FrameResult parse_book_ticker(const bj::object& data, std::int64_t now_ms) {
    const auto ts = jr::integer_field(data, "T");
    if (!ts) return frame::Dropped{};
    return book_ticker(data, Exchange::BinanceFutures, *ts, now_ms);
}

FrameResult parse_spot_book_ticker(const bj::object& data, std::int64_t now_ms) {
    return book_ticker(data, Exchange::Binance, now_ms, now_ms);
}

FrameResult parse_depth_update(const bj::object& data, std::int64_t now_ms) {
    auto symbol = symbol_field(data, "s", Exchange::BinanceFutures);
    const bj::array* bids = jr::array_field(data, "b");
    const bj::array* asks = jr::array_field(data, "a");
    const auto u = jr::integer_field(data, "u");
    const auto pu = jr::integer_field(data, "pu");
    const auto first = jr::integer_field(data, "U");
    const auto ts = jr::integer_field(data, "T");
    if (!symbol || !bids || !asks || !u || !pu || !first || !ts) return frame::Dropped{};
    BookL2 book;
    book.is_snapshot = false;
    book.bids = parse_levels(*bids);
    std::reverse(book.bids.begin(), book.bids.end());
    book.asks = parse_levels(*asks);
    book.n_level = 0;
    book.seq_num = *u;
    book.prev_seq_num = *pu;
    book.first_seq_num = *first;
    book.ts_ms = *ts;
    return record(Exchange::BinanceFutures, std::move(*symbol), std::move(book), now_ms);
}

FrameResult parse_continuous_kline(const bj::object& data, std::int64_t now_ms) {
    // A continuous candle names its pair in "ps"; "s" is absent there.
    return kline(data, "ps", Exchange::BinanceFutures, now_ms);
}

FrameResult parse_spot_kline(const bj::object& data, std::int64_t now_ms) {
    return kline(data, "s", Exchange::Binance, now_ms);
}

FrameResult parse_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    const bj::value* doc = parser.parse(text);
    const bj::object* root = doc ? doc->if_object() : nullptr;
    if (root == nullptr) return frame::Dropped{};
    const bj::object* data = object_field(*root, "data");
    if (data == nullptr) return frame::Dropped{};
    const auto e = jr::text_field(*data, "e");
    if (!e) return frame::Dropped{};
    if (*e == "bookTicker") return parse_book_ticker(*data, now_ms);
    if (*e == "trade") return parse_futures_trade(*data, now_ms);
    if (*e == "depthUpdate") return parse_depth_update(*data, now_ms);
    if (*e == "continuous_kline") return parse_continuous_kline(*data, now_ms);
    return frame::Dropped{};
}

FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    const bj::value* doc = parser.parse(text);
    const bj::object* root = doc ? doc->if_object() : nullptr;
    if (root == nullptr) return frame::Dropped{};
    const auto stream = jr::text_field(*root, "stream");
    const bj::object* data = object_field(*root, "data");
    if (!stream || data == nullptr) return frame::Dropped{};
    if (stream->ends_with("@bookTicker")) return parse_spot_book_ticker(*data, now_ms);
    if (stream->find("@kline") != std::string_view::npos) return parse_spot_kline(*data, now_ms);
    if (stream->ends_with("@trade")) return parse_spot_trade(*data, now_ms);
    return frame::Dropped{};
}

}  // namespace corvanite::mkt_data_stream::binance
