// Binance user-data streams against the loopback HTTP and WebSocket servers: listen-key upkeep
// and socket URLs, the spot subscription, frames to events, liveness, and keeping listen keys
// and signatures out of the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/user_data_stream/binance.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::stream_user_test {
namespace {

namespace uds = user_data_stream::binance;
using binance_rest_test::ed25519_credential;
using binance_rest_test::hmac_credential;
using binance_ws_test::fixture_text;
using binance_ws_test::patched;
using primitives::Order;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsAction;
using test_support::WsServer;
using uds::BinanceUserStreamMode;

std::string hmac_hex(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &len);
    return encoding::hex_encode(encoding::Bytes(out, len));
}

// RFC 8032 section 7.1, TEST 1: the public key of the seed behind ed25519_credential().
constexpr std::string_view kRfcPublicKeyHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

bool ed25519_verifies(std::string_view base64_signature, std::string_view message) {
    auto sig = encoding::base64_decode(base64_signature);
    auto pk = encoding::hex_decode(kRfcPublicKeyHex);
    if (!sig || !pk || sig->size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk->data()) == 0;
}

// Every event of every level is recorded while alive (and kept off standard error).
struct TraceEverything {
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    TraceEverything() {
        if (null_fd >= 0) log::set_output_fd(null_fd);
        log::add_directive("trace");
    }
    ~TraceEverything() {
        log::reset_filter();
        log::set_output_fd(2);
        if (null_fd >= 0) ::close(null_fd);
    }
};

// ---- listen-key streams -------------------------------------------------------------------

