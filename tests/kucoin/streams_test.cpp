// The KuCoin streams over loopback servers on the test clock: the token reply, the URL built
// from it, the wait for the welcome, ids that rise across reconnects, the ping period, pushes
// to events, and the market-stream manager's chunks.
#include <functional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/kucoin/market_frames.hpp"
#include "exchange_lib/api/kucoin/stream_link.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kucoin.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kucoin.hpp"
#include "executor/mkt_stream_manager/kucoin.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::kucoin_streams_test {
namespace {

using namespace kucoin_test;
using mkt_data_stream::kucoin::KucoinMarketStream;
using mkt_data_stream::kucoin::StreamChannel;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::kucoin::KucoinUserStream;

constexpr std::string_view kWelcome = R"({"id":"hQvf8jkno","type":"welcome"})";

std::string bullet_reply(const std::string& endpoint, std::string_view ping = "18000",
                         std::string_view token = "2neAiuYvAU61ZDXANAGAsiL4-iAExhsBXZxftpOeh_55i3Ysy2q2LEsEWU64mdzUOPusi34M_wGoSf7iNyEWJ4aBZXpWhrmY9jKtqkdWoFa75w3istPvPtiYB9J6i9GjsxUuhPw3BlrzazF6ghq4L_ASBOmcW59Uba1o7NcbTHU=.ZTP4vjgr5o1D3R6xp1Ua3w==") {
    std::string ping_member = ping.empty() ? "" : std::string(R"("pingInterval":)").append(ping).append(",");
    return R"({"code":"200000","data":{"token":")" + std::string(token) + R"(","instanceServers":[{"endpoint":")" + endpoint +
           R"(","encrypt":true,"protocol":"websocket",)" + ping_member + R"("pingTimeout":10000}]}})";
}

// A venue: REST for tokens, WebSocket answering pings and subscriptions as KuCoin does.
struct Venue {
    explicit Venue(std::string ping = "18000") {
        http.set_handler([this, ping](const test_support::HttpRequest&) {
            return HttpResponse::json(200, bullet_reply(ws.url() + "/endpoint", ping));
        });
        ws.set_handler([](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            const std::string id(v.at("id").as_string());
            if (v.at("type").as_string() == "ping") return std::vector<WsAction>{WsAction::text(R"({"id":")" + id + R"(","type":"pong"})")};
            return std::vector<WsAction>{WsAction::text(R"({"id":")" + id + R"(","type":"ack"})")};
        });
    }
    kucoin::KucoinClient client(bool with_credential) { return client_at(pool.ex(), http.url(), with_credential); }
    // Waits for connection `n` and greets it.
    bool greet(std::size_t n) {
        if (!ws.wait_for_connections(n + 1)) return false;
        ws.send_text(n, std::string(kWelcome));
        return true;
    }
    Pool pool;
    Executor exec;
    HttpServer http;
    WsServer ws;
};

// Moves the test clock a second at a time until `done` (the run loop's pauses are on it), each
// step once `done` has had a moment to show.
bool advance_until(runtime::TestClock& clock, const std::function<bool()>& done) {
    for (int i = 0; i < 60; ++i) {
        if (eventually(done, 50ms)) return true;
        clock.advance(1s);
    }
    return done();
}

std::vector<std::string> ids_of(const std::vector<std::string>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.emplace_back(boost::json::parse(f).at("id").as_string());
    return out;
}

