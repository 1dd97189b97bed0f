// Bybit WebSocket frames on the hot paths: a linear and a spot best-bid-and-offer push from
// received text to the executor event, an order.create frame from the order request, and the
// private-stream order and execution pushes that follow it. allocs_per_frame counts the
// allocations of one market frame once the connection's buffers have grown.
//
// BM_Bybit*Ratio hold the market reader against its floor, simdjson on-demand reading the same
// fields and nothing else, in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/bybit/market_frames.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"

namespace {

using namespace corvanite;

constexpr const char* kLinearTicker =
    R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"symbol":"BTCUSDT","bid1Price":"43000.10",)"
    R"("bid1Size":"3.512","ask1Price":"43000.20","ask1Size":"0.104"},"cs":24987956059,"ts":1702555540010})";
// The snapshot that opens the linear stream, every field Bybit documents (its example).
constexpr const char* kLinearSnapshot =
    R"({"topic":"tickers.BTCUSDT","type":"snapshot","data":{"symbol":"BTCUSDT","tickDirection":"PlusTick",)"
    R"("price24hPcnt":"0.017103","lastPrice":"17216.00","prevPrice24h":"16926.50","highPrice24h":"17281.50",)"
    R"("lowPrice24h":"16915.00","prevPrice1h":"17238.00","markPrice":"17217.33","indexPrice":"17227.36",)"
    R"("openInterest":"68744.761","openInterestValue":"1183601235.91","turnover24h":"1570383121.943499",)"
    R"("volume24h":"91705.276","nextFundingTime":"1673280000000","fundingRate":"-0.000212","bid1Price":"17215.50",)"
    R"("bid1Size":"84.489","ask1Price":"17216.00","ask1Size":"83.020"},"cs":24987956059,"ts":1673272861686})";
constexpr const char* kSpotBest =
    R"({"topic":"orderbook.1.BTCUSDT","type":"snapshot","ts":1702555540010,"data":{"s":"BTCUSDT",)"
    R"("b":[["43000.10","1.21"]],"a":[["43000.11","0.66"]],"u":18521288,"seq":7961638724},"cts":1702555540008})";
constexpr const char* kOrderPush =
    R"({"id":"5923240c6880ab-c59f-420b-9adb-3639adc9dd90","topic":"order","creationTime":1702555535000,"data":[)"
    R"({"symbol":"BTCUSDT","orderId":"5cf98598-39a7-459e-97bf-76ca765ee020","side":"Sell","orderType":"Limit",)"
    R"("cancelType":"UNKNOWN","price":"43000.1","qty":"0.01","timeInForce":"PostOnly","orderStatus":"PartiallyFilled",)"
    R"("orderLinkId":"1702555534000001","reduceOnly":false,"leavesQty":"0.006","cumExecQty":"0.004","avgPrice":"43000.1",)"
    R"("positionIdx":0,"cumExecFee":"0.0172","createdTime":"1702555534444","updatedTime":"1702555534990",)"
    R"("rejectReason":"EC_NoError","category":"linear","feeCurrency":"USDT"}]})";
constexpr const char* kExecutionPush =
    R"({"topic":"execution","id":"386825804_BTCUSDT_140612148849382","creationTime":1702555535000,"data":[)"
    R"({"category":"linear","symbol":"BTCUSDT","execFee":"0.0172","execId":"0ab1bdf7-4219-438b-b30a-32ec863018f7",)"
    R"("execPrice":"43000.1","execQty":"0.004","execType":"Trade","orderId":"5cf98598-39a7-459e-97bf-76ca765ee020",)"
    R"("orderLinkId":"1702555534000001","orderType":"Limit","side":"Sell","execTime":"1702555534988","isMaker":true,)"
    R"("execPnl":"0.5","feeCurrency":"USDT"}]})";

