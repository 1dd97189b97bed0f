// okx_v1 and okx_spot_v1 warm-ups against loopback OKX answers.
#include <string>
#include <vector>

#include "executor/api_module/okx.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

const api_module::okx::OkxAdapter& okx_adapter(const init::Executor& exec) {
    return exec.record->api.adapter<api_module::okx::OkxAdapter>();
}

TEST_F(WarmupTest, OkxSwapWarmUpFillsTheCodesFromTheSwapInstruments) {
    auto ctx = context("okx-swap");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing okx_v1 executor...", "fetched okx instrument infos", "fetched okx book tickers",
                             "fetched okx historical klines", "fetched account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    EXPECT_EQ(log_.find("fetched okx instrument infos").at(0).field("count"), "2");

    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Okx);
    const auto& native = readiness_->instrument_lists.at("okx-swap");
    EXPECT_TRUE(native.contains("BTC-USDT-SWAP"));
    EXPECT_EQ(okx_adapter(*exec).inst_id_codes->find(primitives::Symbol{"btc", "usdt"}), 10459);
    EXPECT_EQ(okx_adapter(*exec).inst_id_codes->find(primitives::Symbol{"eth", "usdt"}), 10461);
    EXPECT_FALSE(record.api.is_spot());
    const auto& btc = record.market.at(primitives::Symbol{"btc", "usdt"});
    EXPECT_TRUE(btc.book_ticker.has_value());
    EXPECT_EQ(btc.bars.size(), 2u);
    EXPECT_EQ(record.positions.at(primitives::Symbol{"btc", "usdt"}).size, -3);
    for (const auto& r : live_.requests()) {
        EXPECT_FALSE(r.headers.has("x-simulated-trading")) << r.target;
        if (r.path() == "/api/v5/public/instruments" || r.path() == "/api/v5/market/tickers") {
            EXPECT_EQ(r.query(), "instType=SWAP");
        }
    }
}

TEST_F(WarmupTest, OkxLongShortAccountIsRefusedBeforeTheInstruments) {
    live_.route("GET", "/api/v5/account/config", HttpResponse::json(200, okx_fixture("http_account_config.json")));
    auto ctx = context("okx-swap");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_NE(exec.error().find("posMode long_short_mode"), std::string::npos) << exec.error();
    EXPECT_NE(exec.error().find("net_mode"), std::string::npos) << exec.error();
    for (const auto& p : paths(live_)) EXPECT_EQ(p.find("instruments"), std::string::npos) << p;
    EXPECT_FALSE(readiness_->is_ready("okx-swap"));
}

TEST_F(WarmupTest, OkxSpotWarmUpReadsEquityAndReadiesItsPairs) {
    auto ctx = context("okx-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing okx_spot_v1 executor...", "fetched okx spot symbols",
                             "fetched okx spot book tickers", "fetched okx historical klines",
                             "fetched okx spot account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    const auto& native = readiness_->instrument_lists.at("okx-spot");
    EXPECT_TRUE(native.contains("BTC-USDT"));
    EXPECT_TRUE(native.contains("ETH-BTC"));
    EXPECT_TRUE(exec->record->api.is_spot());
    EXPECT_EQ(okx_adapter(*exec).inst_id_codes->find(primitives::Symbol{"eth", "btc"}), 27);
    ASSERT_TRUE(exec->record->total_equity.has_value());
    EXPECT_DOUBLE_EQ(*exec->record->total_equity, 55415.624719833286);
    EXPECT_TRUE(exec->record->positions.empty());
    EXPECT_FALSE(paths(live_).empty());
    for (const auto& p : paths(live_)) EXPECT_EQ(p.find("/api/v5/account/config"), std::string::npos) << p;
}

TEST_F(WarmupTest, OkxCandlesThatFailAreSkippedSymbolBySymbol) {
    live_.route("GET", "/api/v5/market/candles", HttpResponse::json(200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})"));
    auto ctx = context("okx-swap");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    const auto skipped = log_.find("failed to fetch okx klines, skipping", log::Level::Warn);
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].field("error"), "API error 51001: Instrument ID does not exist");
    EXPECT_EQ(log_.find("fetched okx historical klines").at(0).field("count"), "0");
    for (const auto& [symbol, state] : exec->record->market) EXPECT_TRUE(state.bars.empty());
}

TEST_F(WarmupTest, OkxDemoEntrySendsTheDemoHeaderWhereOkxWantsIt) {
    auto ctx = context("okx-swap", true);
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_TRUE(exec->record->trading_logger->reporter()->testnet());
    EXPECT_EQ(testnet_.request_count(), 0u);
    for (const auto& r : live_.requests()) {
        if (!r.path().starts_with("/api/v5/")) continue;
        // Public market data is the live data; everything of the account is the demo one.
        const bool market = r.path() == "/api/v5/market/tickers" || r.path() == "/api/v5/market/candles";
        EXPECT_EQ(r.headers.has("x-simulated-trading"), !market) << r.target;
    }
}

}  // namespace
}  // namespace corvanite::assembly_test
