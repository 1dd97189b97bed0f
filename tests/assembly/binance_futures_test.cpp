// binance_v1 warm-up against loopback Binance answers.
#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/binance/parse_market.hpp"
#include "executor/api_module/binance.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

std::vector<std::string> warmup_lines(const log::Capture& log) {
    std::vector<std::string> out;
    for (const auto& e : log.events())
        if (e.level == log::Level::Info &&
            (e.target == init::kTarget || e.target == daemon::kSupervisorTarget))
            out.push_back(e.message);
    return out;
}

TEST_F(WarmupTest, FuturesWarmUpLogsItsStepsAndReadiesTheInstrumentsWithBookTickers) {
    auto ctx = context("binance-futures");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();

    const std::vector<std::string> expected{
        "initializing binance_v1 executor...", "fetched binance instrument infos", "fetched binance book tickers",
        "waiting for safe kline fetch window", "fetched historical klines",         "fetched binance account state",
        "executor ready, warmup complete",
    };
    EXPECT_EQ(warmup_lines(log_), expected);
    const auto first = log_.find("initializing binance_v1 executor...");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].field("exchange"), "binance-futures");
    EXPECT_EQ(first[0].field("testnet"), "false");

    // Instruments without a book ticker stay out; book tickers without an instrument too.
    const auto& record = *exec->record;
    std::vector<std::string> native;
    for (const auto& [symbol, state] : record.market) native.push_back(exchange::binance::symbol_to_native(symbol));
    std::sort(native.begin(), native.end());
    auto instruments = binance::parsers::parse_futures_exchange_info(boost::json::parse(fixture("http_futures_exchange_info.json")));
    auto tickers = binance::parsers::parse_book_ticker(boost::json::parse(fixture("http_futures_book_ticker.json")));
    ASSERT_TRUE(instruments && tickers);
    std::vector<std::string> with_ticker;
    for (const auto& [symbol, info] : *instruments)
        if (tickers->contains(symbol)) with_ticker.push_back(exchange::binance::symbol_to_native(symbol));
    std::sort(with_ticker.begin(), with_ticker.end());
    ASSERT_LT(with_ticker.size(), instruments->size());  // the example has instruments without a ticker
    EXPECT_EQ(native, with_ticker);
    EXPECT_NE(std::find(native.begin(), native.end(), "BTCUSDT"), native.end());
    EXPECT_TRUE(readiness_->is_ready("binance-futures"));
    daemon::NameSet want(native.begin(), native.end());
    EXPECT_EQ(readiness_->instrument_lists.at("binance-futures"), want);

    // Bars newest first, as the venue's example gave them oldest first.
    const auto& btc = record.market.at(primitives::Symbol{"btc", "usdt"});
    ASSERT_EQ(btc.bars.size(), 2u);
    EXPECT_EQ(btc.bars[0].open_ts_ms, 1717999980000);
    EXPECT_EQ(btc.bars[1].open_ts_ms, 1717999920000);
    ASSERT_TRUE(btc.book_ticker.has_value());

    EXPECT_EQ(record.exchange, primitives::Exchange::BinanceFutures);
    EXPECT_TRUE(record.live);
    EXPECT_FALSE(record.paused);
    EXPECT_FALSE(record.wallet_balances.empty());
    EXPECT_FALSE(record.total_equity.has_value());
    EXPECT_TRUE(record.trading_logger.has_value());
    EXPECT_TRUE(record.receiver.alive());
    EXPECT_EQ(exec->runtime->thread_count(), init::kRuntimeThreads);

    // The bar requests carry no key: they are public.
    bool saw_klines = false;
    for (const auto& r : live_.requests()) {
        if (r.path() != "/fapi/v1/continuousKlines") continue;
        saw_klines = true;
        EXPECT_FALSE(r.headers.has("X-MBX-APIKEY"));
        EXPECT_NE(r.query().find("interval=1m"), std::string::npos);
        EXPECT_NE(r.query().find("limit=10"), std::string::npos);
    }
    EXPECT_TRUE(saw_klines);
    // An ordinary account: the futures user stream, not the portfolio one.
    EXPECT_TRUE(test_support::eventually([&] {
        auto p = paths(live_);
        return std::find(p.begin(), p.end(), "POST /fapi/v1/listenKey") != p.end();
    }));
    EXPECT_EQ(exec->record->user_streams->tag(), 0u);
    EXPECT_EQ(testnet_.request_count(), 0u);
}

