// The Binance variants of the market-data and user-data stream managers, with their streams
// connecting to loopback servers: chunking, connection kinds, refresh, shutdown, liveness and
// restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/mkt_stream_manager/binance.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "executor/user_stream_manager/binance.hpp"
#include "executor/user_stream_manager/user_stream_manager.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::stream_manager_test {
namespace {

using binance_ws_test::fixture_text;
using mkt_stream_manager::MktStreamManager;
using primitives::Instrument;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsServer;
using user_stream_manager::UserStreamManager;

std::vector<Instrument> numbered(std::size_t n, const char* prefix = "c") {
    std::vector<Instrument> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string base = prefix;
        base += std::to_string(i);
        out.push_back(Instrument{primitives::Symbol{primitives::Asset(std::move(base)), "usdt"}, {}});
    }
    return out;
}

// How many stream names a handshake target lists after "streams=".
std::size_t name_count(const std::string& target) {
    const auto q = target.find("streams=");
    if (q == std::string::npos || q + 8 == target.size()) return 0;
    return static_cast<std::size_t>(std::count(target.begin() + static_cast<std::ptrdiff_t>(q), target.end(), '/')) + 1;
}

struct MktManagerTest : ::testing::Test {
    log::Capture logs;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;

    void SetUp() override {
        for (const char* key :
             {"binance.futures.ws_stream", "binance.futures_mm.ws_stream", "binance.futures_testnet.ws_stream",
              "binance.spot.ws_stream", "binance.spot_testnet.ws_stream"}) {
            endpoints.set(key, server.url());
        }
    }
    // Handshake targets of the connections from `from` on, sorted.
    std::vector<std::string> targets(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < server.connection_count(); ++i) out.push_back(server.connection(i).target);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::size_t> counts(std::string_view prefix, std::size_t from = 0) const {
        std::vector<std::size_t> out;
        for (const auto& t : targets(from))
            if (t.starts_with(prefix)) out.push_back(name_count(t));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The latest event with this message.
    log::Captured last(std::string_view message) const {
        auto found = logs.find(message);
        if (found.empty()) {
            ADD_FAILURE() << "not logged: " << message;
            return log::Captured{};
        }
        return found.back();
    }
};

TEST_F(MktManagerTest, LiveFuturesSplitsIntoChunksOfTwoConnectionsEach) {
    auto m = MktStreamManager::new_binance(pool.ex(), exec.tx(), 50, false, numbered(120), {});
    EXPECT_EQ(m.tag(), 0u);
    const auto spawned = last("spawned binance market streams");
    EXPECT_EQ(spawned.target, "executor::mkt_stream_manager::binance");
    EXPECT_EQ(spawned.field("lite_connections"), "3");
    EXPECT_EQ(spawned.field("full_connections"), "0");
    EXPECT_EQ(spawned.field("batch_size"), "50");
    EXPECT_EQ(spawned.field("vip"), "false");

    ASSERT_TRUE(server.wait_for_connections(6));
    // Book tickers on the public connections, candles on the market ones, 50 + 50 + 20.
    EXPECT_EQ(counts("/public/stream?streams="), (std::vector<std::size_t>{20, 50, 50}));
    EXPECT_EQ(counts("/market/stream?streams="), (std::vector<std::size_t>{20, 50, 50}));
    for (const auto& t : targets()) {
        if (t.starts_with("/public/")) {
            EXPECT_EQ(t.find("continuousKline"), std::string::npos);
        }
    }
    EXPECT_TRUE(m.all_tasks_running());
    m.shutdown();
}

TEST_F(MktManagerTest, FullDataInstrumentsGetTradeAndDepthConnectionsThatRefreshKeeps) {
    const std::vector<Instrument> full{perp("a"), perp("b"), perp("c")};
    auto m = MktStreamManager::new_binance(pool.ex(), exec.tx(), 2, false, {perp("x")}, full);
    EXPECT_EQ(last("spawned binance market streams").field("full_connections"), "2");
    ASSERT_TRUE(server.wait_for_connections(4));
    const std::vector<std::string> first = targets();
    const std::vector<std::string> want_first{
        "/market/stream?streams=xusdt_perpetual@continuousKline_1m",
        "/public/stream?streams=ausdt@trade/ausdt@depth@0ms/busdt@trade/busdt@depth@0ms",
        "/public/stream?streams=cusdt@trade/cusdt@depth@0ms",
        "/public/stream?streams=xusdt@bookTicker",
    };
    EXPECT_EQ(first, want_first);

    m.refresh({perp("x"), perp("y"), perp("z")});
    const auto refreshing = last("refreshing binance market streams");
    EXPECT_EQ(refreshing.field("old_count"), "1");
    EXPECT_EQ(refreshing.field("new_count"), "3");
    ASSERT_TRUE(server.wait_for_connections(4 + 6));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(server.wait_for_closed(i)) << "old connection " << i;
    const std::vector<std::string> want_second{
        "/market/stream?streams=xusdt_perpetual@continuousKline_1m/yusdt_perpetual@continuousKline_1m",
        "/market/stream?streams=zusdt_perpetual@continuousKline_1m",
        "/public/stream?streams=ausdt@trade/ausdt@depth@0ms/busdt@trade/busdt@depth@0ms",
        "/public/stream?streams=cusdt@trade/cusdt@depth@0ms",
        "/public/stream?streams=xusdt@bookTicker/yusdt@bookTicker",
        "/public/stream?streams=zusdt@bookTicker",
    };
    EXPECT_EQ(targets(4), want_second);
    EXPECT_EQ(m.core().lite_instruments.size(), 3u);
    EXPECT_EQ(m.core().lite_tasks.size(), 2u);
    EXPECT_EQ(m.core().full_tasks.size(), 2u);
    m.shutdown();
}

TEST_F(MktManagerTest, SpotAndTestnetManagersKeepTheirHostsAndChunks) {
    Endpoints other;
    {
        // Spot testnet only on the loopback server: a live spot host would not be reached.
        other.set("binance.spot.ws_stream", "ws://127.0.0.1:1");
        auto spot = MktStreamManager::new_binance_spot(pool.ex(), exec.tx(), 50, true, numbered(60), true);
        const auto spawned = last("spawned binance spot market streams");
        EXPECT_EQ(spawned.field("lite_connections"), "2");
        EXPECT_EQ(spawned.field("testnet"), "true");
        ASSERT_TRUE(server.wait_for_connections(2));
        EXPECT_EQ(counts("/stream?streams="), (std::vector<std::size_t>{20, 100}));
        spot.shutdown();
        ASSERT_TRUE(server.wait_for_closed(0));
        ASSERT_TRUE(server.wait_for_closed(1));
    }
    endpoints.set("binance.spot.ws_stream", server.url());
    other.set("binance.futures.ws_stream", "ws://127.0.0.1:1");
    auto testnet = MktStreamManager::new_binance_testnet(pool.ex(), exec.tx(), numbered(51));
    EXPECT_EQ(last("spawned binance testnet market streams").field("lite_connections"), "2");
    ASSERT_TRUE(server.wait_for_connections(2 + 4));
    EXPECT_EQ(counts("/public/stream?streams=", 2), (std::vector<std::size_t>{1, 50}));

    testnet.refresh(numbered(101));
    const auto respawned = last("spawned binance market streams");
    EXPECT_EQ(respawned.field("lite_connections"), "3");
    EXPECT_EQ(respawned.field("full_connections"), "0");
    EXPECT_EQ(respawned.field("batch_size"), "50");
    ASSERT_TRUE(server.wait_for_connections(6 + 6));
    EXPECT_EQ(counts("/market/stream?streams=", 6), (std::vector<std::size_t>{1, 50, 50}));
    testnet.shutdown();
}

TEST_F(MktManagerTest, AFinishedTaskFailsTheLivenessTestUntilRefreshAndShutdownEmptiesBoth) {
    auto empty = MktStreamManager::new_binance(pool.ex(), exec.tx(), 50, false, {}, {});
    EXPECT_EQ(last("spawned binance market streams").field("lite_connections"), "0");
    EXPECT_TRUE(empty.all_tasks_running());

    auto m = MktStreamManager::new_binance(pool.ex(), exec.tx(), 1, false, {perp("btc"), perp("eth")}, {});
    ASSERT_TRUE(server.wait_for_connections(4));
    EXPECT_TRUE(m.all_tasks_running());
    m.core().lite_tasks[1].abort();
    ASSERT_TRUE(eventually([&] { return !m.all_tasks_running(); }));

    m.refresh({perp("btc"), perp("eth")});
    EXPECT_TRUE(m.all_tasks_running());
    ASSERT_TRUE(server.wait_for_connections(8));
    for (std::size_t i = 4; i < 8; ++i) {
        if (server.connection(i).target.starts_with("/public/")) {
            server.send_text(i, fixture_text("ws_book_ticker_futures.json"));
        }
    }
    ASSERT_TRUE(exec.wait_for(2));

    m.shutdown();
    EXPECT_EQ(logs.count("shutting down binance market streams"), 1u);
    EXPECT_TRUE(m.core().lite_tasks.empty());
    EXPECT_TRUE(m.core().full_tasks.empty());
    EXPECT_TRUE(m.all_tasks_running());
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(server.wait_for_closed(i)) << i;
}

// ---- user streams ---------------------------------------------------------------------------

struct UserManagerTest : ::testing::Test {
    std::atomic<int> issued{0};  // read by the REST handler: declared first, so it outlives it
    Pool pool;
    Executor exec;
    HttpServer http;
    WsServer ws;
    Endpoints endpoints;

