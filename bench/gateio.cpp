// Gate.io WebSocket frames on the hot paths: a book-ticker push from received text to the
// executor event, and the signed futures place frame a logged-in connection writes.
#include <string>

#include <benchmark/benchmark.h>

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

void BM_GateioBookTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kBookTicker;
    for (auto _ : state) {
        auto msgs = gateio::market::dispatch_text(parser, text, 1615366379500);
        if (msgs.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_GateioBookTickerToEvent);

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

