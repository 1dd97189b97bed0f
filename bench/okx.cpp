// OKX WebSocket frames on the hot paths: a bbo-tbt push from received text to the executor
// event, the order frame a logged-in session writes for a request (instrument-code lookup
// included), the reading of its reply, and the private orders push that follows it.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <boost/json/object.hpp>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/okx/market_frames.hpp"
#include "exchange_lib/api/okx/user_events.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "exchange_lib/ws_api/okx/inst_id_codes.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"

namespace {

using namespace corvanite;

constexpr const char* kBbo =
    R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"},"data":[{"asks":[["43000.2","120","0","3"]],)"
    R"("bids":[["43000.1","35","0","2"]],"ts":"1702555540010","seqId":363996337}]})";
constexpr const char* kOrderReply =
    R"({"id":"12","op":"order","data":[{"clOrdId":"1702555534000001","ordId":"612523212345678901","tag":"",)"
    R"("ts":"1702555534990","sCode":"0","sMsg":"Order placed"}],"code":"0","msg":"","inTime":"1702555534988123",)"
    R"("outTime":"1702555534990456"})";
constexpr const char* kOrderPush =
    R"({"arg":{"channel":"orders","instType":"SWAP","uid":"614488474791936"},"data":[{"accFillSz":"0.04",)"
    R"("avgPx":"43000.1","cTime":"1702555534444","clOrdId":"1702555534000001","execType":"M","fee":"-0.0172",)"
    R"("feeCcy":"USDT","fillFee":"-0.0172","fillPx":"43000.1","fillSz":"0.04","instId":"BTC-USDT-SWAP",)"
    R"("instType":"SWAP","ordId":"612523212345678901","ordType":"post_only","pnl":"0.5","px":"43000.1",)"
    R"("reduceOnly":"false","side":"sell","state":"partially_filled","sz":"0.1","tdMode":"cross",)"
    R"("uTime":"1702555534990"}]})";

// The connection's parser and record list kept between frames, as the stream keeps them.
void BM_OkxBboTbtToEvent(benchmark::State& state) {
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    const std::string text = kBbo;
    mkt_data_stream::okx::parse_text(parser, text, 1702555540500, kept);  // buffers at their size
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        mkt_data_stream::okx::parse_text(parser, text, 1702555540500, kept);
        if (kept.empty()) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(kept.front())};
        benchmark::DoNotOptimize(ev);
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_OkxBboTbtToEvent);

// The same frame through the parsed document, the road of every other frame.
void BM_OkxBboTbtByDocument(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kBbo;
    for (auto _ : state) {
        auto msgs = mkt_data_stream::okx::parse_frame(*parser.parse(text), 1702555540500);
        benchmark::DoNotOptimize(msgs);
    }
}
BENCHMARK(BM_OkxBboTbtByDocument);

// What a logged-in session does for a place request: look the instrument code up under the
// shared lock, then write the frame under the next id.
void BM_OkxOrderFrame(benchmark::State& state) {
    ws_api::okx::InstIdCodeMap map;
    for (int i = 0; i < 300; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        map.emplace(primitives::Symbol{base, "usdt"}, 20000 + i);
    }
    map.emplace(primitives::Symbol{"btc", "usdt"}, 10459);
    const ws_api::okx::InstIdCodes codes(std::move(map));
    const primitives::OrderRequest order{"1702555534000001", primitives::Symbol{"btc", "usdt"},
                                         primitives::TimeInForce::PostOnly, 0.1, 43000.1, primitives::Side::Sell, false};
    std::uint64_t id = 1;
    for (auto _ : state) {
        const auto code = codes.find(order.symbol);
        std::string frame = ws_api::okx::msg::order(std::to_string(id++), order, *code, "cross", 1700000010123);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_OkxOrderFrame);

void BM_OkxOrderReply(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kOrderReply;
    for (auto _ : state) {
        const boost::json::value* doc = parser.parse(text);
        auto error = ws_api::okx::parse_order_reply(doc->as_object());
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(BM_OkxOrderReply);

void BM_OkxOrderPushToEvent(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kOrderPush;
    for (auto _ : state) {
        auto events = okx::user::dispatch(*parser.parse(text), {}, false);
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_OkxOrderPushToEvent);

struct Fields {
    std::string_view channel, inst;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

bool level(simdjson::ondemand::object& d, std::string_view key, double& price, double& size) {
    simdjson::ondemand::array levels;
    if (d[key].get_array().get(levels) != simdjson::SUCCESS) return false;
    for (auto l : levels) {
        simdjson::ondemand::array entry;
        if (l.get_array().get(entry) != simdjson::SUCCESS) return false;
        int at = 0;
        for (auto x : entry) {
            if (x.get_double_in_string().get(at == 0 ? price : size) != simdjson::SUCCESS) return false;
            if (++at == 2) break;
        }
        return at == 2;
    }
    return false;
}

// The floor: the fields of a bbo-tbt push in the order OKX writes them.
bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object arg, d;
    simdjson::ondemand::array data;
    if (parser.iterate(text).get(doc) != simdjson::SUCCESS || doc["arg"].get_object().get(arg) != simdjson::SUCCESS ||
        arg["channel"].get_string().get(f.channel) != simdjson::SUCCESS || f.channel != "bbo-tbt" ||
        arg["instId"].get_string().get(f.inst) != simdjson::SUCCESS || doc["data"].get_array().get(data) != simdjson::SUCCESS)
        return false;
    for (auto e : data) {
        if (e.get_object().get(d) != simdjson::SUCCESS) return false;
        return level(d, "asks", f.ask, f.ask_size) && level(d, "bids", f.bid, f.bid_size) &&
               d["ts"].get_int64_in_string().get(f.ts) == simdjson::SUCCESS;
    }
    return false;
}

// The reader against its floor in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
void BM_OkxBboTbtRatio(benchmark::State& state) {
    const FrameMix mix = frame_mix({kBbo}, "BTC");
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            mkt_data_stream::okx::parse_text(reader, text, 1702555540500, kept);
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
BENCHMARK(BM_OkxBboTbtRatio);

}  // namespace
