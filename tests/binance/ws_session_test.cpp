// The Binance order-entry connection task, run by the pool against the loopback WebSocket
// server: numbering, signing and logon, replies, expiry, and the end of a connection.
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/parse_market.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "exchange_lib/ws_api/binance/frames.hpp"
#include "exchange_lib/ws_api/binance/session.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/quiet.hpp"
#include "tests/support/patience.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::ws_api::binance::ws_session_test {
namespace {

using namespace std::chrono_literals;
using pool_test::eventually;
using pool_test::Runtime;
using primitives::ApiError;
using primitives::InfoSource;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

constexpr std::string_view kPem =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n";

// The executor's side of the channel, kept whole.
struct Received {
    events::EventReceiver rx;
    std::vector<events::ExecutorEvent> got;

    bool wait_for(std::size_t n, std::chrono::milliseconds limit = test_support::kPatience) {
        return eventually([&] { return all().size() >= n; }, limit);
    }
    const std::vector<events::ExecutorEvent>& all() {
        while (auto e = rx.try_recv()) got.push_back(std::move(*e));
        return got;
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& e : all()) out.emplace_back(events::event_name(e));
        return out;
    }
};

// A request's error event as (client order id, error).
std::pair<std::string, ApiError> error_of(const events::ExecutorEvent& e) {
    if (const auto* p = std::get_if<events::ev::PlaceOrderError>(&e)) return {p->client_order_id, p->error};
    if (const auto* c = std::get_if<events::ev::CancelOrderError>(&e)) return {c->client_order_id, c->error};
    if (const auto* m = std::get_if<events::ev::ModifyOrderError>(&e)) return {m->client_order_id, m->error};
    ADD_FAILURE() << "not an error event: " << events::event_name(e);
    return {"", ApiError::parse("")};
}

// What the task sent in one frame.
struct Frame {
    std::string id;
    std::string method;
    boost::json::object params;

    std::string text(std::string_view key) const {
        const auto* v = params.if_contains(key);
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
    }
    std::int64_t timestamp() const { return params.at("timestamp").as_int64(); }
    std::string client_order_id() const {
        return params.contains("newClientOrderId") ? text("newClientOrderId") : text("origClientOrderId");
    }
};

Frame read_frame(const std::string& text) {
    auto v = boost::json::parse(text).as_object();
    return Frame{std::string(v.at("id").as_string()), std::string(v.at("method").as_string()),
                 v.at("params").as_object()};
}

std::string json_quoted(std::string_view s) {
    std::string out(1, '"');
    out.append(s);
    out.push_back('"');
    return out;
}

primitives::OrderRequest order(std::string cid, bool post_only = false) {
    auto o = pool_test::order(std::move(cid));
    o.symbol = primitives::Symbol{"btc", "usdt"};
    o.size = 0.001;
    o.price = 25000;
    o.time_in_force = post_only ? primitives::TimeInForce::PostOnly : primitives::TimeInForce::Gtc;
    return o;
}

credential::BinanceCredential ed_credential() { return credential::binance_signer_from_secret("test", "ed-key", std::string(kPem)); }

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("binance.futures.ws_api", server.url()));
        ASSERT_TRUE(endpoints::set_override("binance.spot.ws_api", server.url()));
        std::tie(tx, received.rx) = events::event_channel();
    }
    void TearDown() override {
        endpoints::reset();
        log::reset_filter();
    }

    WsApiPool make(SessionConfig config) { return WsApiPool(rt.ex(), 1, tx, factory(std::move(config))); }
    WsApiPool futures_hmac() { return make({binance_rest_test::hmac_credential(), std::nullopt, false, false, false}); }

    // Answers every order frame with an accepted order carrying the frame's id and client id,
    // and the logon with `logon_status`.
    void answer_orders(int logon_status = 200) {
        server.set_handler([this, logon_status](std::size_t, const WsMessage& m) {
            const Frame f = read_frame(m.data);
            if (f.method == "session.logon") {
                return std::vector<WsAction>{WsAction::text(R"({"id":")" + f.id + R"(","status":)" +
                                                            std::to_string(logon_status) + R"(,"result":{}})")};
            }
            const std::string id = json_quoted(f.id);
            const std::string cid = json_quoted(f.client_order_id());
            return std::vector<WsAction>{WsAction::text(
                binance_ws_test::patched(reply_fixture, {{"id", id.c_str()}, {"result.clientOrderId", cid.c_str()}}))};
        });
    }

    std::vector<Frame> frames(std::size_t conn) {
        std::vector<Frame> out;
        for (const auto& t : server.texts(conn)) out.push_back(read_frame(t));
        return out;
    }

    Runtime rt;
    WsServer server;
    events::EventSender tx;
    Received received;
    const std::string reply_fixture = binance_ws_test::fixture_text("ws_order_reply_futures.json");
};

