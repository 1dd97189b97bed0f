// The four Kraken feeds against the loopback WebSocket server on the test clock: the futures
// challenge and its signed subscriptions, the spot token and numbered pings across a
// reconnect, pushes to events, heartbeats as signs of life and silence as a reason to reconnect.
#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kraken_spot.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kraken.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kraken_spot.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::kraken_test::streams_test {
namespace {

using namespace binance_stream_test;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

constexpr std::string_view kChallenge = "c100b894-1729-464d-ace1-52dbce11db42";
// python3: base64(hmac_sha512(b64decode(kSecret), sha256(kChallenge)))
constexpr std::string_view kSignedChallenge =
    "I60DEDEo0uSpvAZDEDzQEN2E7nxXdIfsjIjlfxoZrgKETP11L657QPkKIKrvjmBP2g+YjKzij3wUaZuAwNaG1A==";

credential::KrakenCredential futures_credential() {
    return credential::KrakenCredential{"test", std::string(kApiKey), std::string(kSecret)};
}

TEST(KrakenFuturesUserStream, ChallengeIsSignedIntoFourSubscriptionsThenPushesFlow) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.futures.ws", server.url());
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        if (v.at("event").as_string() == "challenge") {
            return std::vector<WsAction>{
                WsAction::text(R"({"event":"challenge","message":")" + std::string(kChallenge) + "\"}")};
        }
        return std::vector<WsAction>{WsAction::text(R"({"event":"subscribed","feed":")" +
                                                    std::string(v.at("feed").as_string()) + "\"}")};
    });
    log::Capture cap;
    test_support::ScopedEnv env("KRAKEN_WS_DEBUG", std::string());
    log::add_directive("corvanite::ws_stream=trace");
    OwnedTask task(user_data_stream::kraken::spawn(
        pool.ex(), user_data_stream::kraken::KrakenFuturesUserStream(futures_credential(), exec.tx(), false)));
    ASSERT_TRUE(server.wait_for_messages(0, 5));
    EXPECT_EQ(server.connection(0).target, "/ws/v1");
    const auto texts = server.texts(0);
    EXPECT_EQ(texts[0], R"({"event":"challenge","api_key":")" + std::string(kApiKey) + "\"}");
    const std::vector<std::string> feeds{"open_orders", "fills", "open_positions", "balances"};
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        EXPECT_EQ(texts[i + 1], R"({"event":"subscribe","feed":")" + feeds[i] + R"(","api_key":")" + std::string(kApiKey) +
                                    R"(","original_challenge":")" + std::string(kChallenge) +
                                    R"(","signed_challenge":")" + std::string(kSignedChallenge) + "\"}");
    }

    server.send_text(0, R"({"feed":"open_orders","order":{"instrument":"PF_XBTUSD","time":1,"last_update_time":1,"qty":1,"filled":0,"limit_price":100,"order_id":"O1","cli_ord_id":"C1","direction":0},"is_cancel":false,"reason":"new_placed_order_by_user"})");
    server.send_text(0, R"({"feed":"fills","fills":[{"instrument":"PF_XBTUSD","time":2,"price":100,"buy":true,"qty":1,"order_id":"O1","fill_id":"F1","fill_type":"maker"}]})");
    ASSERT_TRUE(exec.wait_for(2));
    ASSERT_TRUE(exec.wait_for_connects(1));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderFill"}));
    EXPECT_EQ(std::get<events::ev::OrderFill>(exec.seen[1]).order->client_order_id, "C1");

    // Debug lines of the frames never show the key, the challenge or its signature.
    ASSERT_TRUE(eventually([&] { return cap.count("kraken futures private frame") >= 3; }));
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) {
            EXPECT_EQ(f.second.find(kChallenge), std::string::npos) << e.message;
            EXPECT_EQ(f.second.find(kSignedChallenge), std::string::npos) << e.message;
            EXPECT_EQ(f.second.find(kApiKey), std::string::npos) << e.message;
        }
    }
    log::reset_filter();
}

