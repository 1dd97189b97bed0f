#include "exchange_lib/api/binance/market_frames.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "exchange_lib/api/frame_layout.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

namespace corvanite::mkt_data_stream::binance {

namespace {

namespace jo = api::on_demand;
namespace od = jo::od;
using primitives::Bar;
using primitives::BookL2;
using primitives::BookTicker;
using primitives::Exchange;
using primitives::Side;
using primitives::Symbol;
using primitives::Trade;

std::optional<Symbol> symbol_of(const std::optional<std::string_view>& native, Exchange exchange) {
    if (!native) return std::nullopt;
    return registry::symbol_from_native(*native, exchange);
}

// The record with every member given: an empty DataMsg made first is zero-filled, a block
// store dearer than the one move into the result. The payload is brace-initialised: clang
// before 16 has no aggregate initialisation from parentheses.
template <class Payload, class... Args>
FrameResult record(Exchange exchange, Symbol& symbol, std::int64_t now_ms, Args&&... args) {
    return FrameResult(std::in_place_type<DataMsg>,
                       DataMsg{exchange, std::move(symbol),
                               primitives::MarketData(std::in_place_type<Payload>, Payload{std::forward<Args>(args)...}),
                               now_ms});
}

// Each reader walks the event object once, keeping the members it knows; the rules apply once
// the walk is over, so the order of the members does not matter.

// What a trade or book-ticker frame gave, read by the general walk or by the layout match;
// the rules that make a record of it are the same for both.
struct TradeFields {
    std::optional<std::string_view> native, kind;
    std::optional<double> price, size;
    std::optional<std::int64_t> ts;
    std::optional<bool> buyer_is_maker;
};

struct BookTickerFields {
    std::optional<std::string_view> native;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> update_id, ts;
};

FrameResult trade_record(const TradeFields& f, Exchange exchange, std::int64_t now_ms) {
    // Futures trades also report liquidations and ADL fills, which are not market trades.
    if (exchange == Exchange::BinanceFutures && f.kind != "MARKET") return frame::Dropped{};
    auto symbol = symbol_of(f.native, exchange);
    if (!symbol || !f.price || !f.size || !f.ts || !f.buyer_is_maker) return frame::Dropped{};
    // The taker sold into a resting buy when the buyer is the maker.
    const Side side = *f.buyer_is_maker ? Side::Sell : Side::Buy;
    return record<Trade>(exchange, *symbol, now_ms, side, *f.price, *f.size, *f.ts);
}

FrameResult book_ticker_record(BookTickerFields& f, Exchange exchange, std::int64_t now_ms) {
    // Spot sends no time: the quote is stamped with the local time.
    if (exchange != Exchange::BinanceFutures) f.ts = now_ms;
    if (!f.ts) return frame::Dropped{};
    auto symbol = symbol_of(f.native, exchange);
    if (!symbol || !f.bid || !f.ask || !f.bid_size || !f.ask_size) return frame::Dropped{};
    // The update id is descriptive: a frame without a usable one is still a quote.
    std::optional<std::uint64_t> seq_num;
    if (f.update_id && *f.update_id >= 0) seq_num = static_cast<std::uint64_t>(*f.update_id);
    return record<BookTicker>(exchange, *symbol, now_ms, *f.bid, *f.ask, *f.bid_size, *f.ask_size, seq_num, *f.ts);
}

FrameResult trade(od::object& data, Exchange exchange, std::int64_t now_ms) {
    TradeFields f;
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        switch (jo::name_code(key)) {
            case jo::name_code("s"): f.native = jo::text(v); break;
            case jo::name_code("p"): f.price = jo::decimal_text(v); break;
            case jo::name_code("q"): f.size = jo::decimal_text(v); break;
            case jo::name_code("T"): f.ts = jo::integer(v); break;
            case jo::name_code("m"): f.buyer_is_maker = jo::boolean(v); break;
            case jo::name_code("X"): f.kind = jo::text(v); break;
            default: break;
        }
        return true;
    });
    if (!read) return frame::Dropped{};
    return trade_record(f, exchange, now_ms);
}

