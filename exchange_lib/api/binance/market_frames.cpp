#include "exchange_lib/api/binance/market_frames.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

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

FrameResult trade(od::object& data, Exchange exchange, std::int64_t now_ms) {
    std::optional<std::string_view> native, kind;
    std::optional<double> price, size;
    std::optional<std::int64_t> ts;
    std::optional<bool> buyer_is_maker;
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        switch (jo::name_code(key)) {
            case jo::name_code("s"): native = jo::text(v); break;
            case jo::name_code("p"): price = jo::decimal_text(v); break;
            case jo::name_code("q"): size = jo::decimal_text(v); break;
            case jo::name_code("T"): ts = jo::integer(v); break;
            case jo::name_code("m"): buyer_is_maker = jo::boolean(v); break;
            case jo::name_code("X"): kind = jo::text(v); break;
            default: break;
        }
        return true;
    });
    if (!read) return frame::Dropped{};
    // Futures trades also report liquidations and ADL fills, which are not market trades.
    if (exchange == Exchange::BinanceFutures && kind != "MARKET") return frame::Dropped{};
    auto symbol = symbol_of(native, exchange);
    if (!symbol || !price || !size || !ts || !buyer_is_maker) return frame::Dropped{};
    // The taker sold into a resting buy when the buyer is the maker.
    const Side side = *buyer_is_maker ? Side::Sell : Side::Buy;
    return record<Trade>(exchange, *symbol, now_ms, side, *price, *size, *ts);
}

FrameResult book_ticker(od::object& data, Exchange exchange, std::int64_t now_ms) {
    std::optional<std::string_view> native;
    std::optional<double> bid, ask, bid_size, ask_size;
    std::optional<std::int64_t> update_id, ts;
    const bool read = jo::for_each_field(data, [&](std::string_view key, od::value& v) {
        if (key.size() != 1) return true;
        switch (key[0]) {
            case 's': native = jo::text(v); break;
            case 'b': bid = jo::decimal_text(v); break;
            case 'a': ask = jo::decimal_text(v); break;
            case 'B': bid_size = jo::decimal_text(v); break;
            case 'A': ask_size = jo::decimal_text(v); break;
            case 'u': update_id = jo::integer(v); break;
            case 'T': ts = jo::integer(v); break;
            default: break;
        }
        return true;
    });
    if (!read) return frame::Dropped{};
    // Spot sends no time: the quote is stamped with the local time.
    if (exchange != Exchange::BinanceFutures) ts = now_ms;
    if (!ts) return frame::Dropped{};
    auto symbol = symbol_of(native, exchange);
    if (!symbol || !bid || !ask || !bid_size || !ask_size) return frame::Dropped{};
    // The update id is descriptive: a frame without a usable one is still a quote.
    std::optional<std::uint64_t> seq_num;
    if (update_id && *update_id >= 0) seq_num = static_cast<std::uint64_t>(*update_id);
    return record<BookTicker>(exchange, *symbol, now_ms, *bid, *ask, *bid_size, *ask_size, seq_num, *ts);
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

FrameResult parse_futures_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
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

FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    return parse_spot_message(parser, text, now_ms, Exchange::Binance);
}

FrameResult parse_spot_message(FrameParser& parser, std::string_view text, std::int64_t now_ms, Exchange exchange) {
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

}  // namespace corvanite::mkt_data_stream::binance
