// kraken_v1 and kraken_spot_v1 warm-ups against loopback Kraken answers.
#include <string>
#include <vector>

#include "executor/mkt_stream_manager/kraken.hpp"
#include "executor/user_stream_manager/kraken.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

std::string kraken_fixture(std::string_view name) { return test_support::fixture_text("kraken", name); }

class KrakenWarmupTest : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        ASSERT_TRUE(endpoints::set_override("kraken.futures.rest", live_.url()));
        ASSERT_TRUE(endpoints::set_override("kraken.futures_demo.rest", testnet_.url()));
        ASSERT_TRUE(endpoints::set_override("kraken.spot.rest", live_.url()));
        for (const char* k : {"kraken.futures.ws", "kraken.futures_demo.ws", "kraken.spot.ws_stream", "kraken.spot.ws_user"})
            ASSERT_TRUE(endpoints::set_override(k, kNowhere));
        for (HttpServer* s : {&live_, &testnet_}) {
            s->route("GET", "/derivatives/api/v3/instruments", HttpResponse::json(200, kraken_fixture("http_instruments.json")));
            s->route("GET", "/derivatives/api/v3/tickers", HttpResponse::json(200, kraken_fixture("http_tickers.json")));
            s->route("GET", "/derivatives/api/v3/accounts", HttpResponse::json(200, kraken_fixture("http_accounts_flex.json")));
            s->route("GET", "/derivatives/api/v3/openpositions", HttpResponse::json(200, kraken_fixture("http_openpositions.json")));
            s->set_default(HttpResponse::json(200, R"({"candles":[]})"));
        }
        live_.route("GET", "/0/public/Assets", HttpResponse::json(200, kraken_fixture("spot_assets.json")));
        live_.route("GET", "/0/public/AssetPairs", HttpResponse::json(200, kraken_fixture("spot_asset_pairs.json")));
        live_.route("POST", "/0/private/Balance", HttpResponse::json(200, kraken_fixture("spot_balance.json")));
        live_.route("GET", "/0/public/Ticker", HttpResponse::json(200, kraken_fixture("spot_ticker.json")));
    }

    std::vector<std::string> lines_before_ready() const {
        std::vector<std::string> out;
        for (const auto& e : log_.at_least(log::Level::Info)) {
            if (e.message == "executor ready, warmup complete") return out;
            if (e.target == init::kTarget) out.push_back(e.message);
        }
        ADD_FAILURE() << "no ready line";
        return out;
    }
};

TEST_F(KrakenWarmupTest, FuturesWarmUpLogsItsLinesAndReadiesThePerpetuals) {
    auto ctx = context("kraken-futures");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(lines_before_ready(), (std::vector<std::string>{"initializing kraken_v1 executor...",
                                                              "fetched kraken PF_ perps", "fetched account state"}));
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::KrakenFutures);
    EXPECT_TRUE(readiness_->instrument_lists.at("kraken-futures").contains("PF_XBTUSD"));
    EXPECT_TRUE(testnet_.requests().empty());
    EXPECT_EQ(log_.count("spawned kraken market streams (bars via REST candle poll)"), 1u);
}

TEST_F(KrakenWarmupTest, FuturesTestnetUsesTheDemoHostForRestAndFeeds) {
    auto ctx = context("kraken-futures", true);
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_FALSE(testnet_.requests().empty());
    for (const auto& r : live_.requests()) EXPECT_FALSE(r.path().starts_with("/derivatives/api/v3/")) << r.path();
    const auto& record = *exec->record;
    const auto& m = record.mkt_streams->record<mkt_stream_manager::kraken::KrakenFuturesStreamManager>();
    EXPECT_TRUE(m.testnet);
    EXPECT_TRUE(record.user_streams->kind<user_stream_manager::KrakenFuturesKind>().demo);
}

TEST_F(KrakenWarmupTest, FuturesAccountWithoutFlexCannotWarmUp) {
    live_.route("GET", "/derivatives/api/v3/accounts", HttpResponse::json(200, kraken_fixture("http_accounts_no_flex.json")));
    auto ctx = context("kraken-futures");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(), "parse error: accounts: no multi-collateral flex account");
    EXPECT_FALSE(readiness_->is_ready("kraken-futures"));
}

TEST_F(KrakenWarmupTest, SpotWarmUpReadsAssetsPairsAndBalancesButNoToken) {
    auto ctx = context("kraken-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(lines_before_ready(), (std::vector<std::string>{"initializing kraken_spot_v1 executor...",
                                                              "fetched kraken spot pairs", "fetched spot account state"}));
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Kraken);
    EXPECT_TRUE(record.api.is_spot());
    EXPECT_TRUE(readiness_->instrument_lists.at("kraken-spot").contains("XBT/USD"));
    for (const auto& r : live_.requests()) EXPECT_NE(r.path(), "/0/private/GetWebSocketsToken");
}

}  // namespace
}  // namespace corvanite::assembly_test
