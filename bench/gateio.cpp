// Gate.io WebSocket frames on the hot paths: a book-ticker push from received text to the
// executor event, and the signed futures place frame a logged-in connection writes.
//
// BM_SimdjsonGateio* is the floor the book-ticker reader is measured against: the same fields
// out of the same frame with simdjson on-demand and nothing else. Goal: the reader within 1.5x
// of it, as BM_Gateio*Ratio reports (both sides timed in turn, batch by batch, in one run, so a
// loaded machine slows both alike), and no allocation per frame (allocs_per_frame).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>
#include <simdjson.h>


#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/gateio/market_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"

namespace {

using namespace corvanite;

constexpr const char* kBookTicker =
    R"({"time":1615366379,"time_ms":1615366379123,"channel":"futures.book_ticker","event":"update",)"
    R"("result":{"t":1615366379123,"u":2517661076,"s":"BTC_USDT","b":"54696.6","B":37000,"a":"54696.7","A":47061}})";
constexpr const char* kSpotBookTicker =
    R"({"time":1606292218,"time_ms":1606292218231,"channel":"spot.book_ticker","event":"update",)"
    R"("result":{"t":1606292218213,"u":48733182,"s":"ETH_BTC","b":"0.05123","B":"0.0003341504","a":"0.05124","A":"0.00036"}})";

// Received text to the MarketData event, the connection's parser and record list kept.
void to_event(benchmark::State& state, const char* frame) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    const std::string text = frame;
    gateio::market::dispatch_text(parser, text, 1615366379500, kept);  // buffers at their size
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        gateio::market::dispatch_text(parser, text, 1615366379500, kept);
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

void BM_GateioBookTickerToEvent(benchmark::State& state) { to_event(state, kBookTicker); }
BENCHMARK(BM_GateioBookTickerToEvent);

void BM_GateioSpotBookTickerToEvent(benchmark::State& state) { to_event(state, kSpotBookTicker); }
BENCHMARK(BM_GateioSpotBookTickerToEvent);

// The same frame through the parsed document, the road of every other frame.
void BM_GateioBookTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kBookTicker;
    for (auto _ : state) {
        auto msgs = gateio::market::dispatch(*parser.parse(text), 1615366379500);
        benchmark::DoNotOptimize(msgs);
    }
}
BENCHMARK(BM_GateioBookTickerByDocument);

struct Fields {
    std::string_view symbol;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
    std::uint64_t seq = 0;
};

// A number in a string or a number, as Gate.io writes sizes of either market.
bool either(simdjson::ondemand::value v, double& out) {
    simdjson::ondemand::json_type t;
    if (v.type().get(t) != simdjson::SUCCESS) return false;
    if (t == simdjson::ondemand::json_type::string) return v.get_double_in_string().get(out) == simdjson::SUCCESS;
    return v.get_double().get(out) == simdjson::SUCCESS;
}

bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view channel, event;
    simdjson::ondemand::object r;
    bool ok = parser.iterate(text).get(doc) == simdjson::SUCCESS &&
              doc["channel"].get_string().get(channel) == simdjson::SUCCESS && channel.ends_with(".book_ticker") &&
              doc["event"].get_string().get(event) == simdjson::SUCCESS && event == "update" &&
              doc["result"].get_object().get(r) == simdjson::SUCCESS;
    return ok && r["t"].get_int64().get(f.ts) == simdjson::SUCCESS && r["u"].get_uint64().get(f.seq) == simdjson::SUCCESS &&
           r["s"].get_string().get(f.symbol) == simdjson::SUCCESS &&
           r["b"].get_double_in_string().get(f.bid) == simdjson::SUCCESS && either(r["B"], f.bid_size) &&
           r["a"].get_double_in_string().get(f.ask) == simdjson::SUCCESS && either(r["A"], f.ask_size);
}

void BM_SimdjsonGateioBookTicker(benchmark::State& state) {
    const simdjson::padded_string text(std::string_view{kBookTicker});
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        Fields f;
        if (!simdjson_fields(parser, text, f)) {
            state.SkipWithError("simdjson read failed");
            break;
        }
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_SimdjsonGateioBookTicker);

// The reader against the floor in one run (bench/hot_ratio.hpp).
void ratio(benchmark::State& state, const FrameMix& mix) {
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            kept.clear();
            gateio::market::dispatch_text(reader, text, 1615366379500, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = simdjson_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_GateioBookTickerRatio(benchmark::State& state) { ratio(state, frame_mix({kBookTicker}, "BTC")); }
BENCHMARK(BM_GateioBookTickerRatio);

void BM_GateioSpotBookTickerRatio(benchmark::State& state) { ratio(state, frame_mix({kSpotBookTicker}, "BTC")); }
BENCHMARK(BM_GateioSpotBookTickerRatio);

void BM_GateioSignedFuturesPlaceFrame(benchmark::State& state) {
    const credential::GateioCredential credential{"bench", "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6",
                                                  "GATESECRETFORBENCHMARKS0123456789abcdef0123456789abcdef"};
    primitives::OrderRequest r;
    r.client_order_id = "t-1700000000000000001";
    r.symbol = primitives::Symbol{"btc", "usdt"};
    r.size = 10;
    r.price = 65000.1;
    r.side = primitives::Side::Sell;
    r.time_in_force = primitives::TimeInForce::PostOnly;
    std::int64_t id = 2;
    for (auto _ : state) {
        std::string frame = ws_api::gateio::msg::futures_order_place(credential, std::to_string(id++), r, 1700000000);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_GateioSignedFuturesPlaceFrame);

}  // namespace

