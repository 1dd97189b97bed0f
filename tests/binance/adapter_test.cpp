// The Binance adapter behind ApiModule: admission (windows, back-off), routing by account
// kind, the portfolio-margin detection, and the order-entry pool it builds.
#include <chrono>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/binance.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/patience.hpp"
#include "tests/support/ws_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::binance::adapter_test {
namespace {

using namespace std::chrono_literals;
using pool_test::eventually;
using pool_test::Runtime;
using primitives::ApiError;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;

constexpr std::string_view kPem =
    "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n-----END PRIVATE KEY-----\n";
constexpr std::string_view kAccountTypePath = "/sapi/v1/portfolio/account";
// Nothing listens there: a connection to a host a case does not expect fails at once.
constexpr std::string_view kNowhere = "ws://127.0.0.1:1";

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

OrderRequest order(std::string cid, bool reduce_only = false) {
    auto o = pool_test::order(std::move(cid), reduce_only);
    o.size = 0.001;
    o.price = 25000;
    return o;
}

const Symbol kBtc{"btc", "usdt"};

// Texts joined by appending (g++ 12 warns falsely on literal + string + literal).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

std::string account_type(std::string_view type) { return join({R"({"accountType":")", type, R"("})"}); }

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"binance.spot.rest", "binance.spot_testnet.rest", "binance.futures.rest",
                                "binance.futures_mm.rest", "binance.futures_testnet.rest", "binance.portfolio.rest"}) {
            ASSERT_TRUE(endpoints::set_override(key, http.url()));
        }
        for (const char* key : {"binance.futures.ws_api", "binance.futures_mm.ws_api", "binance.futures_testnet.ws_api",
                                "binance.spot.ws_api", "binance.spot_testnet.ws_api"}) {
            ASSERT_TRUE(endpoints::set_override(key, ws.url()));
        }
        std::tie(tx, received.rx) = events::event_channel();
    }
    void TearDown() override {
        endpoints::reset();
        log::reset_filter();
    }

    BinanceAdapter testnet() { return new_futures_testnet(binance_rest_test::hmac_credential(), std::nullopt, tx, rt.ex(), {}); }
    BinanceAdapter live(std::string_view type, BinanceAdapterConfig config = {}) {
        http.route("GET", std::string(kAccountTypePath), HttpResponse::json(200, account_type(type)));
        return new_futures(binance_rest_test::hmac_credential(), std::nullopt, tx, rt.ex(), config);
    }
    BinanceAdapter spot(bool is_testnet = false) {
        return new_spot(binance_rest_test::hmac_credential(), make_shared_symbols(), tx, rt.ex(), {}, is_testnet);
    }

    // Accepts every order frame (and a logon) with an order reply of the frame's id.
    void answer_orders() {
        ws.set_handler([this](std::size_t, const WsMessage& m) {
            auto frame = boost::json::parse(m.data).as_object();
            const std::string id = std::string(frame.at("id").as_string());
            if (frame.at("method").as_string() == "session.logon") {
                return std::vector<WsAction>{WsAction::text(join({R"({"id":")", id, R"(","status":200,"result":{}})"}))};
            }
            const std::string quoted_id = join({"\"", id, "\""});
            return std::vector<WsAction>{
                WsAction::text(binance_ws_test::patched(reply_fixture, {{"id", quoted_id.c_str()}}))};
        });
    }

    Runtime rt;
    HttpServer http;
    WsServer ws;
    events::EventSender tx;
    Received received;
    const std::string reply_fixture = binance_ws_test::fixture_text("ws_order_reply_futures.json");
};

