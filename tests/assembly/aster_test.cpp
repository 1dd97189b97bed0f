// aster_v1 warm-ups against loopback Aster answers (the venue's forms are Binance's).
#include <string>
#include <vector>

#include "executor/api_module/aster.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

constexpr std::string_view kAccount = R"({"totalMaintMargin":"1.5","totalMarginBalance":"1000",
  "assets":[{"asset":"USDT","walletBalance":"1000","updateTime":1}]})";

class AsterWarmupTest : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        for (auto key : endpoints::keys()) {
            const std::string k(key);
            if (!k.starts_with("aster.")) continue;
            if (k.ends_with(".rest")) {
                ASSERT_TRUE(endpoints::set_override(k, k.find("testnet") != std::string::npos ? testnet_.url()
                                                                                                : live_.url()));
            } else {
                ASSERT_TRUE(endpoints::set_override(k, kNowhere));
            }
        }
        live_.route("GET", "/fapi/v1/multiAssetsMargin", HttpResponse::json(200, R"({"multiAssetsMargin":false})"));
        live_.route("GET", "/fapi/v1/klines", HttpResponse::json(200, fixture("http_futures_klines.json")));
        live_.route("GET", "/fapi/v4/account", HttpResponse::json(200, std::string(kAccount)));
        live_.route("GET", "/fapi/v2/positionRisk", HttpResponse::json(200, fixture("http_futures_position_risk.json")));
    }
};

TEST_F(AsterWarmupTest, V1WarmUpReadsV4AccountAndV2Positions) {
    auto ctx = context("aster-perp-v1");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing aster_v1 executor...", "aster account is in single-asset margin mode",
                             "aster account is in one-way (single) position mode", "fetched aster instrument infos",
                             "fetched aster book tickers", "fetched aster historical klines",
                             "fetched aster account state", "spawned aster market streams",
                             "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    EXPECT_EQ(log_.find("spawned aster market streams").at(0).field("batch_size"), "50");
    EXPECT_EQ(log_.find("spawned aster market streams").at(0).field("full_connections"), "0");
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Aster);
    EXPECT_TRUE(record.api.holds<api_module::aster::AsterAdapter>());
    EXPECT_EQ(record.api.admission().window_10s_limit, 100u);
    EXPECT_EQ(record.api.admission().window_1m_limit, 1200u);
    EXPECT_TRUE(readiness_->instrument_lists.at("aster-perp-v1").contains("BTCUSDT"));
    const auto p = paths(live_);
    for (const char* want : {"GET /fapi/v4/account", "GET /fapi/v2/positionRisk", "GET /fapi/v1/klines"})
        EXPECT_NE(std::find(p.begin(), p.end(), want), p.end()) << want;
}

TEST_F(AsterWarmupTest, RefusedAccountsAndMissingKeys) {
    live_.route("GET", "/fapi/v1/multiAssetsMargin", HttpResponse::json(200, R"({"multiAssetsMargin":true})"));
    auto ctx = context("aster-perp-v1");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_TRUE(exec.error().starts_with("aster account is in Multi-Assets (cross-collateral) margin mode")) << exec.error();

    live_.route("GET", "/fapi/v1/multiAssetsMargin", HttpResponse::json(200, R"({"multiAssetsMargin":"false"})"));
    live_.route("GET", "/fapi/v1/positionSide/dual", HttpResponse::json(200, R"({"dualSidePosition":true})"));
    auto hedged = context("aster-perp-v1");
    exec = warm_up(hedged);
    ASSERT_FALSE(exec.has_value());
    EXPECT_TRUE(exec.error().starts_with("aster account is in Hedge (dual-side) position mode")) << exec.error();
    for (const auto& path : paths(live_)) EXPECT_EQ(path.find("exchangeInfo"), std::string::npos) << path;

    auto keyless = context("aster-perp-v1");
    keyless.credentials.api_secret.clear();
    exec = warm_up(keyless);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(), "aster-perp-v1: missing api_key/api_secret");
    EXPECT_FALSE(readiness_->is_ready("aster-perp-v1"));
}

}  // namespace
}  // namespace corvanite::assembly_test