TEST(BinanceWsApiUrl, FlagsChooseHostAndPath) {
    endpoints::reset();
    struct Case {
        bool spot, testnet, market_maker;
        std::string url;
    };
    const std::vector<Case> cases = {
        {false, false, false, "wss://ws-fapi.binance.com/ws-fapi/v1"},
        {false, false, true, "wss://ws-fapi-mm.binance.com/ws-fapi/v1"},
        {false, true, true, "wss://testnet.binancefuture.com/ws-fapi/v1"},
        {true, false, false, "wss://ws-api.binance.com:443/ws-api/v3"},
        {true, true, false, "wss://ws-api.testnet.binance.vision/ws-api/v3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ws_api_url(c.spot, c.testnet, c.market_maker), c.url);
}

TEST_F(SessionTest, RequestsAreNumberedPerConnectionAndRepliesBecomeOrders) {
    runtime::TestClock clock;
    answer_orders();
    auto pool = futures_hmac();
    pool.reap_finished();
    pool.place_order(order("p1", true));
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "c1");
    pool.modify_order(order("m1"));
    ASSERT_TRUE(received.wait_for(3));

    EXPECT_EQ(server.connection(0).target, "/ws-fapi/v1");
    const auto sent = frames(0);
    ASSERT_EQ(sent.size(), 3u);  // no logon with an HMAC key
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"req_1", "order.place"}, {"req_2", "order.cancel"}, {"req_3", "order.modify"}};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(sent[i].id, ids[i].first);
        EXPECT_EQ(sent[i].method, ids[i].second);
        EXPECT_EQ(sent[i].text("apiKey"), binance_rest_test::kDocApiKey);
        EXPECT_EQ(sent[i].text("signature").size(), 64u);
    }
    // The frame on the wire is the one the builder makes, signature included.
    const corvanite::binance::Signer signer(binance_rest_test::hmac_credential());
    EXPECT_EQ(server.texts(0)[0], msg::order_place_futures("req_1", order("p1", true), signer, false, sent[0].timestamp()));

    const std::vector<std::pair<std::string, InfoSource>> answers = {
        {"p1", InfoSource::NewOrderApi}, {"c1", InfoSource::CancelOrderApi}, {"m1", InfoSource::ModifyOrderApi}};
    const auto& got = received.all();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto* r = std::get_if<events::ev::OrderResponse>(&got[i]);
        ASSERT_NE(r, nullptr) << events::event_name(got[i]);
        EXPECT_EQ(r->order->client_order_id, answers[i].first);
        EXPECT_EQ(r->order->info_source, answers[i].second);
    }

    // A replacement connection starts again at req_1.
    server.close(0);
    ASSERT_TRUE(received.wait_for(4));
    const auto* gone = std::get_if<events::ev::WsApiDisconnected>(&received.all()[3]);
    ASSERT_NE(gone, nullptr);
    pool.restart_connection(gone->conn_idx, gone->generation);
    clock.advance(1s);  // a slot is not reopened faster than once a second
    ASSERT_TRUE(server.wait_for_connections(2));
    pool.place_order(order("p2"));
    ASSERT_TRUE(received.wait_for(5));
    ASSERT_EQ(frames(1).size(), 1u);
    EXPECT_EQ(frames(1)[0].id, "req_1");
}

