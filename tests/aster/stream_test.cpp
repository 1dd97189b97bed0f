// Aster's streams without a socket: the stream names each connection kind asks for, market
// frames as Aster records, the user stream's events and expiry notice, and the listen-key
// extension whose refusal ends the connection.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/aster/parsers.hpp"

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/aster.hpp"
#include "exchange_lib/ws_stream/user_data_stream/aster.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::aster_stream_test {
namespace {

using mkt_data_stream::aster::AsterMarketStream;
using mkt_data_stream::aster::Channel;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

class AsterStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::tie(tx, rx) = events::event_channel();
        ASSERT_TRUE(endpoints::set_override("aster.futures.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("aster.futures.ws", "ws://127.0.0.1:1"));
        ASSERT_TRUE(endpoints::set_override("aster.spot.ws", "ws://127.0.0.1:2"));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    aster::AsterClientKind v1() {
        return aster::AsterV1Client::create(io.ex(), credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false);
    }

    test_support::IoThreads io;
    HttpServer server;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(AsterStreamTest, LiteAndFullConnectionsNameTheirStreams) {
    const std::vector<Symbol> chunk{Symbol{"btc", "usdt"}, Symbol{"aster", "btc"}};
    AsterMarketStream lite(chunk, {Channel::BookTicker, Channel::Kline1m}, tx, false, false);
    EXPECT_EQ(lite.url(), "ws://127.0.0.1:1/stream?streams=btcusdt@bookTicker/btcusdt@kline_1m/"
                          "asterbtc@bookTicker/asterbtc@kline_1m");
    AsterMarketStream full(chunk, {Channel::AggTrade, Channel::Depth}, tx, false, true);
    EXPECT_EQ(full.url(), "ws://127.0.0.1:2/stream?streams=btcusdt@aggTrade/btcusdt@depth@100ms/"
                          "asterbtc@aggTrade/asterbtc@depth@100ms");
}

TEST_F(AsterStreamTest, BookTickerAndClosedKlineBecomeAsterRecords) {
    AsterMarketStream s({Symbol{"btc", "usdt"}}, {Channel::BookTicker, Channel::Kline1m}, tx, false, false);
    s.take_now(R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,)"
               R"("T":1568014460891,"s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})");
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<ev::MarketData>(*e));
    const auto& msg = std::get<ev::MarketData>(*e).msg;
    EXPECT_EQ(msg.exchange, primitives::Exchange::Aster);
    EXPECT_EQ(msg.symbol, (Symbol{"btc", "usdt"}));
    // An open candle is no record.
    s.take_now(R"({"stream":"btcusdt@kline_1m","data":{"e":"kline","E":1638747660000,"s":"BTCUSDT","k":{"t":1638747660000,)"
               R"("T":1638747719999,"s":"BTCUSDT","i":"1m","f":100,"L":200,"o":"0.0010","c":"0.0020","h":"0.0025",)"
               R"("l":"0.0015","v":"1000","n":100,"x":false,"q":"1.0000","V":"500","Q":"0.500","B":"123456"}}})");
    EXPECT_FALSE(rx.try_recv());
}

