// KuCoin on the hot paths: a futures tickerV2 frame (and a spot ticker) from received text to
// the executor's MarketData event, beside BM_FuturesBookTickerToEvent of bench/binance_ws.cpp;
// the futures order body with its signed header set (three HMACs: request, passphrase,
// partner); and the reading of an open-orders page.
//
// BM_Kucoin*Ratio hold the ticker reader against its floor, simdjson on-demand reading the
// same fields and nothing else, in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
#include <string>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"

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

struct Fields {
    std::string_view topic, subject;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
    std::uint64_t seq = 0;
};

// The floors: the fields in the order KuCoin writes them.
bool futures_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object d;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["topic"].get_string().get(f.topic) == simdjson::SUCCESS &&
           doc["subject"].get_string().get(f.subject) == simdjson::SUCCESS && f.subject == "tickerV2" &&
           doc["data"].get_object().get(d) == simdjson::SUCCESS && d["sequence"].get_uint64().get(f.seq) == simdjson::SUCCESS &&
           d["bestBidSize"].get_double().get(f.bid_size) == simdjson::SUCCESS &&
           d["bestBidPrice"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
           d["bestAskPrice"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
           d["bestAskSize"].get_double().get(f.ask_size) == simdjson::SUCCESS && d["ts"].get_int64().get(f.ts) == simdjson::SUCCESS;
}

bool spot_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object d;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["topic"].get_string().get(f.topic) == simdjson::SUCCESS &&
           doc["subject"].get_string().get(f.subject) == simdjson::SUCCESS && f.subject == "trade.ticker" &&
           doc["data"].get_object().get(d) == simdjson::SUCCESS && d["bestAsk"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
           d["bestAskSize"].get_double_in_string().get(f.ask_size) == simdjson::SUCCESS &&
           d["bestBid"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
           d["bestBidSize"].get_double_in_string().get(f.bid_size) == simdjson::SUCCESS &&
           d["sequence"].get_uint64_in_string().get(f.seq) == simdjson::SUCCESS && d["time"].get_int64().get(f.ts) == simdjson::SUCCESS;
}

template <class Floor>
void ticker_ratio(benchmark::State& state, const FrameMix& mix, bool spot, Floor floor_fields) {
    api::FrameParser reader;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            auto msg = kucoin::market::dispatch_text(reader, text, spot, 1709400647300);
            if (!msg) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = floor_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_KucoinTickerV2Ratio(benchmark::State& state) { ticker_ratio(state, frame_mix({kTickerV2}, "XBT"), false, futures_fields); }
BENCHMARK(BM_KucoinTickerV2Ratio);

void BM_KucoinSpotTickerRatio(benchmark::State& state) { ticker_ratio(state, frame_mix({kSpotTicker}, "BTC"), true, spot_fields); }
BENCHMARK(BM_KucoinSpotTickerRatio);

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