// The read-back after a reconnect finds the fills of the snapshot counted already, fees and all:
// REST fills carry no fee, so the executor hears of the connection only after the snapshot.
TEST(KrakenFuturesUserStream, ReadBackIsAskedForAfterTheFillsSnapshot) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.futures.ws", server.url());
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        if (v.at("event").as_string() == "challenge") {
            return std::vector<WsAction>{
                WsAction::text(R"({"event":"challenge","message":")" + std::string(kChallenge) + "\"}")};
        }
        const std::string feed(v.at("feed").as_string());
        std::vector<WsAction> out{WsAction::text(R"({"event":"subscribed","feed":")" + feed + "\"}")};
        if (feed == "fills") {
            out.push_back(WsAction::text(
                R"({"feed":"fills_snapshot","account":"a","fills":[{"instrument":"PF_XBTUSD","time":2,"price":100,"buy":true,"qty":1,"order_id":"O1","cli_ord_id":"C1","fill_id":"F1","fill_type":"maker","fee_paid":0.02,"fee_currency":"USD"}]})"));
        }
        return out;
    });
    OwnedTask task(user_data_stream::kraken::spawn(
        pool.ex(), user_data_stream::kraken::KrakenFuturesUserStream(futures_credential(), exec.tx(), false)));
    std::vector<std::string> order;
    ASSERT_TRUE(eventually([&] {
        while (auto ev = exec.channel.second.try_recv()) order.emplace_back(events::event_name(*ev));
        return std::find(order.begin(), order.end(), "PrivateStreamConnected") != order.end();
    }));
    quiet_for(200ms);
    while (auto ev = exec.channel.second.try_recv()) order.emplace_back(events::event_name(*ev));
    EXPECT_EQ(order, (std::vector<std::string>{"OrderFill", "PrivateStreamConnected"}));
}

TEST(KrakenFuturesUserStream, RefusedChallengeBacksOffInsteadOfHammering) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.futures.ws", server.url());
    server.set_handler([](std::size_t, const WsMessage&) {
        return std::vector<WsAction>{WsAction::text(R"({"event":"error","message":"Invalid API Key"})")};
    });
    log::Capture cap;
    OwnedTask task(user_data_stream::kraken::spawn(
        pool.ex(), user_data_stream::kraken::KrakenFuturesUserStream(futures_credential(), exec.tx(), false)));
    ASSERT_TRUE(eventually([&] { return cap.count("kraken futures private feed refused", log::Level::Warn) >= 1; }));
    EXPECT_EQ(cap.find("kraken futures private feed refused")[0].field("message"), "Invalid API Key");
    // The retries wait 1 s, then 2 s, then 4 s: after 3.5 s at most three connections.
    for (int i = 0; i < 7; ++i) {
        quiet_for();
        clock.advance(500ms);
    }
    quiet_for(200ms);
    EXPECT_GE(server.connection_count(), 2u);
    EXPECT_LE(server.connection_count(), 3u);
}

TEST(KrakenFuturesMarketStream, TextBidIsDroppedAndHeartbeatsAloneKeepTheConnection) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.futures_demo.ws", server.url());
    mkt_data_stream::kraken::KrakenFuturesMarketStream stream({perp("btc", "usd"), perp("eth", "usd")}, {0}, exec.tx(),
                                                             true);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::kraken::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.texts(0)[0], R"({"event":"subscribe","feed":"ticker","product_ids":["PF_XBTUSD","PF_ETHUSD"]})");
    server.send_text(0, R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":"1","ask":2})");
    server.send_text(0, R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":2,"time":5})");
    ASSERT_TRUE(loop.frames_reach(2));
    exec.drain();
    EXPECT_EQ(exec.seen.size(), 1u);  // the text bid yielded nothing

    // Sixty seconds of heartbeats only: the same connection. Each is read before time moves on.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(loop.handles([&] { server.send_text(0, R"({"feed":"heartbeat","time":1})"); })) << i;
        const auto checks = loop.checks();
        clock.advance(5s);
        ASSERT_TRUE(loop.checks_reach(checks + 1)) << i;
    }
    EXPECT_EQ(server.connection_count(), 1u);
}

