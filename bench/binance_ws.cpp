// Binance WebSocket frames on the hot paths: a book-ticker frame from received text to the
// executor event (goal: well under 2 µs), an order.place frame built and HMAC-signed, and the
// order reply and user-stream update that follow it.
#include <string>

#include <benchmark/benchmark.h>

#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/task.hpp"

namespace {

using namespace corvanite;

constexpr const char* kFuturesBookTicker =
    R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":4009002170123,"E":1702555540012,)"
    R"("T":1702555540010,"s":"BTCUSDT","b":"43000.10","B":"3.512","a":"43000.20","A":"0.104"}})";
constexpr const char* kSpotBookTicker =
    R"({"stream":"btcusdt@bookTicker","data":{"u":40090021712,"s":"BTCUSDT","b":"43000.10000000",)"
    R"("B":"1.21000000","a":"43000.11000000","A":"0.66000000"}})";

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

}  // namespace
