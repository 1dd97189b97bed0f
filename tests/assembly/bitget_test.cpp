// bitget_v1 and bitget_spot_v1 warm-ups against loopback Bitget answers, in each account mode.
#include <algorithm>
#include <string>
#include <vector>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

std::string bitget_fixture(std::string_view name) { return test_support::fixture_text("bitget", name); }
std::string ok(std::string_view data) {
    return std::string(R"({"code":"00000","msg":"success","requestTime":1,"data":)") + std::string(data) + "}";
}
std::string settings(std::string_view mode, std::string_view hold = "one_way_mode") {
    return ok(std::string(R"({"assetMode":"single","holdMode":")") + std::string(hold) + R"(","accountMode":")" +
              std::string(mode) + R"("})");
}

void script_bitget(HttpServer& s, std::string_view mode) {
    s.route("GET", "/api/v3/account/settings", HttpResponse::json(200, settings(mode)));
    s.route("GET", "/api/v2/mix/account/account", HttpResponse::json(200, bitget_fixture("http_account.json")));
    s.route("GET", "/api/v2/mix/market/contracts", HttpResponse::json(200, bitget_fixture("http_contracts.json")));
    s.route("GET", "/api/v2/mix/account/accounts", HttpResponse::json(200, bitget_fixture("http_accounts.json")));
    s.route("GET", "/api/v2/mix/position/all-position", HttpResponse::json(200, bitget_fixture("http_all_position.json")));
    s.route("GET", "/api/v3/market/instruments", HttpResponse::json(200, bitget_fixture("http_uta_instruments.json")));
    s.route("GET", "/api/v3/account/assets", HttpResponse::json(200, bitget_fixture("http_uta_assets.json")));
    s.route("GET", "/api/v3/position/current-position", HttpResponse::json(200, ok(R"({"list":[]})")));
    s.route("GET", "/api/v2/spot/public/symbols", HttpResponse::json(200, bitget_fixture("http_spot_symbols.json")));
    s.route("GET", "/api/v2/spot/account/assets",
            HttpResponse::json(200, ok(R"([{"coin":"ETH","available":"2","frozen":"0","locked":"0"},{"coin":"USDT","available":"10"}])")));
    s.route("GET", "/api/v2/spot/market/tickers", HttpResponse::json(200, bitget_fixture("http_spot_tickers.json")));
}

TEST_F(WarmupTest, BitgetFuturesWarmsUpInEachAccountMode) {
    struct Case {
        const char* mode;
        const char* detected;
        const char* contracts_path;
    };
    for (const Case c : {Case{"classic", "Classic", "/api/v2/mix/market/contracts"},
                         Case{"switching", "Uta", "/api/v3/market/instruments"}}) {
        live_.clear();
        script_bitget(live_, c.mode);
        log_.clear();
        auto ctx = context("bitget-futures");
        ctx.credentials.api_passphrase = "pp";
        auto exec = warm_up(ctx);
        ASSERT_TRUE(exec.has_value()) << exec.error();
        for (const char* line : {"initializing bitget_v1 executor...", "detected bitget account mode",
                                 "bitget account is in one-way position mode",
                                 "bitget account is in single-asset margin mode", "fetched bitget contracts",
                                 "fetched account state", "executor ready, warmup complete"})
            EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
        EXPECT_EQ(log_.find("detected bitget account mode").at(0).field("mode"), c.detected);
        EXPECT_EQ(log_.find("spawned bitget market streams").at(0).field("mode"), c.detected);
        const auto& record = *exec->record;
        EXPECT_EQ(record.exchange, primitives::Exchange::Bitget);
        EXPECT_TRUE(readiness_->instrument_lists.at("bitget-futures").contains("BTCUSDT"));
        const auto p = paths(live_);
        EXPECT_NE(std::find(p.begin(), p.end(), std::string("GET ") + c.contracts_path), p.end());
        for (const auto& r : live_.requests()) EXPECT_EQ(r.headers.get("ACCESS-PASSPHRASE").value_or("pp"), "pp");
    }
}

TEST_F(WarmupTest, BitgetSpotWarmsUpWithItsPairsAndEquity) {
    live_.clear();
    script_bitget(live_, "classic");
    auto ctx = context("bitget-spot");
    ctx.credentials.api_passphrase = "pp";
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    EXPECT_EQ(log_.count("detected bitget account mode (spot)", log::Level::Info), 1u);
    EXPECT_EQ(log_.count("fetched bitget spot symbols", log::Level::Info), 1u);
    EXPECT_TRUE(readiness_->instrument_lists.at("bitget-spot").contains("ETHBTC"));
    EXPECT_EQ(exec->record->positions.size(), 0u);
}

TEST_F(WarmupTest, BitgetRefusalsEndTheWarmUp) {
    struct Case {
        const char* entry;
        const char* path;
        HttpResponse answer;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"bitget-futures", "/api/v3/account/settings",
                     HttpResponse::json(400, R"({"code":"40014","msg":"Incorrect permissions","data":null})"),
                     std::string(bitget::kUtaManageMissing)});
    // A probe that is not answered decides nothing: the warm-up ends with its error.
    cases.push_back({"bitget-spot", "/api/v3/account/settings", HttpResponse::json(429, "{}"), "rate limited"});
    cases.push_back({"bitget-futures", "/api/v3/account/settings", HttpResponse::json(200, settings("unified", "hedge_mode")),
                     "holdMode=hedge_mode"});
    cases.push_back({"bitget-futures", "/api/v2/mix/account/account",
                     HttpResponse::json(200, ok(R"({"posMode":"one_way_mode","assetMode":"union"})")), "assetMode=union"});
    for (const auto& c : cases) {
        api::host_backoff::clear();
        live_.clear();
        script_bitget(live_, "classic");
        live_.route("GET", c.path, c.answer);
        auto ctx = context(c.entry);
        ctx.credentials.api_passphrase = "pp";
        auto exec = warm_up(ctx);
        ASSERT_FALSE(exec.has_value()) << c.entry << " " << c.path;
        EXPECT_NE(exec.error().find(c.error), std::string::npos) << exec.error();
        EXPECT_EQ(exec.error().find("API error 40014: bitget"), std::string::npos) << exec.error();
        for (const auto& p : paths(live_)) {
            EXPECT_EQ(p.find("contracts"), std::string::npos) << p;
            EXPECT_EQ(p.find("symbols"), std::string::npos) << p;
        }
        EXPECT_FALSE(readiness_->is_ready(c.entry));
    }
    api::host_backoff::clear();
}

}  // namespace
}  // namespace corvanite::assembly_test
