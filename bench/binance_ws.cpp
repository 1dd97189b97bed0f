// Binance WebSocket frames on the hot paths: market frames from received text to the executor
// event, an order.place frame built and HMAC-signed, and the order reply and user-stream
// updates that follow it.
//
// The BM_Simdjson* programs are the floor the book-ticker readers are measured against: the
// same fields taken out of the same frame with simdjson on-demand and nothing else. Goal: the
// reader to ExecutorEvent within 1.5x that, as the BM_*BookTickerRatio programs report it
// (both sides timed in turn in one run, so a loaded machine slows both alike).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/alloc_counter.hpp"
#include "bench/hot_ratio.hpp"
#include "bench/received_frame.hpp"

#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/task.hpp"

namespace {

using namespace corvanite;

constexpr const char* kFuturesBookTicker =
    R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":4009002170123,"E":1702555540012,)"
    R"("T":1702555540010,"s":"BTCUSDT","b":"43000.10","B":"3.512","a":"43000.20","A":"0.104"}})";
// The same push as the stream sends it: the times after the book.
constexpr const char* kFuturesBookTickerAsSent =
    R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":4009002170123,"s":"BTCUSDT","b":"43000.10",)"
    R"("B":"3.512","a":"43000.20","A":"0.104","T":1702555540010,"E":1702555540012}})";
constexpr const char* kSpotBookTicker =
    R"({"stream":"btcusdt@bookTicker","data":{"u":40090021712,"s":"BTCUSDT","b":"43000.10000000",)"
    R"("B":"1.21000000","a":"43000.11000000","A":"0.66000000"}})";

constexpr const char* kFuturesTrade =
    R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1702555540100,"T":1702555540098,"s":"BTCUSDT",)"
    R"("t":4490128,"p":"43000.20","q":"0.015","X":"MARKET","m":true}})";
constexpr const char* kSpotTrade =
    R"({"stream":"ethbtc@trade","data":{"e":"trade","E":1702555540100,"s":"ETHBTC","t":3356771,)"
    R"("p":"0.05312000","q":"0.25000000","T":1702555540099,"m":false,"M":true}})";
constexpr const char* kFuturesKline =
    R"({"stream":"btcusdt_perpetual@continuousKline_1m","data":{"e":"continuous_kline","E":1702555560001,)"
    R"("ps":"BTCUSDT","ct":"PERPETUAL","k":{"t":1702555500000,"T":1702555559999,"i":"1m","f":4490000,)"
    R"("L":4490200,"o":"42990.00","c":"43000.20","h":"43010.50","l":"42985.10","v":"197.664","n":543,)"
    R"("x":true,"q":"8497253.19494","V":"184.769","Q":"7942925.84746","B":"0"}}})";

// A futures depth update with `levels` bids and as many asks.
std::string futures_depth(int levels) {
    std::string s = R"({"stream":"btcusdt@depth@0ms","data":{"e":"depthUpdate","E":1702555540200,)"
                    R"("T":1702555540198,"s":"BTCUSDT","U":3407515211,"u":3407515230,"pu":3407515208,"b":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) s += ',';
        s += "[\"" + std::to_string(43000 - i) + ".10\",\"" + std::to_string(i % 7 + 1) + ".512\"]";
    }
    s += R"(],"a":[)";
    for (int i = 0; i < levels; ++i) {
        if (i) s += ',';
        s += "[\"" + std::to_string(43001 + i) + ".20\",\"" + std::to_string(i % 5) + ".104\"]";
    }
    s += "]}}";
    return s;
}

constexpr const char* kOrderReply =
    R"({"id":"req_1","status":200,"result":{"orderId":325078477,"symbol":"BTCUSDT","status":"NEW",)"
    R"("clientOrderId":"cv_1702555534000001","price":"43187.00","avgPrice":"0.00","origQty":"0.100",)"
    R"("executedQty":"0.000","cumQty":"0.000","cumQuote":"0.00000","timeInForce":"GTX","type":"LIMIT",)"
    R"("reduceOnly":false,"closePosition":false,"side":"BUY","positionSide":"BOTH","stopPrice":"0.00",)"
    R"("workingType":"CONTRACT_PRICE","priceProtect":false,"origType":"LIMIT","priceMatch":"NONE",)"
    R"("selfTradePreventionMode":"NONE","goodTillDate":0,"updateTime":1702555534435},)"
    R"("rateLimits":[{"rateLimitType":"ORDERS","interval":"SECOND","intervalNum":10,"limit":300,"count":1}]})";