TEST(BinanceListenKeyUrl, HostAndPathPerMode) {
    struct Case {
        BinanceUserStreamMode mode;
        bool market_maker;
        const char* want;
    };
    const Case cases[] = {
        {BinanceUserStreamMode::LiveFutures, false, "wss://fstream.binance.com/private/ws/KEY"},
        {BinanceUserStreamMode::LiveFutures, true, "wss://fstream-mm.binance.com/private/ws/KEY"},
        {BinanceUserStreamMode::PortfolioMargin, true, "wss://fstream.binance.com/private/pm/ws/KEY"},
        {BinanceUserStreamMode::FuturesTestnet, false, "wss://fstream.binancefuture.com/private/ws/KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(uds::listen_key_url(c.mode, c.market_maker, "KEY"), c.want);
    }
}

// A venue of loopback servers: REST hands out a new listen key per POST, the stream host
// takes the sockets.
struct ListenKeyVenue {
    // What the servers' handlers read: declared first, so it outlives them.
    std::mutex m;
    std::vector<std::string> keys;
    std::atomic<int> refuse_creates{0};
    HttpResponse renew_answer = HttpResponse::json(200, "{}");
    Pool pool;
    Executor exec;
    HttpServer http;
    WsServer ws;
    Endpoints endpoints;

    ListenKeyVenue() {
        for (const char* key : {"binance.futures.rest", "binance.futures_testnet.rest", "binance.portfolio.rest"}) {
            endpoints.set(key, http.url());
        }
        for (const char* key :
             {"binance.futures.ws_stream", "binance.futures_mm.ws_stream", "binance.futures_testnet.ws_stream"}) {
            endpoints.set(key, ws.url());
        }
        http.set_handler([this](const HttpRequest& r) -> std::optional<HttpResponse> {
            if (!r.path().ends_with("/listenKey")) return std::nullopt;
            if (r.method == "PUT") return renew_answer;
            if (refuse_creates > 0) {
                --refuse_creates;
                return HttpResponse::json(401,
                                          R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
            }
            std::lock_guard l(m);
            keys.push_back("LkSecret" + std::to_string(keys.size() + 1) + "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s6");
            return HttpResponse::json(200, R"({"listenKey":")" + keys.back() + R"("})");
        });
    }
    std::string key(std::size_t i) {
        std::lock_guard l(m);
        return i < keys.size() ? keys[i] : std::string();
    }
    std::vector<HttpRequest> calls(std::string_view method) const {
        std::vector<HttpRequest> out;
        for (auto& r : http.requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
    uds::ListenKeyClient futures_client() {
        return uds::ListenKeyClient{binance::BinanceFuturesClient::create(pool.ex(), hmac_credential())};
    }
    runtime::TaskHandle start(BinanceUserStreamMode mode, uds::ListenKeyClient client, bool market_maker = false) {
        uds::BinanceUserStream stream(mode, std::move(client), exec.tx(), market_maker);
        loop = LoopWatch::of(stream);
        return uds::spawn(pool.ex(), std::move(stream));
    }
    LoopWatch loop;
};

TEST(BinanceUserStream, ListenKeyIsCreatedOnTheAccountsRestHostAndNamedInTheSocketPath) {
    struct Case {
        const char* what;
        BinanceUserStreamMode mode;
        bool market_maker;
        const char* rest_path;
        const char* socket_prefix;
    };
    const Case cases[] = {
        {"live futures", BinanceUserStreamMode::LiveFutures, false, "/fapi/v1/listenKey", "/private/ws/"},
        {"market-maker host", BinanceUserStreamMode::LiveFutures, true, "/fapi/v1/listenKey", "/private/ws/"},
        {"testnet", BinanceUserStreamMode::FuturesTestnet, false, "/fapi/v1/listenKey", "/private/ws/"},
        {"portfolio margin", BinanceUserStreamMode::PortfolioMargin, false, "/papi/v1/listenKey", "/private/pm/ws/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListenKeyVenue venue;
        uds::ListenKeyClient client =
            c.mode == BinanceUserStreamMode::PortfolioMargin
                ? uds::ListenKeyClient{binance::BinancePortfolioClient::create(venue.pool.ex(), hmac_credential())}
            : c.mode == BinanceUserStreamMode::FuturesTestnet
                ? uds::ListenKeyClient{binance::BinanceFuturesClient::create_testnet(venue.pool.ex(),
                                                                                     hmac_credential())}
                : venue.futures_client();
        OwnedTask task(venue.start(c.mode, std::move(client), c.market_maker));
        ASSERT_TRUE(venue.ws.wait_for_connections(1));
        const auto posts = venue.calls("POST");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path(), c.rest_path);
        EXPECT_EQ(posts[0].headers.get("X-MBX-APIKEY").value_or(""), binance_rest_test::kDocApiKey);
        EXPECT_EQ(venue.ws.connection(0).target, std::string(c.socket_prefix) + venue.key(0));
    }
}

// Binance limits per IP: a 429 answered to any client of a host holds back every client of
// that host (the executor's reads, the user stream's listen-key calls) until its Retry-After
// ends, and none of them sends inside it.
TEST(BinanceUserStream, ARateLimitOnOneClientHoldsEveryClientOfTheHost) {
    runtime::TestClock clock;
    log::Capture logs;
    api::host_backoff::clear();
    ListenKeyVenue venue;
    const auto connect_failures = [&] {
        std::size_t n = 0;
        for (const auto& e : logs.events()) n += e.message.starts_with("connection failed, wait ");
        return n;
    };
    const auto executor = binance::BinanceFuturesClient::create(venue.pool.ex(), hmac_credential());
    const auto read_balance = [&] { return runtime::block_on(venue.pool.ex(), binance::futures::get_balance(executor)); };
    const auto gets = [&] { return venue.calls("GET").size(); };

    // The executor's read draws the 429: the user stream's new key waits out its 2 s.
    venue.http.enqueue("GET", "/fapi/v3/balance", HttpResponse::text(429, "").with_header("Retry-After", "2"));
    auto first = read_balance();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), primitives::ApiError::rate_limited(2000));
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));
    // The host's hold ends at a fixed time, whenever the stream comes to it.
    clock.advance(1999ms);
    quiet_for(100ms);
    EXPECT_TRUE(venue.calls("POST").empty()) << "listen key created inside the back-off";
    auto held = read_balance();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), primitives::ApiError::RateLimited);
    EXPECT_EQ(gets(), 1u) << "account read sent inside the back-off";
    clock.advance(1ms);
    ASSERT_TRUE(venue.ws.wait_for_connections(1));
    EXPECT_EQ(venue.calls("POST").size(), 1u);

    // The listen-key call draws the next one: the executor's reads wait out its 3 s.
    venue.http.route("GET", "/fapi/v3/balance", HttpResponse::json(200, "[]"));
    venue.http.enqueue("POST", "/fapi/v1/listenKey", HttpResponse::text(429, "").with_header("Retry-After", "3"));
    venue.ws.drop(0);
    ASSERT_TRUE(venue.loop.pauses_reach(1));
    clock.advance(1000ms);  // the pause after a short-lived connection
    // The refused key's connect fails once its answer, and with it the host's hold, is read.
    ASSERT_TRUE(eventually([&] { return connect_failures() == 1; }));
    for (const auto step : {1000ms, 1000ms, 999ms}) {
        clock.advance(step);
        auto r = read_balance();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), primitives::ApiError::RateLimited);
    }
    EXPECT_EQ(gets(), 1u) << "account read sent inside the listen key's back-off";
    quiet_for();
    EXPECT_EQ(venue.calls("POST").size(), 2u) << "listen key retried inside its own back-off";
    clock.advance(1ms);
    EXPECT_TRUE(read_balance());
    EXPECT_EQ(gets(), 2u);
    ASSERT_TRUE(venue.ws.wait_for_connections(2));
    api::host_backoff::clear();
}