// Book tickers of both markets through Binance's in-place reader, their pairs resolved under
// Aster: a BTC-quoted spot pair Aster lists (which Binance's naming rule does not know) is a
// quote, a pair neither knows or a number where a decimal text belongs is none.
TEST_F(AsterStreamTest, BookTickersOfListedPairsAreAsterQuotes) {
    registry::register_symbol(primitives::Exchange::Aster, "ASTERBTC", Symbol{"aster", "btc"});
    AsterMarketStream s({Symbol{"btc", "usdt"}, Symbol{"aster", "btc"}}, {Channel::BookTicker}, tx, false, true);
    struct Case {
        const char* text;
        std::optional<Symbol> symbol;
        primitives::BookTicker quote;
    };
    const Case cases[] = {
        {R"({"stream":"btcusdt@bookTicker","data":{"e":"bookTicker","u":400900217,"E":1568014460893,"T":1568014460891,)"
         R"("s":"BTCUSDT","b":"25.35190000","B":"31.21000000","a":"25.36520000","A":"40.66000000"}})",
         Symbol{"btc", "usdt"}, {25.3519, 25.3652, 31.21, 40.66, 400900217u, 0}},
        {R"({"stream":"asterbtc@bookTicker","data":{"u":400900218,"s":"ASTERBTC","b":"0.00001012","B":"1500.5",)"
         R"("a":"0.00001013","A":"20"}})",
         Symbol{"aster", "btc"}, {0.00001012, 0.00001013, 1500.5, 20, 400900218u, 0}},
        {R"({"stream":"dogebtc@bookTicker","data":{"u":1,"s":"DOGEBTC","b":"1","B":"1","a":"2","A":"1"}})", std::nullopt, {}},
        {R"({"stream":"btcusdt@bookTicker","data":{"u":1,"s":"BTCUSDT","b":1,"B":"1","a":"2","A":"1"}})", std::nullopt, {}},
        {R"({"stream":"btcusdt@bookTicker","data":{"u":1,"s":"BTCUSDT","b":"1","B":"1","a":"2"}})", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        s.take_now(c.text);
        auto e = rx.try_recv();
        if (!c.symbol) {
            EXPECT_FALSE(e) << c.text;
            continue;
        }
        ASSERT_TRUE(e && std::holds_alternative<ev::MarketData>(*e)) << c.text;
        const auto& msg = std::get<ev::MarketData>(*e).msg;
        EXPECT_EQ(msg.exchange, primitives::Exchange::Aster);
        EXPECT_EQ(msg.symbol, *c.symbol);
        auto quote = std::get<primitives::BookTicker>(msg.payload);
        EXPECT_EQ(quote.ts_ms, msg.local_ts_ms);  // stamped on arrival, as Binance spot's
        quote.ts_ms = 0;
        EXPECT_EQ(quote, c.quote) << c.text;
    }
}

TEST_F(AsterStreamTest, UserStreamEventsAndExpiry) {
    user_data_stream::aster::AsterUserStream s(v1(), nullptr, tx);
    EXPECT_TRUE(s.handle_text(
        R"({"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{"s":"BTCUSDT","c":"c-1","S":"SELL",)"
        R"("o":"LIMIT","f":"GTX","q":"0.001","p":"65000","ap":"0","sp":"0","x":"NEW","X":"NEW","i":8886774,"l":"0",)"
        R"("z":"0","L":"0","T":1568879465651,"t":0,"b":"0","a":"9.91","m":false,"R":false,"wt":"CONTRACT_PRICE",)"
        R"("ot":"LIMIT","ps":"BOTH","cp":false,"rp":"0"}})"));
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<ev::OrderUpdate>(*e)) << events::event_name(*e);
    EXPECT_FALSE(s.handle_text(R"({"e":"listenKeyExpired","E":1576653824250,"listenKey":"WsCMN0a4KHUPTQuX6IUnqEZfB1inxmv1qR4kbf1LuEjur5VdbzqvyxqG9TSjVVxv"})"));
}

// A spot pair the venue lists (ETHBTC) is known under Aster only: its reports must not be lost.
TEST_F(AsterStreamTest, SpotReportsOnListedPairsBecomeFills) {
    ASSERT_TRUE(aster::parsers_spot::parse_exchange_info(boost::json::parse(R"({"symbols":[{"symbol":"ETHBTC",)"
        R"("status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC","filters":[{"filterType":"PRICE_FILTER",)"
        R"("minPrice":"0.00001","maxPrice":"100","tickSize":"0.00001"},{"filterType":"LOT_SIZE","minQty":"0.0001",)"
        R"("maxQty":"9000","stepSize":"0.0001"},{"filterType":"MIN_NOTIONAL","minNotional":"0.0001"}]}]})")));
    credential::AsterCredential wallet{"aster-spot", "0x" + std::string(40, '2'), "0x" + std::string(40, '2'),
                                       "0x" + std::string(64, '1'), std::nullopt};
    auto traded = api_module::make_shared_symbols();
    traded->replace({Symbol{"eth", "btc"}});
    user_data_stream::aster::AsterUserStream s(aster::AsterSpotClient::create(io.ex(), wallet, false), traded, tx);
    EXPECT_TRUE(s.handle_text(
        R"({"e":"executionReport","E":1499405658658,"s":"ETHBTC","c":"mUvoqJxFIILMdfAW5iGSOW","S":"SELL",)"
        R"("o":"LIMIT","f":"GTC","q":"3.70000000","p":"0.05004000","P":"0.00000000","F":"0.00000000","g":-1,)"
        R"("C":"","x":"TRADE","X":"FILLED","r":"NONE","i":4293153,"l":"3.70000000","z":"3.70000000",)"
        R"("L":"0.05004000","n":"0.00018515","N":"BTC","T":1499405658657,"t":1002,"I":8641984,"w":false,)"
        R"("m":true,"M":false,"O":1499405658657,"Z":"0.18514800","Y":"0.18514800","Q":"0.00000000"})"));
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<ev::OrderUpdate>(*e)) << events::event_name(*e);
    EXPECT_EQ(std::get<ev::OrderUpdate>(*e).order->symbol, (Symbol{"eth", "btc"}));
    auto fill = rx.try_recv();
    ASSERT_TRUE(fill);
    ASSERT_TRUE(std::holds_alternative<ev::OrderFill>(*fill)) << events::event_name(*fill);
    EXPECT_DOUBLE_EQ(std::get<ev::OrderFill>(*fill).order->last_executed_size, 3.7);
    EXPECT_EQ(std::get<ev::OrderFill>(*fill).order->trade_id, "1002");
}

