// Kraken on the hot paths: futures and spot ticker pushes from received text to the executor
// event, and a signed futures sendorder request (query, nonce and Authent) as it leaves.
//
// BM_Kraken*Ratio hold the ticker readers against their floor, simdjson on-demand reading the
// same fields and nothing else, in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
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

// A spot pair quoted in BTC, as the v2 ticker channel sends it on a best bid/offer change.
constexpr const char* kSpotTicker =
    R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05218,"bid_qty":12.30610000,)"
    R"("ask":0.05219,"ask_qty":0.21040000,"last":0.05219,"volume":1882.10000000,"vwap":0.05210,"low":0.05170,)"
    R"("high":0.05238,"change":0.00031,"change_pct":0.59,"timestamp":"2024-05-01T10:00:00.123456Z"}]})";

void BM_KrakenFuturesTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    const std::string text = kTicker;
    for (auto _ : state) {
        kraken::frames::futures_market_text(parser, text, 1612270825300, kept);
        if (kept.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_KrakenFuturesTickerToEvent);

// The same push through the parsed document, the road of every other frame.
void BM_KrakenFuturesTickerByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kTicker;
    for (auto _ : state) {
        auto msgs = kraken::frames::futures_market_dispatch(*parser.parse(text), 1612270825300);
        events::ExecutorEvent ev = events::ev::MarketData{std::move(msgs.front())};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_KrakenFuturesTickerByDocument);

struct Fields {
    std::string_view name, stamp;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

// The floors: the fields in the order Kraken writes them.
bool futures_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view feed;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["time"].get_int64().get(f.ts) == simdjson::SUCCESS &&
           doc["feed"].get_string().get(feed) == simdjson::SUCCESS && feed == "ticker" &&
           doc["product_id"].get_string().get(f.name) == simdjson::SUCCESS &&
           doc["bid"].get_double().get(f.bid) == simdjson::SUCCESS && doc["ask"].get_double().get(f.ask) == simdjson::SUCCESS &&
           doc["bid_size"].get_double().get(f.bid_size) == simdjson::SUCCESS &&
           doc["ask_size"].get_double().get(f.ask_size) == simdjson::SUCCESS;
}

bool spot_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view channel;
    simdjson::ondemand::array data;
    if (parser.iterate(text).get(doc) != simdjson::SUCCESS || doc["channel"].get_string().get(channel) != simdjson::SUCCESS ||
        channel != "ticker" || doc["data"].get_array().get(data) != simdjson::SUCCESS)
        return false;
    for (auto e : data) {
        simdjson::ondemand::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) return false;
        if (o["symbol"].get_string().get(f.name) != simdjson::SUCCESS || o["bid"].get_double().get(f.bid) != simdjson::SUCCESS ||
            o["bid_qty"].get_double().get(f.bid_size) != simdjson::SUCCESS ||
            o["ask"].get_double().get(f.ask) != simdjson::SUCCESS ||
            o["ask_qty"].get_double().get(f.ask_size) != simdjson::SUCCESS ||
            o["timestamp"].get_string().get(f.stamp) != simdjson::SUCCESS)
            return false;
    }
    return true;
}

template <class Read, class Floor>
void ticker_ratio(benchmark::State& state, const char* frame, Read read, Floor floor_fields) {
    const std::string text = received_frame(frame);
    const simdjson::padded_string padded(text);
    const api::ReadableBytes readable(text.data(), text.capacity());
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state,
        [&] {
            read(reader, text, 1612270825300, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&] {
            Fields f;
            const bool ok = floor_fields(parser, padded, f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_KrakenFuturesTickerRatio(benchmark::State& state) {
    ticker_ratio(state, kTicker, kraken::frames::futures_market_text, futures_fields);
}
BENCHMARK(BM_KrakenFuturesTickerRatio);

void BM_KrakenSpotTickerRatio(benchmark::State& state) {
    ticker_ratio(state, kSpotTicker, kraken::frames::spot_market_text, spot_fields);
}
BENCHMARK(BM_KrakenSpotTickerRatio);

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
