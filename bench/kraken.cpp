// Kraken on the hot paths: a futures ticker push from received text to the executor event,
// and a signed futures sendorder request (query, nonce and Authent) as it leaves.
#include <string>

#include <benchmark/benchmark.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/sign.hpp"
#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/events/executor_event.hpp"

namespace {

using namespace corvanite;

constexpr const char* kTicker =
    R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,)"
    R"("ask_size":2300,"volume":262306237,"dtm":-18,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,)"
    R"("change":2.995109121267192,"funding_rate":3.891007752e-9,"suspended":false,"tag":"perpetual","pair":"XBT:USD",)"
    R"("openInterest":28456180,"markPrice":34840.0,"post_only":false})";

void BM_KrakenFuturesTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kTicker;
    for (auto _ : state) {
        const boost::json::value* doc = parser.parse(text);
        auto msgs = kraken::frames::futures_market_dispatch(*doc, 1612270825300);
        if (msgs.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_KrakenFuturesTickerToEvent);

void BM_KrakenSignedSendOrder(benchmark::State& state) {
    const auto key = *kraken::SigningKey::create(
        "bench-key", "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==");
    const primitives::Symbol symbol{"btc", "usd"};
    std::int64_t id = 1;
    for (auto _ : state) {
        auto params = kraken::client::send_order_params(symbol, primitives::Side::Buy, 0.5, 65000.5,
                                                        primitives::TimeInForce::PostOnly, std::to_string(id++), false);
        const std::string query = kraken::build_query(*params);
        const std::string nonce = std::to_string(kraken::next_nonce());
        std::string authent = kraken::authent(key, query, nonce, "/api/v3/sendorder");
        benchmark::DoNotOptimize(authent);
    }
}
BENCHMARK(BM_KrakenSignedSendOrder);

}  // namespace