FrameResult book_ticker(od::object& data, Exchange exchange, std::int64_t now_ms) {
    BookTickerFields f;
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        if (key.size() != 1) return true;
        switch (key[0]) {
            case 's': f.native = jo::text(v); break;
            case 'b': f.bid = jo::decimal_text(v); break;
            case 'a': f.ask = jo::decimal_text(v); break;
            case 'B': f.bid_size = jo::decimal_text(v); break;
            case 'A': f.ask_size = jo::decimal_text(v); break;
            case 'u': f.update_id = jo::integer(v); break;
            case 'T': f.ts = jo::integer(v); break;
            default: break;
        }
        return true;
    });
    if (!read) return frame::Dropped{};
    return book_ticker_record(f, exchange, now_ms);
}

FrameResult depth_update(od::object& data, std::int64_t now_ms) {
    std::optional<std::string_view> native;
    std::optional<std::int64_t> u, pu, first, ts;
    BookL2 book;
    bool bids = false;
    bool asks = false;
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        if (key == "b" || key == "a") {
            std::vector<primitives::BookLevel>& levels = key == "b" ? book.bids : book.asks;
            bool& seen = key == "b" ? bids : asks;
            levels.clear();
            od::array arr;
            seen = jo::array(v, arr);
            return !seen || jo::text_levels(arr, levels);
        }
        switch (jo::name_code(key)) {
            case jo::name_code("s"): native = jo::text(v); break;
            case jo::name_code("u"): u = jo::integer(v); break;
            case jo::name_code("pu"): pu = jo::integer(v); break;
            case jo::name_code("U"): first = jo::integer(v); break;
            case jo::name_code("T"): ts = jo::integer(v); break;
            default: break;
        }
        return true;
    });
    if (!read) return frame::Dropped{};
    auto symbol = symbol_of(native, Exchange::BinanceFutures);
    if (!symbol || !bids || !asks || !u || !pu || !first || !ts) return frame::Dropped{};
    book.is_snapshot = false;
    std::reverse(book.bids.begin(), book.bids.end());
    book.n_level = 0;
    book.seq_num = *u;
    book.prev_seq_num = *pu;
    book.first_seq_num = *first;
    book.ts_ms = *ts;
    return record<BookL2>(Exchange::BinanceFutures, *symbol, now_ms, std::move(book));
}

FrameResult kline(od::object& data, std::string_view symbol_key, Exchange exchange, std::int64_t now_ms) {
    std::optional<std::string_view> native;
    bool candle = false;
    std::optional<bool> closed;
    std::optional<double> open, high, low, close, volume, quote_volume;
    std::optional<std::int64_t> open_ts, close_ts;
    const auto read_candle = [&](std::string_view key, od::value& v) {
        if (key.size() != 1) return true;
        switch (key[0]) {
            case 'x': closed = jo::boolean(v); break;
            case 'o': open = jo::decimal_text(v); break;
            case 'h': high = jo::decimal_text(v); break;
            case 'l': low = jo::decimal_text(v); break;
            case 'c': close = jo::decimal_text(v); break;
            case 'v': volume = jo::decimal_text(v); break;
            case 'q': quote_volume = jo::decimal_text(v); break;
            case 't': open_ts = jo::integer(v); break;
            case 'T': close_ts = jo::integer(v); break;
            default: break;
        }
        return true;
    };
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        if (key == symbol_key) {
            native = jo::text(v);
        } else if (key == "k") {
            od::object k;
            candle = jo::object(v, k);
            if (candle) return jo::for_each_field(k, read_candle);
        }
        return true;
    });
    if (!read || !candle) return frame::Dropped{};
    if (closed != true) return frame::Alive{};
    auto symbol = symbol_of(native, exchange);
    if (!symbol || !open || !high || !low || !close || !volume || !quote_volume || !open_ts || !close_ts)
        return frame::Dropped{};
    Bar bar;
    bar.open = *open;
    bar.high = *high;
    bar.low = *low;
    bar.close = *close;
    bar.volume = *volume;
    bar.quote_volume = *quote_volume;
    bar.open_ts_ms = *open_ts;
    bar.close_ts_ms = *close_ts;
    return record<Bar>(exchange, *symbol, now_ms, bar);
}

}  // namespace

