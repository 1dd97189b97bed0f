// `check` on Aster entries against a loopback venue: the balance read of each entry kind and
// the builder-fee approval, whose signature is recovered to the account's main wallet.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/builder.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/aster.hpp"
#include "executor/pub_cli/check/credentials.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "tests/check/loopback_venues.hpp"

namespace corvanite::check_test::aster_check {
namespace {

using public_config::ExchangeCredentials;
using test_support::HttpResponse;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";
const std::string kBuilder = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

ExchangeCredentials wallet() {
    ExchangeCredentials e;
    e.enabled = true;
    e.private_key = std::string(kKey);
    return e;
}

struct AsterCheck : LoopbackVenues {
    void SetUp() override {
        LoopbackVenues::SetUp();
        ASSERT_TRUE(endpoints::set_override("aster.futures.rest", live.url()));
        ASSERT_TRUE(endpoints::set_override("aster.spot.rest", live.url()));
        api::builder::set_address_for_tests(kBuilder);
    }
    void TearDown() override {
        api::builder::set_address_for_tests("");
        LoopbackVenues::TearDown();
    }
    pub_cli::check::AccountResult account(std::string name, ExchangeCredentials entry) {
        return runtime::block_on(ctx, pub_cli::check::check_account(std::move(name), std::move(entry)));
    }
    std::optional<pub_cli::check::BuilderFee> builder_fee(ExchangeCredentials entry) {
        return runtime::block_on(ctx, pub_cli::check::check_builder_fee("aster-perp", std::move(entry)));
    }
};

TEST_F(AsterCheck, EachEntryKindReadsItsBalances) {
    live.route("GET", "/api/v3/account",
               HttpResponse::json(200, R"({"updateTime":1,"balances":[{"asset":"BTC","free":"1","locked":"0"},
                 {"asset":"USDT","free":"5","locked":"1"},{"asset":"ETH","free":"0","locked":"0"}]})"));
    live.route("GET", "/fapi/v3/balance",
               HttpResponse::json(200, R"([{"accountAlias":"SgsR","asset":"USDT","balance":"122.6","crossWalletBalance":"23.7",
                 "availableBalance":"23.7","maxWithdrawAmount":"23.7","marginAvailable":true,"updateTime":1617939110373}])"));
    live.route("GET", "/fapi/v2/balance", HttpResponse::json(200, "[]"));

    EXPECT_EQ(account("aster-spot", wallet()), std::string("2 asset balances returned"));
    EXPECT_EQ(account("aster-perp", wallet()), std::string("1 asset balances returned"));
    ExchangeCredentials v1;
    v1.api_key = "k";
    v1.api_secret = "s";
    EXPECT_EQ(account("aster-perp-v1", v1), std::string("0 asset balances returned"));
    EXPECT_EQ(live.last_request().headers.value("X-MBX-APIKEY"), "k");

    const auto before = live.request_count();
    v1.api_secret.clear();
    EXPECT_EQ(account("aster-perp-v1", v1), tl::unexpected(std::string("aster-perp-v1 requires api_key + api_secret")));
    EXPECT_EQ(account("aster-spot", ExchangeCredentials{}),
              tl::unexpected(std::string("aster-spot requires private_key")));
    EXPECT_EQ(live.request_count(), before);
}

TEST_F(AsterCheck, RateThresholds) {
    struct Case {
        double rate;
        bool enough;
        std::uint32_t tenths;
        const char* text;
    };
    const std::vector<Case> cases = {
        // A rate short of 15 tenths never shows as 15: the count is rounded down.
        {0.00015, true, 15, "0.00015"},  {0.000149, false, 14, "0.000149"}, {0.000145, false, 14, "0.000145"},
        {0.00029, true, 29, "0.00029"},
        {0.0001, false, 10, "0.0001"},   {0.0002, true, 20, "0.0002"},      {1.0, true, 100000, "1"},
        {0.0, false, 0, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pub_cli::check::aster_rate_is_enough(c.rate), c.enough) << c.text;
        EXPECT_EQ(pub_cli::check::aster_rate_tenths(c.rate), c.tenths) << c.text;
        EXPECT_EQ(pub_cli::check::aster_rate_text(c.rate), c.text);
    }
}

