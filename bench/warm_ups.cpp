// What one warm-up costs, venue by venue: a market stream reading its kept frame again
// (through the stream's own warm, over the kept buffer as the run loop hands it), and the
// order path building (and signing, where each frame is signed) the last order frame into a
// pooled buffer. A warm-up delays a frame that arrives while it runs, so each must stay
// short; the frames offered to the kept-frame slot cost a counter, measured last.
#include <sched.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/json_text/frame_writer.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/binance.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bitget.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bybit.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/deribit.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/gateio.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken_spot.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kucoin.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/okx.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"

namespace {

using namespace corvanite;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::Symbol;
namespace mds = mkt_data_stream;

Instrument perp(const char* base, const char* quote) { return Instrument{Symbol{base, quote}, InstrumentKind::Perpetual}; }

// How a stream reads `text`, by state.range(0):
//   0  one warm-up, over and over: its cost;
//   1  a read after a 100 ms gap spent spinning as the executor's loop spins, nothing warm;
//   2  the same with the loop's warm-ups once a millisecond during the gap.
// The read is the stream's warm on the kept buffer: the very code a real frame goes through,
// without the send. Modes 1 and 2 time the read alone (manual time).
template <class S>
void warm_loop(benchmark::State& state, S& stream, const std::string& text) {
    using clock = std::chrono::steady_clock;
    runtime::warm::LastFrames last;
    last.keep(0, text);
    const std::string_view room = last.readable(0);
    const auto read = [&] {
        const api::ReadableBytes readable(room.data(), room.size());
        stream.warm(0, last.text(0));
        benchmark::ClobberMemory();
    };
    const std::int64_t mode = state.range(0);
    for (auto _ : state) {
        if (mode == 0) {
            read();
            continue;
        }
        const auto until = clock::now() + std::chrono::milliseconds(100);
        auto next = clock::now() + std::chrono::milliseconds(1);
        for (auto now = clock::now(); now < until; now = clock::now()) {
            if (now < next) continue;
            sched_yield();  // the loop's poll of its sockets enters the kernel about this often
            if (mode == 2) read();
            next = now + std::chrono::milliseconds(1);
        }
        const auto t0 = clock::now();
        read();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - t0).count());
    }
}

// The warm-up's cost, then the read after a 100 ms gap, cold and kept warm.
#define WARM_BENCH(fn)                                                                                     \
    BENCHMARK(fn)->Arg(0);                                                                                 \
    BENCHMARK(fn)->Arg(1)->Arg(2)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond)

events::EventSender sink() {
    static auto channel = events::event_channel();
    return channel.first;
}

void BM_WarmBinanceFutures(benchmark::State& state) {
    mds::binance::BinanceMarketStream s({perp("btc", "usdt")}, {mds::binance::Channel::BookTicker}, sink(), false, false,
                                        false);
    warm_loop(state, s,
              R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,)"
              R"("T":1568014460891,"s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})");
}
WARM_BENCH(BM_WarmBinanceFutures);

void BM_WarmBybit(benchmark::State& state) {
    mds::bybit::BybitMarketStream s({perp("btc", "usdt")}, {mds::bybit::MarketChannel::BookTicker}, false, sink(), false);
    warm_loop(state, s,
              R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"symbol":"BTCUSDT","markPrice":"17217.00",)"
              R"("bid1Price":"17215.00","bid1Size":"10.5"},"cs":24987956060,"ts":1673272861700})");
}
WARM_BENCH(BM_WarmBybit);

void BM_WarmOkx(benchmark::State& state) {
    mds::okx::OkxMarketStream s({Instrument{Symbol{"btc", "usdt"}, InstrumentKind::Swap}},
                                {mds::okx::OkxStreamChannel::BookTicker}, sink(), false);
    warm_loop(state, s,
              R"({"arg":{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"},"data":[{"asks":[["43000.2","120","0","3"]],)"
              R"("bids":[["43000.1","35","0","2"]],"ts":"1702555540010","seqId":363996337}]})");
}
WARM_BENCH(BM_WarmOkx);

void BM_WarmGateio(benchmark::State& state) {
    mds::gateio::GateioMarketStream s({perp("btc", "usdt")}, {mds::gateio::ChannelKind::BookTicker}, sink(), false,
                                      false);
    warm_loop(state, s,
              R"({"time":1615366379,"time_ms":1615366379123,"channel":"futures.book_ticker","event":"update",)"
              R"("result":{"t":1615366379123,"u":2517661076,"s":"BTC_USDT","b":"54696.6","B":37000,"a":"54696.7","A":47061}})");
}
WARM_BENCH(BM_WarmGateio);

