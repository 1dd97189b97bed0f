// A channel the venue refuses is asked for again: every venue's public and private stream
// reads the refusal its venue documents, through the reader the stream uses, and gives the
// connection up so that the stream's loop subscribes anew after its growing delay. Frames
// that are not refusals (a subscription's acceptance, a data push) never are. One row per
// venue and side; a venue without its rows fails the table.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/primitives/exchange.hpp"
#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/ws_stream.hpp"

namespace corvanite::conformance::subscriptions_test {
namespace {

using primitives::Exchange;
using ws_stream::Refusal;
namespace refusal = ws_stream::refusal;

enum class Side : std::uint8_t { Public, Private };

struct Row {
    Exchange venue;
    Side side;
    // The stream's reader of refusals; none where the stream subscribes nothing by frame.
    std::optional<Refusal> (*reader)(std::string_view);
    const char* refused;   // the venue's documented refusal
    Refusal said;          // what the refusal carries
    const char* accepted;  // an acceptance or a push of the same stream
    const char* why_none;  // for a stream without subscription frames: why
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {Exchange::BinanceFutures, Side::Public, refusal::binance,
         R"({"error":{"code":2,"msg":"Invalid request: unknown variant `btcusdt@bookTickr`"},"id":1})",
         {"2", "Invalid request: unknown variant `btcusdt@bookTickr`"}, R"({"result":null,"id":1})", nullptr},
        {Exchange::BinanceFutures, Side::Private, nullptr, nullptr, {}, nullptr,
         "the listen key in the URL is the subscription; a refused key fails the connect"},
        {Exchange::Binance, Side::Public, refusal::binance,
         R"({"error":{"code":3,"msg":"Invalid JSON: expected value at line 1 column 1"},"id":7})",
         {"3", "Invalid JSON: expected value at line 1 column 1"},
         R"({"stream":"btcusdt@bookTicker","data":{"u":400900217,"s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})",
         nullptr},
        {Exchange::Binance, Side::Private, nullptr, nullptr, {}, nullptr,
         "the subscription answer is the login's: a refusal fails the connect with the growing delay"},
        {Exchange::Okx, Side::Public, refusal::okx,
         R"({"event":"error","code":"60018","msg":"Wrong URL or channel:tickers,instId:BTC-USDT-SWAPX doesn't exist.","connId":"a4d3ae55"})",
         {"60018", "Wrong URL or channel:tickers,instId:BTC-USDT-SWAPX doesn't exist."},
         R"({"event":"subscribe","arg":{"channel":"bbo-tbt","instId":"BTC-USDT-SWAP"},"connId":"a4d3ae55"})", nullptr},
        {Exchange::Okx, Side::Private, refusal::okx,
         R"({"event":"error","code":"60012","msg":"Invalid request: {\"op\": \"subscribe\", \"argss\":[{ \"channel\" : \"orders\"}]}","connId":"a4d3ae55"})",
         {"60012", R"(Invalid request: {"op": "subscribe", "argss":[{ "channel" : "orders"}]})"},
         R"({"event":"subscribe","arg":{"channel":"orders","instType":"SWAP"},"connId":"a4d3ae55"})", nullptr},
        {Exchange::Hyperliquid, Side::Public, refusal::hyperliquid,
         R"({"channel":"error","data":"Invalid subscription {\"type\":\"bbo\",\"coin\":\"NOPE\"}"})",
         {"", R"(Invalid subscription {"type":"bbo","coin":"NOPE"})"},
         R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"bbo","coin":"BTC"}}})",
         nullptr},
        {Exchange::Hyperliquid, Side::Private, refusal::hyperliquid,
         R"({"channel":"error","data":"Invalid subscription {\"type\":\"userFills\",\"user\":\"0x0\"}"})",
         {"", R"(Invalid subscription {"type":"userFills","user":"0x0"})"},
         R"({"channel":"userFills","data":{"isSnapshot":true,"user":"0x14791697260e4c9a71f18484c9f997b308e59325","fills":[]}})",
         nullptr},
        {Exchange::Aster, Side::Public, refusal::binance,
         R"({"error":{"code":2,"msg":"Invalid request: unknown variant"},"id":3})", {"2", "Invalid request: unknown variant"},
         R"({"result":null,"id":3})", nullptr},
        {Exchange::Aster, Side::Private, nullptr, nullptr, {}, nullptr,
         "the listen key in the URL is the subscription; a refused key fails the connect"},
        {Exchange::Orderly, Side::Public, refusal::orderly,
         R"({"id":"clientID3","event":"subscribe","success":false,"ts":1700000000000,"errorMsg":"invalid topic"})",
         {"", "invalid topic"}, R"({"id":"clientID3","event":"subscribe","success":true,"ts":1700000000000})", nullptr},
        {Exchange::Orderly, Side::Private, refusal::orderly,
         R"({"id":"clientID4","event":"subscribe","success":false,"ts":1700000000000,"errorMsg":"auth required"})",
         {"", "auth required"}, R"({"id":"clientID4","event":"subscribe","success":true,"ts":1700000000000})", nullptr},
        {Exchange::Gateio, Side::Public, refusal::gateio,
         R"({"time":1606292218,"channel":"futures.book_ticker","event":"subscribe","error":{"code":2,"message":"unknown contract BTC_USDX"},"result":null})",
         {"2", "unknown contract BTC_USDX"},
         R"({"time":1606292218,"channel":"futures.book_ticker","event":"subscribe","error":null,"result":{"status":"success"}})",
         nullptr},
        {Exchange::Gateio, Side::Private, refusal::gateio,
         R"({"time":1606292218,"channel":"futures.orders","event":"subscribe","error":{"code":4,"message":"Authentication required"},"result":null})",
         {"4", "Authentication required"},
         R"({"time":1606292218,"channel":"futures.orders","event":"subscribe","error":null,"result":{"status":"success"}})",
         nullptr},
        {Exchange::Kucoin, Side::Public, refusal::kucoin,
         R"({"id":"1545910660739","type":"error","code":404,"data":"topic /contractMarket/tickerV2:XBTUSDX is not found"})",
         {"404", "topic /contractMarket/tickerV2:XBTUSDX is not found"}, R"({"id":"1545910660739","type":"ack"})", nullptr},
        {Exchange::Kucoin, Side::Private, refusal::kucoin,
         R"({"id":"1545910660740","type":"error","code":401,"data":"token is expired"})", {"401", "token is expired"},
         R"({"id":"1545910660740","type":"ack"})", nullptr},
        {Exchange::Bybit, Side::Public, refusal::bybit,
         R"({"success":false,"ret_msg":"error:handler not found","conn_id":"2324d924-aa4d-45b0-a858-7b8be29ab52b","req_id":"","op":"subscribe"})",
         {"", "error:handler not found"},
         R"({"success":true,"ret_msg":"subscribe","conn_id":"2324d924-aa4d-45b0-a858-7b8be29ab52b","req_id":"","op":"subscribe"})",
         nullptr},
        {Exchange::Bybit, Side::Private, refusal::bybit,
         R"({"success":false,"ret_msg":"Request not authorized","conn_id":"cejreaspqfh3sjdnldmg-p","req_id":"","op":"subscribe"})",
         {"", "Request not authorized"},
         R"({"success":true,"ret_msg":"","conn_id":"cejreaspqfh3sjdnldmg-p","req_id":"","op":"subscribe"})", nullptr},
        {Exchange::Bitget, Side::Public, refusal::bitget,
         R"({"event":"error","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDX"},"code":30001,"msg":"instType:SPOT,channel:ticker,instId:BTCUSDX doesn't exist"})",
         {"30001", "instType:SPOT,channel:ticker,instId:BTCUSDX doesn't exist"},
         R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"}})", nullptr},
        {Exchange::Bitget, Side::Private, refusal::bitget,
         R"({"event":"error","code":30004,"msg":"User needs to log in"})", {"30004", "User needs to log in"},
         R"({"event":"subscribe","arg":{"instType":"USDT-FUTURES","channel":"orders","instId":"default"}})", nullptr},
        {Exchange::KrakenFutures, Side::Public, refusal::kraken_futures, R"({"event":"error","message":"Invalid product id"})",
         {"", "Invalid product id"}, R"({"event":"subscribed","feed":"ticker","product_ids":["PF_XBTUSD"]})", nullptr},
        {Exchange::KrakenFutures, Side::Private, refusal::kraken_futures,
         R"({"event":"subscribed_failed","feed":"open_orders"})", {"", "open_orders"},
         R"({"event":"subscribed","feed":"open_orders"})", nullptr},
        {Exchange::Kraken, Side::Public, refusal::kraken_spot,
         R"({"error":"Currency pair not supported XBT/USX","method":"subscribe","success":false,"time_in":"2023-09-29T10:41:46.411084Z","time_out":"2023-09-29T10:41:46.411121Z"})",
         {"", "Currency pair not supported XBT/USX"},
         R"({"method":"subscribe","result":{"channel":"ticker","symbol":"BTC/USD","event_trigger":"bbo","snapshot":true},"success":true,"time_in":"2023-09-29T10:41:46.411084Z","time_out":"2023-09-29T10:41:46.411121Z"})",
         nullptr},
        {Exchange::Kraken, Side::Private, refusal::kraken_spot,
         R"({"error":"Token(s) not found","method":"subscribe","success":false,"time_in":"2023-09-29T10:41:46.411084Z","time_out":"2023-09-29T10:41:46.411121Z"})",
         {"", "Token(s) not found"},
         R"({"method":"subscribe","result":{"channel":"executions","snapshot":true},"success":true,"time_in":"2023-09-29T10:41:46.411084Z","time_out":"2023-09-29T10:41:46.411121Z"})",
         nullptr},
        {Exchange::Deribit, Side::Public, refusal::deribit,
         R"({"jsonrpc":"2.0","id":3,"error":{"message":"Invalid params","data":{"reason":"wrong format","param":"channels"},"code":-32602},"usIn":1,"usOut":2,"usDiff":1,"testnet":false})",
         {"-32602", "Invalid params"},
         R"({"jsonrpc":"2.0","id":3,"result":["ticker.BTC_USDC-PERPETUAL.100ms"],"usIn":1,"usOut":2,"usDiff":1,"testnet":false})",
         nullptr},
        {Exchange::Deribit, Side::Private, refusal::deribit,
         R"({"jsonrpc":"2.0","id":4,"error":{"message":"unauthorized","code":13009},"usIn":1,"usOut":2,"usDiff":1,"testnet":false})",
         {"13009", "unauthorized"},
         R"({"jsonrpc":"2.0","id":4,"result":["user.orders.any.any.raw"],"usIn":1,"usOut":2,"usDiff":1,"testnet":false})",
         nullptr},
    };
    return table;
}

