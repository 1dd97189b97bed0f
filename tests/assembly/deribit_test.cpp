// deribit_v1 and deribit_spot_v1 warm-ups against loopback Deribit answers.
#include <string>
#include <vector>

#include "executor/api_module/deribit.hpp"
#include "tests/support/temp_env.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

std::string deribit_fixture(std::string_view name) { return test_support::fixture_text("deribit", name); }

class DeribitWarmupTest : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        ASSERT_TRUE(endpoints::set_override("deribit.live.rest", live_.url()));
        ASSERT_TRUE(endpoints::set_override("deribit.testnet.rest", testnet_.url()));
        ASSERT_TRUE(endpoints::set_override("deribit.live.ws", kNowhere));
        ASSERT_TRUE(endpoints::set_override("deribit.testnet.ws", kNowhere));
        live_.route("GET", "/api/v2/public/auth",
                    HttpResponse::json(200, R"({"jsonrpc":"2.0","result":{"access_token":"tok","expires_in":900,"refresh_token":"r","scope":"connection","token_type":"bearer"}})"));
        live_.set_handler([](const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.path() == "/api/v2/public/get_instruments") {
                const bool spot = r.query().find("kind=spot") != std::string::npos;
                return HttpResponse::json(200, deribit_fixture(spot ? "http_instruments_spot.json" : "http_instruments_future.json"));
            }
            if (r.path() == "/api/v2/public/get_book_summary_by_currency") {
                if (r.query() == "currency=USDC&kind=spot") return HttpResponse::json(200, deribit_fixture("http_book_summary_spot_usdc.json"));
                if (r.query() == "currency=USDT&kind=spot") return HttpResponse::json(200, deribit_fixture("http_book_summary_spot_usdt.json"));
                return HttpResponse::json(200, R"({"jsonrpc":"2.0","result":[{"instrument_name":"BTC_USDC-PERPETUAL","bid_price":64000.0,"ask_price":64001.0,"creation_timestamp":1700000000000}]})");
            }
            if (r.path() == "/api/v2/private/get_account_summaries")
                return HttpResponse::json(200, deribit_fixture("http_account_summaries.json"));
            if (r.path() == "/api/v2/private/get_positions") return HttpResponse::json(200, deribit_fixture("http_positions.json"));
            return std::nullopt;
        });
    }

    // The INFO lines of the warm-up's own target before the ready line, in order.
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

TEST_F(DeribitWarmupTest, PerpetualWarmUpLogsItsThreeLinesAndReadiesTheLinearPerps) {
    auto ctx = context("deribit-perp");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(lines_before_ready(),
              (std::vector<std::string>{"initializing deribit_v1 executor...", "fetched deribit linear perps",
                                        "fetched account state"}));
    EXPECT_EQ(log_.find("fetched deribit linear perps").at(0).field("count"), "2");
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Deribit);
    EXPECT_FALSE(record.api.is_spot());
    // Only the perpetual with a book summary is in the table.
    EXPECT_EQ(record.market.size(), 1u);
    EXPECT_TRUE(readiness_->instrument_lists.at("deribit-perp").contains("BTC_USDC-PERPETUAL"));
    EXPECT_EQ(record.positions.at(primitives::Symbol{"btc", "usdc"}).size, 0.5);
    // The entry's key and secret log in; the secret never shows in a log line.
    for (const auto& e : log_.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"), std::string::npos);
    }
}

TEST_F(DeribitWarmupTest, CrossCollateralRefusesThePerpetualAccount) {
    live_.route("GET", "/api/v2/private/get_account_summaries",
                HttpResponse::json(200, R"({"result":{"summaries":[{"currency":"USDC","balance":1,"cross_collateral_enabled":false},{"currency":"BTC","balance":1,"cross_collateral_enabled":true}]}})"));
    auto ctx = context("deribit-perp");
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(),
              "API error 0: deribit cross-collateral is enabled — non-USDC coins (BTC/ETH) can margin USDC perps, but "
              "corvanite NAV reads only USDC cash; disable cross-collateral so NAV is not understated");
    EXPECT_FALSE(readiness_->is_ready("deribit-perp"));
}

TEST_F(DeribitWarmupTest, SpotWarmUpReadsPairsBooksBalancesAndValue) {
    auto ctx = context("deribit-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing deribit_spot_v1 executor...", "fetched deribit spot pairs",
                             "fetched spot account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    EXPECT_EQ(log_.find("fetched deribit spot pairs").at(0).field("count"), "3");
    const auto& record = *exec->record;
    EXPECT_TRUE(record.api.is_spot());
    EXPECT_TRUE(record.positions.empty());
    const auto& native = readiness_->instrument_lists.at("deribit-spot");
    EXPECT_TRUE(native.contains("BTC_USDC"));
    EXPECT_TRUE(native.contains("USDC_USDT"));
    ASSERT_TRUE(record.total_equity.has_value());
    EXPECT_DOUBLE_EQ(*record.total_equity, 12.5 + 0.5 * 64001.5);
}

TEST_F(DeribitWarmupTest, MissingCredentialsNameTheFirstMissingVariable) {
    test_support::ScopedEnv id("DERIBIT_CLIENT_ID", std::nullopt);
    test_support::ScopedEnv secret("DERIBIT_CLIENT_SECRET", std::nullopt);
    auto ctx = context("deribit-spot");
    ctx.credentials.api_secret.clear();
    auto exec = warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error(),
              "deribit credentials: set api_key/api_secret in config or DERIBIT_CLIENT_ID/DERIBIT_CLIENT_SECRET in .env "
              "(missing environment variable: DERIBIT_CLIENT_ID)");
    EXPECT_EQ(live_.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::assembly_test
