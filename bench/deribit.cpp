// Deribit frames on the hot paths: a ticker notification from received text to the executor
// event, the private/buy frame a logged-in connection writes for a request, and the reading of
// its reply.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/object.hpp>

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

void BM_DeribitTickerToEvent(benchmark::State& state) {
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
BENCHMARK(BM_DeribitTickerToEvent);

void BM_DeribitBuyFrame(benchmark::State& state) {
    const primitives::OrderRequest order{"1702555534000001", primitives::Symbol{"btc", "usdc"},
                                         primitives::TimeInForce::PostOnly, 0.1, 64000.5, primitives::Side::Buy, false};
    std::uint64_t id = 1;
    for (auto _ : state) {
        std::string frame = ws_api::deribit::msg::place_order(std::to_string(id++), order, primitives::InstrumentKind::Perpetual);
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
