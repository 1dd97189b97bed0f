#include "exchange_lib/api/gateio/market_frames.hpp"

#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/utils/checked_int.hpp"

namespace corvanite::gateio::market {

namespace bj = boost::json;
using namespace detail;
using primitives::DataMsg;
using primitives::Exchange;

namespace {

std::optional<DataMsg> make(const primitives::Symbol& s, primitives::MarketData payload, std::int64_t now_ms) {
    return DataMsg{Exchange::Gateio, s, std::move(payload), now_ms};
}

std::optional<std::int64_t> trade_ts(const bj::object& o) {
    if (auto ms = whole(o, "create_time_ms")) return *ms;
    if (auto s = integer(o, "create_time")) return utils::seconds_to_ms(*s);
    return std::nullopt;
}

std::optional<DataMsg> candle(const bj::value& v, std::int64_t now_ms, bool spot) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const auto name = text(*o, "n");
    if (!name) return std::nullopt;
    const auto sep = name->find('_');
    if (sep == std::string_view::npos) return std::nullopt;
    const auto sym = exchange::gateio::symbol_from_native(name->substr(sep + 1));
    const auto t = whole(*o, "t");
    const auto open = number(*o, "o");
    const auto high = number(*o, "h");
    const auto low = number(*o, "l");
    const auto close = number(*o, "c");
    const auto open_ms = t ? utils::seconds_to_ms(*t) : std::nullopt;
    const auto close_ms = t ? utils::seconds_to_ms(*t, 60000) : std::nullopt;
    if (!sym || !open_ms || !close_ms || !open || !high || !low || !close) return std::nullopt;
    const double v_member = number(*o, "v").value_or(0.0);
    const double a_member = number(*o, "a").value_or(0.0);
    primitives::Bar bar{*open, *high, *low, *close, spot ? a_member : v_member, spot ? v_member : a_member,
                        *open_ms, *close_ms};
    return make(*sym, bar, now_ms);
}

template <class Parse>
void each(const bj::value& result, bool arrays_only, std::vector<DataMsg>& out, std::int64_t now_ms, Parse parse) {
    if (const bj::array* arr = result.if_array()) {
        for (const bj::value& e : *arr) {
            if (auto m = parse(e, now_ms)) out.push_back(std::move(*m));
        }
    } else if (!arrays_only) {
        if (auto m = parse(result, now_ms)) out.push_back(std::move(*m));
    }
}

}  // namespace

std::string channel_name(ChannelKind kind, bool spot) {
    std::string out = spot ? "spot." : "futures.";
    switch (kind) {
        case ChannelKind::BookTicker: out += "book_ticker"; break;
        case ChannelKind::Trades: out += "trades"; break;
        case ChannelKind::Candlesticks: out += "candlesticks"; break;
    }
    return out;
}

std::optional<DataMsg> parse_book_ticker(const bj::value& v, std::int64_t now_ms) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const auto sym = symbol(*o, "s");
    const auto bid = number(*o, "b");
    const auto ask = number(*o, "a");
    const auto ts = integer(*o, "t");
    if (!sym || !bid || !ask || !ts) return std::nullopt;
    primitives::BookTicker t;
    t.bid = *bid;
    t.ask = *ask;
    t.bid_size = number(*o, "B").value_or(0.0);
    t.ask_size = number(*o, "A").value_or(0.0);
    const bj::value* u = jr::field(*o, "u");
    if (u != nullptr && u->is_uint64()) t.seq_num = u->get_uint64();
    if (u != nullptr && u->is_int64() && u->get_int64() >= 0) t.seq_num = static_cast<std::uint64_t>(u->get_int64());
    t.ts_ms = *ts;
    return make(*sym, t, now_ms);
}

std::optional<DataMsg> parse_futures_trades(const bj::value& v, std::int64_t now_ms) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const auto sym = symbol(*o, "contract");
    const auto size = number(*o, "size");
    const auto price = number(*o, "price");
    const auto ts = trade_ts(*o);
    if (!sym || !size || !price || !ts) return std::nullopt;
    primitives::Trade t{*size < 0 ? primitives::Side::Sell : primitives::Side::Buy, *price, std::fabs(*size), *ts};
    return make(*sym, t, now_ms);
}

std::optional<DataMsg> parse_spot_trades(const bj::value& v, std::int64_t now_ms) {
    const bj::object* o = v.if_object();
    if (o == nullptr) return std::nullopt;
    const auto sym = symbol(*o, "currency_pair");
    const auto side = text(*o, "side");
    const auto price = number(*o, "price");
    const auto amount = number(*o, "amount");
    const auto ts = trade_ts(*o);
    if (!sym || !price || !amount || !ts) return std::nullopt;
    primitives::Side s;
    if (side == std::optional<std::string_view>("buy")) {
        s = primitives::Side::Buy;
    } else if (side == std::optional<std::string_view>("sell")) {
        s = primitives::Side::Sell;
    } else {
        return std::nullopt;
    }
    return make(*sym, primitives::Trade{s, *price, *amount, *ts}, now_ms);
}

std::optional<DataMsg> parse_spot_candles(const bj::value& v, std::int64_t now_ms) { return candle(v, now_ms, true); }
std::optional<DataMsg> parse_futures_candles(const bj::value& v, std::int64_t now_ms) { return candle(v, now_ms, false); }

std::vector<DataMsg> dispatch(const bj::value& frame, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* o = frame.if_object();
    if (o == nullptr) return out;
    const auto event = text(*o, "event");
    if (event != std::optional<std::string_view>("update") && event != std::optional<std::string_view>("all")) return out;
    const auto channel = text(*o, "channel");
    if (!channel) return out;
    static const bj::value null_value;
    const bj::value* result = jr::field(*o, "result");
    if (result == nullptr) result = &null_value;
    const std::string_view ch = *channel;
    if (ch == "spot.book_ticker" || ch == "futures.book_ticker") {
        if (result->is_object()) {
            if (auto m = parse_book_ticker(*result, now_ms)) out.push_back(std::move(*m));
        }
    } else if (ch == "spot.trades") {
        each(*result, false, out, now_ms, parse_spot_trades);
    } else if (ch == "futures.trades") {
        each(*result, true, out, now_ms, parse_futures_trades);
    } else if (ch == "spot.candlesticks") {
        each(*result, false, out, now_ms, parse_spot_candles);
    } else if (ch == "futures.candlesticks") {
        each(*result, true, out, now_ms, parse_futures_candles);
    }
    return out;
}

}  // namespace corvanite::gateio::market