TEST(KucoinBullet, TokenReplyRules) {
    const std::string ep = "wss://ws-api-futures.kucoin.com/";
    struct Row {
        std::string body;
        std::string error;  // "" when it reads
        std::uint64_t ping = 0;
    };
    const std::vector<Row> rows{
        {bullet_reply(ep, "18000"), "", 18000},
        {bullet_reply(ep, ""), "", 18000},
        {bullet_reply(ep, "50000"), "", 50000},
        {bullet_reply(ep, "500"), "", 18000},  // too short a period: the venue's usual one
        {bullet_reply(ep, "-5"), "", 18000},
        {bullet_reply(ep, "1.5e4"), "", 18000},
        {bullet_reply(ep, R"("18000")"), "", 18000},
        {R"({"data":{"token":"t","instanceServers":[]}})", "bullet: empty instanceServers"},
        {R"({"data":{"token":"t"}})", "bullet: empty instanceServers"},
        {R"({"data":{"instanceServers":[{"endpoint":"wss://x"}]}})", "bullet: missing token"},
        {R"({"data":{"token":"t","instanceServers":[{"pingInterval":1000}]}})", "bullet: missing endpoint"},
    };
    for (const auto& r : rows) {
        auto t = kucoin::get_bullet_token(boost::json::parse(r.body).at("data"));
        if (r.error.empty()) {
            ASSERT_TRUE(t) << r.body;
            EXPECT_EQ(t->ping_interval_ms, r.ping) << r.body;
            EXPECT_EQ(t->endpoint, ep);
        } else {
            ASSERT_FALSE(t) << r.body;
            EXPECT_EQ(t.error().message(), "parse error: " + r.error) << r.body;
        }
    }
    // Only the first server counts.
    auto two = kucoin::get_bullet_token(boost::json::parse(
        R"({"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":20000},{"endpoint":"wss://b/","pingInterval":30000}]})"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->endpoint, "wss://a/");
    EXPECT_EQ(two->ping_interval_ms, 20000u);

    EXPECT_FALSE(kucoin::stream_endpoint_refusal("wss://ws-api-spot.kucoin.com/", "https://api.kucoin.com"));
    EXPECT_FALSE(kucoin::stream_endpoint_refusal("ws://127.0.0.1:9/", "http://127.0.0.1:8"));
    const auto plain = kucoin::stream_endpoint_refusal("ws://ws-api-spot.kucoin.com/", "https://api.kucoin.com");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->message().find("ws://ws-api-spot.kucoin.com/"), std::string::npos);

    EXPECT_EQ(ws_stream::kucoin::ping_frame(12), R"({"id":"12","type":"ping"})");
    EXPECT_EQ(ws_stream::kucoin::subscribe_frame(3, "/contractMarket/tickerV2:XBTUSDTM", false),
              R"({"id":"3","type":"subscribe","topic":"/contractMarket/tickerV2:XBTUSDTM","privateChannel":false,"response":true})");
    EXPECT_EQ(ws_stream::kucoin::stream_url({"a+b/=", "wss://h/e", 18000}, 17), "wss://h/e?token=a+b/=&connectId=17");
}

TEST(KucoinStreamLink, KeepalivePeriodFollowsTheTokenAndAPlainEndpointIsRefused) {
    for (const auto& [ping, period] : std::vector<std::pair<std::string, std::int64_t>>{{"50000", 40000}, {"", 14400}, {"18000", 14400}}) {
        Venue venue(ping);
        KucoinMarketStream s(venue.client(false), {sym("btc", "usdt")}, {StreamChannel::BookTicker}, false, venue.exec.tx());
        auto r = runtime::block_on(venue.pool.ex(), s.connect());
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(s.keepalive_interval(), std::chrono::milliseconds(period)) << ping;
        runtime::block_on(venue.pool.ex(), s.close());
    }
    // The token travels in the URL: a plain ws:// host named by a TLS REST base is not followed.
    auto token = kucoin::get_bullet_token(boost::json::parse(bullet_reply("ws://ws-api-futures.kucoin.com/")).at("data"));
    ASSERT_TRUE(token);
    EXPECT_TRUE(kucoin::stream_endpoint_refusal(token->endpoint, "https://api-futures.kucoin.com"));
}

TEST(KucoinMarketStream, WaitsForWelcomeSubscribesAndIdsRiseAcrossReconnects) {
    runtime::TestClock clock;
    Venue venue;
    OwnedTask task(mkt_data_stream::kucoin::spawn(
        venue.pool.ex(), KucoinMarketStream(venue.client(false), {sym("btc", "usdt"), sym("eth", "usdt")},
                                            {StreamChannel::BookTicker, StreamChannel::Candles}, false, venue.exec.tx())));
    ASSERT_TRUE(venue.ws.wait_for_connections(1));
    const auto target = venue.ws.connection(0).target;
    EXPECT_EQ(target.rfind("/endpoint?token=2neAiuYvAU61ZDX", 0), 0u) << target;
    EXPECT_NE(target.find("=.ZTP4vjgr5o1D3R6xp1Ua3w==&connectId="), std::string::npos) << target;  // unencoded
    const auto req = venue.http.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/bullet-public");
    EXPECT_FALSE(req.headers.get("KC-API-KEY").has_value());

    // Nothing is subscribed before the welcome; other frames before it are read past.
    quiet_for(200ms);
    EXPECT_TRUE(venue.ws.texts(0).empty());
    venue.ws.send_text(0, "not json");
    venue.ws.send_text(0, R"({"type":"pong"})");
    venue.ws.send_text(0, std::string(kWelcome));
    ASSERT_TRUE(venue.ws.wait_for_messages(0, 4));
    const auto frames = venue.ws.texts(0);
    const std::vector<std::string> topics{"/contractMarket/tickerV2:XBTUSDTM", "/contractMarket/limitCandle:XBTUSDTM_1min",
                                          "/contractMarket/tickerV2:ETHUSDTM", "/contractMarket/limitCandle:ETHUSDTM_1min"};
    for (std::size_t i = 0; i < topics.size(); ++i) {
        EXPECT_EQ(frames[i], ws_stream::kucoin::subscribe_frame(i + 1, topics[i], false));
    }

    venue.ws.send_text(0, fixture("ws_ticker_v2.json"));
    ASSERT_TRUE(venue.exec.wait_for(1));
    const auto& msg = std::get<events::ev::MarketData>(venue.exec.seen[0]).msg;
    EXPECT_EQ(msg.symbol, sym("btc", "usdt"));
    const auto& bt = std::get<primitives::BookTicker>(msg.payload);
    EXPECT_EQ(bt.ts_ms, 1700000000123);

    // A ping at 14.4 s, answered; then the venue drops the connection. The ticker was read in
    // the loop, its keepalive timer set.
    clock.advance(std::chrono::milliseconds(14400));
    ASSERT_TRUE(venue.ws.wait_for_messages(0, 5));
    EXPECT_EQ(venue.ws.texts(0)[4], R"({"id":"5","type":"ping"})");
    venue.ws.drop(0);
    ASSERT_TRUE(advance_until(clock, [&] { return venue.ws.connection_count() >= 2; }));

    // A connection without a welcome is given up after 5 s, with nothing sent on it.
    ASSERT_TRUE(advance_until(clock, [&] { return venue.ws.connection_count() >= 3; }));
    EXPECT_TRUE(venue.ws.texts(1).empty());
    ASSERT_TRUE(venue.greet(2));
    ASSERT_TRUE(venue.ws.wait_for_messages(2, 4));
    EXPECT_EQ(ids_of(venue.ws.texts(2)), (std::vector<std::string>{"6", "7", "8", "9"}));
    EXPECT_EQ(venue.http.requests().size(), 3u);  // a new token for every connection
}

TEST(KucoinUserStream, PrivateTokenTopicsAndPushesBecomeEvents) {
    runtime::TestClock clock;
    Venue venue;
    log::Capture cap;
    OwnedTask task(user_data_stream::kucoin::spawn(venue.pool.ex(),
                                                   KucoinUserStream(venue.client(true), false, nullptr, venue.exec.tx())));
    ASSERT_TRUE(venue.greet(0));
    ASSERT_TRUE(venue.ws.wait_for_messages(0, 3));
    const auto req = venue.http.requests().at(0);
    EXPECT_EQ(req.target, "/api/v1/bullet-private");
    EXPECT_EQ(req.headers.get("KC-API-KEY"), std::optional<std::string>(std::string(kApiKey)));
    const auto frames = venue.ws.texts(0);
    EXPECT_EQ(frames[0], ws_stream::kucoin::subscribe_frame(1, "/contractMarket/tradeOrders", true));
    EXPECT_EQ(frames[1], ws_stream::kucoin::subscribe_frame(2, "/contract/positionAll", true));
    EXPECT_EQ(frames[2], ws_stream::kucoin::subscribe_frame(3, "/contractAccount/wallet", true));
    ASSERT_TRUE(venue.exec.wait_for_connects(1));

    venue.ws.send_text(0, fixture("ws_futures_match.json"));
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderFill"}));
    const auto& update = *std::get<events::ev::OrderUpdate>(venue.exec.seen[0]).order;
    const auto& fill = *std::get<events::ev::OrderFill>(venue.exec.seen[1]).order;
    EXPECT_EQ(update.status, primitives::OrderStatus::Filled);
    EXPECT_EQ(update.last_executed_size, 0.0);
    EXPECT_EQ(fill.status, primitives::OrderStatus::Filled);
    EXPECT_EQ(fill.last_executed_size, 2.0);
    EXPECT_EQ(fill.last_executed_price, 100.5);

    // A reconnect announces itself again, so missed fills are read back.
    venue.ws.drop(0);
    ASSERT_TRUE(advance_until(clock, [&] { return venue.ws.connection_count() >= 2; }));
    ASSERT_TRUE(venue.greet(1));
    ASSERT_TRUE(venue.exec.wait_for_connects(2));
    ASSERT_TRUE(venue.ws.wait_for_messages(1, 3));
    EXPECT_EQ(ids_of(venue.ws.texts(1)), (std::vector<std::string>{"4", "5", "6"}));
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) {
            EXPECT_EQ(f.second.find(kApiSecret), std::string::npos) << e.message;
            EXPECT_EQ(f.second.find("2neAiuYvAU61ZDX"), std::string::npos) << e.message;  // the token
        }
    }
}