// The spot feed's pings are frames of its own that a silent venue leaves unanswered (the
// futures feed's protocol pings are answered by any WebSocket peer).
TEST(KrakenSpotStreams, SilenceReopensTheFeedAfterThirtySeconds) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.spot.ws_stream", server.url());
    mkt_data_stream::kraken_spot::KrakenSpotMarketStream stream({perp("btc", "usdt")}, {0}, exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::kraken_spot::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    ASSERT_TRUE(loop.readings_reach(1));
    // A second at a time, each checked by the stream before the next.
    for (int i = 0; i < 29; ++i) {
        const auto checks = loop.checks();
        clock.advance(1s);
        ASSERT_TRUE(loop.checks_reach(checks + 1)) << i;
    }
    EXPECT_EQ(server.connection_count(), 1u);
    for (int i = 0; i < 4 && server.connection_count() < 2; ++i) {
        const auto checks = loop.checks();
        clock.advance(1s);
        ASSERT_TRUE(eventually([&] { return loop.checks() > checks || server.connection_count() >= 2; })) << i;
    }
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
}

TEST(KrakenSpotStreams, TokenFirstThenSubscriptionsAndPingsCountOnAcrossReconnects) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    HttpServer rest;
    Endpoints endpoints;
    endpoints.set("kraken.spot.ws_user", server.url());
    rest.route("POST", "/0/private/GetWebSocketsToken",
               HttpResponse::json(200, R"({"error":[],"result":{"token":"TOKEN-1","expires":900}})"));
    auto symbols = api_module::make_shared_symbols();
    symbols->replace({Symbol{"btc", "usdt"}, Symbol{"btc", "usd"}});
    user_data_stream::kraken_spot::KrakenSpotUserStream stream(spot_at(pool.ex(), rest.url()), exec.tx());
    stream.set_symbols(symbols);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::kraken_spot::spawn(pool.ex(), std::move(stream)));

    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(rest.request_count(), 1u);
    EXPECT_EQ(server.connection(0).target, "/v2");
    EXPECT_EQ(server.texts(0)[0],
              R"({"method":"subscribe","params":{"channel":"executions","token":"TOKEN-1","snap_orders":true,"snap_trades":false}})");
    EXPECT_EQ(server.texts(0)[1], R"({"method":"subscribe","params":{"channel":"balances","token":"TOKEN-1"}})");
    ASSERT_TRUE(exec.wait_for_connects(1));

    server.send_text(0, R"({"channel":"balances","type":"snapshot","data":[{"asset":"XBT","asset_class":"currency","balance":0.25,"wallets":[{"type":"spot","id":"main","balance":0.25}]}],"sequence":1})");
    ASSERT_TRUE(exec.wait_for(3));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate", "PositionUpdate"}));

    ASSERT_TRUE(loop.readings_reach(1));
    for (int i = 0; i < 2; ++i) {
        clock.advance(20s);
        ASSERT_TRUE(loop.handles([&] { server.send_text(0, R"({"channel":"heartbeat"})"); })) << i;
    }
    ASSERT_TRUE(server.wait_for_messages(0, 4));
    EXPECT_EQ(server.texts(0)[2], R"({"method":"ping","req_id":1})");
    EXPECT_EQ(server.texts(0)[3], R"({"method":"ping","req_id":2})");

    server.drop(0);
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 2));
    EXPECT_EQ(rest.request_count(), 2u);  // a fresh token for the new connection
    ASSERT_TRUE(loop.readings_reach(2));
    clock.advance(20s);
    ASSERT_TRUE(server.wait_for_messages(1, 3));
    EXPECT_EQ(server.texts(1)[2], R"({"method":"ping","req_id":3})");
}

