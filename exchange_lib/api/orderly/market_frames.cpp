#include "exchange_lib/api/orderly/market_frames.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"

namespace corvanite::orderly::market {

namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::DataMsg;

namespace {

constexpr std::int64_t kMinuteMs = 60000;

std::optional<double> num(const bj::object& o, std::string_view key) { return jr::number_or_text(jr::field(o, key)); }

std::optional<DataMsg> make(const bj::object& data, std::int64_t ts, std::int64_t now_ms) {
    const auto native = jr::text_field(data, "symbol");
    auto symbol = native ? exchange::orderly::symbol_from_native(*native) : std::nullopt;
    if (!symbol) return std::nullopt;
    DataMsg m;
    m.exchange = primitives::Exchange::Orderly;
    m.symbol = std::move(*symbol);
    m.local_ts_ms = now_ms;
    (void)ts;
    return m;
}

std::optional<DataMsg> bbo(const bj::object& data, std::int64_t ts, std::int64_t now_ms) {
    const auto bid = num(data, "bid");
    const auto ask = num(data, "ask");
    if (!bid || !ask) return std::nullopt;
    auto m = make(data, ts, now_ms);
    if (!m) return std::nullopt;
    primitives::BookTicker t;
    t.bid = *bid;
    t.ask = *ask;
    t.bid_size = num(data, "bidSize").value_or(0.0);
    t.ask_size = num(data, "askSize").value_or(0.0);
    t.ts_ms = ts;
    m->payload = t;
    return m;
}

std::optional<DataMsg> trade(const bj::object& data, std::int64_t ts, std::int64_t now_ms) {
    const auto price = num(data, "price");
    const auto size = num(data, "size");
    const auto side = jr::text_field(data, "side");
    if (!price || !size || !side || (*side != "BUY" && *side != "SELL")) return std::nullopt;
    auto m = make(data, ts, now_ms);
    if (!m) return std::nullopt;
    m->payload = primitives::Trade{*side == "SELL" ? primitives::Side::Sell : primitives::Side::Buy, *price, *size, ts};
    return m;
}

// The forming minute's bar, pushed every second, then the closed one once more.
std::optional<DataMsg> kline(const bj::object& data, std::int64_t ts, std::int64_t now_ms) {
    const auto open = num(data, "open");
    const auto high = num(data, "high");
    const auto low = num(data, "low");
    const auto close = num(data, "close");
    const auto start = jr::integer_field(data, "startTime");
    if (!open || !high || !low || !close || !start) return std::nullopt;
    auto m = make(data, ts, now_ms);
    if (!m) return std::nullopt;
    primitives::Bar b;
    b.open = *open;
    b.high = *high;
    b.low = *low;
    b.close = *close;
    b.volume = num(data, "volume").value_or(0.0);
    b.quote_volume = num(data, "amount").value_or(0.0);
    b.open_ts_ms = *start;
    // The last millisecond of the minute, as the REST bars have it.
    b.close_ts_ms = jr::integer_field(data, "endTime").value_or(*start + kMinuteMs) - 1;
    m->payload = b;
    return m;
}

}  // namespace

std::string topic_name(const primitives::Symbol& symbol, Topic topic) {
    std::string name = exchange::orderly::symbol_to_native(symbol, primitives::InstrumentKind::Perpetual);
    switch (topic) {
        case Topic::Bbo: return name.append("@bbo");
        case Topic::Trade: return name.append("@trade");
        case Topic::Kline1m: return name.append("@kline_1m");
    }
    return name;
}

std::string subscribe_frame(std::string_view topic) {
    std::string f = "{\"id\":";
    json_text::append_string(f, topic);
    f.append(",\"topic\":");
    json_text::append_string(f, topic);
    f.append(",\"event\":\"subscribe\"}");
    return f;
}

std::string ping_frame() { return R"({"event":"ping"})"; }
std::string pong_frame(std::int64_t ts) { return R"({"event":"pong","ts":)" + std::to_string(ts) + "}"; }

std::string stream_url(std::string_view host, std::string_view account_id) {
    return std::string(host) + "/ws/stream/" + std::string(account_id);
}

Read read_value(const bj::value& frame, std::int64_t now_ms) {
    Read out;
    const bj::object* o = frame.if_object();
    if (o == nullptr) return out;
    if (jr::text_field(*o, "event") == std::optional<std::string_view>("ping")) {
        out.reply = pong_frame(jr::integer_field(*o, "ts").value_or(now_ms));
        return out;
    }
    const auto topic = jr::text_field(*o, "topic");
    const bj::value* data = jr::field(*o, "data");
    if (!topic || data == nullptr || !data->is_object()) return out;
    const std::int64_t ts = jr::integer_field(*o, "ts").value_or(now_ms);
    std::optional<DataMsg> m;
    if (topic->ends_with("@bbo")) {
        m = bbo(data->get_object(), ts, now_ms);
    } else if (topic->ends_with("@trade")) {
        m = trade(data->get_object(), ts, now_ms);
    } else if (topic->ends_with("@kline_1m")) {
        m = kline(data->get_object(), ts, now_ms);
    }
    if (m) out.msgs.push_back(std::move(*m));
    return out;
}

Read read_text(api::FrameParser& parser, std::string_view text, std::int64_t now_ms) {
    Read out;
    read_text(parser, text, now_ms, out);
    return out;
}

}  // namespace corvanite::orderly::market
