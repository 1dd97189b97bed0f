// kucoin_v1 and kucoin_spot_v1 warm-ups against loopback KuCoin answers (the venue's
// documented examples): account checks first, then instruments, account state and valuation.
#include <string>
#include <vector>

#include "tests/assembly/warmup_fixture.hpp"

namespace corvanite::assembly_test {
namespace {

std::string kucoin_fixture(std::string_view name) { return test_support::fixture_text("kucoin", name); }
std::string kucoin_data(std::string_view data) { return R"({"code":"200000","data":)" + std::string(data) + "}"; }

class KucoinWarmupTest : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        for (const char* k : {"kucoin.spot.rest", "kucoin.futures.rest", "kucoin.futures_sandbox.rest"})
            ASSERT_TRUE(endpoints::set_override(k, live_.url())) << k;
        script_kucoin(live_);
    }
    static void script_kucoin(HttpServer& s) {
        s.route("GET", "/api/ua/v1/account/mode", HttpResponse::json(200, kucoin_data(R"({"selfAccountMode":"CLASSIC"})")));
        s.route("GET", "/api/v2/position/getPositionMode", HttpResponse::json(200, kucoin_data(R"({"positionMode":0})")));
        s.route("GET", "/api/v1/contracts/active", HttpResponse::json(200, kucoin_fixture("contracts_active.json")));
        s.route("GET", "/api/v1/account-overview", HttpResponse::json(200, kucoin_fixture("account_overview_usdt.json")));
        s.route("GET", "/api/v1/positions", HttpResponse::json(200, kucoin_fixture("positions.json")));
        s.route("GET", "/api/v2/symbols", HttpResponse::json(200, kucoin_fixture("symbols.json")));
        s.route("GET", "/api/v1/accounts", HttpResponse::json(200, kucoin_fixture("accounts.json")));
        s.route("GET", "/api/v1/market/allTickers", HttpResponse::json(200, kucoin_fixture("all_tickers.json")));
    }
    daemon::ExecutorContext kucoin_context(std::string entry) {
        auto ctx = context(std::move(entry));
        ctx.credentials.api_passphrase = "kc pass";
        return ctx;
    }
};

TEST_F(KucoinWarmupTest, FuturesWarmUpChecksTheAccountAndReadiesEveryContract) {
    auto ctx = kucoin_context("kucoin-futures");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing kucoin_v1 executor...", "kucoin account is classic (isolated futures)",
                             "kucoin account is in one-way position mode", "fetched kucoin contracts",
                             "fetched account state", "spawned kucoin market streams", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Kucoin);
    const auto& native = readiness_->instrument_lists.at("kucoin-futures");
    EXPECT_EQ(native.size(), record.market.size());
    EXPECT_TRUE(native.contains("XBTUSDTM"));
    for (const auto& [symbol, state] : record.market) EXPECT_FALSE(state.book_ticker.has_value());
    EXPECT_FALSE(record.positions.empty());
    EXPECT_FALSE(record.api.is_spot());
    // The account checks come first, in order, and each request is signed.
    const auto first = live_.request(0);
    EXPECT_EQ(first.path(), "/api/ua/v1/account/mode");
    EXPECT_TRUE(first.headers.get("KC-API-SIGN").has_value());
    EXPECT_EQ(live_.request(1).path(), "/api/v2/position/getPositionMode");
}

TEST_F(KucoinWarmupTest, RefusedAccountsEndTheStartWithTheirTexts) {
    struct Case {
        const char* entry;
        const char* path;
        const char* data;
        std::string error;
    };
    const std::vector<Case> cases{
        {"kucoin-futures", "/api/ua/v1/account/mode", R"({"selfAccountMode":"UNIFIED"})",
         "API error 0: kucoin selfAccountMode=UNIFIED is unsupported \xe2\x80\x94 corvanite requires a CLASSIC "
         "(isolated-futures) account; switch this account/sub-account out of unified/UTA mode"},
        {"kucoin-futures", "/api/v2/position/getPositionMode", R"({"positionMode":1})",
         "API error 0: kucoin positionMode=1 is unsupported \xe2\x80\x94 corvanite supports one-way (positionMode=0) "
         "only; set the account to one-way mode"},
        {"kucoin-futures", "/api/v2/position/getPositionMode", R"({"positionMode":"0"})",
         "parse error: getPositionMode: missing positionMode"},
        {"kucoin-spot", "/api/ua/v1/account/mode", R"({"selfAccountMode":"classic"})",
         "API error 0: kucoin selfAccountMode=classic is unsupported for spot \xe2\x80\x94 corvanite spot trades the "
         "CLASSIC account (the `trade` sub-account on " + endpoints::host("kucoin.spot.rest") +
             "); switch this account/sub-account out of unified/UTA mode, or use a classic account"},
    };
    for (const auto& c : cases) {
        live_.clear();
        script_kucoin(live_);
        live_.route("GET", c.path, HttpResponse::json(200, kucoin_data(c.data)));
        auto ctx = kucoin_context(c.entry);
        auto exec = warm_up(ctx);
        ASSERT_FALSE(exec.has_value()) << c.entry << " " << c.path;
        EXPECT_EQ(exec.error(), c.error);
        for (const auto& p : paths(live_)) {
            EXPECT_EQ(p.find("contracts"), std::string::npos) << p;
            EXPECT_EQ(p.find("symbols"), std::string::npos) << p;
        }
        EXPECT_FALSE(readiness_->is_ready(c.entry));
    }
}

TEST_F(KucoinWarmupTest, SpotWarmUpValuesTheAccountOrGoesOnWithout) {
    auto ctx = kucoin_context("kucoin-spot");
    auto exec = warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing kucoin_spot_v1 executor...",
                             "kucoin account is a supported (classic) spot account", "fetched kucoin spot symbols",
                             "fetched spot account state", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    EXPECT_TRUE(readiness_->instrument_lists.at("kucoin-spot").contains("BTC-USDT"));
    EXPECT_TRUE(exec->record->api.is_spot());
    EXPECT_TRUE(exec->record->total_equity.has_value());
    EXPECT_TRUE(exec->record->positions.empty());
    exec = init::InitResult(tl::unexpected(std::string("dropped")));

    live_.route("GET", "/api/v1/market/allTickers", HttpResponse::json(500, R"({"code":"500000","msg":"Internal"})"));
    auto again = kucoin_context("kucoin-spot");
    auto second = warm_up(again);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->record->total_equity.has_value());
    EXPECT_EQ(log_.count("kucoin get_all_tickers failed, NAV will be 0", log::Level::Warn), 1u);
}

}  // namespace
}  // namespace corvanite::assembly_test