// The connection's warm-up builds and signs the last order frame again while the executor
// waits: nothing goes out, nothing comes back, and the next order keeps the next number.
TEST_F(SessionTest, WarmUpSendsNothingAndUsesNoNumber) {
    answer_orders();
    auto pool = futures_hmac();
    pool.reap_finished();
    auto& warmers = runtime::warm::Warmers::of(rt.ex());
    const auto warm = [&] {
        std::promise<std::size_t> ran;
        boost::asio::post(rt.ex(), [&] { ran.set_value(warmers.run()); });
        return ran.get_future().get();
    };
    ASSERT_TRUE(eventually([&] { return warmers.size() == 1; }));
    EXPECT_EQ(warm(), 1u);  // nothing placed yet: nothing to build
    pool.place_order(order("p1", true));
    ASSERT_TRUE(received.wait_for(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(warm(), 1u);
    pool.place_order(order("p2", true));
    ASSERT_TRUE(received.wait_for(2));
    test_support::quiet_for();  // and no frame beyond them

    const auto sent = frames(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, "req_2");
    EXPECT_EQ(sent[1].client_order_id(), "p2");
    EXPECT_EQ(received.all().size(), 2u);
}

TEST_F(SessionTest, SpotRefusesModifyWithoutUsingANumberAndSignsWithTheEd25519Key) {
    answer_orders();
    log::Capture cap;
    auto pool = make({ed_credential(), std::nullopt, false, false, true});
    pool.reap_finished();
    pool.modify_order(order("m1"));
    pool.place_order(order("p1", true));
    ASSERT_TRUE(received.wait_for(2));

    const auto kinds = received.kinds();
    EXPECT_EQ(kinds, (std::vector<std::string>{"ModifyOrderError", "OrderResponse"}));
    const auto [cid, error] = error_of(received.all()[0]);
    EXPECT_EQ(cid, "m1");
    EXPECT_EQ(error, ApiError::api(0, "spot ws-api has no order.modify (use cancel-replace)"));
    const auto warned = cap.find("spot ws_api received Modify (unsupported); erroring", log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("client_order_id"), "m1");

    EXPECT_EQ(server.connection(0).target, "/ws-api/v3");
    const auto sent = frames(0);
    ASSERT_EQ(sent.size(), 1u);  // no logon, nothing for the modify
    EXPECT_EQ(sent[0].id, "req_1");
    EXPECT_EQ(sent[0].text("type"), "LIMIT_MAKER");
    const std::string signature = sent[0].text("signature");
    EXPECT_EQ(signature.size(), 88u);
    const corvanite::binance::Signer signer(ed_credential());
    EXPECT_EQ(server.texts(0)[0], msg::order_place_spot("req_1", order("p1", true), signer, false, sent[0].timestamp()));
}

// A pair quoted in BTC is known only from the spot instrument list; its accepted placement
// must come back as the order, or a live order would go untracked.
TEST_F(SessionTest, SpotPlacementOnAPairListedBySpotExchangeInfoComesBackAsTheOrder) {
    const auto info = boost::json::parse(binance_ws_test::fixture_text("http_spot_exchange_info.json"));
    ASSERT_TRUE(corvanite::binance::parsers_spot::parse_exchange_info(info));
    const std::string reply = binance_ws_test::fixture_text("ws_order_place_spot_reply.json");
    server.set_handler([&reply](std::size_t, const WsMessage& m) {
        const std::string id = json_quoted(read_frame(m.data).id);
        return std::vector<WsAction>{WsAction::text(binance_ws_test::patched(reply, {{"id", id.c_str()}}))};
    });
    auto pool = make({binance_rest_test::hmac_credential(), std::nullopt, false, false, true});
    pool.reap_finished();
    auto request = order("x-eth-btc-1", /*post_only=*/true);
    request.symbol = primitives::Symbol{"eth", "btc"};
    request.side = primitives::Side::Sell;
    request.price = 0.05231;
    request.size = 0.5;
    pool.place_order(request);
    ASSERT_TRUE(received.wait_for(1));

    const auto sent = frames(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text("symbol"), "ETHBTC");
    EXPECT_EQ(sent[0].text("price"), "0.05231");
    const auto* r = std::get_if<events::ev::OrderResponse>(&received.all()[0]);
    ASSERT_NE(r, nullptr) << events::event_name(received.all()[0]);
    const primitives::Order& o = *r->order;
    EXPECT_EQ(o.symbol, (primitives::Symbol{"eth", "btc"}));
    EXPECT_EQ(o.order_id, "1427345926");
    EXPECT_EQ(o.client_order_id, "x-eth-btc-1");
    EXPECT_EQ(o.side, primitives::Side::Sell);
    EXPECT_EQ(o.status, primitives::OrderStatus::New);
    EXPECT_EQ(o.order_type, primitives::OrderType::Limit);
    EXPECT_EQ(o.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(o.price, 0.05231);
    EXPECT_EQ(o.size, 0.5);
    EXPECT_EQ(o.info_source, InfoSource::NewOrderApi);
}

TEST_F(SessionTest, Ed25519FuturesKeyLogsOnOnceBeforeAnyOrder) {
    answer_orders();
    server.set_handshake_delay(100ms);
    log::Capture cap;
    auto pool = make({ed_credential(), credential::BinanceLogonKey{"ed-key", std::string(kPem)}, false, false, false});
    pool.reap_finished();
    pool.place_order(order("early"));  // waits in the channel during connect and logon
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.kinds(), std::vector<std::string>{"OrderResponse"});

    const auto sent = frames(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, "logon_0");
    EXPECT_EQ(sent[0].method, "session.logon");
    const corvanite::binance::Signer logon_signer(ed_credential());
    EXPECT_EQ(server.texts(0)[0], msg::session_logon(0, logon_signer, sent[0].timestamp()));
    // Logged on: the order frame carries neither key nor signature.
    EXPECT_EQ(sent[1].id, "req_1");
    EXPECT_FALSE(sent[1].params.contains("apiKey"));
    EXPECT_FALSE(sent[1].params.contains("signature"));
    EXPECT_EQ(cap.count("ws_api logon successful", log::Level::Info), 1u);
}

TEST_F(SessionTest, FailedLogonEndsTheTaskWithOneDisconnect) {
    struct Case {
        std::string name;
        std::string pem;
        std::vector<WsAction> answer;  // to the logon frame
        std::chrono::milliseconds wait;  // test-clock time before the verdict
        std::string error;
    };
    const std::vector<Case> cases = {
        {"refused", std::string(kPem), {WsAction::text(R"({"id":"logon_0","status":401,"error":{"code":-1022}})")}, 0ms,
         "logon rejected"},
        {"no status", std::string(kPem), {WsAction::text(R"({"id":"logon_0","result":{}})")}, 0ms, "logon rejected"},
        {"closed", std::string(kPem), {WsAction::close()}, 0ms, "logon rejected"},
        // Another id does not decide; the wait goes on to its end.
        {"silent", std::string(kPem), {WsAction::text(R"({"id":"logon_7","status":200})"), WsAction::text("{}")}, 5100ms,
         "logon timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::TestClock clock;
        Received rec;
        events::EventSender sender;
        std::tie(sender, rec.rx) = events::event_channel();
        WsServer srv;
        ASSERT_TRUE(endpoints::set_override("binance.futures.ws_api", srv.url()));
        srv.set_handler([&](std::size_t, const WsMessage&) { return c.answer; });
        srv.set_handshake_delay(100ms);  // the order is queued before the connection is up
        log::Capture cap;
        WsApiPool pool(rt.ex(), 1, sender,
                       factory({ed_credential(), credential::BinanceLogonKey{"ed-key", c.pem}, false, false, false}));
        pool.reap_finished();
        pool.place_order(order("queued"));
        ASSERT_TRUE(srv.wait_for_messages(0, 1));  // the logon's deadline is fixed before its frame
        if (c.wait > 0ms) {
            clock.advance(c.wait - 200ms);
            test_support::quiet_for();
            EXPECT_EQ(rec.all().size(), 0u);
            clock.advance(200ms);
        }
        ASSERT_TRUE(rec.wait_for(2));
        // The disconnect is the task's last event.
        ASSERT_EQ(rec.kinds(), (std::vector<std::string>{"PlaceOrderError", "WsApiDisconnected"}));
        EXPECT_EQ(error_of(rec.all()[0]), std::make_pair(std::string("queued"), ApiError::network("connection lost")));
        const auto failed = cap.find("ws_api logon failed", log::Level::Warn);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].field("error"), c.error);
        EXPECT_EQ(failed[0].target, "corvanite::ws_api::binance::task");
        EXPECT_EQ(srv.texts(0).size(), 1u);  // the logon only
    }
}

// A key Binance keeps refusing is not hammered: each replacement waits twice as long, up to 30 s.
TEST_F(SessionTest, RefusedLogonsSlowTheReopeningOfTheSlot) {
    runtime::TestClock clock;
    server.set_handler([](std::size_t, const WsMessage&) {
        return std::vector<WsAction>{WsAction::text(R"({"id":"logon_0","status":401})")};
    });
    log::add_directive("corvanite::ws_api=off");
    auto pool = make({ed_credential(), credential::BinanceLogonKey{"ed-key", std::string(kPem)}, false, false, false});
    pool.reap_finished();
    const std::vector<std::chrono::seconds> delays = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (std::size_t i = 0; i < delays.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(received.wait_for(i + 1));
        const auto gone = std::get<events::ev::WsApiDisconnected>(received.all()[i]);
        pool.restart_connection(gone.conn_idx, gone.generation);
        EXPECT_EQ(pool.slot_backoff(0), delays[i]);
        // The reopening's time was fixed by the restart itself.
        clock.advance(delays[i] - 100ms);
        test_support::quiet_for();
        EXPECT_EQ(server.attempt_count(), i + 1);
        clock.advance(100ms);
        ASSERT_TRUE(server.wait_for_attempts(i + 2));
    }
}

TEST_F(SessionTest, UnreadableLogonKeyEndsTheTaskBeforeAnyFrame) {
    log::Capture cap;
    auto pool = make({ed_credential(), credential::BinanceLogonKey{"ed-key", "-----BEGIN PRIVATE KEY-----\n!!\n"},
                      false, false, false});
    pool.reap_finished();
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.kinds(), std::vector<std::string>{"WsApiDisconnected"});
    const auto failed = cap.find("ws_api logon failed", log::Level::Warn);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].field("error").find("pem base64: "), std::string::npos) << failed[0].field("error");
    EXPECT_EQ(server.texts(0).size(), 0u);
}

