// Binance REST readers: a 500-symbol futures instrument list (warm-up and the hourly
// refresh) and one order reply (every portfolio-margin order call), JSON parse included.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/api/binance/parse_order.hpp"

namespace {

namespace bj = boost::json;
using namespace corvanite;

// Shaped like /fapi/v1/exchangeInfo: every entry carries the venue's full filter list and
// the descriptive members the reader passes over.
std::string futures_exchange_info(int n) {
    std::string s = R"({"timezone":"UTC","serverTime":1718000000000,"futuresType":"U_MARGINED",)"
                    R"("rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":2400}],)"
                    R"("exchangeFilters":[],"assets":[{"asset":"USDT","marginAvailable":true}],"symbols":[)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ',';
        std::string base = "C";
        base += std::to_string(i);
        const std::string quote = (i % 5 == 0) ? "USDC" : "USDT";
        s += R"({"symbol":")" + base + quote + R"(","pair":")" + base + quote +
             R"(","contractType":"PERPETUAL","deliveryDate":4133404800000,"onboardDate":1569398400000,)"
             R"("status":"TRADING","maintMarginPercent":"2.5000","requiredMarginPercent":"5.0000","baseAsset":")" +
             base + R"(","quoteAsset":")" + quote + R"(","marginAsset":")" + quote +
             R"(","pricePrecision":2,"quantityPrecision":3,"baseAssetPrecision":8,"quotePrecision":8,)"
             R"("underlyingType":"COIN","underlyingSubType":["Layer-1"],"triggerProtect":"0.0500",)"
             R"("liquidationFee":"0.012500","marketTakeBound":"0.05","maxMoveOrderLimit":10000,"filters":[)"
             R"({"filterType":"PRICE_FILTER","maxPrice":"4529764","minPrice":"556.80","tickSize":"0.10"},)"
             R"({"filterType":"LOT_SIZE","maxQty":"1000","minQty":"0.001","stepSize":"0.001"},)"
             R"({"filterType":"MARKET_LOT_SIZE","maxQty":"120","minQty":"0.001","stepSize":"0.001"},)"
             R"({"filterType":"MAX_NUM_ORDERS","limit":200},{"filterType":"MAX_NUM_ALGO_ORDERS","limit":10},)"
             R"({"filterType":"MIN_NOTIONAL","notional":"100"},)"
             R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.0500","multiplierDown":"0.9500","multiplierDecimal":"4"}],)"
             R"("orderTypes":["LIMIT","MARKET","STOP","STOP_MARKET","TAKE_PROFIT","TAKE_PROFIT_MARKET","TRAILING_STOP_MARKET"],)"
             R"("timeInForce":["GTC","IOC","FOK","GTX","GTD"]})";
    }
    s += "]}";
    return s;
}

constexpr const char* kOrderReply = R"({"clientOrderId":"x-cv-1718000000000001","cumQty":"0.010",)"
                                    R"("cumQuote":"670.12300","executedQty":"0.010","orderId":4135081672,)"
                                    R"("avgPrice":"67012.30000","origQty":"0.025","price":"67012.30","reduceOnly":false,)"
                                    R"("side":"BUY","positionSide":"BOTH","status":"PARTIALLY_FILLED","symbol":"BTCUSDT",)"
                                    R"("timeInForce":"GTX","type":"LIMIT","selfTradePreventionMode":"NONE","goodTillDate":0,)"
                                    R"("updateTime":1718000000456,"priceMatch":"NONE"})";

void BM_FuturesExchangeInfo500(benchmark::State& state) {
    const std::string body = futures_exchange_info(500);
    for (auto _ : state) {
        bj::value v = bj::parse(body);
        auto r = binance::parsers::parse_futures_exchange_info(v);
        if (!r || r->size() != 500) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FuturesExchangeInfo500)->Unit(benchmark::kMicrosecond);

// The reader alone, on an answer already parsed.
void BM_FuturesExchangeInfo500ReaderOnly(benchmark::State& state) {
    const bj::value v = bj::parse(futures_exchange_info(500));
    for (auto _ : state) {
        auto r = binance::parsers::parse_futures_exchange_info(v);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FuturesExchangeInfo500ReaderOnly)->Unit(benchmark::kMicrosecond);

void BM_OrderReply(benchmark::State& state) {
    for (auto _ : state) {
        bj::value v = bj::parse(kOrderReply);
        auto r = binance::parsers::parse_order_response(v, primitives::InfoSource::NewOrderApi);
        if (!r) state.SkipWithError("unexpected error");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_OrderReply);

// With the parser and its buffer kept, as a connection keeps them.
void BM_OrderReplyReusedParser(benchmark::State& state) {
    bj::parser p;
    for (auto _ : state) {
        p.reset();
        p.write(kOrderReply);
        bj::value v = p.release();
        auto r = binance::parsers::parse_order_response(v, primitives::InfoSource::NewOrderApi);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_OrderReplyReusedParser);

void BM_OrderReplyReaderOnly(benchmark::State& state) {
    const bj::value v = bj::parse(kOrderReply);
    for (auto _ : state) {
        auto r = binance::parsers::parse_order_response(v, primitives::InfoSource::NewOrderApi);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_OrderReplyReaderOnly);

}  // namespace