void BM_WarmKucoin(benchmark::State& state) {
    kucoin::KucoinClient client;
    mds::kucoin::KucoinMarketStream s(std::move(client), {Symbol{"btc", "usdt"}},
                                      {mds::kucoin::StreamChannel::BookTicker}, false, sink());
    warm_loop(state, s,
              R"({"type":"message","topic":"/contractMarket/tickerV2:XBTUSDTM","subject":"tickerV2","sn":1709400647210,)"
              R"("data":{"symbol":"XBTUSDTM","sequence":1709400647210,"bestBidSize":8,"bestBidPrice":"62500.0",)"
              R"("bestAskPrice":"62500.1","bestAskSize":"23","ts":1700000000123456789}})");
}
WARM_BENCH(BM_WarmKucoin);

void BM_WarmBitget(benchmark::State& state) {
    mds::bitget::BitgetMarketStream s({perp("btc", "usdt")}, {mds::bitget::BitgetMarketTopic::Ticker}, sink(), false,
                                      false);
    warm_loop(state, s,
              R"({"action":"snapshot","arg":{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},)"
              R"("data":[{"instId":"BTCUSDT","lastPr":"27000.5","bidPr":"27000","askPr":"27000.5","bidSz":"2.71",)"
              R"("askSz":"8.76","markPrice":"27000.0","indexPrice":"25702.4","ts":"1695715383021"}],"ts":1695715383039})");
}
WARM_BENCH(BM_WarmBitget);

void BM_WarmKrakenFutures(benchmark::State& state) {
    mds::kraken::KrakenFuturesMarketStream s({perp("btc", "usd")}, {0}, sink(), false);
    warm_loop(state, s,
              R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":100,"ask":101,"bid_size":1,"ask_size":2,"time":5})");
}
WARM_BENCH(BM_WarmKrakenFutures);

void BM_WarmKrakenSpot(benchmark::State& state) {
    mds::kraken_spot::KrakenSpotMarketStream s({Instrument{Symbol{"eth", "btc"}, InstrumentKind::Spot}}, {0}, sink());
    warm_loop(state, s,
              R"({"channel":"ticker","type":"update","data":[{"symbol":"ETH/BTC","bid":0.05,"bid_qty":1,)"
              R"("ask":0.0501,"ask_qty":2}]})");
}
WARM_BENCH(BM_WarmKrakenSpot);

void BM_WarmHyperliquid(benchmark::State& state) {
    mds::hyperliquid::HyperliquidMarketStream s({perp("btc", "usdc")}, {0}, sink(),
                                                mds::hyperliquid::CoinMap{{"BTC", Symbol{"btc", "usdc"}}}, false);
    warm_loop(state, s,
              R"({"channel":"bbo","data":{"coin":"BTC","time":1708622398623,"bbo":[{"px":"64123.0","sz":"1.25","n":3},)"
              R"({"px":"64124.0","sz":"0.8","n":2}]}})");
}
WARM_BENCH(BM_WarmHyperliquid);

void BM_WarmDeribit(benchmark::State& state) {
    mds::deribit::DeribitMarketStream s({perp("btc", "usdc")}, {0}, sink(), false);
    warm_loop(state, s,
              R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"ticker.BTC_USDC-PERPETUAL.100ms",)"
              R"("data":{"timestamp":1700000000500,"state":"open","mark_price":64001.2,"last_price":64001.0,)"
              R"("instrument_name":"BTC_USDC-PERPETUAL","index_price":64000.5,"best_bid_price":64001.0,)"
              R"("best_bid_amount":0.75,"best_ask_price":64002.0,"best_ask_amount":1.25}}})");
}
WARM_BENCH(BM_WarmDeribit);

void BM_WarmOrderly(benchmark::State& state) {
    mds::orderly::OrderlyMarketStream s({perp("btc", "usdc")}, {mds::orderly::Topic::Bbo}, "acct", sink(), false);
    warm_loop(state, s,
              R"({"topic":"PERP_BTC_USDC@bbo","ts":1618820615000,"data":{"symbol":"PERP_BTC_USDC","ask":56325.0,)"
              R"("askSize":0.8,"bid":56324.9,"bidSize":1.5}})");
}
WARM_BENCH(BM_WarmOrderly);