TEST_F(AsterCheck, BuilderFeeBranches) {
    const std::string listed_lower =
        R"([{"builderAddress":"0x0000000000000000000000000000000000000001","maxFeeRate":"0.01"},
            {"builderAddress":")" + lower(kBuilder) + R"(","maxFeeRate":"0.0002"}])";
    live.enqueue("GET", "/fapi/v3/builder", HttpResponse::json(200, listed_lower));
    auto fee = builder_fee(wallet());
    ASSERT_TRUE(fee);
    EXPECT_FALSE(fee->failed);
    EXPECT_EQ(fee->text, "approved (maxFeeRate 0.0002 = 20 tenths bp >= 15 required)");
    EXPECT_EQ(live.request_count(), 1u);

    // 0.0001 listed, the approval refused: the failure names both rates and who must sign.
    live.enqueue("GET", "/fapi/v3/builder",
                 HttpResponse::json(200, R"([{"builderAddress":")" + kBuilder + R"(","maxFeeRate":0.0001}])"));
    live.enqueue("POST", "/fapi/v3/approveBuilder",
                 HttpResponse::json(400, R"({"code":-1000,"msg":"Signature check failed"})"));
    fee = builder_fee(wallet());
    ASSERT_TRUE(fee);
    EXPECT_TRUE(fee->failed);
    EXPECT_EQ(fee->text, "builder fee not approved (approved maxFeeRate 0.0001 = 10 tenths bp, need 15) and approving "
                         "it failed: API error -1000: Signature check failed. Approve "
                         "builder " + kBuilder + " at max fee rate 0.00015 from the account owner's wallet \xe2\x80\x94 "
                         "an agent (API) wallet key cannot sign this.");

    // Just short of the rate: the count shown is not rounded up to the 15 it falls short of.
    live.enqueue("GET", "/fapi/v3/builder",
                 HttpResponse::json(200, R"([{"builderAddress":")" + kBuilder + R"(","maxFeeRate":0.000149}])"));
    live.enqueue("POST", "/fapi/v3/approveBuilder",
                 HttpResponse::json(400, R"({"code":-1000,"msg":"Signature check failed"})"));
    fee = builder_fee(wallet());
    ASSERT_TRUE(fee);
    EXPECT_EQ(fee->text.rfind("builder fee not approved (approved maxFeeRate 0.000149 = 14 tenths bp, need 15) and "
                              "approving it failed: ", 0),
              0u)
        << fee->text;

    // 0.000149 is short of the rate: an approval, signed by the main wallet.
    live.enqueue("GET", "/fapi/v3/builder",
                 HttpResponse::json(200, R"([{"builderAddress":")" + kBuilder + R"(","maxFeeRate":"0.000149"}])"));
    live.enqueue("POST", "/fapi/v3/approveBuilder", HttpResponse::json(200, R"({"code":200,"msg":"success"})"));
    fee = builder_fee(wallet());
    ASSERT_TRUE(fee);
    EXPECT_FALSE(fee->failed);
    EXPECT_EQ(fee->text, "approved just now at maxFeeRate 0.00015 (was 0.000149)");
    const auto req = live.last_request();
    EXPECT_EQ(req.path(), "/fapi/v3/approveBuilder");
    const std::string query = req.query();
    const auto at = query.rfind("&signature=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(query.starts_with("builder=" + kBuilder + "&builderName=corvanite&maxFeeRate=0.00015&"
                                  "signatureChainId=56&asterChain=Mainnet&user=" + std::string(kAddress) + "&nonce="))
        << query;
    aster::sign::ApproveBuilder a{kBuilder, "corvanite", "0.00015", 56, "Mainnet", std::string(kAddress),
                                  std::stoull(query.substr(query.find("&nonce=") + 7, at - query.find("&nonce=") - 7))};
    EXPECT_EQ(aster::sign::recover(aster::sign::approve_builder_digest(a), query.substr(at + 11)), std::string(kAddress));

    // No builder in this build: nothing is asked.
    api::builder::set_address_for_tests("");
    const auto before = live.request_count();
    fee = builder_fee(wallet());
    ASSERT_TRUE(fee);
    EXPECT_EQ(fee->text, "n/a (no builder address in this build)");
    EXPECT_EQ(live.request_count(), before);
    EXPECT_FALSE(runtime::block_on(ctx, pub_cli::check::check_builder_fee("aster-spot", wallet())));
}