TEST(BinanceUserStream, FuturesFramesBecomeEventsInOrder) {
    ListenKeyVenue venue;
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));
    ASSERT_TRUE(venue.ws.wait_for_connections(1));
    venue.ws.send_text(0, fixture_text("ws_order_trade_update.json"));
    venue.ws.send_text(0, R"({"e":"MARGIN_CALL","E":1,"cw":"3.1","p":[]})");
    venue.ws.send_text(0, "{broken");
    venue.ws.send_text(0, fixture_text("ws_account_update.json"));
    ASSERT_TRUE(venue.exec.wait_for(6));
    ASSERT_TRUE(venue.loop.frames_reach(4));
    venue.exec.drain();
    const std::vector<std::string> want{"OrderUpdate",   "BalanceUpdate",  "BalanceUpdate",
                                        "BalanceUpdate", "PositionUpdate", "PositionUpdate"};
    EXPECT_EQ(venue.exec.names(), want);

    const Order& o = *std::get<events::ev::OrderUpdate>(venue.exec.seen[0]).order;
    EXPECT_EQ(o.client_order_id, "cv_1702555534000001");
    EXPECT_EQ(o.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(o.info_source, primitives::InfoSource::WebSocket);
    const auto& usdt = std::get<events::ev::BalanceUpdate>(venue.exec.seen[1]);
    EXPECT_EQ(usdt.asset, "usdt");
    EXPECT_EQ(usdt.balance.update_ts_ms, 1564745798938);
    const auto& eth = std::get<events::ev::PositionUpdate>(venue.exec.seen[5]);
    EXPECT_EQ(eth.symbol, (primitives::Symbol{"eth", "usdt"}));
    EXPECT_EQ(eth.position.size, -1.5);
}

// Lets 1200 s pass on a quiet stream, ten seconds at a time, each step answered by a pong and
// but the last followed by an order push that shows the stream has read it.
void idle_for_1200s(runtime::TestClock& clock, ListenKeyVenue& venue) {
    ASSERT_TRUE(wait_reading(venue.ws, 0, venue.exec));
    for (std::size_t step = 1; step <= 120; ++step) {
        clock.advance(10s);
        ASSERT_TRUE(eventually([&] { return venue.ws.connection(0).pings.size() >= step; })) << "step " << step;
        // The ping's pong comes before this push: once the push is read the stream has caught up,
        // so a slow machine's next steps cannot find it silent for 30 s. None after the last step,
        // whose renewal may end the connection.
        if (step < 120) {
            ASSERT_TRUE(wait_reading(venue.ws, 0, venue.exec)) << "step " << step;
        }
        if (step == 119) {
            quiet_for(20ms);
            EXPECT_TRUE(venue.calls("PUT").empty()) << "renewed before 1200 s";
        }
    }
}