namespace {

enum class FuturesEvent : std::uint8_t { BookTicker, Trade, Depth, Kline, Other };

FuturesEvent futures_event(std::string_view e) {
    if (e == "bookTicker") return FuturesEvent::BookTicker;
    if (e == "trade") return FuturesEvent::Trade;
    if (e == "depthUpdate") return FuturesEvent::Depth;
    if (e == "continuous_kline") return FuturesEvent::Kline;
    return FuturesEvent::Other;
}

FrameResult futures_event(FuturesEvent event, od::object& data, std::int64_t now_ms) {
    switch (event) {
        case FuturesEvent::BookTicker: return book_ticker(data, Exchange::BinanceFutures, now_ms);
        case FuturesEvent::Trade: return trade(data, Exchange::BinanceFutures, now_ms);
        case FuturesEvent::Depth: return depth_update(data, now_ms);
        // A continuous candle names its pair in "ps"; "s" is absent there.
        case FuturesEvent::Kline: return kline(data, "ps", Exchange::BinanceFutures, now_ms);
        case FuturesEvent::Other: break;
    }
    return frame::Dropped{};
}

// The event type of a frame the venue wrote compact with the type first, from the first bytes
// of its event object. The bytes compared run into the padding only in a frame cut short,
// which the event's walk then refuses.
FuturesEvent leading_event(const char* object) {
    static constexpr std::string_view kLeads[] = {R"({"e":"bookTicker",)", R"({"e":"trade",)",
                                                  R"({"e":"depthUpdate",)", R"({"e":"continuous_kline",)"};
    static constexpr FuturesEvent kEvents[] = {FuturesEvent::BookTicker, FuturesEvent::Trade, FuturesEvent::Depth,
                                               FuturesEvent::Kline};
    for (std::size_t i = 0; i < std::size(kLeads); ++i) {
        static_assert(kLeads[3].size() <= simdjson::SIMDJSON_PADDING);
        if (std::memcmp(object, kLeads[i].data(), kLeads[i].size()) == 0) return kEvents[i];
    }
    return FuturesEvent::Other;
}

}  // namespace

