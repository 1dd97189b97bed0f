// `check` on Bitget entries against a loopback Bitget: the builder's passphrase rule and
// account-mode probe, the credentials probes per mode, instrument rows and open orders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/credentials.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "tests/check/loopback_venues.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::check_test::bitget_check_test {
namespace {

using public_config::ExchangeCredentials;
using test_support::HttpResponse;

std::string ok(std::string_view data) {
    return std::string(R"({"code":"00000","msg":"success","requestTime":1,"data":)") + std::string(data) + "}";
}

ExchangeCredentials entry(std::optional<std::string> passphrase = "pp") {
    ExchangeCredentials e;
    e.enabled = true;
    e.api_key = "bk";
    e.api_secret = "bs";
    e.api_passphrase = std::move(passphrase);
    return e;
}

struct BitgetCheck : LoopbackVenues {
    static public_config::PublicConfig config(std::vector<std::pair<std::string, ExchangeCredentials>> entries) {
        public_config::PublicConfig c;
        for (auto& [name, e] : entries) c.exchanges.emplace(name, std::move(e));
        return c;
    }
    boost::json::value credentials(std::vector<std::pair<std::string, ExchangeCredentials>> entries) {
        return runtime::block_on(ctx, pub_cli::check::credentials_report(config(std::move(entries)), std::nullopt));
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : live.requests()) out.push_back(r.method + " " + r.path());
        return out;
    }
};

std::string detail(const boost::json::value& report, std::size_t i) {
    const auto& row = report.at("credentials").at(i).as_object();
    if (const auto* d = row.if_contains("detail")) return std::string(d->as_string());
    return "!" + std::string(row.at("error").as_string());
}

TEST_F(BitgetCheck, WithoutPassphraseNothingIsSent) {
    const auto report = credentials({{"bitget-futures", entry(std::nullopt)}, {"bitget-spot", entry(std::nullopt)}});
    EXPECT_EQ(detail(report, 0), "!bitget requires api_passphrase");
    EXPECT_EQ(detail(report, 1), "!bitget requires api_passphrase");
    EXPECT_TRUE(live.requests().empty());
}

TEST_F(BitgetCheck, TheProbesAnswerPicksTheEndpoints) {
    live.route("GET", "/api/v3/account/settings", HttpResponse::json(200, ok(R"({"accountMode":"switching"})")));
    live.route("GET", "/api/v3/account/assets",
               HttpResponse::json(200, test_support::fixture_text("bitget", "http_uta_assets.json")));
    auto report = credentials({{"bitget-futures", entry()}});
    EXPECT_EQ(detail(report, 0), "1 asset balances returned");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v3/account/settings", "GET /api/v3/account/assets"}));
    EXPECT_EQ(live.last_request().headers.value("ACCESS-PASSPHRASE"), "pp");

    // Classic: one accounts read per product type; spot reads its own assets.
    live.clear();
    live.route("GET", "/api/v3/account/settings", HttpResponse::json(200, ok(R"({"accountMode":"classic"})")));
    live.route("GET", "/api/v2/mix/account/accounts",
               HttpResponse::json(200, test_support::fixture_text("bitget", "http_accounts.json")));
    live.route("GET", "/api/v2/spot/account/assets",
               HttpResponse::json(200, ok(R"([{"coin":"BTC","available":"1"},{"coin":"ETH","available":"0"}])")));
    report = credentials({{"bitget-futures", entry()}, {"bitget-spot", entry()}});
    EXPECT_EQ(detail(report, 0), "1 asset balances returned");
    EXPECT_EQ(detail(report, 1), "1 asset balances returned (spot)");
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v3/account/settings", "GET /api/v2/mix/account/accounts",
                                                 "GET /api/v2/mix/account/accounts", "GET /api/v3/account/settings",
                                                 "GET /api/v2/spot/account/assets"}));
}

TEST_F(BitgetCheck, AFailedProbeFailsTheEntry) {
    live.route("GET", "/api/v3/account/settings", HttpResponse::json(503, "Service Unavailable"));
    const auto report = credentials({{"bitget-futures", entry()}});
    EXPECT_EQ(detail(report, 0).front(), '!');
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v3/account/settings"}));

    // A key without the unified account's read permission: the sentence that says what to
    // enable, which names the code itself, without a second "API error 40014: " before it.
    live.clear();
    live.route("GET", "/api/v3/account/settings",
               HttpResponse::json(400, R"({"code":"40014","msg":"Incorrect permissions","requestTime":1,"data":null})"));
    const auto refused = credentials({{"bitget-spot", entry()}});
    EXPECT_EQ(detail(refused, 0), "!" + std::string(bitget::kUtaManageMissing));
}

TEST_F(BitgetCheck, InstrumentRowsUseTheVenuesNativeTexts) {
    live.route("GET", "/api/v2/mix/market/contracts",
               HttpResponse::json(200, ok(R"([{"symbol":"BTCPERP","baseCoin":"BTC","quoteCoin":"USDC","symbolType":"perpetual",)"
                                          R"("symbolStatus":"normal","pricePlace":"1","priceEndStep":"1","volumePlace":"4",)"
                                          R"("minTradeNum":"0.0001","sizeMultiplier":"0.0001","minTradeUSDT":"5"}])")));
    const auto listing = runtime::block_on(ctx, pub_cli::check::instrument_report(config({{"bitget-futures", entry()}}), "btc"));
    ASSERT_TRUE(listing.ok) << json_text::compact(listing.report);
    const auto& rows = listing.report.at("instruments").as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("symbol").as_string(), "BTCPERP");
    // Public listings: nothing signed, no probe.
    for (const auto& r : live.requests()) EXPECT_FALSE(r.headers.has("ACCESS-SIGN"));
}

TEST_F(BitgetCheck, OpenOrdersOfAUnifiedAccount) {
    live.route("GET", "/api/v3/account/settings", HttpResponse::json(200, ok(R"({"accountMode":"unified"})")));
    live.route("GET", "/api/v3/trade/unfilled-orders",
               HttpResponse::json(200, ok(R"({"list":[{"orderId":"1","clientOid":"a","symbol":"BTCUSDT","orderType":"limit",)"
                                          R"("side":"buy","price":"20000","qty":"0.01","cumExecQty":"0","orderStatus":"live",)"
                                          R"("createdTime":"1","updatedTime":"2"}],"cursor":""})")));
    const auto listing = runtime::block_on(ctx, pub_cli::check::open_order_report(config({{"bitget-futures", entry()}})));
    ASSERT_TRUE(listing.ok) << json_text::compact(listing.report);
    const auto& rows = listing.report.at("open_orders").as_array();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].at("symbol").as_string(), primitives::Symbol("btc", "usdt").concat());
}

}  // namespace
}  // namespace corvanite::check_test::bitget_check_test
