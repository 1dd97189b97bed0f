// binance_spot_v1 warm-up against loopback Binance answers.
#include <algorithm>
#include <string>
#include <vector>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

TEST_F(WarmupTest, SpotWarmUpReadiesItsPairsIncludingOnesQuotedInBitcoin) {
    auto ctx = context("binance-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();

    for (const char* line : {"initializing binance_spot_v1 executor...", "binance spot account verified (canTrade)",
                             "fetched binance spot symbols", "fetched binance spot book tickers",
                             "fetched binance spot account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    // Spot keeps no price history.
    EXPECT_EQ(log_.count("waiting for safe kline fetch window"), 0u);

    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Binance);
    const auto& native = readiness_->instrument_lists.at("binance-spot");
    EXPECT_TRUE(native.contains("BTCUSDT"));
    EXPECT_TRUE(native.contains("ETHBTC"));
    // A book ticker of a pair the exchange info does not list adds nothing.
    EXPECT_FALSE(native.contains("ETHUSDC"));
    EXPECT_EQ(native.size(), record.market.size());
    EXPECT_TRUE(readiness_->is_ready("binance-spot"));
    // The symbol list is still empty at warm-up: balances, no positions.
    EXPECT_FALSE(record.wallet_balances.empty());
    EXPECT_TRUE(record.positions.empty());
    EXPECT_TRUE(record.api.is_spot());
    EXPECT_EQ(record.user_streams->tag(), 3u);
    EXPECT_EQ(testnet_.request_count(), 0u);
}

TEST_F(WarmupTest, SpotKeyWithoutTradingPermissionStopsBeforeAnythingElseIsAsked) {
    std::string account = fixture("http_spot_account.json");
    const auto at = account.find("\"canTrade\": true");
    ASSERT_NE(at, std::string::npos);
    account.replace(at, std::string("\"canTrade\": true").size(), "\"canTrade\": false");
    live_.route("GET", "/api/v3/account", HttpResponse::json(200, account));

    auto ctx = context("binance-spot");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_NE(exec.error().find(binance::spot::kCannotTradeMessage), std::string::npos) << exec.error();
    EXPECT_EQ(paths(live_), std::vector<std::string>{"GET /api/v3/account"});
    EXPECT_EQ(log_.count("binance spot account verified (canTrade)"), 0u);
    EXPECT_FALSE(readiness_->is_ready("binance-spot"));
    EXPECT_TRUE(readiness_->instrument_lists.empty());
}

TEST_F(WarmupTest, SpotTestnetEntryUsesTheSpotTestHost) {
    auto ctx = context("binance-spot", true);
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(log_.find("initializing binance_spot_v1 executor...").at(0).field("testnet"), "true");
    EXPECT_EQ(live_.request_count(), 0u) << ::testing::PrintToString(paths(live_));
    // No valuation on the test host.
    EXPECT_FALSE(exec->record->total_equity.has_value());
    EXPECT_TRUE(exec->record->trading_logger->reporter()->testnet());
}

}  // namespace
}  // namespace corvanite::assembly_test
