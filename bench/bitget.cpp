// Bitget REST order entry: the signed place-order request a task sends for an order (body and
// ACCESS header set), and the reading of its answer into the order response.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "exchange_lib/api/bitget/orders.hpp"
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
