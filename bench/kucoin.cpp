// KuCoin REST on the order path: the futures order body with its signed header set (three
// HMACs: request, passphrase, partner), and the reading of an open-orders page.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/api/kucoin/sign.hpp"

namespace {

using namespace corvanite;

constexpr const char* kPage =
    R"({"currentPage":1,"pageSize":100,"totalNum":1,"totalPage":1,"items":[{"id":"64507d02921f1c0001ff6892",)"
    R"("symbol":"XBTUSDTM","type":"limit","side":"buy","price":"65000","size":2,"timeInForce":"GTC",)"
    R"("postOnly":true,"clientOid":"1702555534000001","createdAt":1700000000000,"updatedAt":1700000000500,)"
    R"("filledSize":0,"reduceOnly":false}]})";

void BM_KucoinSignedFuturesOrder(benchmark::State& state) {
    const credential::KucoinCredential cred{"bench", "kc-key-1", "kc-secret-for-tests", "kc pass", "2"};
    const kucoin::PartnerKeys partners{"11111111-2222-3333-4444-555555555555", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"};
    const primitives::Symbol btc{"btc", "usdt"};
    std::int64_t ts = 1700000000000;
    for (auto _ : state) {
        auto body = kucoin::client::order_body("1702555534000001", btc, primitives::Side::Buy, 65000.0, 2.0,
                                               primitives::TimeInForce::PostOnly, false);
        std::string payload = "/api/v1/orders";
        payload.append(*body);
        auto headers = kucoin::auth_headers(cred, "POST", payload, false, ts++, partners);
        benchmark::DoNotOptimize(headers);
    }
}
BENCHMARK(BM_KucoinSignedFuturesOrder);

void BM_KucoinOpenOrdersPage(benchmark::State& state) {
    const auto data = boost::json::parse(kPage);
    for (auto _ : state) {
        auto page = kucoin::parsers::parse_open_orders(data);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_KucoinOpenOrdersPage);

}  // namespace