namespace {

// The hot frames as the venue writes them, matched in one pass over the text; any other
// writing is left to the general walk, which gives the same record for these.
enum class Layout : std::uint8_t { None, BookTicker, Trade };

// From the symbol on: ,"s":…,"b":…,"B":…,"a":…,"A":…, the book of every book ticker.
bool book_ticker_book(api::FrameLayout& f, BookTickerFields& q) {
    std::string_view native;
    double bid = 0, bid_size = 0, ask = 0, ask_size = 0;
    if (!(f.lit(R"(,"s":)") && f.text(native) && f.lit(R"(,"b":)") && f.decimal_text(bid) && f.lit(R"(,"B":)") &&
          f.decimal_text(bid_size) && f.lit(R"(,"a":)") && f.decimal_text(ask) && f.lit(R"(,"A":)") &&
          f.decimal_text(ask_size)))
        return false;
    q.native = native;
    q.bid = bid;
    q.bid_size = bid_size;
    q.ask = ask;
    q.ask_size = ask_size;
    return true;
}

// The book, then the end of the frame.
bool book_ticker_tail(api::FrameLayout& f, BookTickerFields& q) { return book_ticker_book(f, q) && f.lit("}}") && f.end(); }

// After {"e":"bookTicker","u": : the update id, then the event and transaction times and the
// book as the venue documents them, or the book and then the two times as its stream sends them.
bool futures_book_ticker(api::FrameLayout& f, BookTickerFields& q) {
    std::int64_t u = 0, event_ts = 0, ts = 0;
    if (!f.integer(u)) return false;
    if (f.lit(R"(,"E":)")) {
        if (!(f.integer(event_ts) && f.lit(R"(,"T":)") && f.integer(ts) && book_ticker_tail(f, q))) return false;
    } else if (!(book_ticker_book(f, q) && f.lit(R"(,"T":)") && f.integer(ts) && f.lit(R"(,"E":)") &&
                 f.integer(event_ts) && f.lit("}}") && f.end())) {
        return false;
    }
    q.update_id = u;
    q.ts = ts;
    return true;
}

// After "p": the rest of a trade, futures or spot as `spot` says.
bool trade_tail(api::FrameLayout& f, TradeFields& t, bool spot) {
    double price = 0, size = 0;
    if (!(f.decimal_text(price) && f.lit(R"(,"q":)") && f.decimal_text(size))) return false;
    t.price = price;
    t.size = size;
    bool maker = false;
    if (spot) {
        std::int64_t ts = 0;
        bool best = false;
        if (!(f.lit(R"(,"T":)") && f.integer(ts) && f.lit(R"(,"m":)") && f.boolean(maker) && f.lit(R"(,"M":)") &&
              f.boolean(best)))
            return false;
        t.ts = ts;
    } else {
        std::string_view kind;
        if (!(f.lit(R"(,"X":)") && f.text(kind) && f.lit(R"(,"m":)") && f.boolean(maker))) return false;
        t.kind = kind;
    }
    t.buyer_is_maker = maker;
    return f.lit("}}") && f.end();
}

Layout match_futures(std::string_view text, BookTickerFields& q, TradeFields& t) {
    api::FrameLayout f(text);
    std::string_view stream;  // not read: the event type tells the frames apart
    if (!(f.lit(R"({"stream":)") && f.text(stream) && f.lit(R"(,"data":{"e":")"))) return Layout::None;
    if (f.lit(R"(bookTicker","u":)")) return futures_book_ticker(f, q) ? Layout::BookTicker : Layout::None;
    std::int64_t event_ts = 0, ts = 0, id = 0;
    std::string_view native;
    if (f.lit(R"(trade","E":)") && f.integer(event_ts) && f.lit(R"(,"T":)") && f.integer(ts) && f.lit(R"(,"s":)") &&
        f.text(native) && f.lit(R"(,"t":)") && f.integer(id) && f.lit(R"(,"p":)") && trade_tail(f, t, false)) {
        t.native = native;
        t.ts = ts;
        return Layout::Trade;
    }
    return Layout::None;
}

// Spot frames, told apart by the stream name as the general reader does. Aster writes its
// book tickers in the futures form on this path.
Layout match_spot(std::string_view text, BookTickerFields& q, TradeFields& t) {
    api::FrameLayout f(text);
    std::string_view stream;
    if (!(f.lit(R"({"stream":)") && f.text(stream) && f.lit(R"(,"data":{)"))) return Layout::None;
    if (stream.ends_with("@bookTicker")) {
        if (f.lit(R"("e":"bookTicker","u":)")) return futures_book_ticker(f, q) ? Layout::BookTicker : Layout::None;
        std::int64_t u = 0;
        if (!(f.lit(R"("u":)") && f.integer(u) && book_ticker_tail(f, q))) return Layout::None;
        q.update_id = u;
        return Layout::BookTicker;
    }
    if (!stream.ends_with("@trade") || stream.find("@kline") != std::string_view::npos) return Layout::None;
    std::int64_t event_ts = 0, id = 0;
    std::string_view native;
    if (f.lit(R"("e":"trade","E":)") && f.integer(event_ts) && f.lit(R"(,"s":)") && f.text(native) &&
        f.lit(R"(,"t":)") && f.integer(id) && f.lit(R"(,"p":)") && trade_tail(f, t, true)) {
        t.native = native;
        return Layout::Trade;
    }
    return Layout::None;
}

FrameResult read_futures(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    od::object root;
    od::value value;
    od::object data;
    if (!jo::root_object(parser, text, root) || root.find_field_unordered("data").get(value) != simdjson::SUCCESS)
        return frame::Dropped{};
    if (const FuturesEvent lead = leading_event(value.raw_json_token().data()); lead != FuturesEvent::Other) {
        if (!jo::object(value, data)) return frame::Dropped{};
        return futures_event(lead, data, now_ms);
    }
    // Written another way: the type is looked up, then the event's walk starts again from the
    // first member.
    if (!jo::object(value, data)) return frame::Dropped{};
    const auto e = jo::text_field(data, "e");
    if (!e) return frame::Dropped{};
    const FuturesEvent event = futures_event(*e);
    if (event == FuturesEvent::Other || data.reset().error() != simdjson::SUCCESS) return frame::Dropped{};
    return futures_event(event, data, now_ms);
}

FrameResult read_spot(FrameParser& parser, std::string_view text, std::int64_t now_ms, Exchange exchange) {
    od::object root;
    if (!jo::root_object(parser, text, root)) return frame::Dropped{};
    const auto stream = jo::text_field(root, "stream");
    od::object data;
    if (!stream || !jo::object_field(root, "data", data)) return frame::Dropped{};
    if (stream->ends_with("@bookTicker")) return book_ticker(data, exchange, now_ms);
    if (stream->find("@kline") != std::string_view::npos) return kline(data, "s", exchange, now_ms);
    if (stream->ends_with("@trade")) return trade(data, exchange, now_ms);
    return frame::Dropped{};
}

}  // namespace

FrameResult parse_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    BookTickerFields q;
    TradeFields t;
    const Layout layout = match_futures(text, q, t);
    if (layout != Layout::None) parser.read_by_layout(text.size());
    switch (layout) {
        case Layout::BookTicker: return book_ticker_record(q, Exchange::BinanceFutures, now_ms);
        case Layout::Trade: return trade_record(t, Exchange::BinanceFutures, now_ms);
        case Layout::None: break;
    }
    return read_futures(parser, text, now_ms);
}

FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    return parse_spot_message(parser, text, now_ms, Exchange::Binance);
}

FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms, Exchange exchange) {
    BookTickerFields q;
    TradeFields t;
    const Layout layout = match_spot(text, q, t);
    if (layout != Layout::None) parser.read_by_layout(text.size());
    switch (layout) {
        case Layout::BookTicker: return book_ticker_record(q, exchange, now_ms);
        case Layout::Trade: return trade_record(t, exchange, now_ms);
        case Layout::None: break;
    }
    return read_spot(parser, text, now_ms, exchange);
}

namespace layout {

std::optional<FrameResult> match_futures_message(std::string_view text, std::int64_t now_ms) {
    BookTickerFields q;
    TradeFields t;
    switch (match_futures(text, q, t)) {
        case Layout::BookTicker: return book_ticker_record(q, Exchange::BinanceFutures, now_ms);
        case Layout::Trade: return trade_record(t, Exchange::BinanceFutures, now_ms);
        case Layout::None: break;
    }
    return std::nullopt;
}

std::optional<FrameResult> match_spot_message(std::string_view text, std::int64_t now_ms, Exchange exchange) {
    BookTickerFields q;
    TradeFields t;
    switch (match_spot(text, q, t)) {
        case Layout::BookTicker: return book_ticker_record(q, exchange, now_ms);
        case Layout::Trade: return trade_record(t, exchange, now_ms);
        case Layout::None: break;
    }
    return std::nullopt;
}

FrameResult read_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    return read_futures(parser, text, now_ms);
}

FrameResult read_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms, Exchange exchange) {
    return read_spot(parser, text, now_ms, exchange);
}

}  // namespace layout

}  // namespace corvanite::mkt_data_stream::binance
