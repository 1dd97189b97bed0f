// Hyperliquid: a bbo push to the executor event against simdjson on-demand reading the same
// fields, and order signing: the MessagePack of an order action, its connection id and the
// secp256k1 signature, set beside the Binance HMAC signature of a comparable order.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"

#include <string>
#include <vector>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/primitives/keys.hpp"

namespace {

using namespace corvanite;

const std::string kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";

hyperliquid::OrderAction order() {
    hyperliquid::OrderWire o;
    o.a = 3;
    o.b = true;
    o.p = hyperliquid::sign::float_to_wire(64123.0);
    o.s = hyperliquid::sign::float_to_wire(0.002);
    o.t.limit.tif = "Alo";
    o.c = "0x0000000000000000000000000000007b";
    return hyperliquid::sign::order_action(std::move(o), std::nullopt);
}

void BM_Hyperliquid_OrderActionMsgpack(benchmark::State& state) {
    const auto action = order();
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        hyperliquid::append_msgpack(out, action);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Hyperliquid_OrderActionMsgpack);

void BM_Hyperliquid_OrderActionDigest(benchmark::State& state) {
    const auto action = order();
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        hyperliquid::append_msgpack(out, action);
        auto cid = hyperliquid::sign::connection_id(out, std::nullopt, 1718000000000, std::nullopt);
        benchmark::DoNotOptimize(hyperliquid::sign::l1_action_digest("a", *cid));
    }
}
BENCHMARK(BM_Hyperliquid_OrderActionDigest);

// The whole per-order cost: the key parsed, the action hashed and signed.
void BM_Hyperliquid_OrderActionSign(benchmark::State& state) {
    const auto action = order();
    std::uint64_t nonce = 1718000000000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            hyperliquid::sign::sign_order_action(kKey, action, std::nullopt, ++nonce, std::nullopt, false));
    }
}
BENCHMARK(BM_Hyperliquid_OrderActionSign);

constexpr const char* kBbo =
    R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},{"px":"64124.0","sz":"0.8","n":2}]}})";

// A bbo push read into the executor's event, as the market stream does per frame.
void BM_Hyperliquid_BboFrameToEvent(benchmark::State& state) {
    const std::string frame = kBbo;
    const hyperliquid::CoinMap coins = {{"BTC", primitives::Symbol{"btc", "usdc"}}};
    api::FrameParser parser;
    std::vector<primitives::DataMsg> kept;
    for (auto _ : state) {
        mkt_data_stream::hyperliquid::dispatch_text(parser, frame, coins, 1708622398700, kept);
        for (auto& msg : kept) {
            events::ExecutorEvent e = events::ev::MarketData{std::move(msg)};
            benchmark::DoNotOptimize(e);
        }
    }
}
BENCHMARK(BM_Hyperliquid_BboFrameToEvent);

// The same push through the parsed document, the road of every other frame.
void BM_Hyperliquid_BboFrameByDocument(benchmark::State& state) {
    const std::string frame = kBbo;
    const hyperliquid::CoinMap coins = {{"BTC", primitives::Symbol{"btc", "usdc"}}};
    api::FrameParser parser;
    for (auto _ : state) {
        const auto* doc = parser.parse(frame);
        for (auto& msg : mkt_data_stream::hyperliquid::dispatch(*doc, coins, 1708622398700)) {
            events::ExecutorEvent e = events::ev::MarketData{std::move(msg)};
            benchmark::DoNotOptimize(e);
        }
    }
}
BENCHMARK(BM_Hyperliquid_BboFrameByDocument);

struct Fields {
    std::string_view coin;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t ts = 0;
};

// The floor: the fields in the order Hyperliquid writes them.
bool simdjson_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text, Fields& f) {
    simdjson::ondemand::document doc;
    std::string_view channel;
    simdjson::ondemand::object d;
    simdjson::ondemand::array sides;
    if (parser.iterate(text).get(doc) != simdjson::SUCCESS || doc["channel"].get_string().get(channel) != simdjson::SUCCESS ||
        channel != "bbo" || doc["data"].get_object().get(d) != simdjson::SUCCESS ||
        d["coin"].get_string().get(f.coin) != simdjson::SUCCESS || d["time"].get_int64().get(f.ts) != simdjson::SUCCESS ||
        d["bbo"].get_array().get(sides) != simdjson::SUCCESS)
        return false;
    int at = 0;
    for (auto e : sides) {
        simdjson::ondemand::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) return false;
        double& px = at == 0 ? f.bid : f.ask;
        double& sz = at == 0 ? f.bid_size : f.ask_size;
        if (o["px"].get_double_in_string().get(px) != simdjson::SUCCESS || o["sz"].get_double_in_string().get(sz) != simdjson::SUCCESS)
            return false;
        if (++at == 2) break;
    }
    return at == 2;
}

// The reader against its floor in one run (bench/hot_ratio.hpp). Goal: within 1.5x and no
// allocation per frame.
void BM_Hyperliquid_BboRatio(benchmark::State& state) {
    const FrameMix mix = frame_mix({kBbo}, "BTC");
    hyperliquid::CoinMap coins;
    for (const std::string& base : mix.bases) {
        std::string lower = base;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        coins.emplace(base, primitives::Symbol{lower, "usdc"});
    }
    api::FrameParser reader;
    std::vector<primitives::DataMsg> kept;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& frame = mix.text[i];
            const api::ReadableBytes readable(frame.data(), frame.capacity());
            mkt_data_stream::hyperliquid::dispatch_text(reader, frame, coins, 1708622398700, kept);
            if (kept.empty()) return false;
            events::ExecutorEvent e = events::ev::MarketData{std::move(kept.front())};
            benchmark::DoNotOptimize(e);
            return true;
        },
        [&](std::size_t i) {
            Fields f;
            const bool ok = simdjson_fields(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}
BENCHMARK(BM_Hyperliquid_BboRatio);

// The whole order post frame: the action built, signed and written.
void BM_Hyperliquid_SignedPlaceFrame(benchmark::State& state) {
    const credential::HyperliquidCredential cred{"hyperliquid-perp", "0x14791697260e4c9a71f18484c9f997b308e59325", kKey,
                                                 std::nullopt, std::nullopt};
    primitives::OrderRequest order;
    order.client_order_id = "0x0000000000000000000000000000007b";
    order.symbol = {"btc", "usdc"};
    order.price = 64123.0;
    order.size = 0.002;
    order.time_in_force = primitives::TimeInForce::PostOnly;
    std::uint64_t id = 0;
    std::uint64_t nonce = 1718000000000;
    for (auto _ : state) {
        auto frame = ws_api::hyperliquid::msg::place_order_frame(++id, ++nonce, order, 0, std::nullopt, cred, false);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_Hyperliquid_SignedPlaceFrame);

void BM_Binance_OrderHmacSha256_Keyed(benchmark::State& state) {
    const std::string query =
        "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTX&quantity=0.002&price=64123.40&newClientOrderId="
        "x-1718000000000123&recvWindow=5000&timestamp=1718000000000&reduceOnly=false";
    credential::HmacSigner signer(credential::HmacAlgorithm::Sha256,
                                  "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j");
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign_hex(query));
}
BENCHMARK(BM_Binance_OrderHmacSha256_Keyed);

}  // namespace