// A futures trade push without "n" and "N" is one without commission (Aster documents them as
// not pushed then): fee 0. A spot trade push that names no fee costs the account's rate, marked so.
TEST_F(AsterStreamTest, ATradePushWithoutItsFeeIsFreeOnFuturesAndAtTheRateOnSpot) {
    user_data_stream::aster::AsterUserStream fut(v1(), nullptr, tx);
    EXPECT_TRUE(fut.handle_text(
        R"({"e":"ORDER_TRADE_UPDATE","E":1568879465651,"T":1568879465650,"o":{"s":"BTCUSDT","c":"c-1","S":"SELL",)"
        R"("o":"LIMIT","f":"GTX","q":"0.001","p":"65000","ap":"65000","sp":"0","x":"TRADE","X":"FILLED","i":8886774,)"
        R"("l":"0.001","z":"0.001","L":"65000","T":1568879465651,"t":4490128,"b":"0","a":"0","m":true,"R":false,)"
        R"("wt":"CONTRACT_PRICE","ot":"LIMIT","ps":"BOTH","cp":false,"rp":"0"}})"));
    auto e = rx.try_recv();
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<ev::OrderUpdate>(*e)) << events::event_name(*e);
    const auto& trade = *std::get<ev::OrderUpdate>(*e).order;
    EXPECT_DOUBLE_EQ(trade.last_executed_size, 0.001);
    EXPECT_FALSE(trade.commission_at_rate);
    EXPECT_EQ(trade.commission_size, 0.0);
    EXPECT_FALSE(trade.commission_asset);

    ASSERT_TRUE(aster::parsers_spot::parse_exchange_info(boost::json::parse(R"({"symbols":[{"symbol":"ETHBTC",)"
        R"("status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC","filters":[{"filterType":"PRICE_FILTER",)"
        R"("minPrice":"0.00001","maxPrice":"100","tickSize":"0.00001"},{"filterType":"LOT_SIZE","minQty":"0.0001",)"
        R"("maxQty":"9000","stepSize":"0.0001"},{"filterType":"MIN_NOTIONAL","minNotional":"0.0001"}]}]})")));
    credential::AsterCredential wallet{"aster-spot", "0x" + std::string(40, '2'), "0x" + std::string(40, '2'),
                                       "0x" + std::string(64, '1'), std::nullopt};
    auto traded = api_module::make_shared_symbols();
    traded->replace({Symbol{"eth", "btc"}});
    user_data_stream::aster::AsterUserStream spot(aster::AsterSpotClient::create(io.ex(), wallet, false), traded, tx);
    EXPECT_TRUE(spot.handle_text(
        R"({"e":"executionReport","E":1499405658658,"s":"ETHBTC","c":"mUvoqJxFIILMdfAW5iGSOW","S":"SELL",)"
        R"("o":"LIMIT","f":"GTC","q":"3.70000000","p":"0.05004000","P":"0.00000000","F":"0.00000000","g":-1,)"
        R"("C":"","x":"TRADE","X":"FILLED","r":"NONE","i":4293153,"l":"3.70000000","z":"3.70000000",)"
        R"("L":"0.05004000","T":1499405658657,"t":1002,"I":8641984,"w":false,)"
        R"("m":true,"M":false,"O":1499405658657,"Z":"0.18514800","Y":"0.18514800","Q":"0.00000000"})"));
    auto state = rx.try_recv();
    ASSERT_TRUE(state);
    ASSERT_TRUE(std::holds_alternative<ev::OrderUpdate>(*state)) << events::event_name(*state);
    EXPECT_FALSE(std::get<ev::OrderUpdate>(*state).order->commission_at_rate);
    auto fill = rx.try_recv();
    ASSERT_TRUE(fill);
    ASSERT_TRUE(std::holds_alternative<ev::OrderFill>(*fill)) << events::event_name(*fill);
    EXPECT_TRUE(std::get<ev::OrderFill>(*fill).order->commission_at_rate);
    EXPECT_EQ(std::get<ev::OrderFill>(*fill).order->trade_id, "1002");
}

