#include "exchange_lib/api/okx/market_frames.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/okx/parse_common.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/ws_stream/parse_helpers.hpp"

namespace corvanite::mkt_data_stream::okx {

namespace bj = boost::json;
using namespace corvanite::okx::parsers::detail;
using primitives::Exchange;

std::string_view channel_name(OkxStreamChannel channel, bool vip) {
    switch (channel) {
        case OkxStreamChannel::BookTicker: return "bbo-tbt";
        case OkxStreamChannel::Trades: return "trades";
        case OkxStreamChannel::Candles: return "candle1m";
        case OkxStreamChannel::Books: return vip ? "books-l2-tbt" : "books";
    }
    return "";
}

std::optional<std::string> subscription(const std::vector<Instrument>& instruments,
                                        const std::vector<OkxStreamChannel>& channels, bool vip, bool business) {
    std::string out = R"({"op":"subscribe","args":[)";
    bool any = false;
    for (const Instrument& inst : instruments) {
        const std::string native = exchange::okx::symbol_to_native(inst.symbol, inst.kind);
        for (OkxStreamChannel ch : channels) {
            if ((ch == OkxStreamChannel::Candles) != business) continue;
            if (any) out.push_back(',');
            any = true;
            out.append(R"({"channel":")").append(channel_name(ch, vip)).append(R"(","instId":)");
            json_text::append_string(out, native);
            out.push_back('}');
        }
    }
    if (!any) return std::nullopt;
    out.append("]}");
    return out;
}

namespace {

// The first level [price, size, ...] of a side.
bool best_level(const bj::object& d, std::string_view key, double& price, double& size) {
    const bj::array* side = jr::array_field(d, key);
    if (side == nullptr || side->empty()) return false;
    const bj::array* level = (*side)[0].if_array();
    if (level == nullptr || level->size() < 2) return false;
    const auto p = jr::decimal_text(&(*level)[0]);
    const auto s = jr::decimal_text(&(*level)[1]);
    if (!p || !s) return false;
    price = *p;
    size = *s;
    return true;
}

std::optional<primitives::BookTicker> bbo(const bj::object& d) {
    primitives::BookTicker t;
    if (!best_level(d, "asks", t.ask, t.ask_size) || !best_level(d, "bids", t.bid, t.bid_size)) return std::nullopt;
    const auto ts = integer_member(d, "ts");
    if (!ts) return std::nullopt;
    t.ts_ms = *ts;
    if (const auto seq = jr::integer_field(d, "seqId"); seq && *seq >= 0) t.seq_num = static_cast<std::uint64_t>(*seq);
    return t;
}

std::optional<primitives::Trade> trade(const bj::object& d) {
    const auto px = decimal_member(d, "px"), sz = decimal_member(d, "sz");
    const auto ts = integer_member(d, "ts");
    const auto side = jr::text_field(d, "side");
    if (!px || !sz || !ts || !side || (*side != "buy" && *side != "sell")) return std::nullopt;
    return primitives::Trade{*side == "buy" ? primitives::Side::Buy : primitives::Side::Sell, *px, *sz, *ts};
}

std::optional<primitives::Bar> candle(const bj::value& v) {
    const bj::array* row = v.if_array();
    if (row == nullptr || row->size() < 9) return std::nullopt;
    const auto confirm = jr::text(&(*row)[8]);
    if (!confirm || *confirm == "0") return std::nullopt;
    const auto ts_text = jr::text(&(*row)[0]);
    std::int64_t ts = 0;
    if (!ts_text || integer_text_error(*ts_text, ts)) return std::nullopt;
    const auto o = jr::decimal_text(&(*row)[1]), h = jr::decimal_text(&(*row)[2]), l = jr::decimal_text(&(*row)[3]),
               c = jr::decimal_text(&(*row)[4]), vol = jr::decimal_text(&(*row)[5]),
               quote = jr::decimal_text(&(*row)[7]);
    if (!o || !h || !l || !c || !vol || !quote) return std::nullopt;
    return primitives::Bar{*o, *h, *l, *c, *vol, *quote, ts, ts + 60000};
}

std::optional<primitives::BookL2> book(const bj::object& d, std::optional<std::string_view> action) {
    const bj::array* asks = jr::array_field(d, "asks");
    const bj::array* bids = jr::array_field(d, "bids");
    const auto seq = jr::integer_field(d, "seqId");
    const auto prev = jr::integer_field(d, "prevSeqId");
    const auto ts = integer_member(d, "ts");
    if (asks == nullptr || bids == nullptr || !seq || !prev || !ts) return std::nullopt;
    primitives::BookL2 b;
    // Without "action" (the tick-by-tick channel's first push) only a first push is a snapshot.
    b.is_snapshot = action ? *action == "snapshot" : *prev == -1;
    b.bids = parse_levels(*bids);
    b.asks = parse_levels(*asks);
    b.n_level = kBookDepth;
    b.seq_num = *seq;
    b.prev_seq_num = *prev;
    b.first_seq_num = 0;
    b.ts_ms = *ts;
    return b;
}

}  // namespace

std::vector<DataMsg> parse_frame(const bj::value& frame, std::int64_t now_ms) {
    std::vector<DataMsg> out;
    const bj::object* obj = frame.if_object();
    if (obj == nullptr) return out;
    const bj::array* data = jr::array_field(*obj, "data");
    const bj::value* arg_v = obj->if_contains("arg");
    const bj::object* arg = arg_v != nullptr ? arg_v->if_object() : nullptr;
    if (data == nullptr || data->empty() || arg == nullptr) return out;
    const auto channel = jr::text_field(*arg, "channel");
    const auto inst = jr::text_field(*arg, "instId");
    if (!channel || !inst) return out;
    auto symbol = registry::symbol_from_native(*inst, Exchange::Okx);
    if (!symbol) return out;
    const auto push = [&](primitives::MarketData payload) {
        out.push_back(DataMsg{Exchange::Okx, *symbol, std::move(payload), now_ms});
    };
    if (*channel == "bbo-tbt") {
        const bj::object* d = (*data)[0].if_object();
        if (d == nullptr) return out;
        if (auto t = bbo(*d)) push(*t);
    } else if (*channel == "trades") {
        for (const bj::value& v : *data) {
            const bj::object* d = v.if_object();
            if (d == nullptr) continue;
            if (auto t = trade(*d)) push(*t);
        }
    } else if (*channel == "candle1m") {
        for (const bj::value& v : *data) {
            if (auto b = candle(v)) push(*b);
        }
    } else if (*channel == "books" || *channel == "books-l2-tbt") {
        const bj::object* d = (*data)[0].if_object();
        if (d == nullptr) return out;
        if (auto b = book(*d, jr::text_field(*obj, "action"))) push(std::move(*b));
    }
    return out;
}

}  // namespace corvanite::mkt_data_stream::okx