TEST(KrakenSpotStreams, FailedTokenRequestWarnsAndSubscribesNothing) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    HttpServer rest;
    Endpoints endpoints;
    endpoints.set("kraken.spot.ws_user", server.url());
    rest.route("POST", "/0/private/GetWebSocketsToken", HttpResponse::json(200, R"({"error":[],"result":{}})"));
    log::Capture cap;
    user_data_stream::kraken_spot::KrakenSpotUserStream stream(spot_at(pool.ex(), rest.url()), exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::kraken_spot::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(eventually([&] { return cap.count("kraken spot: GetWebSocketsToken failed; will reconnect") >= 1; }));
    const auto warn = cap.find("kraken spot: GetWebSocketsToken failed; will reconnect")[0];
    EXPECT_NE(warn.field("e").find("GetWebSocketsToken: missing result.token"), std::string::npos);
    // Stale at its first check; a connection that short pauses a second before the next.
    ASSERT_TRUE(loop.readings_reach(1));
    EXPECT_TRUE(server.texts(0).empty());
    clock.advance(1s);
    ASSERT_TRUE(loop.pauses_reach(1));
    clock.advance(1s);
    ASSERT_TRUE(rest.wait_for_requests(2));
    EXPECT_EQ(exec.connects, 0u);
}

// The venue greets every connection and answers pings: a connection left without a token must
// still be given up, or the account stays unheard while the socket looks alive.
TEST(KrakenSpotStreams, ConnectionWithoutATokenIsLeftThoughTheServerTalks) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    HttpServer rest;
    Endpoints endpoints;
    endpoints.set("kraken.spot.ws_user", server.url());
    rest.route("POST", "/0/private/GetWebSocketsToken", HttpResponse::json(200, R"({"error":["EAPI:Invalid key"]})"));
    server.set_handler([](std::size_t, const WsMessage& m) {
        const auto v = boost::json::parse(m.data);
        std::string pong = R"({"method":"pong","req_id":)" + boost::json::serialize(v.at("req_id")) + "}";
        return std::vector<WsAction>{WsAction::text(pong)};
    });
    log::Capture cap;
    user_data_stream::kraken_spot::KrakenSpotUserStream stream(spot_at(pool.ex(), rest.url()), exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::kraken_spot::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(eventually([&] { return cap.count("kraken spot: GetWebSocketsToken failed; will reconnect") >= 1; }));
    ASSERT_TRUE(loop.readings_reach(1));
    ASSERT_TRUE(loop.handles([&] {
        server.send_text(0, R"({"channel":"status","type":"update","data":[{"system":"online","api_version":"v2"}]})");
    }));
    // Its frames do not keep it: the first check leaves it, the pause after it ends a second on.
    clock.advance(1s);
    ASSERT_TRUE(loop.pauses_reach(1));
    clock.advance(1s);
    ASSERT_TRUE(rest.wait_for_requests(2));
    EXPECT_GE(server.connection_count(), 2u);
    EXPECT_EQ(exec.connects, 0u);
}

TEST(KrakenSpotStreams, MarketStreamSubscribesTheBboTicker) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("kraken.spot.ws_stream", server.url());
    OwnedTask task(mkt_data_stream::kraken_spot::spawn(
        pool.ex(), mkt_data_stream::kraken_spot::KrakenSpotMarketStream({perp("btc", "usdt"), perp("eth", "btc")}, {0},
                                                                        exec.tx())));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.texts(0)[0],
              R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USDT","ETH/BTC"],"event_trigger":"bbo"}})");
    server.send_text(0, R"({"channel":"ticker","type":"snapshot","data":[{"symbol":"ETH/BTC","bid":0.05,"bid_qty":1,"ask":0.0501,"ask_qty":2}]})");
    ASSERT_TRUE(exec.wait_for(1));
    const auto& m = std::get<events::ev::MarketData>(exec.seen[0]).msg;
    EXPECT_EQ(m.symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(m.exchange, primitives::Exchange::Kraken);
}

}  // namespace
}  // namespace corvanite::kraken_test::streams_test