    void SetUp() override {
        endpoints.set("binance.futures.rest", http.url());
        endpoints.set("binance.futures_testnet.rest", http.url());
        endpoints.set("binance.futures.ws_stream", ws.url());
        endpoints.set("binance.futures_testnet.ws_stream", ws.url());
        endpoints.set("binance.spot.ws_api", ws.url());
        http.set_handler([this](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.method != "POST") return HttpResponse::json(200, "{}");
            return HttpResponse::json(200, R"({"listenKey":"key)" + std::to_string(++issued) + R"("})");
        });
        ws.set_handler([](std::size_t, const test_support::WsMessage& m) {
            std::vector<test_support::WsAction> out;
            if (m.data.find("userDataStream.subscribe.signature") != std::string::npos) {
                out.push_back(test_support::WsAction::text(R"({"id":"udstream_sub","status":200})"));
            }
            return out;
        });
    }
};

TEST_F(UserManagerTest, AnEndedFuturesStreamIsRestartedWithANewKeyAndSocket) {
    auto client = binance::BinanceFuturesClient::create(pool.ex(), binance_rest_test::hmac_credential());
    auto m = UserStreamManager::new_binance_v1(client, false, exec.tx(), pool.ex());
    EXPECT_EQ(m.tag(), 0u);
    ASSERT_TRUE(ws.wait_for_connections(1));
    EXPECT_EQ(ws.connection(0).target, "/private/ws/key1");

    m.task().abort();  // the task ends, as a failure would end it
    ASSERT_TRUE(eventually([&] { return m.task_finished(); }));
    EXPECT_TRUE(ws.wait_for_closed(0));
    m.restart();
    ASSERT_TRUE(ws.wait_for_connections(2));
    EXPECT_EQ(ws.connection(1).target, "/private/ws/key2");
    EXPECT_FALSE(m.task_finished());
    ws.send_text(1, fixture_text("ws_order_trade_update.json"));
    ASSERT_TRUE(exec.wait_for(1));
    EXPECT_EQ(exec.names(), std::vector<std::string>{"OrderUpdate"});

    auto testnet = UserStreamManager::new_binance_v1_b(
        binance::BinanceFuturesClient::create_testnet(pool.ex(), binance_rest_test::hmac_credential()), exec.tx(),
        pool.ex());
    EXPECT_EQ(testnet.tag(), 1u);
    ASSERT_TRUE(ws.wait_for_connections(3));
    EXPECT_EQ(ws.connection(2).target, "/private/ws/key3");
}

TEST_F(UserManagerTest, SpotStreamReadsTheExecutorsSharedSymbolsAcrossRestarts) {
    auto symbols = api_module::make_shared_symbols();
    auto m = UserStreamManager::new_binance_spot_v1(binance_rest_test::ed25519_credential(), false, symbols, exec.tx(),
                                                    pool.ex());
    EXPECT_EQ(m.tag(), 3u);
    ASSERT_TRUE(ws.wait_for_messages(0, 1));
    m.restart();
    ASSERT_TRUE(ws.wait_for_messages(1, 1));
    EXPECT_TRUE(ws.wait_for_closed(0));

    // Replaced before the frame is sent: the restarted stream reads the new symbols.
    symbols->replace({primitives::Symbol{"btc", "usdt"}});
    ws.send_text(1, fixture_text("ws_outbound_account_position.json"));
    ASSERT_TRUE(exec.wait_for(4));
    exec.drain();
    const std::vector<std::string> want{"BalanceUpdate", "PositionUpdate", "BalanceUpdate", "BalanceUpdate"};
    EXPECT_EQ(exec.names(), want);
}

}  // namespace
}  // namespace corvanite::binance_stream_test::stream_manager_test