void BM_WarmAster(benchmark::State& state) {
    mds::aster::AsterMarketStream s({Symbol{"btc", "usdt"}}, {mds::aster::Channel::BookTicker}, sink(), false, false);
    warm_loop(state, s,
              R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,)"
              R"("T":1568014460891,"s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})");
}
WARM_BENCH(BM_WarmAster);

// ---- order paths: what each session's warm() does ----

primitives::OrderRequest order() {
    primitives::OrderRequest o;
    o.client_order_id = "1702555534000001";
    o.symbol = Symbol{"btc", "usdt"};
    o.time_in_force = primitives::TimeInForce::PostOnly;
    o.size = 0.015;
    o.price = 43000.1;
    o.side = primitives::Side::Sell;
    return o;
}

template <class Build>
void order_loop(benchmark::State& state, Build build) {
    for (auto _ : state) {
        std::string frame = build();
        benchmark::DoNotOptimize(frame.data());
        json_text::frame::give_back(std::move(frame));
    }
}

void BM_WarmOrderBybit(benchmark::State& state) {
    const auto o = order();
    order_loop(state, [&] {
        const std::string native = exchange::bybit::symbol_to_native(o.symbol, false);
        return ws_api::bybit::msg::order_create("0", o, native, false, 1702555534000);
    });
}
BENCHMARK(BM_WarmOrderBybit);

void BM_WarmOrderOkx(benchmark::State& state) {
    const auto o = order();
    order_loop(state, [&] { return ws_api::okx::msg::order("0", o, 10459, "cross", 1700000010123); });
}
BENCHMARK(BM_WarmOrderOkx);

void BM_WarmOrderGateioSigned(benchmark::State& state) {
    const credential::GateioCredential cred{"bench", "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6",
                                            "GATESECRETFORBENCHMARKS0123456789abcdef0123456789abcdef"};
    const auto o = order();
    order_loop(state, [&] { return ws_api::gateio::msg::futures_order_place(cred, "0", o, 1700000000); });
}
BENCHMARK(BM_WarmOrderGateioSigned);

void BM_WarmOrderDeribit(benchmark::State& state) {
    const auto o = order();
    order_loop(state, [&] { return ws_api::deribit::msg::place_order("0", o, InstrumentKind::Perpetual, 1700000010123); });
}
BENCHMARK(BM_WarmOrderDeribit);

// What the session's warm-up does: the digest and the frame, the signature left out.
void BM_WarmOrderHyperliquid(benchmark::State& state) {
    auto o = order();
    o.client_order_id = "0x0000000000000000000000000000007b";
    o.symbol = Symbol{"btc", "usdc"};
    const std::optional<std::string> vault;
    order_loop(state, [&] {
        const ws_api::hyperliquid::msg::WireNumbers numbers(o);
        auto digest =
            ws_api::hyperliquid::msg::place_order_digest(numbers, 1700000000000, o, 0, std::nullopt, vault, false);
        benchmark::DoNotOptimize(digest);
        return ws_api::hyperliquid::msg::place_order_text(numbers, 0, 1700000000000, o, 0, std::nullopt, vault,
                                                          hyperliquid::sign::CompactSignature{});
    });
}
BENCHMARK(BM_WarmOrderHyperliquid);

// With the signature, which the warm-up leaves out.
void BM_WarmOrderHyperliquidSigned(benchmark::State& state) {
    const credential::HyperliquidCredential cred{
        "hyperliquid-perp", "0x14791697260e4c9a71f18484c9f997b308e59325",
        "0x0123456789012345678901234567890123456789012345678901234567890123", std::nullopt, std::nullopt};
    auto o = order();
    o.client_order_id = "0x0000000000000000000000000000007b";
    o.symbol = Symbol{"btc", "usdc"};
    order_loop(state, [&] {
        auto frame = ws_api::hyperliquid::msg::place_order_frame(0, 1700000000000, o, 0, std::nullopt, cred, false);
        if (!frame) state.SkipWithError("not signed");
        return frame ? std::move(*frame) : std::string();
    });
}
BENCHMARK(BM_WarmOrderHyperliquidSigned);

// What a received frame pays for the kept-frame slot: mostly a counter, one copy in kEvery.
void BM_KeptFrameOffer(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    runtime::warm::LastFrames last;
    for (auto _ : state) {
        last.offer(0, text);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeptFrameOffer)->Arg(200)->Arg(2000);

// The copy every frame paid before.
void BM_KeptFrameCopyEach(benchmark::State& state) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    runtime::warm::LastFrames last;
    for (auto _ : state) {
        last.keep(0, text);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeptFrameCopyEach)->Arg(200)->Arg(2000);

}  // namespace