TEST_F(WarmupTest, AFailedStepEndsTheStartWithItsErrorAndMarksNothingReady) {
    struct Case {
        const char* path;
        HttpResponse answer;
        const char* must_not_follow;  // a request the failure must stop
    };
    const Case cases[] = {
        {"/fapi/v1/exchangeInfo", HttpResponse::json(503, "down"), "/fapi/v1/ticker/bookTicker"},
        {"/fapi/v3/balance",
         HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"),
         "/fapi/v3/positionRisk"},
        {"/fapi/v1/continuousKlines", HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"),
         "/fapi/v3/balance"},
    };
    for (const auto& c : cases) {
        live_.clear();
        log_.clear();
        live_.route("GET", c.path, c.answer);
        auto ctx = context("binance-futures");
        auto exec = warm_up(ctx);
        ASSERT_FALSE(exec.has_value()) << c.path;
        EXPECT_FALSE(readiness_->is_ready("binance-futures")) << c.path;
        EXPECT_TRUE(readiness_->instrument_lists.empty()) << c.path;
        EXPECT_EQ(log_.count("executor ready, warmup complete"), 0u);
        for (const auto& p : paths(live_)) EXPECT_NE(p, std::string("GET ") + c.must_not_follow) << c.path;
        script_venue(live_);
    }
}

TEST_F(WarmupTest, AFailingBalanceRequestGivesTheVenueErrorText) {
    live_.route("GET", "/fapi/v3/balance",
                HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"));
    auto ctx = context("binance-futures");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(),
              primitives::ApiError::api(-2015, "Invalid API-key, IP, or permissions for action.").message());
}

TEST_F(WarmupTest, HedgeModeAccountIsRefusedNamingTheSetting) {
    live_.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition": true})"));
    auto ctx = context("binance-futures");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(), api_module::binance::kHedgeModeRefusal);
    EXPECT_NE(exec.error().find("One-way"), std::string::npos);
    EXPECT_FALSE(readiness_->is_ready("binance-futures"));
}

TEST_F(WarmupTest, TestnetEntryUsesOnlyTheTestHosts) {
    auto ctx = context("binance-futures", true);
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(log_.find("initializing binance_v1 executor...").at(0).field("testnet"), "true");
    EXPECT_EQ(live_.request_count(), 0u) << ::testing::PrintToString(paths(live_));
    auto p = paths(testnet_);
    for (const char* want : {"GET /fapi/v1/exchangeInfo", "GET /fapi/v1/ticker/bookTicker",
                             "GET /fapi/v1/continuousKlines", "GET /fapi/v3/balance", "GET /fapi/v3/positionRisk"})
        EXPECT_NE(std::find(p.begin(), p.end(), want), p.end()) << want;
    EXPECT_TRUE(exec->record->trading_logger->reporter()->testnet());
    EXPECT_EQ(exec->record->user_streams->tag(), 1u);
    EXPECT_TRUE(readiness_->is_ready("binance-futures"));
}

TEST_F(WarmupTest, PortfolioMarginAccountRunsThePortfolioUserStream) {
    live_.route("GET", "/sapi/v1/portfolio/account",
                HttpResponse::json(200, R"({"uniMMR":"5167.92171923","accountEquity":"122607.35137903",)"
                                        R"("actualEquity":"73.47428058","accountMaintMargin":"23.72469206",)"
                                        R"("accountStatus":"NORMAL","accountType":"PM_2"})"));
    live_.route("POST", "/papi/v1/listenKey", HttpResponse::json(200, fixture("http_futures_listen_key.json")));
    auto ctx = context("binance-futures");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(exec->record->user_streams->tag(), 2u);
    EXPECT_TRUE(test_support::eventually([&] {
        auto p = paths(live_);
        return std::find(p.begin(), p.end(), "POST /papi/v1/listenKey") != p.end();
    }));
    auto p = paths(live_);
    EXPECT_EQ(std::find(p.begin(), p.end(), "POST /fapi/v1/listenKey"), p.end());
}

TEST_F(WarmupTest, WarmUpEntryReadiesTheEntryThenRunsTheLoopUntilItStops) {
    auto ctx = context("binance-futures");
    auto tx = ctx.event_tx;
    // Waits in the channel until the loop runs.
    tx.send(events::ev::Shutdown{});
    std::optional<daemon::ExecutorOutcome> out;
    std::atomic<bool> done{false};
    std::thread warm([&] {
        out.emplace(init::init_and_run(std::move(ctx)));
        done.store(true);
    });
    // Past the bar window and the stop sequence's waits, which run on the frozen clock.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        clock_.advance(std::chrono::milliseconds(500));
    }
    warm.join();
    ASSERT_TRUE(out && out->has_value()) << (out ? out->error() : "no outcome");
    EXPECT_EQ(**out, daemon::ExecutorEnd::Stopped);
    EXPECT_TRUE(readiness_->is_ready("binance-futures"));
    EXPECT_EQ(log_.count("executor ready, warmup complete"), 1u);
}

}  // namespace
}  // namespace corvanite::assembly_test