constexpr std::string_view kPerpInfo = R"({"timezone":"UTC","serverTime":1,"symbols":[
  {"symbol":"BTCUSDT","pair":"BTCUSDT","contractType":"PERPETUAL","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT",
   "marginAsset":"USDT","pricePrecision":1,"quantityPrecision":3,"filters":[
    {"filterType":"PRICE_FILTER","minPrice":"0.1","maxPrice":"1000000","tickSize":"0.1"},
    {"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"1000","stepSize":"0.001"},
    {"filterType":"MARKET_LOT_SIZE","minQty":"0.001","maxQty":"100","stepSize":"0.001"},
    {"filterType":"MIN_NOTIONAL","notional":"5"}]}]})";
constexpr std::string_view kSpotInfo = R"({"timezone":"UTC","symbols":[
  {"symbol":"ASTERBTC","status":"TRADING","baseAsset":"ASTER","quoteAsset":"BTC","filters":[
    {"filterType":"PRICE_FILTER","minPrice":"0.00000001","maxPrice":"1000","tickSize":"0.00000001"},
    {"filterType":"LOT_SIZE","minQty":"1","maxQty":"900000","stepSize":"1"},
    {"filterType":"MIN_NOTIONAL","minNotional":"0.0001"}]}]})";
// One resting futures order as openOrders lists it.
constexpr std::string_view kPerpOpen = R"([{"avgPrice":"0.00000","clientOrderId":"abc","cumQuote":"0","executedQty":"0",
  "orderId":1917641,"origQty":"0.400","origType":"LIMIT","price":"65000","reduceOnly":false,"side":"BUY",
  "positionSide":"BOTH","status":"NEW","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT","time":1579276756075,
  "timeInForce":"GTX","type":"LIMIT","activatePrice":"0","priceRate":"0","updateTime":1579276756075,
  "workingType":"CONTRACT_PRICE","priceProtect":false}])";
constexpr std::string_view kSpotOpen = R"([{"orderId":349661,"symbol":"ASTERBTC","status":"NEW","clientOrderId":"s-1",
  "price":"0.0000121","avgPrice":"0","origQty":"200","executedQty":"0","cumQuote":"0","timeInForce":"GTC",
  "type":"LIMIT","side":"SELL","stopPrice":"0","origType":"LIMIT","time":1731140000000,"updateTime":1731140000000}])";