// The venue pings a user stream only every few minutes: the stream's own pings draw the
// pongs that keep an idle account's connection fresh, and the key is renewed every 1200 s,
// counted from the connection.
TEST(BinanceUserStream, IdleStreamStaysUpOnItsPingsAndRenewsTheKeyEvery1200s) {
    runtime::TestClock clock;
    log::Capture logs;
    ListenKeyVenue venue;
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));
    ASSERT_TRUE(venue.ws.wait_for_connections(1));

    idle_for_1200s(clock, venue);
    ASSERT_TRUE(venue.http.wait_for_requests(2));
    const auto puts = venue.calls("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].path(), "/fapi/v1/listenKey");
    EXPECT_EQ(puts[0].target.find(venue.key(0)), std::string::npos) << "the renewal names no key";
    quiet_for();
    EXPECT_EQ(venue.ws.connection_count(), 1u);
    EXPECT_EQ(venue.calls("POST").size(), 1u);
    EXPECT_TRUE(logs.at_least(log::Level::Warn).empty());
    venue.exec.drain();
    EXPECT_TRUE(venue.exec.seen.empty());
}

// Pongs keep the socket of a dead key alive: a renewal the venue refuses must bring a new key,
// or the stream would stay up and silent.
TEST(BinanceUserStream, RefusedRenewalReconnectsWithANewKey) {
    runtime::TestClock clock;
    log::Capture logs;
    ListenKeyVenue venue;
    venue.renew_answer = HttpResponse::json(400, R"({"code":-1125,"msg":"This listenKey does not exist."})");
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));
    ASSERT_TRUE(venue.ws.wait_for_connections(1));

    idle_for_1200s(clock, venue);
    ASSERT_TRUE(eventually([&] { return logs.count("listen key renewal refused, reconnecting") == 1; }));
    const auto warned = logs.find("listen key renewal refused, reconnecting")[0];
    EXPECT_EQ(warned.level, log::Level::Warn);
    EXPECT_NE(warned.field("error").find("-1125"), std::string::npos) << warned.field("error");
    // A connection that lived 1200 s reopens without a pause.
    ASSERT_TRUE(venue.loop.readings_reach(2));
    ASSERT_TRUE(venue.ws.wait_for_connections(2));
    EXPECT_EQ(venue.calls("POST").size(), 2u);
    EXPECT_NE(venue.key(1), venue.key(0));
    EXPECT_EQ(venue.ws.connection(1).target, "/private/ws/" + venue.key(1));
    venue.ws.send_text(1, fixture_text("ws_order_trade_update.json"));
    ASSERT_TRUE(venue.exec.wait_for(1));
}

TEST(BinanceUserStream, EveryReconnectionCreatesANewKey) {
    runtime::TestClock clock;
    ListenKeyVenue venue;
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));
    ASSERT_TRUE(venue.loop.readings_reach(1));
    venue.ws.drop(0);
    ASSERT_TRUE(venue.loop.pauses_reach(1));
    clock.advance(1s);  // the connection lived less than 10 s
    ASSERT_TRUE(venue.ws.wait_for_connections(2));
    EXPECT_EQ(venue.calls("POST").size(), 2u);
    EXPECT_EQ(venue.ws.connection(1).target, "/private/ws/" + venue.key(1));
    EXPECT_NE(venue.key(0), venue.key(1));
    venue.ws.send_text(1, fixture_text("ws_account_update.json"));
    ASSERT_TRUE(venue.exec.wait_for(5));
    // Each connection tells the executor, which reads back what the gap hid.
    EXPECT_TRUE(venue.exec.wait_for_connects(2));
    EXPECT_EQ(venue.exec.connects, 2u);
}

