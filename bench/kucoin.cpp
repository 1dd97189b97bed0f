// KuCoin on the hot paths: a futures tickerV2 frame (and a spot ticker) from received text to
// the executor's MarketData event, beside BM_FuturesBookTickerToEvent of bench/binance_ws.cpp;
// the futures order body with its signed header set (three HMACs: request, passphrase,
// partner); and the reading of an open-orders page.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/parsers.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/api/kucoin/sign.hpp"

namespace {

using namespace corvanite;

constexpr const char* kPage =
    R"({"currentPage":1,"pageSize":100,"totalNum":1,"totalPage":1,"items":[{"id":"64507d02921f1c0001ff6892",)"
    R"("symbol":"XBTUSDTM","type":"limit","side":"buy","price":"65000","size":2,"timeInForce":"GTC",)"
    R"("postOnly":true,"clientOid":"1702555534000001","createdAt":1700000000000,"updatedAt":1700000000500,)"
    R"("filledSize":0,"reduceOnly":false}]})";

constexpr const char* kTickerV2 =
    R"({"topic":"/contractMarket/tickerV2:XBTUSDTM","type":"message","subject":"tickerV2","sn":1709400647210,)"
    R"("data":{"symbol":"XBTUSDTM","sequence":1709400647210,"bestBidSize":8,"bestBidPrice":"62500.0",)"
    R"("bestAskPrice":"62500.1","bestAskSize":23,"ts":1709400647210000000}})";
constexpr const char* kSpotTicker =
    R"({"type":"message","topic":"/market/ticker:BTC-USDT","subject":"trade.ticker","data":{"bestAsk":"67218.7",)"
    R"("bestAskSize":"1.24161323","bestBid":"67218.6","bestBidSize":"0.81369294","price":"67218.7",)"
    R"("sequence":"14691455768","size":"0.00001","time":1729843222921}})";

void to_event(benchmark::State& state, const char* frame, bool spot) {
    api::FrameParser parser;
    const std::string text = frame;
    for (auto _ : state) {
        auto msg = kucoin::market::dispatch_text(parser, text, spot, 1709400647300);
        if (!msg) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
        benchmark::DoNotOptimize(ev);
    }
}

void BM_KucoinTickerV2ToEvent(benchmark::State& state) { to_event(state, kTickerV2, false); }
BENCHMARK(BM_KucoinTickerV2ToEvent);

void BM_KucoinSpotTickerToEvent(benchmark::State& state) { to_event(state, kSpotTicker, true); }
BENCHMARK(BM_KucoinSpotTickerToEvent);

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
