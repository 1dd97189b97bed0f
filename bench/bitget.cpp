// Bitget: a public ticker push to the executor's event (the market-data path), the signed
// place-order request a REST task sends for an order (body and ACCESS header set), and the
// reading of its answer into the order response.
//
// BM_Bitget*Ratio hold the ticker reader against its floor, simdjson on-demand reading the
// same fields and nothing else, in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/bitget/orders.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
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

// A spot pair quoted in BTC, as the venue documents its spot ticker.
constexpr std::string_view kSpotTicker =
    R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"ETHBTC"},"data":[{"instId":"ETHBTC",)"
    R"("lastPr":"0.05219","open24h":"0.05188","high24h":"0.05238","low24h":"0.05170","change24h":"0.0059",)"
    R"("bidPr":"0.05218","askPr":"0.05219","bidSz":"12.3061","askSz":"0.2104","baseVolume":"1882.1",)"
    R"("quoteVolume":"98.2","openUtc":"0.05201","changeUtc24h":"0.00346","ts":"1695702438018"}],"ts":1695702438029})";

void BM_BitgetTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    for (auto _ : state) {
        bitget::market::dispatch_text(parser, kTicker, false, false, 1695715383040, kept);
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_BitgetTickerToEvent);

// The same push through the parsed document, the road of every other frame.
void BM_BitgetTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    for (auto _ : state) {
        auto msgs = bitget::market::dispatch(*parser.parse(kTicker), false, false, 1695715383040);
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_BitgetTickerByDocument);

struct Fields {
    std::string_view channel, inst;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

// The floor: the fields in the order Bitget writes them.
bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object arg, d;
    simdjson::ondemand::array data;
    if (parser.iterate(text).get(doc) != simdjson::SUCCESS || doc["arg"].get_object().get(arg) != simdjson::SUCCESS ||
        arg["channel"].get_string().get(f.channel) != simdjson::SUCCESS || f.channel != "ticker" ||
        arg["instId"].get_string().get(f.inst) != simdjson::SUCCESS ||
        doc["data"].get_array().get(data) != simdjson::SUCCESS)
        return false;
    for (auto e : data) {
        if (e.get_object().get(d) != simdjson::SUCCESS) return false;
        return d["bidPr"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
               d["askPr"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
               d["bidSz"].get_double_in_string().get(f.bid_size) == simdjson::SUCCESS &&
               d["askSz"].get_double_in_string().get(f.ask_size) == simdjson::SUCCESS &&
               d["ts"].get_int64_in_string().get(f.ts) == simdjson::SUCCESS;
    }
    return false;
}

void ticker_ratio(benchmark::State& state, const FrameMix& mix, bool spot) {
    for (const std::string& base : mix.bases) {
        std::string lower = base;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        registry::register_symbol(primitives::Exchange::Bitget, base + "BTC", primitives::Symbol{lower, "btc"});
    }
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            bitget::market::dispatch_text(reader, text, spot, false, 1695715383040, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = simdjson_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_BitgetTickerRatio(benchmark::State& state) { ticker_ratio(state, frame_mix({kTicker}, "BTC"), false); }
BENCHMARK(BM_BitgetTickerRatio);

void BM_BitgetSpotTickerRatio(benchmark::State& state) { ticker_ratio(state, frame_mix({kSpotTicker}, "ETH"), true); }
BENCHMARK(BM_BitgetSpotTickerRatio);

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