TEST_F(SessionTest, UnansweredRequestTimesOutAndEndsTheConnection) {
    runtime::TestClock clock;
    log::Capture cap;
    auto pool = futures_hmac();  // the server never answers
    pool.reap_finished();
    pool.place_order(order("slow"));
    // Each request's time is taken as it is entered as pending, before it is written.
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    clock.advance(5s);
    pool.cancel_order(primitives::Symbol{"btc", "usdt"}, "later");
    ASSERT_TRUE(server.wait_for_messages(0, 2));

    clock.advance(4900ms);  // 9.9 s after the first frame
    test_support::quiet_for(50ms);
    EXPECT_EQ(received.all().size(), 0u);

    clock.advance(1100ms);  // the first sweep past 10 s
    ASSERT_TRUE(received.wait_for(3));
    test_support::quiet_for();
    ASSERT_EQ(received.kinds(), (std::vector<std::string>{"PlaceOrderError", "CancelOrderError", "WsApiDisconnected"}));
    EXPECT_EQ(error_of(received.all()[0]), std::make_pair(std::string("slow"), ApiError::timeout()));
    // The younger request is still unanswered when the connection goes: it is not lost.
    EXPECT_EQ(error_of(received.all()[1]), std::make_pair(std::string("later"), ApiError::network("connection lost")));

    const auto timed_out = cap.find("ws_api pending request timed out", log::Level::Warn);
    ASSERT_EQ(timed_out.size(), 1u);
    EXPECT_EQ(timed_out[0].field("req_id"), "req_1");
    EXPECT_EQ(timed_out[0].field("client_order_id"), "slow");
    EXPECT_EQ(timed_out[0].field("request_type"), "Place");
    const auto ended = cap.find("ws_api connection error", log::Level::Warn);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].field("error"), "1 pending request(s) timed out");
    EXPECT_EQ(cap.count("ws_api disconnected", log::Level::Info), 1u);
}

