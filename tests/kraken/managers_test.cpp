// The Kraken market managers: ticker feeds per chunk of 50, one REST bar poller for the
// executor's own listed symbols, the two latest bars oldest first, the futures candle window,
// and the liveness test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_api/symbol_list.hpp"
#include "executor/mkt_stream_manager/kraken.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::kraken_test::managers_test {
namespace {

using namespace binance_stream_test;
using primitives::Instrument;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::WsServer;

std::vector<Instrument> instruments(std::size_t n) {
    std::vector<Instrument> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(perp(("c" + std::to_string(i)).c_str(), "usd"));
    return out;
}

// Five one-minute candles, oldest first, closes 1 … 5.
std::string five_candles() {
    std::string body = R"({"candles":[)";
    for (int i = 1; i <= 5; ++i) {
        if (i > 1) body.push_back(',');
        body += R"({"time":)" + std::to_string(1714557600000 + i * 60000) + R"(,"open":1,"high":9,"low":0.5,"close":)" +
                std::to_string(i) + R"(,"volume":2})";
    }
    return body + R"(],"more_candles":false})";
}

api_module::SharedSymbols own(std::vector<Symbol> symbols) {
    auto list = api_module::make_shared_symbols();
    list->replace(std::move(symbols));
    return list;
}

struct Venue {
    Venue() {
        endpoints.set("kraken.futures.ws", ws.url());
        endpoints.set("kraken.spot.ws_stream", ws.url());
    }
    Pool pool;
    Executor exec;
    WsServer ws;
    HttpServer rest;
    Endpoints endpoints;
};

TEST(KrakenMarketManagers, ChunksOfFiftyAndOnePollerForTheExecutorsOwnSymbols) {
    runtime::TestClock clock;
    Venue venue;
    log::Capture cap;
    venue.rest.set_default(HttpResponse::json(200, R"({"candles":[]})"));
    // Of 120 listed instruments the executor trades two; a symbol it names that is not listed
    // is not asked for.
    auto m = mkt_stream_manager::MktStreamManager::new_kraken(
        venue.pool.ex(), venue.exec.tx(), 50, false, futures_at(venue.pool.ex(), venue.rest.url(), false),
        own({Symbol{"c7", "usd"}, Symbol{"zz", "usd"}, Symbol{"c3", "usd"}}), instruments(120), {});
    auto& k = m.record<mkt_stream_manager::kraken::KrakenFuturesStreamManager>();
    EXPECT_EQ(k.core.lite_tasks.size(), 3u);
    EXPECT_TRUE(k.core.full_tasks.empty());
    ASSERT_TRUE(k.poller.has_value());
    const auto spawned = cap.find("spawned kraken market streams (bars via REST candle poll)", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(spawned[0].field("batch_size"), "50");
    ASSERT_TRUE(venue.ws.wait_for_connections(3));
    EXPECT_TRUE(m.all_tasks_running());
    // One pass asks for the own listed symbols, in list order, and for nothing else.
    ASSERT_TRUE(venue.rest.wait_for_requests(2));
    quiet_for(200ms);
    EXPECT_EQ(venue.rest.request_count(), 2u);
    EXPECT_EQ(venue.rest.request(0).path(), "/api/charts/v1/trade/PF_C3USD/1m");
    EXPECT_EQ(venue.rest.request(1).path(), "/api/charts/v1/trade/PF_C7USD/1m");

    m.shutdown();
    EXPECT_TRUE(m.all_tasks_running());  // nothing left to have ended
    EXPECT_FALSE(k.poller.has_value());
    EXPECT_TRUE(k.core.lite_tasks.empty());

    // An empty list starts nothing at all.
    auto empty = mkt_stream_manager::MktStreamManager::new_kraken_spot(
        venue.pool.ex(), venue.exec.tx(), 50, spot_at(venue.pool.ex(), venue.rest.url(), false), own({}), {}, {});
    EXPECT_TRUE(empty.all_tasks_running());
    EXPECT_FALSE(empty.record<mkt_stream_manager::kraken_spot::KrakenSpotStreamManager>().poller);
    EXPECT_EQ(cap.find("spawned kraken spot market streams (bars via REST OHLC poll)")[0].field("lite_connections"), "0");
}

TEST(KrakenMarketManagers, FuturesPollerSendsTheLatestTwoBarsOfAFiveMinuteWindow) {
    Venue venue;
    venue.rest.set_default(HttpResponse::json(200, five_candles()));
    auto m = mkt_stream_manager::MktStreamManager::new_kraken(
        venue.pool.ex(), venue.exec.tx(), 50, false, futures_at(venue.pool.ex(), venue.rest.url(), false),
        own({Symbol{"btc", "usd"}}), {perp("btc", "usd"), perp("eth", "usd")}, {});
    ASSERT_TRUE(venue.exec.wait_for(2));
    std::vector<double> closes;
    for (const auto& e : venue.exec.seen) {
        const auto& msg = std::get<events::ev::MarketData>(e).msg;
        EXPECT_EQ(msg.exchange, primitives::Exchange::KrakenFutures);
        EXPECT_EQ(msg.symbol, (Symbol{"btc", "usd"}));
        closes.push_back(std::get<primitives::Bar>(msg.payload).close);
    }
    EXPECT_EQ(closes, (std::vector<double>{4, 5}));
    const auto req = venue.rest.request(0);
    EXPECT_EQ(req.path(), "/api/charts/v1/trade/PF_XBTUSD/1m");
    const std::string q = req.query();
    const auto from = std::stoll(q.substr(q.find("from=") + 5));
    const auto to = std::stoll(q.substr(q.find("to=") + 3));
    EXPECT_EQ(to - from, 300);  // whole seconds
    m.shutdown();
}

TEST(KrakenMarketManagers, SpotPollerAsksOhlcWithoutSinceAndAnEndedFeedFailsLiveness) {
    runtime::TestClock clock;
    Venue venue;
    venue.rest.set_default(HttpResponse::json(200, fixture("spot_ohlc.json")));
    auto m = mkt_stream_manager::MktStreamManager::new_kraken_spot(
        venue.pool.ex(), venue.exec.tx(), 50, spot_at(venue.pool.ex(), venue.rest.url(), false),
        own({Symbol{"btc", "usd"}, Symbol{"eth", "usd"}}), {perp("btc", "usd"), perp("eth", "usd")}, {});
    ASSERT_TRUE(venue.rest.wait_for_requests(2));
    EXPECT_EQ(venue.rest.request(0).target, "/0/public/OHLC?pair=XBTUSD&interval=1");
    EXPECT_EQ(venue.rest.request(1).target, "/0/public/OHLC?pair=ETHUSD&interval=1");
    // The next pass's time was fixed before this pass asked.
    clock.advance(10s);
    ASSERT_TRUE(venue.rest.wait_for_requests(4));
    auto& k = m.record<mkt_stream_manager::kraken_spot::KrakenSpotStreamManager>();
    EXPECT_TRUE(m.all_tasks_running());
    k.core.lite_tasks[0].abort();
    ASSERT_TRUE(eventually([&] { return !m.all_tasks_running(); }));
    m.refresh({perp("btc", "usd")});
    EXPECT_TRUE(m.all_tasks_running());
    m.shutdown();
}

// A new ticket's symbol is polled within a second, not at the next ten-second pass; one that
// leaves is no longer asked for.
TEST(KrakenMarketManagers, ASymbolJoiningTheOwnOnesIsPolledAtOnce) {
    runtime::TestClock clock;
    Venue venue;
    venue.rest.set_default(HttpResponse::json(200, fixture("spot_ohlc.json")));
    auto symbols = own({});
    auto m = mkt_stream_manager::MktStreamManager::new_kraken_spot(
        venue.pool.ex(), venue.exec.tx(), 50, spot_at(venue.pool.ex(), venue.rest.url(), false), symbols,
        {perp("btc", "usd"), perp("eth", "btc")}, {});
    quiet_for(200ms);
    EXPECT_EQ(venue.rest.request_count(), 0u);  // no ticket, no bar requests
    symbols->replace({Symbol{"eth", "btc"}});
    clock.advance(1s);
    ASSERT_TRUE(venue.rest.wait_for_requests(1));
    EXPECT_EQ(venue.rest.request(0).target, "/0/public/OHLC?pair=ETHXBT&interval=1");
    ASSERT_TRUE(venue.exec.wait_for(2));
    EXPECT_EQ(std::get<events::ev::MarketData>(venue.exec.seen[0]).msg.symbol, (Symbol{"eth", "btc"}));
    // Nothing new: the next pass waits for its period.
    clock.advance(1s);
    quiet_for(200ms);
    EXPECT_EQ(venue.rest.request_count(), 1u);
    clock.advance(9s);
    ASSERT_TRUE(venue.rest.wait_for_requests(2));
    symbols->replace({Symbol{"btc", "usd"}});
    clock.advance(1s);
    ASSERT_TRUE(venue.rest.wait_for_requests(3));
    EXPECT_EQ(venue.rest.request(2).target, "/0/public/OHLC?pair=XBTUSD&interval=1");
    clock.advance(10s);
    ASSERT_TRUE(venue.rest.wait_for_requests(4));
    EXPECT_EQ(venue.rest.request(3).target, "/0/public/OHLC?pair=XBTUSD&interval=1");
    m.shutdown();
}

}  // namespace
}  // namespace corvanite::kraken_test::managers_test