TEST_F(AdapterTest, FullWindowRefusesEveryPlacementAndAmendmentButNoCancel) {
    log::add_directive("corvanite::ws_api=off");  // 100 times "no connection" is not the point here
    ApiModule api(testnet());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(api.submit_order(order(join({"o", std::to_string(i)}))));
    EXPECT_FALSE(api.submit_order(order("plain")));
    EXPECT_FALSE(api.submit_order(order("reduce", true)));
    EXPECT_FALSE(api.submit_amend(order("o1", true)));
    EXPECT_EQ(api.admission().window_10s_count, 100u);
    EXPECT_EQ(api.admission().window_1m_count, 100u);
    // Counted before routing: the pool had no connection yet and answered every one.
    ASSERT_TRUE(received.wait_for(100));
    for (const auto& e : received.all()) {
        ASSERT_EQ(std::get<events::ev::PlaceOrderError>(e).error, ApiError::network("no connection available"));
    }

    EXPECT_TRUE(api.submit_cancel(kBtc, "o1"));
    EXPECT_EQ(api.admission().window_10s_count, 100u);
    EXPECT_EQ(api.admission().window_1m_count, 100u);

    api.reset_window_10s();
    EXPECT_TRUE(api.submit_order(order("next")));
    EXPECT_EQ(api.admission().window_10s_count, 1u);
    EXPECT_EQ(api.admission().window_1m_count, 101u);
}

TEST_F(AdapterTest, ExhaustedWindowsHoldUntilBothAreReset) {
    log::add_directive("corvanite::ws_api=off");
    ApiModule api(testnet());
    api.exhaust_rate_windows();
    EXPECT_FALSE(api.submit_order(order("a")));
    EXPECT_TRUE(api.submit_cancel(kBtc, "a"));
    api.reset_window_10s();  // the ten-second tick alone does not free the minute
    EXPECT_FALSE(api.submit_order(order("b", true)));
    api.reset_window_1m();
    EXPECT_TRUE(api.submit_order(order("c")));
    EXPECT_EQ(api.admission().window_10s_count, 1u);
    EXPECT_EQ(api.admission().window_1m_count, 1u);
}

TEST_F(AdapterTest, DuringBackOffOnlyReduceOnlyOrdersPassAndTheyCount) {
    log::add_directive("corvanite::ws_api=off");
    ApiModule api(testnet());
    api.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(api.submit_order(order("plain")));
    EXPECT_TRUE(api.submit_order(order("reduce", true)));
    EXPECT_FALSE(api.submit_cancel(kBtc, "reduce"));
    EXPECT_FALSE(api.submit_amend(order("plain-amend")));
    EXPECT_TRUE(api.submit_amend(order("reduce-amend", true)));
    EXPECT_EQ(api.admission().window_10s_count, 2u);
    EXPECT_EQ(api.admission().window_1m_count, 2u);
    // Refused requests vanish without an event; the admitted ones reach the pool.
    ASSERT_TRUE(received.wait_for(2));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(received.kinds(), (std::vector<std::string>{"PlaceOrderError", "ModifyOrderError"}));
}

TEST_F(AdapterTest, SpotCannotAmendAndFuturesAmendmentsCount) {
    ApiModule spot_api(spot());
    EXPECT_TRUE(spot_api.is_spot());
    EXPECT_FALSE(spot_api.submit_amend(order("s")));
    EXPECT_EQ(spot_api.admission().window_10s_count, 0u);
    EXPECT_EQ(spot_api.admission().window_1m_count, 0u);

    log::add_directive("corvanite::ws_api=off");
    ApiModule futures_api(testnet());
    EXPECT_FALSE(futures_api.is_spot());
    EXPECT_TRUE(futures_api.submit_amend(order("f")));
    EXPECT_EQ(futures_api.admission().window_10s_count, 1u);
    EXPECT_EQ(futures_api.admission().window_1m_count, 1u);
    ASSERT_TRUE(received.wait_for(1));
    test_support::quiet_for();  // and nothing more
    EXPECT_EQ(received.kinds(), std::vector<std::string>{"ModifyOrderError"});  // the spot amendment sent nothing
}

