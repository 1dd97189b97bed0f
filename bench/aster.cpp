// Aster's hot paths beside the Binance figures (bench/binance_parse, bench/signing): a
// bookTicker frame to the executor's MarketData event, and a signed v3 order request (the
// EIP-712 signature of the query) next to the v1 HMAC one.
//
// BM_Aster_BookTickerRatio measures the book-ticker reader (Binance's, read in place) against
// simdjson on-demand taking the same fields out of the same frame, both timed in turn in one
// run; goal within 1.5x and no allocation per frame.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/binance/sign.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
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

constexpr std::string_view kSpotFrame =
    R"({"stream":"asterbtc@bookTicker","data":{"u":400900218,"s":"ASTERBTC","b":"0.00001012","B":"1500.50000000",)"
    R"("a":"0.00001013","A":"20.00000000"}})";

struct Fields {
    std::string_view symbol;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t update_id = 0;
};

bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object data;
    std::string_view stream;
    return parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["stream"].get_string().get(stream) == simdjson::SUCCESS &&
           stream.ends_with("@bookTicker") && doc["data"].get_object().get(data) == simdjson::SUCCESS &&
           data["u"].get_int64().get(f.update_id) == simdjson::SUCCESS &&
           data["s"].get_string().get(f.symbol) == simdjson::SUCCESS &&
           data["b"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
           data["B"].get_double_in_string().get(f.bid_size) == simdjson::SUCCESS &&
           data["a"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
           data["A"].get_double_in_string().get(f.ask_size) == simdjson::SUCCESS;
}

void ratio(benchmark::State& state, const FrameMix& mix) {
    for (const std::string& base : mix.bases) {
        std::string lower = base;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        registry::register_symbol(primitives::Exchange::Aster, base + "BTC", primitives::Symbol{lower, "btc"});
    }
    api::FrameParser reader;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            auto r = mkt_data_stream::binance::parse_spot_message(reader, text, 1568014461000, primitives::Exchange::Aster);
            auto* msg = std::get_if<primitives::DataMsg>(&r);
            if (msg == nullptr) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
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

void BM_Aster_BookTickerRatio(benchmark::State& state) { ratio(state, frame_mix({kFrame}, "BTC")); }
BENCHMARK(BM_Aster_BookTickerRatio);

void BM_Aster_SpotBtcQuotedBookTickerRatio(benchmark::State& state) { ratio(state, frame_mix({kSpotFrame}, "ASTER")); }
BENCHMARK(BM_Aster_SpotBtcQuotedBookTickerRatio);

// As the order path signs: the order's query written into a reused frame buffer and the
// wallet's part and signature appended in place (bench/order_frames holds its floor).
void BM_Aster_SignedV3OrderQuery(benchmark::State& state) {
    const auto o = order();
    const std::string user = "0x2222222222222222222222222222222222222222";
    std::uint64_t nonce = 1718000000000000;
    const std::uint64_t a0 = bench_allocs::count();
    for (auto _ : state) {
        auto q = aster::rest::place_query(o, false);
        (void)aster::sign::sign_query(*q, user, user, ++nonce, kKey, false);
        benchmark::DoNotOptimize(q->data());
        json_text::frame::give_back(std::move(*q));
    }
    state.counters["allocs_per_order"] =
        static_cast<double>(bench_allocs::count() - a0) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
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