// A key refused by the venue is a refused login: each retry waits twice as long. A key that
// expires makes the stream start again with a new one. No key reaches the log at any level.
TEST(BinanceUserStream, RefusedAndExpiredKeysAreReplacedAndNeverLogged) {
    runtime::TestClock clock;
    TraceEverything trace;
    log::Capture logs;
    ListenKeyVenue venue;
    venue.refuse_creates = 2;
    OwnedTask task(venue.start(BinanceUserStreamMode::LiveFutures, venue.futures_client()));

    ASSERT_TRUE(eventually([&] { return logs.count("connection failed, wait 1s to retry") == 1; }));
    const auto warn = logs.find("connection failed, wait 1s to retry")[0];
    EXPECT_NE(warn.field("e").find("-2015"), std::string::npos) << warn.field("e");
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return logs.count("connection failed, wait 2s to retry") == 1; }));
    clock.advance(2s);
    ASSERT_TRUE(venue.ws.wait_for_connections(1));
    EXPECT_EQ(venue.calls("POST").size(), 3u);

    venue.ws.send_text(0, fixture_text("ws_order_trade_update.json"));
    ASSERT_TRUE(venue.exec.wait_for(1));
    venue.ws.send_text(
        0, patched(fixture_text("ws_listen_key_expired.json"), {{"listenKey", ("\"" + venue.key(0) + "\"").c_str()}}));
    ASSERT_TRUE(eventually([&] { return logs.count("listen key expired, reconnecting") == 1; }));
    ASSERT_TRUE(venue.loop.pauses_reach(1));
    // A short-lived connection waits the delay the two refusals have doubled to.
    clock.advance(4s);
    ASSERT_TRUE(venue.ws.wait_for_connections(2));
    EXPECT_EQ(venue.ws.connection(1).target, "/private/ws/" + venue.key(1));
    venue.ws.send_text(1, fixture_text("ws_order_trade_update.json"));
    ASSERT_TRUE(venue.exec.wait_for(2));
    quiet_for();

    const std::vector<std::string> keys{venue.key(0), venue.key(1)};
    ASSERT_FALSE(keys[0].empty());
    ASSERT_FALSE(keys[1].empty());
    EXPECT_FALSE(logs.find("frame").empty()) << "frames were traced";
    for (const auto& ev : logs.events()) {
        for (const auto& k : keys) {
            EXPECT_EQ(ev.message.find(k), std::string::npos) << ev.message;
            for (const auto& [name, value] : ev.fields) {
                EXPECT_EQ(value.find(k), std::string::npos) << ev.target << " " << ev.message << " " << name;
            }
        }
    }
}

// ---- spot ---------------------------------------------------------------------------------

TEST(BinanceSpotUserStream, SubscribeRequestIsSignedWithTheCredentialsOwnKey) {
    const std::int64_t ts = 1499827319559;
    const std::string payload = "apiKey=" + std::string(binance_rest_test::kDocApiKey) + "&timestamp=1499827319559";
    const std::string want =
        R"({"id":"udstream_sub","method":"userDataStream.subscribe.signature","params":{"apiKey":")" +
        std::string(binance_rest_test::kDocApiKey) + R"(","signature":")" +
        hmac_hex(binance_rest_test::kDocSecret, payload) + R"(","timestamp":1499827319559}})";
    EXPECT_EQ(uds::spot_subscribe_message(binance::Signer(hmac_credential()), ts), want);

    // An Ed25519 key signs the subscription as it signs REST requests.
    const std::string text = uds::spot_subscribe_message(binance::Signer(ed25519_credential()), ts);
    const auto v = boost::json::parse(text);
    const auto& params = v.at("params");
    EXPECT_EQ(params.at("apiKey").as_string(), "ed-api-key");
    EXPECT_EQ(params.at("timestamp").as_int64(), ts);
    EXPECT_TRUE(ed25519_verifies(params.at("signature").as_string(), "apiKey=ed-api-key&timestamp=1499827319559"));

    EXPECT_EQ(uds::spot_ws_api_url(false), "wss://ws-api.binance.com:443/ws-api/v3");
    EXPECT_EQ(uds::spot_ws_api_url(true), "wss://ws-api.testnet.binance.vision/ws-api/v3");
}

// The spot trading API as the stream sees it: it answers the subscription as told.
struct SpotVenue {
    // What the server's handler reads: declared first, so it outlives it.
    std::mutex m;
    std::vector<WsAction> answer{WsAction::text(R"({"id":"udstream_sub","status":200,"result":{"subscriptionId":0}})")};
    Pool pool;
    Executor exec;
    WsServer ws;
    Endpoints endpoints;
    api_module::SharedSymbols symbols = api_module::make_shared_symbols();

    explicit SpotVenue(bool testnet = false) {
        endpoints.set(testnet ? "binance.spot_testnet.ws_api" : "binance.spot.ws_api", ws.url());
        ws.set_handler([this](std::size_t, const test_support::WsMessage& msg) {
            std::lock_guard l(m);
            if (msg.data.find("userDataStream.subscribe.signature") == std::string::npos)
                return std::vector<WsAction>{};
            return answer;
        });
        symbols->replace({primitives::Symbol{"btc", "usdt"}});
    }
    runtime::TaskHandle start(credential::BinanceCredential cred, bool testnet = false) {
        uds::BinanceSpotUserStream stream(std::move(cred), exec.tx(), symbols, testnet);
        loop = LoopWatch::of(stream);
        return uds::spawn(pool.ex(), std::move(stream));
    }
    LoopWatch loop;
};