TEST_F(AdapterTest, AccountTypeDecidesThePortfolioKind) {
    struct Case {
        HttpResponse answer;
        PortfolioAccountKind kind;
    };
    const std::vector<Case> cases = {
        {HttpResponse::json(200, account_type("PM_1")), PortfolioAccountKind::Pm1},
        {HttpResponse::json(200, account_type("PM_2")), PortfolioAccountKind::Pm2Or3},
        {HttpResponse::json(200, account_type("PM_3")), PortfolioAccountKind::Pm2Or3},
        {HttpResponse::json(200, account_type("PM_9")), PortfolioAccountKind::Unknown},
        {HttpResponse::json(200, R"({"maxWithdrawAmount":"1"})"), PortfolioAccountKind::Unknown},
        {HttpResponse::json(400, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"),
         PortfolioAccountKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        http.clear();
        http.route("GET", std::string(kAccountTypePath), c.answer);
        log::Capture cap;
        auto a = new_futures(binance_rest_test::hmac_credential(), std::nullopt, tx, rt.ex(), {});
        EXPECT_EQ(a.portfolio_kind, c.kind);
        ASSERT_EQ(http.request_count(), 1u);
        const auto req = http.last_request();
        EXPECT_EQ(req.path(), kAccountTypePath);
        EXPECT_NE(req.query().find("&signature="), std::string::npos);
        // A failed detection leaves a trace: orders of a PM_2/PM_3 account would be refused.
        EXPECT_EQ(cap.count("portfolio margin detection failed; treating account as ordinary futures", log::Level::Warn),
                  c.kind == PortfolioAccountKind::Unknown ? 1u : 0u);
    }

    // Testnet and spot adapters never ask.
    http.clear();
    EXPECT_EQ(testnet().portfolio_kind, PortfolioAccountKind::Unknown);
    EXPECT_EQ(spot().portfolio_kind, PortfolioAccountKind::Unknown);
    EXPECT_EQ(http.request_count(), 0u);
}

TEST_F(AdapterTest, HedgeModeAccountIsRefusedAtWarmUp) {
    struct Case {
        HttpResponse answer;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {HttpResponse::json(200, R"({"dualSidePosition":false})"), std::nullopt},
        {HttpResponse::json(200, R"({"dualSidePosition":true})"), std::string(kHedgeModeRefusal)},
        {HttpResponse::json(200, R"({"dualSidePosition":"true"})"), std::string("parse error: missing dualSidePosition")},
        {HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key."})"), std::string("API error -2015: Invalid API-key.")},
    };
    auto client = BinanceFuturesClient::create(rt.ex(), binance_rest_test::hmac_credential());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        http.route("GET", "/fapi/v1/positionSide/dual", c.answer);
        const auto checked = runtime::block_on(rt.ex(), check_one_way_mode(client));
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked);
        }
    }
}

TEST_F(AdapterTest, Pm2Or3AccountOrdersGoOverThePortfolioRestApi) {
    const std::string reply = binance_ws_test::fixture_text("http_pm_um_order_place.json");
    for (const char* method : {"POST", "DELETE", "PUT"}) http.route(method, "/papi/v1/um/order", HttpResponse::json(200, reply));
    ApiModule api(live("PM_2"));
    EXPECT_TRUE(api.submit_order(order("p")));
    EXPECT_TRUE(api.submit_cancel(kBtc, "c"));
    EXPECT_TRUE(api.submit_amend(order("m")));
    EXPECT_EQ(api.admission().window_10s_count, 2u);
    ASSERT_TRUE(received.wait_for(3));
    for (const auto& e : received.all()) EXPECT_TRUE(std::holds_alternative<events::ev::OrderResponse>(e));
    std::vector<std::string> methods;
    for (const auto& r : http.requests()) {
        if (r.path() == "/papi/v1/um/order") methods.push_back(r.method);
    }
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<std::string>{"DELETE", "POST", "PUT"}));
    EXPECT_EQ(ws.attempt_count(), 0u);
}