// A spot position is the base balance of every pair the executor trades, whatever its quote:
// ETHBTC and ETHUSDT both follow ETH, and BTC (only a quote here) is no position. The list is
// read per frame, so a change of the traded pairs applies to the next push.
TEST_F(AsterStreamTest, SpotBalancesArePositionsOfTheTradedPairsOnThatBase) {
    credential::AsterCredential wallet{"aster-spot", "0x" + std::string(40, '2'), "0x" + std::string(40, '2'),
                                       "0x" + std::string(64, '1'), std::nullopt};
    auto traded = api_module::make_shared_symbols();
    traded->replace({Symbol{"eth", "btc"}, Symbol{"eth", "usdt"}});
    user_data_stream::aster::AsterUserStream s(aster::AsterSpotClient::create(io.ex(), wallet, false), traded, tx);
    const std::string push =
        R"({"e":"outboundAccountPosition","E":1564034571105,"u":1564034571073,"B":[)"
        R"({"a":"ETH","f":"10000.000000","l":"0.500000"},{"a":"BTC","f":"1.25","l":"0"}]})";
    const auto drain = [&] {
        std::vector<events::ExecutorEvent> got;
        while (auto e = rx.try_recv()) got.push_back(std::move(*e));
        return got;
    };
    const auto positions = [](const std::vector<events::ExecutorEvent>& got) {
        std::vector<std::pair<Symbol, double>> out;
        for (const auto& e : got) {
            if (const auto* p = std::get_if<ev::PositionUpdate>(&e)) out.emplace_back(p->symbol, p->position.size);
        }
        return out;
    };
    const auto balances = [](const std::vector<events::ExecutorEvent>& got) {
        std::size_t n = 0;
        for (const auto& e : got) n += std::holds_alternative<ev::BalanceUpdate>(e) ? 1 : 0;
        return n;
    };

    struct Case {
        std::vector<Symbol> traded;
        std::vector<std::pair<Symbol, double>> positions;
    };
    const std::vector<Case> cases{
        {{Symbol{"eth", "btc"}, Symbol{"eth", "usdt"}},
         {{Symbol{"eth", "btc"}, 10000.5}, {Symbol{"eth", "usdt"}, 10000.5}}},
        {{Symbol{"btc", "usdt"}, Symbol{"eth", "btc"}},
         {{Symbol{"eth", "btc"}, 10000.5}, {Symbol{"btc", "usdt"}, 1.25}}},
        {{Symbol{"aster", "btc"}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        traded->replace(c.traded);
        ASSERT_TRUE(s.handle_text(push));
        const auto got = drain();
        EXPECT_EQ(balances(got), 2u);
        EXPECT_EQ(positions(got), c.positions) << "traded " << c.traded.size();
    }
    // Each position carries the push's update time and no entry price.
    traded->replace({Symbol{"eth", "btc"}});
    ASSERT_TRUE(s.handle_text(push));
    for (const auto& e : drain()) {
        if (const auto* p = std::get_if<ev::PositionUpdate>(&e)) {
            EXPECT_EQ(p->position, (primitives::Position{10000.5, 0.0, 1564034571073}));
        }
    }
}

TEST_F(AsterStreamTest, ARefusedExtensionEndsTheConnection) {
    for (const bool refused : {false, true}) {
        ws_stream::Inbox inbox;
        server.enqueue("PUT", "/fapi/v1/listenKey",
                       refused ? HttpResponse::json(400, R"({"code":-1125,"msg":"This listenKey does not exist."})")
                               : HttpResponse::json(200, "{}"));
        runtime::block_on(io.ex(), user_data_stream::aster::keepalive_listen_key(v1(), "key", inbox.sender()));
        auto frame = inbox.receiver().try_recv();
        EXPECT_EQ(frame.has_value(), refused);
        if (frame) {
            EXPECT_EQ(frame->kind, ws_stream::Frame::Kind::Closed);
        }
    }
    EXPECT_EQ(server.request(0).target, "/fapi/v1/listenKey");
}

}  // namespace
}  // namespace corvanite::aster_stream_test