TEST(BinanceSpotUserStream, SubscribesOnTheApiPathAndTurnsFramesIntoEventsInOrder) {
    TraceEverything trace;
    log::Capture logs;
    SpotVenue venue(true);
    {
        // An event that comes before the answer is read by the wait, not handed on.
        std::lock_guard l(venue.m);
        venue.answer.insert(venue.answer.begin(), WsAction::text(fixture_text("ws_execution_report_trade.json")));
    }
    OwnedTask task(venue.start(hmac_credential(), true));
    ASSERT_TRUE(venue.ws.wait_for_messages(0, 1));
    EXPECT_EQ(venue.ws.connection(0).target, "/ws-api/v3");
    const auto sub = boost::json::parse(venue.ws.texts(0)[0]);
    const std::string ts = std::to_string(sub.at("params").at("timestamp").as_int64());
    EXPECT_EQ(sub.at("params").at("signature").as_string(),
              hmac_hex(binance_rest_test::kDocSecret,
                       "apiKey=" + std::string(binance_rest_test::kDocApiKey) + "&timestamp=" + ts));
    ASSERT_TRUE(venue.loop.readings_reach(1));

    venue.ws.send_text(0, fixture_text("ws_execution_report_trade.json"));
    venue.ws.send_text(0, fixture_text("ws_outbound_account_position.json"));
    ASSERT_TRUE(venue.loop.frames_reach(2));
    venue.exec.drain();
    const std::vector<std::string> want{"OrderUpdate",    "OrderFill",     "BalanceUpdate",
                                        "PositionUpdate", "BalanceUpdate", "BalanceUpdate"};
    EXPECT_EQ(venue.exec.names(), want);
    // The request is traced with its signature hidden.
    const std::string signature(sub.at("params").at("signature").as_string());
    std::size_t traced = 0;
    for (const auto& ev : logs.events()) {
        for (const auto& [name, value] : ev.fields) {
            EXPECT_EQ(value.find(signature), std::string::npos) << ev.message << " " << name;
            if (value.find("userDataStream.subscribe.signature") != std::string::npos &&
                value.find(R"("signature":"***")") != std::string::npos) {
                ++traced;
            }
        }
    }
    EXPECT_EQ(traced, 1u);
    EXPECT_EQ(std::get<events::ev::OrderUpdate>(venue.exec.seen[0]).order->last_executed_size, 0.0);
    EXPECT_EQ(std::get<events::ev::OrderFill>(venue.exec.seen[1]).order->last_executed_size, 0.5);
    const auto& btc = std::get<events::ev::PositionUpdate>(venue.exec.seen[3]);
    EXPECT_EQ(btc.symbol, (primitives::Symbol{"btc", "usdt"}));
    EXPECT_DOUBLE_EQ(btc.position.size, 0.5);

    // The executor's new symbols count from the next frame on.
    venue.symbols->replace({primitives::Symbol{"btc", "usdt"}, primitives::Symbol{"eth", "usdt"}});
    venue.ws.send_text(0, fixture_text("ws_outbound_account_position.json"));
    ASSERT_TRUE(venue.loop.frames_reach(3));
    venue.exec.drain();
    ASSERT_EQ(venue.exec.seen.size(), 11u);
    const auto& eth = std::get<events::ev::PositionUpdate>(venue.exec.seen[10]);
    EXPECT_EQ(eth.symbol, (primitives::Symbol{"eth", "usdt"}));
    EXPECT_EQ(eth.position.size, 0.0);
}