TEST(KucoinUserStream, SpotBalanceOfATradedBaseIsAlsoItsPosition) {
    runtime::TestClock clock;
    Venue venue;
    auto symbols = api_module::make_shared_symbols();
    auto stream = KucoinUserStream(venue.client(true), true, symbols, venue.exec.tx());
    OwnedTask task(user_data_stream::kucoin::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.greet(0));
    ASSERT_TRUE(venue.ws.wait_for_messages(0, 2));
    EXPECT_EQ(boost::json::parse(venue.ws.texts(0)[0]).at("topic").as_string(), "/spotMarket/tradeOrders");
    EXPECT_EQ(boost::json::parse(venue.ws.texts(0)[1]).at("topic").as_string(), "/account/balance");
    symbols->replace({sym("btc", "usdt"), sym("btc", "usdc")});
    venue.ws.send_text(0, fixture("ws_spot_balance.json"));
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate"}));
    const auto& pos = std::get<events::ev::PositionUpdate>(venue.exec.seen[1]);
    EXPECT_EQ(pos.symbol, sym("btc", "usdc"));  // the later of two symbols with one base
    EXPECT_EQ(pos.position.size, 1.5);
}

TEST(KucoinMarketStreamManager, ChunksOfFiftySpotTopicsAndRefresh) {
    Venue venue;
    Endpoints endpoints;
    endpoints.set("kucoin.spot.rest", venue.http.url());
    endpoints.set("kucoin.futures.rest", venue.http.url());
    log::Capture cap;
    std::vector<primitives::Instrument> list;
    for (int i = 0; i < 120; ++i) {
        list.push_back(primitives::Instrument{sym("c" + std::to_string(i), "usdt"), primitives::InstrumentKind::Spot});
    }
    auto m = mkt_stream_manager::MktStreamManager::new_kucoin(venue.pool.ex(), venue.exec.tx(), 50, false, true, list, {});
    const auto spawned = cap.find("spawned kucoin market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(spawned[0].field("batch_size"), "50");
    EXPECT_EQ(spawned[0].field("sandbox"), "false");
    ASSERT_TRUE(venue.ws.wait_for_connections(3));
    for (std::size_t c = 0; c < 3; ++c) venue.ws.send_text(c, std::string(kWelcome));
    std::size_t frames = 0;
    ASSERT_TRUE(eventually([&] {
        frames = 0;
        for (std::size_t c = 0; c < 3; ++c) frames += venue.ws.texts(c).size();
        return frames >= 240;
    }));
    EXPECT_EQ(frames, 240u);  // 120 symbols, ticker and candles each
    const auto first = boost::json::parse(venue.ws.texts(0)[0]).at("topic").as_string();
    EXPECT_TRUE(first.starts_with("/market/ticker:C")) << first;
    m.refresh(std::vector<primitives::Instrument>(list.begin(), list.begin() + 30));
    const auto refreshed = cap.find("refreshing kucoin market streams", log::Level::Info);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].field("old_count"), "120");
    EXPECT_EQ(refreshed[0].field("new_count"), "30");
    EXPECT_EQ(cap.find("spawned kucoin market streams", log::Level::Info).at(1).field("lite_connections"), "1");
    m.shutdown();
    EXPECT_TRUE(m.all_tasks_running());  // no task left to have finished
    EXPECT_EQ(cap.find("shutting down kucoin market streams", log::Level::Info).size(), 1u);
}

}  // namespace
}  // namespace corvanite::binance_stream_test::kucoin_streams_test
