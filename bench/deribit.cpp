// Deribit frames on the hot paths: a ticker notification from received text to the executor
// event, the private/buy frame a logged-in connection writes for a request, and the reading of
// its reply.
//
// BM_SimdjsonDeribitTicker is the floor the ticker reader is measured against: the same
// fields out of the same notification with simdjson on-demand and nothing else. Goal: the
// reader within 1.5x of it, as BM_DeribitTickerRatio reports (both sides timed in turn, batch
// by batch, in one run), and no allocation per notification (allocs_per_frame).
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/object.hpp>
#include <simdjson.h>


#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"

namespace {

using namespace corvanite;

constexpr const char* kTicker =
    R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.BTC_USDC-PERPETUAL.100ms","data":{)"
    R"("timestamp":1700000000500,"stats":{"volume_usd":1.0,"volume":0.5,"price_change":0.1,"low":63000.0,"high":65000.0},)"
    R"("state":"open","settlement_price":64000.0,"open_interest":12.5,"min_price":63000.0,"max_price":65000.0,)"
    R"("mark_price":64001.2,"last_price":64001.0,"interest_value":0.0,"instrument_name":"BTC_USDC-PERPETUAL",)"
    R"("index_price":64000.5,"funding_8h":0.0001,"estimated_delivery_price":64000.5,"current_funding":0.0,)"
    R"("best_bid_price":64001.0,"best_bid_amount":0.75,"best_ask_price":64002.0,"best_ask_amount":1.25}}})";
constexpr const char* kBuyReply =
    R"({"jsonrpc":"2.0","id":"12","result":{"trades":[],"order":{"web":false,"time_in_force":"good_til_cancelled",)"
    R"("post_only":true,"order_type":"limit","order_state":"open","order_id":"USDC-1234567","label":"1702555534000001",)"
    R"("instrument_name":"BTC_USDC-PERPETUAL","filled_amount":0,"direction":"buy","amount":0.1,"price":64000}},)"
    R"("usIn":1702555534988123,"usOut":1702555534990456,"usDiff":2333,"testnet":false})";

// Received text to the MarketData event, the connection's parser and record list kept.
void BM_DeribitTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    const std::string text = kTicker;
    (void)deribit::stream::ticker_text(parser, text, 1700000000600, kept);  // buffers at their size
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        if (!deribit::stream::ticker_text(parser, text, 1700000000600, kept) || kept.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_DeribitTickerToEvent);

// The same notification through the parsed document, the road of every other message.
void BM_DeribitTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kTicker;
    for (auto _ : state) {
        auto msgs = deribit::stream::market_dispatch(*parser.parse(text), 1700000000600);
        if (msgs.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_DeribitTickerByDocument);

struct Fields {
    std::string_view instrument;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view method, channel;
    simdjson::ondemand::object params, d;
    bool ok = parser.iterate(text).get(doc) == simdjson::SUCCESS &&
              doc["method"].get_string().get(method) == simdjson::SUCCESS && method == "subscription" &&
              doc["params"].get_object().get(params) == simdjson::SUCCESS &&
              params["channel"].get_string().get(channel) == simdjson::SUCCESS && channel.starts_with("ticker.") &&
              params["data"].get_object().get(d) == simdjson::SUCCESS;
    // In the order Deribit writes them.
    return ok && d["timestamp"].get_int64().get(f.ts) == simdjson::SUCCESS &&
           d["instrument_name"].get_string().get(f.instrument) == simdjson::SUCCESS &&
           d["best_bid_price"].get_double().get(f.bid) == simdjson::SUCCESS &&
           d["best_bid_amount"].get_double().get(f.bid_size) == simdjson::SUCCESS &&
           d["best_ask_price"].get_double().get(f.ask) == simdjson::SUCCESS &&
           d["best_ask_amount"].get_double().get(f.ask_size) == simdjson::SUCCESS;
}

void BM_SimdjsonDeribitTicker(benchmark::State& state) {
    const simdjson::padded_string text(std::string_view{kTicker});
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
BENCHMARK(BM_SimdjsonDeribitTicker);

// The reader against the floor in one run (bench/hot_ratio.hpp).
void BM_DeribitTickerRatio(benchmark::State& state) {
    const FrameMix mix = frame_mix({kTicker}, "BTC");
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            kept.clear();
            benchmark::DoNotOptimize(deribit::stream::ticker_text(reader, text, 1700000000600, kept));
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
BENCHMARK(BM_DeribitTickerRatio);

void BM_DeribitBuyFrame(benchmark::State& state) {
    const primitives::OrderRequest order{"1702555534000001", primitives::Symbol{"btc", "usdc"},
                                         primitives::TimeInForce::PostOnly, 0.1, 64000.5, primitives::Side::Buy, false};
    std::uint64_t id = 1;
    for (auto _ : state) {
        std::string frame = ws_api::deribit::msg::place_order(std::to_string(id++), order, primitives::InstrumentKind::Perpetual,
                                                                    1700000010123);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_DeribitBuyFrame);

void BM_DeribitBuyReply(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kBuyReply;
    for (auto _ : state) {
        const boost::json::value* doc = parser.parse(text);
        auto result = ws_api::deribit::msg::parse_result(doc->get_object());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_DeribitBuyReply);

}  // namespace
