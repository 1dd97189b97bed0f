// Aster's hot paths beside the Binance figures (bench/binance_parse, bench/signing): a
// bookTicker frame to the executor's MarketData event, and a signed v3 order request (the
// EIP-712 signature of the query) next to the v1 HMAC one.
#include <benchmark/benchmark.h>

#include <string>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"

namespace {

using namespace corvanite;

constexpr std::string_view kFrame =
    R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,"T":1568014460891,)"
    R"("s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})";
const std::string kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";

primitives::OrderRequest order() {
    primitives::OrderRequest o;
    o.client_order_id = "x-1718000000000-42";
    o.symbol = primitives::Symbol{"btc", "usdt"};
    o.time_in_force = primitives::TimeInForce::PostOnly;
    o.size = 0.002;
    o.price = 64123.5;
    o.side = primitives::Side::Buy;
    return o;
}

void BM_Aster_BookTickerFrameToEvent(benchmark::State& state) {
    auto [tx, rx] = events::event_channel();
    mkt_data_stream::aster::AsterMarketStream stream({primitives::Symbol{"btc", "usdt"}},
                                                     {mkt_data_stream::aster::Channel::BookTicker}, tx, false, false);
    for (auto _ : state) {
        stream.take_now(kFrame);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_Aster_BookTickerFrameToEvent);

void BM_Aster_SignedV3OrderQuery(benchmark::State& state) {
    const auto params = *aster::rest::place_params(order(), false);
    const std::string user = "0x2222222222222222222222222222222222222222";
    std::uint64_t nonce = 1718000000000000;
    for (auto _ : state) {
        auto q = aster::sign::sign_request(params, user, user, ++nonce, kKey, false);
        benchmark::DoNotOptimize(q->data());
    }
}
BENCHMARK(BM_Aster_SignedV3OrderQuery);

void BM_Aster_SignedV1OrderQuery(benchmark::State& state) {
    const auto params = *aster::rest::place_params(order(), false);
    binance::Signer signer(credential::BinanceCredential{"aster-perp-v1", "key", std::string(64, 's'), std::nullopt});
    for (auto _ : state) {
        std::string q = binance::build_query(params);
        q.append("&recvWindow=5000&timestamp=1718000000000");
        signer.sign_query(q);
        benchmark::DoNotOptimize(q.data());
    }
}
BENCHMARK(BM_Aster_SignedV1OrderQuery);

}  // namespace