// The connection's parser, book and record list kept between frames, as the stream keeps them.
void to_event(benchmark::State& state, const char* frame, bool spot) {
    api::FrameParser parser;
    mkt_data_stream::bybit::TopOfBook book;
    std::vector<primitives::DataMsg> kept;
    const std::string text = frame;
    mkt_data_stream::bybit::parse_text(parser, text, spot, book, 1702555540500, kept);  // buffers at their size
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        mkt_data_stream::bybit::parse_text(parser, text, spot, book, 1702555540500, kept);
        if (kept.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

struct Fields {
    std::string_view topic, symbol;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
    std::uint64_t seq = 0;  // the reader keeps the sequence ("cs", "u") in its record
};

// The floors: the fields in the order Bybit writes them.
bool linear_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object d;
    std::string_view type;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["topic"].get_string().get(f.topic) == simdjson::SUCCESS &&
           f.topic.starts_with("tickers.") && doc["type"].get_string().get(type) == simdjson::SUCCESS &&
           doc["data"].get_object().get(d) == simdjson::SUCCESS && d["symbol"].get_string().get(f.symbol) == simdjson::SUCCESS &&
           d["bid1Price"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
           d["bid1Size"].get_double_in_string().get(f.bid_size) == simdjson::SUCCESS &&
           d["ask1Price"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
           d["ask1Size"].get_double_in_string().get(f.ask_size) == simdjson::SUCCESS &&
           doc["cs"].get_uint64().get(f.seq) == simdjson::SUCCESS && doc["ts"].get_int64().get(f.ts) == simdjson::SUCCESS;
}

bool level(simdjson::ondemand::object& d, std::string_view key, double& price, double& size) {
    simdjson::ondemand::array levels;
    if (d[key].get_array().get(levels) != simdjson::SUCCESS) return false;
    for (auto l : levels) {
        simdjson::ondemand::array pair;
        if (l.get_array().get(pair) != simdjson::SUCCESS) return false;
        int at = 0;
        for (auto x : pair) {
            if (x.get_double_in_string().get(at == 0 ? price : size) != simdjson::SUCCESS) return false;
            ++at;
        }
        return at == 2;
    }
    return false;
}

bool spot_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object d;
    std::string_view type;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["topic"].get_string().get(f.topic) == simdjson::SUCCESS &&
           f.topic.starts_with("orderbook.1.") && doc["type"].get_string().get(type) == simdjson::SUCCESS &&
           doc["ts"].get_int64().get(f.ts) == simdjson::SUCCESS && doc["data"].get_object().get(d) == simdjson::SUCCESS &&
           d["s"].get_string().get(f.symbol) == simdjson::SUCCESS && level(d, "b", f.bid, f.bid_size) &&
           level(d, "a", f.ask, f.ask_size) && d["u"].get_uint64().get(f.seq) == simdjson::SUCCESS;
}

template <class Floor>
void ratio(benchmark::State& state, const FrameMix& mix, bool spot, Floor floor_fields) {
    api::FrameParser reader;
    mkt_data_stream::bybit::TopOfBook book;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            mkt_data_stream::bybit::parse_text(reader, text, spot, book, 1702555540500, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = floor_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

// A linear connection's mix: the snapshot of each symbol, then its deltas.
void BM_BybitLinearTickerRatio(benchmark::State& state) {
    ratio(state, frame_mix({kLinearSnapshot, kLinearTicker, kLinearTicker, kLinearTicker}, "BTC"), false, linear_fields);
}
BENCHMARK(BM_BybitLinearTickerRatio);

void BM_BybitSpotBestRatio(benchmark::State& state) { ratio(state, frame_mix({kSpotBest}, "BTC"), true, spot_fields); }
BENCHMARK(BM_BybitSpotBestRatio);

void BM_BybitLinearTickerToEvent(benchmark::State& state) { to_event(state, kLinearTicker, false); }
BENCHMARK(BM_BybitLinearTickerToEvent);

void BM_BybitSpotBestToEvent(benchmark::State& state) { to_event(state, kSpotBest, true); }
BENCHMARK(BM_BybitSpotBestToEvent);

// The same frame through the parsed document, the road of every other frame.
void BM_BybitLinearTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    mkt_data_stream::bybit::TopOfBook book;
    const std::string text = kLinearTicker;
    for (auto _ : state) {
        auto msgs = mkt_data_stream::bybit::parse_frame(*parser.parse(text), false, book, 1702555540500);
        benchmark::DoNotOptimize(msgs);
    }
}
BENCHMARK(BM_BybitLinearTickerByDocument);

// The whole order.create frame from the order request; Bybit signs the connection once at
// login, so the frame carries the header block and no signature of its own.
void BM_BybitOrderCreateFrame(benchmark::State& state) {
    const primitives::OrderRequest order{"1702555534000001", primitives::Symbol{"btc", "usdt"},
                                         primitives::TimeInForce::PostOnly, 0.001, 43000.1, primitives::Side::Sell, false};
    for (auto _ : state) {
        std::string frame = ws_api::bybit::msg::order_create("12", order, "BTCUSDT", false, 1702555534000);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_BybitOrderCreateFrame);

void pushes(benchmark::State& state, const char* frame) {
    api::FrameParser parser;
    const std::string text = frame;
    const std::vector<primitives::Symbol> symbols;
    for (auto _ : state) {
        auto events = user_data_stream::bybit::dispatch_text(parser, text, symbols, false);
        benchmark::DoNotOptimize(events);
    }
}

void BM_BybitOrderPushToEvents(benchmark::State& state) { pushes(state, kOrderPush); }
BENCHMARK(BM_BybitOrderPushToEvents);

void BM_BybitExecutionPushToEvents(benchmark::State& state) { pushes(state, kExecutionPush); }
BENCHMARK(BM_BybitExecutionPushToEvents);

}  // namespace
