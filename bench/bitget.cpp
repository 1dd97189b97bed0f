// Bitget: a public ticker push to the executor's event (the market-data path), the signed
// place-order request a REST task sends for an order (body and ACCESS header set), and the
// reading of its answer into the order response.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/api/bitget/sign.hpp"

namespace {

using namespace corvanite;

primitives::OrderRequest order() {
    primitives::OrderRequest r;
    r.client_order_id = "1702555534000001";
    r.symbol = primitives::Symbol{"btc", "usdt"};
    r.side = primitives::Side::Sell;
    r.size = 0.012;
    r.price = 43000.1;
    r.time_in_force = primitives::TimeInForce::PostOnly;
    return r;
}

credential::BitgetCredential credential() {
    return credential::BitgetCredential{"bitget-futures", "bg_4f1e2d3c4b5a69788796a5b4c3d2e1f0",
                                        "bitget-test-secret-0123456789", "pass phrase 7"};
}

// The venue's documented ticker push, as the classic public stream receives it.
constexpr std::string_view kTicker =
    R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},"data":[{)"
    R"("instId":"BTCUSDT","lastPr":"27000.5","bidPr":"27000","askPr":"27000.5","bidSz":"2.71","askSz":"8.76",)"
    R"("open24h":"27000.5","high24h":"30668.5","low24h":"26999.0","change24h":"-0.00002","fundingRate":"0.000010",)"
    R"("nextFundingTime":"1695722400000","markPrice":"27000.0","indexPrice":"25702.4","holdingAmount":"929.502",)"
    R"("baseVolume":"368.900","quoteVolume":"10152429.961","openUtc":"27000.5","symbolType":1,"symbol":"BTCUSDT",)"
    R"("deliveryPrice":"0","ts":"1695715383021"}],"ts":1695715383039})";

void BM_BitgetTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    for (auto _ : state) {
        auto msgs = bitget::market::dispatch_text(parser, kTicker, false, false, 1695715383040);
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_BitgetTickerToEvent);

void BM_BitgetSignedPlaceOrder(benchmark::State& state) {
    const auto request = order();
    const auto cred = credential();
    std::int64_t ts = 1702555534000;
    for (auto _ : state) {
        std::string body = bitget::client::order_body(request);
        auto headers = bitget::auth_headers(cred, "POST", bitget::kClassicFuturesPlacePath, "", body, ++ts);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_BitgetSignedPlaceOrder);

void BM_BitgetUnifiedSignedPlaceOrder(benchmark::State& state) {
    const auto request = order();
    const auto cred = credential();
    std::int64_t ts = 1702555534000;
    for (auto _ : state) {
        std::string body = bitget::client::uta_order_body(request);
        auto headers = bitget::auth_headers(cred, "POST", bitget::kUtaPlacePath, "", body, ++ts);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_BitgetUnifiedSignedPlaceOrder);

void BM_BitgetPlaceAnswer(benchmark::State& state) {
    const auto request = order();
    const auto data = boost::json::parse(R"({"orderId":"1177262937391050752","clientOid":"1702555534000001"})");
    for (auto _ : state) {
        auto open = bitget::client::parse_place_response(data, request);
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_BitgetPlaceAnswer);

}  // namespace