TEST_F(SessionTest, VenueEndingTheConnectionEndsTheTaskOnce) {
    struct Case {
        std::string name;
        WsAction end;
    };
    for (const auto& c : std::vector<Case>{{"close frame", WsAction::close()}, {"tcp close", WsAction::drop()}}) {
        SCOPED_TRACE(c.name);
        Received rec;
        events::EventSender sender;
        std::tie(sender, rec.rx) = events::event_channel();
        WsServer srv;
        ASSERT_TRUE(endpoints::set_override("binance.futures.ws_api", srv.url()));
        log::Capture cap;
        WsApiPool pool(rt.ex(), 1, sender, factory({binance_rest_test::hmac_credential(), std::nullopt, false, false, false}));
        pool.reap_finished();
        pool.place_order(order("in-flight"));
        // Entered as pending before it was written: the end finds it there.
        ASSERT_TRUE(srv.wait_for_messages(0, 1));
        srv.act(0, c.end);
        ASSERT_TRUE(rec.wait_for(2));
        ASSERT_TRUE(eventually([&] { return pool.slot_finished(0); }));
        ASSERT_EQ(rec.kinds(), (std::vector<std::string>{"PlaceOrderError", "WsApiDisconnected"}));
        const auto [coid, error] = error_of(rec.all()[0]);
        EXPECT_EQ(coid, "in-flight");
        // A dropped socket races the session's next write: either side may be the one to see it.
        EXPECT_EQ(error.kind(), ApiError::Network);
        EXPECT_EQ(std::get<events::ev::WsApiDisconnected>(rec.all()[1]).generation, pool.slot_generation(0));
        const auto ended = cap.find("ws_api connection error", log::Level::Warn);
        ASSERT_EQ(ended.size(), 1u);
        if (c.name == "close frame") {
            EXPECT_EQ(ended[0].field("error"), "connection closed");
        }
    }
}