TEST(BinanceSpotUserStream, AnswersOtherThanStatus200AreRejections) {
    struct Case {
        const char* what;
        std::vector<WsAction> answer;
        bool needs_timeout;
    };
    const std::vector<Case> cases = {
        {"status 400",
         {WsAction::text(R"({"id":"udstream_sub","status":400,"error":{"code":-2015,"msg":"Invalid API-key"}})")},
         false},
        {"status 200 as a float", {WsAction::text(R"({"id":"udstream_sub","status":200.0})")}, false},
        {"the connection closes", {WsAction::close()}, false},
        {"another id, then silence", {WsAction::text(R"({"id":"other","status":200})")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime::TestClock clock;
        log::Capture logs;
        SpotVenue venue;
        venue.answer = c.answer;
        OwnedTask task(venue.start(hmac_credential()));
        ASSERT_TRUE(venue.ws.wait_for_messages(0, 1));
        if (c.needs_timeout) {
            // The answer's time is fixed before the subscription goes out.
            clock.advance(4999ms);
            quiet_for();
            EXPECT_TRUE(logs.find("connection failed, wait 1s to retry").empty());
            clock.advance(1ms);
        }
        ASSERT_TRUE(eventually([&] { return !logs.find("connection failed, wait 1s to retry").empty(); }));
        EXPECT_EQ(logs.find("connection failed, wait 1s to retry")[0].field("e"), uds::kSubscribeRejected);
        EXPECT_TRUE(venue.ws.wait_for_closed(0));
        venue.ws.send_text(0, fixture_text("ws_execution_report_trade.json"));
        quiet_for();
        venue.exec.drain();
        EXPECT_TRUE(venue.exec.seen.empty());
    }
}

// Binance's trading API pings about every 20 s; pings and frames without events count as life.
TEST(BinanceSpotUserStream, PingsKeepItUpAndSilenceResubscribesWithAFreshTimestamp) {
    runtime::TestClock clock;
    SpotVenue venue;
    OwnedTask task(venue.start(ed25519_credential()));
    ASSERT_TRUE(venue.loop.readings_reach(1));
    for (std::size_t round = 1; round <= 3; ++round) {
        clock.advance(20s);
        // Each sign of life is read at the new time before the clock moves on.
        ASSERT_TRUE(venue.loop.handles([&] {
            if (round == 2) {
                venue.ws.send_text(0, R"({"subscriptionId":0,"event":{"e":"balanceUpdate","a":"BTC","d":"1"}})");
            } else {
                venue.ws.ping(0, "x");
            }
        })) << "round " << round;
    }
    EXPECT_EQ(venue.ws.connection_count(), 1u);
    const auto first = boost::json::parse(venue.ws.texts(0)[0]);

    clock.advance(31s);
    ASSERT_TRUE(venue.ws.wait_for_messages(1, 1));
    EXPECT_TRUE(venue.ws.wait_for_closed(0));
    const auto second = boost::json::parse(venue.ws.texts(1)[0]);
    const std::int64_t ts = second.at("params").at("timestamp").as_int64();
    EXPECT_GE(ts, first.at("params").at("timestamp").as_int64());
    EXPECT_TRUE(ed25519_verifies(second.at("params").at("signature").as_string(),
                                 "apiKey=ed-api-key&timestamp=" + std::to_string(ts)));
}


// A venue that accepts the connection but never answers the subscription: each attempt is a
// connection that lived under 10 s, so the wait between attempts doubles instead of the stream
// reopening every 6 s for as long as the silence lasts.
TEST(BinanceSpotUserStream, UnansweredSubscriptionsBackOffFurtherEachTime) {
    runtime::TestClock clock;
    log::Capture logs;
    SpotVenue venue;
    venue.answer.clear();
    OwnedTask task(venue.start(hmac_credential()));
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> waits{
        {"connection failed, wait 1s to retry", 1000ms},
        {"connection failed, wait 2s to retry", 2000ms},
        {"connection failed, wait 4s to retry", 4000ms},
        {"connection failed, wait 8s to retry", 8000ms},
    };
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const auto& [text, wait] = waits[i];
        SCOPED_TRACE(text);
        ASSERT_TRUE(venue.ws.wait_for_messages(i, 1));
        clock.advance(uds::BinanceSpotUserStream::kSubscribeTimeout);
        ASSERT_TRUE(eventually([&] { return logs.find(text).size() == 1; }));
        clock.advance(wait - 1ms);
        quiet_for();
        EXPECT_EQ(venue.ws.connection_count(), i + 1);
        clock.advance(1ms);
    }
    ASSERT_TRUE(venue.ws.wait_for_messages(waits.size(), 1));
}

}  // namespace
}  // namespace corvanite::binance_stream_test::stream_user_test