constexpr const char* kOrderTradeUpdate =
    R"({"e":"ORDER_TRADE_UPDATE","E":1702555535000,"T":1702555534990,"o":{"s":"BTCUSDT",)"
    R"("c":"cv_1702555534000001","S":"SELL","o":"LIMIT","f":"GTX","q":"0.010","p":"43000.10",)"
    R"("ap":"43000.10000","sp":"0","x":"TRADE","X":"PARTIALLY_FILLED","i":325078477,"l":"0.002",)"
    R"("z":"0.004","L":"43000.10","N":"USDT","n":"0.01720004","T":1702555534988,"t":4490128,"b":"0",)"
    R"("a":"258.00060","m":true,"R":true,"wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"BOTH","cp":false,)"
    R"("rp":"1.52300000","pP":false,"si":0,"ss":0,"V":"EXPIRE_MAKER","pm":"NONE","gtd":0}})";

// Binance's documented HMAC key pair.
credential::BinanceCredential hmac_credential() {
    return credential::BinanceCredential{"bench", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                         "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                         std::nullopt};
}

primitives::OrderRequest place_request() {
    return primitives::OrderRequest{"cv_1702555534000001", primitives::Symbol{"btc", "usdt"},
                                    primitives::TimeInForce::PostOnly, 0.001, 43000.1, primitives::Side::Sell, false};
}

// Received text to the MarketData event, with the connection's parser kept between frames.
void BM_FuturesBookTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kFuturesBookTicker;
    for (auto _ : state) {
        auto r = mkt_data_stream::binance::parse_futures_message(parser, text, 1702555540500);
        auto* msg = std::get_if<primitives::DataMsg>(&r);
        if (msg == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_FuturesBookTickerToEvent);

void BM_SpotBookTickerToEvent(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kSpotBookTicker;
    for (auto _ : state) {
        auto r = mkt_data_stream::binance::parse_spot_message(parser, text, 1702555540500);
        auto* msg = std::get_if<primitives::DataMsg>(&r);
        if (msg == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_SpotBookTickerToEvent);

// One market frame to its MarketData event, the connection's parser kept between frames.
template <bool Spot>
void market_frame_to_event(benchmark::State& state, const std::string& text) {
    api::FrameParser parser;
    for (auto _ : state) {
        auto r = Spot ? mkt_data_stream::binance::parse_spot_message(parser, text, 1702555540500)
                      : mkt_data_stream::binance::parse_futures_message(parser, text, 1702555540500);
        auto* msg = std::get_if<primitives::DataMsg>(&r);
        if (msg == nullptr) {
            state.SkipWithError("no record");
            break;
        }
        events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
        benchmark::DoNotOptimize(ev);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FuturesTradeToEvent(benchmark::State& state) { market_frame_to_event<false>(state, kFuturesTrade); }
BENCHMARK(BM_FuturesTradeToEvent);

// ETHBTC is known from spot exchange information only, as at warm-up.
void register_ethbtc() { registry::register_symbol(primitives::Exchange::Binance, "ETHBTC", primitives::Symbol{"eth", "btc"}); }

void BM_SpotTradeToEvent(benchmark::State& state) {
    register_ethbtc();
    market_frame_to_event<true>(state, kSpotTrade);
}
BENCHMARK(BM_SpotTradeToEvent);

void BM_FuturesKlineToEvent(benchmark::State& state) { market_frame_to_event<false>(state, kFuturesKline); }
BENCHMARK(BM_FuturesKlineToEvent);

void BM_FuturesDepthToEvent(benchmark::State& state) {
    market_frame_to_event<false>(state, futures_depth(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_FuturesDepthToEvent)->Arg(5)->Arg(20)->Arg(100)->Arg(250);

// The same fields out of the same frame with simdjson on-demand alone: the frame padded once,
// one parser kept, numbers read in place.
struct BookTickerFields {
    std::string_view symbol;
    double bid = 0, ask = 0, bid_size = 0, ask_size = 0;
    std::int64_t update_id = 0, ts = 0;
};

template <bool Spot>
bool simdjson_book_ticker_fields(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                                 BookTickerFields& f) {
    simdjson::ondemand::document doc;
    simdjson::ondemand::object data;
    bool ok = parser.iterate(text).get(doc) == simdjson::SUCCESS && doc["data"].get_object().get(data) == simdjson::SUCCESS;
    if (!Spot) {
        std::string_view e;
        ok = ok && data["e"].get_string().get(e) == simdjson::SUCCESS && e == "bookTicker";
    }
    ok = ok && data["u"].get_int64().get(f.update_id) == simdjson::SUCCESS;
    if (!Spot) ok = ok && data["T"].get_int64().get(f.ts) == simdjson::SUCCESS;
    return ok && data["s"].get_string().get(f.symbol) == simdjson::SUCCESS &&
           data["b"].get_double_in_string().get(f.bid) == simdjson::SUCCESS &&
           data["B"].get_double_in_string().get(f.bid_size) == simdjson::SUCCESS &&
           data["a"].get_double_in_string().get(f.ask) == simdjson::SUCCESS &&
           data["A"].get_double_in_string().get(f.ask_size) == simdjson::SUCCESS;
}

template <bool Spot>
void simdjson_book_ticker(benchmark::State& state, const char* frame) {
    const simdjson::padded_string text(std::string_view{frame});
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        BookTickerFields f;
        if (!simdjson_book_ticker_fields<Spot>(parser, text, f)) {
            state.SkipWithError("simdjson read failed");
            break;
        }
        benchmark::DoNotOptimize(f);
    }
}

void BM_SimdjsonFuturesBookTicker(benchmark::State& state) { simdjson_book_ticker<false>(state, kFuturesBookTicker); }
BENCHMARK(BM_SimdjsonFuturesBookTicker);

void BM_SimdjsonSpotBookTicker(benchmark::State& state) { simdjson_book_ticker<true>(state, kSpotBookTicker); }
BENCHMARK(BM_SimdjsonSpotBookTicker);

// The reader against the floor in one run (bench/hot_ratio.hpp).
template <bool Spot>
void book_ticker_ratio(benchmark::State& state, const FrameMix& mix) {
    api::FrameParser reader;
    simdjson::ondemand::parser parser;
    hot_ratio(
        state, mix,
        [&](std::size_t i) {
            const std::string& text = mix.text[i];
            const api::ReadableBytes readable(text.data(), text.capacity());
            auto r = Spot ? mkt_data_stream::binance::parse_spot_message(reader, text, 1702555540500)
                          : mkt_data_stream::binance::parse_futures_message(reader, text, 1702555540500);
            auto* msg = std::get_if<primitives::DataMsg>(&r);
            if (msg == nullptr) return false;
            events::ExecutorEvent ev = events::ev::MarketData{std::move(*msg)};
            benchmark::DoNotOptimize(ev);
            return true;
        },
        [&](std::size_t i) {
            BookTickerFields f;
            const bool ok = simdjson_book_ticker_fields<Spot>(parser, mix.padded[i], f);
            benchmark::DoNotOptimize(f);
            return ok;
        });
}

void BM_FuturesBookTickerRatio(benchmark::State& state) { book_ticker_ratio<false>(state, frame_mix({kFuturesBookTicker, kFuturesBookTickerAsSent}, "BTC")); }
BENCHMARK(BM_FuturesBookTickerRatio);

void BM_SpotBookTickerRatio(benchmark::State& state) { book_ticker_ratio<true>(state, frame_mix({kSpotBookTicker}, "BTC")); }
BENCHMARK(BM_SpotBookTickerRatio);

// The JSON parse alone, the floor under the two above.
void BM_FuturesBookTickerParseOnly(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kFuturesBookTicker;
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(text));
}
BENCHMARK(BM_FuturesBookTickerParseOnly);

// The whole request frame, HMAC signature included, from the order request.
void BM_OrderPlaceFuturesSigned(benchmark::State& state) {
    const binance::Signer signer(hmac_credential());
    const primitives::OrderRequest order = place_request();
    for (auto _ : state) {
        std::string frame = ws_api::binance::msg::order_place_futures("req_12", order, signer, false, 1702555534000);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_OrderPlaceFuturesSigned);

void BM_OrderPlaceFuturesLoggedOn(benchmark::State& state) {
    const binance::Signer signer(hmac_credential());
    const primitives::OrderRequest order = place_request();
    for (auto _ : state) {
        std::string frame = ws_api::binance::msg::order_place_futures("req_12", order, signer, true, 1702555534000);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_OrderPlaceFuturesLoggedOn);

// An order reply matched against the pending table and turned into OrderResponse.
void BM_OrderReplyToEvent(benchmark::State& state) {
    api::FrameParser parser;
    ws_api::PendingTable pending;
    const std::string text = kOrderReply;
    for (auto _ : state) {
        pending.insert(ws_api::RequestKey(std::string("req_1")),
                       ws_api::PendingRequest{"cv_1702555534000001", {}, ws_api::RequestType::Place});
        auto ev = ws_api::binance::handle_response(parser, text, pending, 0);
        benchmark::DoNotOptimize(ev);
    }
}
BENCHMARK(BM_OrderReplyToEvent);

void BM_OrderTradeUpdateToEvents(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kOrderTradeUpdate;
    for (auto _ : state) {
        auto events = user_data_stream::binance::parse_futures_event(parser, text);
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_OrderTradeUpdateToEvents);

constexpr const char* kAccountUpdate =
    R"({"e":"ACCOUNT_UPDATE","E":1564745798939,"T":1564745798938,"a":{"m":"ORDER","B":[)"
    R"({"a":"USDT","wb":"122624.12345678","cw":"100.12345678","bc":"50.12345678"}],"P":[)"
    R"({"s":"BTCUSDT","pa":"0.020","ep":"43000.00000","bep":"43001.2","cr":"200","up":"12.5","mt":"cross",)"
    R"("iw":"0","ps":"BOTH"}]}})";

void BM_AccountUpdateToEvents(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kAccountUpdate;
    for (auto _ : state) {
        auto events = user_data_stream::binance::parse_futures_event(parser, text);
        if (events.size() != 2) state.SkipWithError("unexpected events");
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_AccountUpdateToEvents);

constexpr const char* kExecutionReportTrade =
    R"({"subscriptionId":0,"event":{"e":"executionReport","E":1702555540000,"s":"ETHBTC",)"
    R"("c":"cv_1702555539000001","S":"BUY","o":"LIMIT_MAKER","f":"GTC","q":"3.00000000","p":"0.05312000",)"
    R"("P":"0.00000000","F":"0.00000000","g":-1,"C":"","x":"TRADE","X":"PARTIALLY_FILLED","r":"NONE",)"
    R"("i":4293153,"l":"0.50000000","z":"2.00000000","L":"0.05312000","n":"0.00050000","N":"BNB",)"
    R"("T":1702555539998,"t":1234,"I":8641984,"w":false,"m":true,"M":true,"O":1702555539000,)"
    R"("Z":"0.10624000","Y":"0.02656000","Q":"0.00000000","W":1702555539000,"V":"EXPIRE_MAKER"}})";

void BM_ExecutionReportToEvents(benchmark::State& state) {
    api::FrameParser parser;
    const std::string text = kExecutionReportTrade;
    register_ethbtc();
    const auto bases = user_data_stream::binance::base_asset_map({primitives::Symbol{"eth", "btc"}});
    for (auto _ : state) {
        auto events = user_data_stream::binance::parse_spot_event(parser, text, bases);
        if (events.size() != 2) state.SkipWithError("unexpected events");
        benchmark::DoNotOptimize(events);
    }
}
BENCHMARK(BM_ExecutionReportToEvents);

}  // namespace
