// Orderly's hot paths, to read beside the Binance figures (bench/binance_parse, bench/signing):
// a bbo push from received text to the executor's MarketData event, and a signed place-order
// request (the JSON body and the four headers with the Ed25519 signature).
//
// BM_SimdjsonOrderlyBbo is the floor the reader is measured against: the same fields out of the
// same frame with simdjson on-demand and nothing else; BM_OrderlyBboRatio times both in turn,
// batch by batch, in one run, so a loaded machine slows both alike.
#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/api/orderly/orders.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/events/executor_event.hpp"

namespace {

using namespace corvanite;

// The venue's documented bbo push.
constexpr const char* kBbo =
    R"({"topic":"PERP_WOO_USDC@bbo","ts":1614152296945,"data":{"symbol":"PERP_WOO_USDC","ask":0.30939,"askSize":4508.53,"bid":0.30776,"bidSize":25246.14}})";

// RFC 8032 test 1 seed in Base58.
const credential::OrderlyCredential kCredential{"0xf8cfe2c5cc6a7f56708b6cb1eaaaefaada1534c2e876742e88ae53e9ea3a22de",
                                                "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb", "woofi_pro"};

// Received text to the MarketData event, the connection's parser and read kept.
bool to_event(api::FrameParser& parser, const std::string& text, orderly::market::Read& read) {
    orderly::market::read_text(parser, text, 1614152297000, read);
    if (read.msgs.empty()) return false;
    events::ExecutorEvent ev = events::ev::MarketData{std::move(read.msgs.front())};
    benchmark::DoNotOptimize(ev);
    return true;
}

void BM_OrderlyBboToEvent(benchmark::State& state) {
    api::FrameParser parser;
    orderly::market::Read read;
    const std::string text = kBbo;
    to_event(parser, text, read);  // buffers at their size
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        if (!to_event(parser, text, read)) {
            state.SkipWithError("no record");
            break;
        }
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_OrderlyBboToEvent);

// The same frame through the parsed document, the road of every other frame.
void BM_OrderlyBboByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kBbo;
    for (auto _ : state) {
        auto read = orderly::market::read_value(*parser.parse(text), 1614152297000);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_OrderlyBboByDocument);

struct Fields {
    std::string_view topic, symbol;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object d;
    bool ok = parser.iterate(text).get(doc) == simdjson::SUCCESS &&
              doc["topic"].get_string().get(f.topic) == simdjson::SUCCESS && f.topic.ends_with("@bbo") &&
              doc["ts"].get_int64().get(f.ts) == simdjson::SUCCESS && doc["data"].get_object().get(d) == simdjson::SUCCESS;
    return ok && d["symbol"].get_string().get(f.symbol) == simdjson::SUCCESS &&
           d["ask"].get_double().get(f.ask) == simdjson::SUCCESS &&
           d["askSize"].get_double().get(f.ask_size) == simdjson::SUCCESS &&
           d["bid"].get_double().get(f.bid) == simdjson::SUCCESS &&
           d["bidSize"].get_double().get(f.bid_size) == simdjson::SUCCESS;
}

void BM_SimdjsonOrderlyBbo(benchmark::State& state) {
    const simdjson::padded_string text(std::string_view{kBbo});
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
BENCHMARK(BM_SimdjsonOrderlyBbo);

void BM_OrderlyBboRatio(benchmark::State& state) {
    const FrameMix mix = frame_mix({kBbo}, "WOO");
    api::FrameParser reader;
    orderly::market::Read read;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            return to_event(reader, text, read);
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = simdjson_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}
BENCHMARK(BM_OrderlyBboRatio);

// What a place costs before it goes on the wire: the body and the signed headers.
void BM_OrderlySignedPlaceRequest(benchmark::State& state) {
    const auto signer = orderly::OrderlySigner::make(kCredential);
    primitives::OrderRequest r;
    r.client_order_id = "t-1700000000000000001";
    r.symbol = primitives::Symbol{"btc", "usdc"};
    r.size = 0.002;
    r.price = 65000.1;
    r.side = primitives::Side::Sell;
    r.time_in_force = primitives::TimeInForce::PostOnly;
    std::int64_t ts = 1700000000000;
    for (auto _ : state) {
        auto body = orderly::orders::order_body(r);
        auto headers = orderly::auth_headers(*signer, ++ts, "POST", "/v1/order", *body);
        if (!headers) {
            state.SkipWithError("signing failed");
            break;
        }
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_OrderlySignedPlaceRequest);

}  // namespace