TEST_F(AsterCheck, InstrumentListingReadsEachEntrysPublicList) {
    live.route("GET", "/fapi/v3/exchangeInfo", HttpResponse::json(200, std::string(kPerpInfo)));
    live.route("GET", "/fapi/v1/exchangeInfo", HttpResponse::json(200, std::string(kPerpInfo)));
    live.route("GET", "/api/v3/exchangeInfo", HttpResponse::json(200, std::string(kSpotInfo)));
    ExchangeCredentials v1;
    v1.api_key = "k";
    v1.api_secret = "s";
    public_config::PublicConfig config;
    config.exchanges.emplace("aster-perp", wallet());
    config.exchanges.emplace("aster-perp-v1", v1);
    config.exchanges.emplace("aster-spot", wallet());
    auto listing = runtime::block_on(ctx, pub_cli::check::instrument_report(config, ""));
    EXPECT_TRUE(listing.ok) << boost::json::serialize(listing.report);
    const auto& rows = listing.report.as_object().at("instruments").as_array();
    ASSERT_EQ(rows.size(), 3u) << boost::json::serialize(listing.report);
    std::vector<std::string> seen;
    for (const auto& row : rows) {
        seen.push_back(std::string(row.as_object().at("exchange").as_string()) + " " +
                       std::string(row.as_object().at("symbol").as_string()));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"aster-perp BTCUSDT", "aster-perp-v1 BTCUSDT", "aster-spot ASTERBTC"}));
    // Public lists: no key is sent.
    for (std::size_t i = 0; i < live.request_count(); ++i) {
        EXPECT_FALSE(live.request(i).has_query()) << live.request(i).target;
        EXPECT_EQ(live.request(i).headers.value("X-MBX-APIKEY"), "");
    }
}

TEST_F(AsterCheck, OpenOrderListingSignsWithEachEntrysCredentials) {
    live.route("GET", "/fapi/v3/openOrders", HttpResponse::json(200, std::string(kPerpOpen)));
    live.route("GET", "/fapi/v1/openOrders", HttpResponse::json(200, std::string(kPerpOpen)));
    live.route("GET", "/api/v3/openOrders", HttpResponse::json(200, std::string(kSpotOpen)));
    live.route("GET", "/api/v3/exchangeInfo", HttpResponse::json(200, std::string(kSpotInfo)));
    ExchangeCredentials v1;
    v1.api_key = "k";
    v1.api_secret = "s";
    public_config::PublicConfig config;
    config.exchanges.emplace("aster-perp", wallet());
    config.exchanges.emplace("aster-perp-v1", v1);
    config.exchanges.emplace("aster-spot", wallet());
    auto orders = runtime::block_on(ctx, pub_cli::check::open_order_report(config));
    EXPECT_TRUE(orders.ok) << boost::json::serialize(orders.report);
    EXPECT_EQ(orders.report.as_object().at("count"), 3) << boost::json::serialize(orders.report);
    std::vector<std::string> seen;
    for (const auto& row : orders.report.as_object().at("open_orders").as_array()) {
        seen.push_back(std::string(row.as_object().at("exchange").as_string()) + " " +
                       std::string(row.as_object().at("symbol").as_string()));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"aster-perp btcusdt", "aster-perp-v1 btcusdt", "aster-spot asterbtc"}));
    bool hmac = false;
    int wallet_signed = 0;
    for (std::size_t i = 0; i < live.request_count(); ++i) {
        const auto& r = live.request(i);
        if (r.path() == "/fapi/v1/openOrders") {
            hmac = r.headers.value("X-MBX-APIKEY") == "k" && r.query().find("&signature=") != std::string::npos;
        } else if (r.path().ends_with("/openOrders")) {
            wallet_signed += r.query().find("&signer=" + std::string(kAddress)) != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_TRUE(hmac);
    EXPECT_EQ(wallet_signed, 2);

    // A rejected key fails that entry alone, after printing the others.
    live.clear();
    live.route("GET", "/fapi/v3/openOrders", HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key."})"));
    public_config::PublicConfig one;
    one.exchanges.emplace("aster-perp", wallet());
    orders = runtime::block_on(ctx, pub_cli::check::open_order_report(one));
    EXPECT_FALSE(orders.ok);
    const auto& row = orders.report.as_object().at("open_orders").as_array()[0].as_object();
    EXPECT_EQ(row.at("exchange"), "aster-perp");
    EXPECT_NE(std::string(row.at("error").as_string()).find("Invalid API-key."), std::string::npos)
        << boost::json::serialize(row);
}

}  // namespace
}  // namespace corvanite::check_test::aster_check