// Each constructor hands its pool the right host, path, signing and logon.
TEST_F(AdapterTest, OrdersTravelOverTheWebSocketApiOfTheirFlavour) {
    struct Case {
        std::string name;
        std::function<BinanceAdapter()> build;
        const char* ws_key;  // the only host that answers
        std::string path;
        std::string first_method;
        std::size_t signature_size;  // of the order frame; 0: logged on, unsigned
    };
    const auto ed = credential::binance_signer_from_secret("test", "ed-key", std::string(kPem));
    const std::vector<Case> cases = {
        {"live pm1", [&] { return live("PM_1"); }, "binance.futures.ws_api", "/ws-fapi/v1", "order.place", 64},
        {"market maker", [&] { return live("PM_9", {.market_maker = true}); }, "binance.futures_mm.ws_api", "/ws-fapi/v1",
         "order.place", 64},
        {"testnet ed25519",
         [&] { return new_futures_testnet(ed, credential::BinanceLogonKey{"ed-key", std::string(kPem)}, tx, rt.ex(), {}); },
         "binance.futures_testnet.ws_api", "/ws-fapi/v1", "session.logon", 0},
        {"spot ed25519", [&] { return new_spot(ed, make_shared_symbols(), tx, rt.ex(), {}, false); }, "binance.spot.ws_api",
         "/ws-api/v3", "order.place", 88},
        {"spot testnet", [&] { return spot(true); }, "binance.spot_testnet.ws_api", "/ws-api/v3", "order.place", 64},
    };
    log::add_directive("corvanite::ws_api=off");
    answer_orders();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        for (const char* key : {"binance.futures.ws_api", "binance.futures_mm.ws_api", "binance.futures_testnet.ws_api",
                                "binance.spot.ws_api", "binance.spot_testnet.ws_api"}) {
            ASSERT_TRUE(endpoints::set_override(key, key == std::string_view(c.ws_key) ? ws.url() : kNowhere));
        }
        const std::size_t before = received.all().size();
        ApiModule api(c.build());
        api.reap_finished();  // the executor's first 10-second tick
        ASSERT_TRUE(ws.wait_for_connections(i + 1));
        EXPECT_EQ(ws.connection(i).target, c.path);
        ASSERT_TRUE(api.submit_order(order(join({"w", std::to_string(i)}), true)));
        ASSERT_TRUE(received.wait_for(before + 1));
        EXPECT_TRUE(std::holds_alternative<events::ev::OrderResponse>(received.all()[before]));
        const auto texts = ws.texts(i);
        ASSERT_FALSE(texts.empty());
        const auto first = boost::json::parse(texts[0]).as_object();
        EXPECT_EQ(first.at("method").as_string(), c.first_method);
        const auto order_frame = boost::json::parse(texts.back()).as_object();
        EXPECT_EQ(order_frame.at("id").as_string(), "req_1");
        const auto* signature = order_frame.at("params").as_object().if_contains("signature");
        EXPECT_EQ(signature ? signature->as_string().size() : 0u, c.signature_size);
    }
}

TEST_F(AdapterTest, DisconnectedSlotIsRefilledThroughApiModule) {
    runtime::TestClock clock;
    ApiModule api(testnet());
    api.reap_finished();
    ASSERT_TRUE(ws.wait_for_connections(1));
    ws.close(0);
    ASSERT_TRUE(received.wait_for(1));
    const auto gone = std::get<events::ev::WsApiDisconnected>(received.all()[0]);
    api.restart_connection(gone.conn_idx, gone.generation);
    clock.advance(1s);
    ASSERT_TRUE(ws.wait_for_connections(2));
    // The same end reported twice: the refilled slot is left alone.
    api.restart_connection(gone.conn_idx, gone.generation);
    clock.advance(2s);
    test_support::quiet_for();
    EXPECT_EQ(ws.attempt_count(), 2u);
}

TEST_F(AdapterTest, SymbolListIsReplacedOnSpotOnly) {
    auto shared = make_shared_symbols();
    ApiModule spot_api(new_spot(binance_rest_test::hmac_credential(), shared, tx, rt.ex(), {}, true));
    spot_api.set_symbols({kBtc, Symbol{"eth", "usdt"}});
    EXPECT_EQ(shared->snapshot(), (std::vector<Symbol>{kBtc, Symbol{"eth", "usdt"}}));

    auto futures = testnet();
    auto futures_list = futures.symbols;
    ApiModule futures_api(std::move(futures));
    futures_api.set_symbols({kBtc});
    EXPECT_TRUE(futures_list->snapshot().empty());
}

}  // namespace
}  // namespace corvanite::api_module::binance::adapter_test
