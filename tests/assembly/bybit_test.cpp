// bybit_v1 and bybit_spot_v1 warm-ups against loopback Bybit answers.
#include <algorithm>
#include <string>
#include <vector>

#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "tests/assembly/warmup_fixture.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::assembly_test {
namespace {

TEST_F(WarmupTest, BybitLinearWarmUpReadiesEveryInstrumentWithoutBookTickers) {
    auto ctx = context("bybit-perp");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing bybit_v1 executor...", "bybit account is UTA",
                             "bybit account is in one-way position mode", "fetched bybit contracts",
                             "fetched account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    EXPECT_EQ(log_.find("bybit account is UTA").at(0).field("uta_status"), "4");

    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Bybit);
    ASSERT_FALSE(record.market.empty());
    const auto& native = readiness_->instrument_lists.at("bybit-perp");
    EXPECT_EQ(native.size(), record.market.size());
    EXPECT_TRUE(native.contains("BTCUSDT"));
    for (const auto& [symbol, state] : record.market) {
        EXPECT_FALSE(state.book_ticker.has_value());
        EXPECT_TRUE(state.bars.empty());
    }
    EXPECT_FALSE(record.positions.empty());
    EXPECT_EQ(testnet_.request_count(), 0u);
}

TEST_F(WarmupTest, BybitRefusalsEndTheStartBeforeTheInstruments) {
    struct Case {
        const char* entry;
        const char* path;
        HttpResponse answer;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"bybit-perp", "/v5/account/info", HttpResponse::json(200, bybit_envelope(R"({"unifiedMarginStatus":1})")),
                     "bybit account is Classic (unifiedMarginStatus=1); corvanite requires a Unified Trading Account (UTA)"});
    cases.push_back({"bybit-perp", "/v5/position/list", HttpResponse::json(200, bybit_fixture("http_position_list.json")),
                     "API error 0: bybit hedge-mode leg present (positionIdx=1); corvanite is one-way only \xe2\x80\x94 "
                     "close hedge positions or switch the account to one-way mode"});
    cases.push_back({"bybit-spot", "/v5/account/info", HttpResponse::json(200, bybit_envelope(R"({"unifiedMarginStatus":1})")),
                     "API error 0: bybit unifiedMarginStatus=1 is a CLASSIC account \xe2\x80\x94 corvanite spot reads the "
                     "UTA UNIFIED wallet (/v5/account/wallet-balance?accountType=UNIFIED); switch this account to UTA "
                     "(Unified) mode"});
    for (const auto& c : cases) {
        live_.clear();
        live_.route("GET", c.path, c.answer);
        auto ctx = context(c.entry);
        auto exec = warm_up(ctx);
        ASSERT_FALSE(exec.has_value()) << c.entry << " " << c.path;
        EXPECT_EQ(exec.error(), c.error);
        for (const auto& p : paths(live_)) EXPECT_EQ(p.find("instruments-info"), std::string::npos) << p;
        EXPECT_FALSE(readiness_->is_ready(c.entry));
        script_venue(live_);
    }
}

TEST_F(WarmupTest, BybitEntryWithoutBothKeysReadsTheEnvironment) {
    test_support::ScopedEnv key("BYBIT_API_KEY", std::nullopt);
    test_support::ScopedEnv secret("BYBIT_API_SECRET", std::nullopt);
    auto ctx = context("bybit-spot");
    ctx.credentials.api_secret.clear();
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(),
              "bybit credentials: set api_key/api_secret in config or BYBIT_API_KEY/SECRET in .env (missing "
              "environment variable: BYBIT_API_KEY)");
    EXPECT_EQ(live_.request_count(), 0u);
}

TEST_F(WarmupTest, BybitSpotWarmUpReadsEquityAndReadiesItsPairs) {
    auto ctx = context("bybit-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing bybit_spot_v1 executor...", "bybit account is a supported (UTA) spot account",
                             "fetched bybit spot symbols", "fetched spot account state",
                             "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    const auto& native = readiness_->instrument_lists.at("bybit-spot");
    EXPECT_TRUE(native.contains("BTCUSDT"));
    EXPECT_TRUE(native.contains("ETHBTC"));
    EXPECT_TRUE(exec->record->api.is_spot());
    ASSERT_TRUE(exec->record->total_equity.has_value());
    EXPECT_DOUBLE_EQ(*exec->record->total_equity, 3.31216591);
    EXPECT_TRUE(exec->record->positions.empty());
}

TEST_F(WarmupTest, BybitTestnetEntryUsesOnlyTheTestHost) {
    auto ctx = context("bybit-perp", true);
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(live_.request_count(), 0u) << ::testing::PrintToString(paths(live_));
    EXPECT_GT(testnet_.request_count(), 0u);
    EXPECT_TRUE(exec->record->trading_logger->reporter()->testnet());
}

}  // namespace
}  // namespace corvanite::assembly_test
