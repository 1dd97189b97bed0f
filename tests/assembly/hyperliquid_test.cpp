// hyperliquid_v1 warm-ups (perpetual and spot) against canned "/info" answers.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "executor/api_module/hyperliquid.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";

class HyperliquidWarmupTest : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        for (auto key : endpoints::keys()) {
            const std::string k(key);
            if (!k.starts_with("hyperliquid.")) continue;
            ASSERT_TRUE(endpoints::set_override(k, k.ends_with(".rest") ? live_.url() : std::string(kNowhere))) << k;
        }
        live_.set_handler([this](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.path() != "/info") return std::nullopt;
            const std::string type(boost::json::parse(r.body).at("type").as_string());
            if (type == "userRole") return HttpResponse::json(200, role_);
            if (type == "userAbstraction") return HttpResponse::json(200, "\"" + abstraction_ + "\"");
            if (type == "allMids") return HttpResponse::json(200, R"({"BTC":"50000.5","@0":"0.2"})");
            const std::string file = type == "meta"                     ? "http_meta.json"
                                     : type == "spotMeta"               ? "http_spot_meta.json"
                                     : type == "candleSnapshot"         ? "http_candle_snapshot.json"
                                     : type == "clearinghouseState"     ? "http_clearinghouse_state.json"
                                     : type == "spotClearinghouseState" ? "http_spot_clearinghouse_state.json"
                                                                        : "";
            if (file.empty()) return std::nullopt;
            return HttpResponse::json(200, test_support::fixture_text("hyperliquid", file));
        });
    }
    daemon::ExecutorContext hl_context(std::string entry, std::string key = std::string(kKey)) {
        auto ctx = context(std::move(entry));
        ctx.credentials.private_key = std::move(key);
        return ctx;
    }
    std::vector<std::string> info_types() const {
        std::vector<std::string> out;
        for (const auto& r : live_.requests()) {
            if (r.path() == "/info") out.emplace_back(boost::json::parse(r.body).at("type").as_string());
        }
        return out;
    }
    std::string abstraction_ = "default";
    std::string role_ = R"({"role":"user"})";
};

TEST_F(HyperliquidWarmupTest, PerpWarmUpLogsItsStepsAndReadsThePerpAccount) {
    auto ctx = hl_context("hyperliquid-perp");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing hyperliquid_v1 executor...",
                             "hyperliquid account abstraction mode is perp-authoritative",
                             "fetched hyperliquid instrument infos", "fetched hyperliquid historical klines",
                             "fetched account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Hyperliquid);
    EXPECT_FALSE(record.api.is_spot());
    const auto& a = record.api.adapter<api_module::hyperliquid::HyperliquidAdapter>();
    EXPECT_FALSE(a.unified);
    EXPECT_TRUE(a.asset_map->find(primitives::Symbol{"btc", "usdc"}).has_value());
    const auto types = info_types();
    EXPECT_EQ(types.at(0), "userRole");
    EXPECT_EQ(types.at(1), "userAbstraction");
    EXPECT_EQ(std::count(types.begin(), types.end(), "clearinghouseState"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "spotClearinghouseState"), 0);
}

TEST_F(HyperliquidWarmupTest, UnifiedAccountReadsEquityFromTheSpotClearinghouse) {
    abstraction_ = "unifiedAccount";
    auto ctx = hl_context("hyperliquid-perp");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_TRUE(exec->record->api.adapter<api_module::hyperliquid::HyperliquidAdapter>().unified);
    const auto types = info_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "spotClearinghouseState"), 1);
}

TEST_F(HyperliquidWarmupTest, SpotWarmUpUsesSpotMetaAndTheSpotAccount) {
    auto ctx = hl_context("hyperliquid-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_TRUE(exec->record->api.is_spot());
    const auto types = info_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), "spotMeta"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "meta"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "spotClearinghouseState"), 1);
}

TEST_F(HyperliquidWarmupTest, RefusalsEndTheWarmUp) {
    abstraction_ = "Default";  // case matters
    auto ctx = hl_context("hyperliquid-perp");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_TRUE(exec.error().starts_with("hyperliquid account 0x14791697260e4c9a71f18484c9f997b308e59325 is in 'Default' "
                                         "abstraction mode"))
        << exec.error();
    EXPECT_EQ(info_types(), (std::vector<std::string>{"userRole", "userAbstraction"}));

    // A key that cannot sign is refused before any request.
    live_.clear();
    auto bad = hl_context("hyperliquid-spot", "0x" + std::string(64, 'f'));
    auto refused = warm_up(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("invalid private_key"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find(std::string(64, 'f')), std::string::npos);
    EXPECT_TRUE(info_types().empty());
}

// An API wallet's key trades its master's account while every read would see its own: refused,
// naming the master, before anything but the role query reaches the venue.
TEST_F(HyperliquidWarmupTest, AnAgentKeyIsRefusedNamingItsMaster) {
    role_ = R"({"role":"agent","data":{"user":"0x31ca8395cf837de08b24da3f660e77761dfb974b"}})";
    for (const char* entry : {"hyperliquid-perp", "hyperliquid-spot"}) {
        SCOPED_TRACE(entry);
        live_.clear();
        auto ctx = hl_context(entry);
        auto exec = warm_up(ctx);
        ASSERT_FALSE(exec.has_value());
        EXPECT_EQ(exec.error(),
                  "hyperliquid key address 0x14791697260e4c9a71f18484c9f997b308e59325 is an API wallet of "
                  "0x31ca8395cf837de08b24da3f660e77761dfb974b: configure the account owner's key");
        EXPECT_EQ(live_.request_count(), 1u);
        EXPECT_EQ(info_types(), std::vector<std::string>{"userRole"});
        EXPECT_NE(live_.last_request().body.find("0x14791697260e4c9a71f18484c9f997b308e59325"), std::string::npos);
    }
    // The owner's key, a vault's or a fresh wallet's goes on.
    for (const char* role : {R"({"role":"user"})", R"({"role":"missing"})"}) {
        role_ = role;
        auto ctx = hl_context("hyperliquid-perp");
        auto exec = warm_up(ctx);
        EXPECT_TRUE(exec.has_value()) << role;
    }
}

}  // namespace
}  // namespace corvanite::assembly_test