TEST_F(SessionTest, RefusedConnectEndsTheTaskOnce) {
    server.refuse_next(1, WsServer::Refusal::http_error);
    log::Capture cap;
    auto pool = futures_hmac();
    pool.reap_finished();
    ASSERT_TRUE(received.wait_for(1));
    test_support::quiet_for();
    EXPECT_EQ(received.kinds(), std::vector<std::string>{"WsApiDisconnected"});
    EXPECT_EQ(cap.count("ws_api connect failed", log::Level::Warn), 1u);
}

TEST_F(SessionTest, PingIsAnsweredAndOtherFramesChangeNothing) {
    answer_orders();
    auto pool = futures_hmac();
    pool.reap_finished();
    ASSERT_TRUE(server.wait_for_connections(1));
    server.ping(0, "p-42");
    ASSERT_TRUE(server.wait_for_pongs(0, 1));
    EXPECT_EQ(server.connection(0).pongs, std::vector<std::string>{"p-42"});
    server.send_binary(0, "\x01\x02");
    server.send_text(0, R"({"id":"logon_0","status":200})");
    pool.place_order(order("after"));
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.kinds(), std::vector<std::string>{"OrderResponse"});
    EXPECT_EQ(pool.running_count(), 1u);
}

TEST_F(SessionTest, TracedFramesHideTheSignature) {
    answer_orders();
    log::add_directive("corvanite::ws_api::binance=trace");
    log::Capture cap;
    auto pool = futures_hmac();
    pool.reap_finished();
    pool.place_order(order("p1"));
    ASSERT_TRUE(received.wait_for(1));
    const std::string signature = frames(0)[0].text("signature");
    ASSERT_FALSE(signature.empty());
    const auto traced = cap.find("ws_api request", log::Level::Trace);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].field("req_id"), "req_1");
    EXPECT_NE(traced[0].field("msg").find(R"("signature":"***")"), std::string::npos) << traced[0].field("msg");
    EXPECT_EQ(traced[0].field("msg").find(signature), std::string::npos);
    for (const auto& e : cap.events()) {
        for (const auto& [key, value] : e.fields) EXPECT_EQ(value.find(signature), std::string::npos) << e.message;
    }
    const auto sending = cap.find("ws_api sending place order", log::Level::Debug);
    ASSERT_EQ(sending.size(), 1u);
    EXPECT_EQ(sending[0].field("req_id"), "req_1");
    EXPECT_EQ(sending[0].field("client_order_id"), "p1");
}

}  // namespace
}  // namespace corvanite::ws_api::binance::ws_session_test