std::string name_of(const Row& r) {
    return std::string(primitives::exchange_name(r.venue)) + (r.side == Side::Public ? " public" : " private");
}

TEST(Subscriptions, EveryVenueHasAPublicAndAPrivateRow) {
    std::array<std::array<int, 2>, primitives::kExchangeCount> seen{};
    for (const Row& r : rows()) ++seen[static_cast<std::size_t>(r.venue)][static_cast<std::size_t>(r.side)];
    for (int i = 0; i < primitives::kExchangeCount; ++i) {
        const auto name = primitives::exchange_name(static_cast<Exchange>(i));
        EXPECT_EQ(seen[static_cast<std::size_t>(i)][0], 1) << name << " public";
        EXPECT_EQ(seen[static_cast<std::size_t>(i)][1], 1) << name << " private";
    }
}

TEST(Subscriptions, ARefusedChannelGivesTheConnectionUpAndNothingElseDoes) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(name_of(r));
        if (r.reader == nullptr) {
            EXPECT_NE(r.why_none, nullptr);
            continue;
        }
        const std::optional<Refusal> got = r.reader(r.refused);
        ASSERT_TRUE(got) << r.refused;
        EXPECT_EQ(*got, r.said);
        // Given up, the connection is stale at the loop's next check: it reconnects and
        // subscribes again after the growing delay.
        const std::int64_t last = ws_stream::give_up_refused(name_of(r), *got);
        EXPECT_TRUE(ws_stream::stale_after(last, ws_stream::now_ms(), ws_stream::kDefaultStaleTimeoutMs));
        EXPECT_FALSE(r.reader(r.accepted)) << r.accepted;
    }
}

// A refusal comes within seconds of the connect: each one spaces the next attempt twice as
// far, up to the ceiling, so a channel refused for good is asked for again, never hammered.
TEST(Subscriptions, RefusalsAreAskedAgainWithAGrowingDelay) {
    ws_stream::Backoff backoff;
    std::int64_t now = 1000000;
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 7; ++i) {
        backoff.connected(now);
        now += 200;  // the refusal's answer
        const auto wait = backoff.after_close(now);
        waits.push_back(wait.count());
        now += wait.count();
    }
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

}  // namespace
}  // namespace corvanite::conformance::subscriptions_test
