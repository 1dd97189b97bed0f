// `check` on Hyperliquid entries against a loopback venue: the agent-signature probe and its
// balance read, the builder-fee approval (every branch), and the instrument and open-order
// listings. Every signature that reaches the venue is recovered to the wallet's address.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/builder.hpp"
#include "exchange_lib/api/hyperliquid/actions.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/credentials.hpp"
#include "executor/pub_cli/check/hyperliquid.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "tests/check/loopback_venues.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::check_test {
namespace {

namespace json = boost::json;
using public_config::ExchangeCredentials;
using test_support::HttpResponse;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";
const std::string kBuilder = "0xAbCdEf0123456789aBcDeF0123456789AbCdEf01";

std::string fixture(std::string_view name) { return test_support::fixture_text("hyperliquid", name); }

ExchangeCredentials wallet(bool testnet = false) {
    ExchangeCredentials e;
    e.enabled = true;
    e.private_key = std::string(kKey);
    e.testnet = testnet;
    return e;
}

struct HyperliquidCheck : LoopbackVenues {
    void SetUp() override {
        LoopbackVenues::SetUp();
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.rest", live.url()));
        ASSERT_TRUE(endpoints::set_override("hyperliquid.testnet.rest", test.url()));
        api::builder::set_address_for_tests(kBuilder);
    }
    void TearDown() override {
        api::builder::set_address_for_tests("");
        LoopbackVenues::TearDown();
    }
    pub_cli::check::AccountResult account(std::string name, ExchangeCredentials entry) {
        return runtime::block_on(ctx, pub_cli::check::check_account(std::move(name), std::move(entry)));
    }
    std::optional<pub_cli::check::BuilderFee> builder_fee(std::string name, ExchangeCredentials entry) {
        return runtime::block_on(ctx, pub_cli::check::check_builder_fee(std::move(name), std::move(entry)));
    }
};

// "/info" answers `other` to every query but the role query, which finds the account owner's key
// (or what `role` says).
void answer_info(test_support::HttpServer& venue, HttpResponse other, std::string role = R"({"role":"user"})") {
    venue.set_handler([other = std::move(other), role = std::move(role)](
                          const test_support::HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != "/info") return std::nullopt;
        if (json::parse(r.body).at("type").as_string() == "userRole") return HttpResponse::json(200, role);
        return other;
    });
}

hyperliquid::HlSignature signature_of(const json::object& body) {
    const auto& s = body.at("signature").as_object();
    return {std::string(s.at("r").as_string()), std::string(s.at("s").as_string()),
            static_cast<std::uint8_t>(s.at("v").to_number<int>())};
}

// The L1 signer of an exchange request, recomputed from what the venue received.
std::optional<std::string> cancel_signer(const json::object& body, bool testnet) {
    std::vector<std::uint8_t> packed;
    hyperliquid::append_msgpack(packed, hyperliquid::sign::cancel_action(0, 1));
    auto cid = hyperliquid::sign::connection_id(packed, std::nullopt, body.at("nonce").to_number<std::uint64_t>(),
                                                std::nullopt);
    return hyperliquid::sign::recover_address(hyperliquid::sign::l1_action_digest(testnet ? "b" : "a", *cid),
                                              signature_of(body));
}

TEST_F(HyperliquidCheck, PerpProbeSignsACancelThenReadsTheAccount) {
    live.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"ok","response":{"type":"cancel","data":{"statuses":[{"error":"Order was never placed, already canceled, or filled. asset=0"}]}}})"));
    answer_info(live, HttpResponse::json(200, fixture("http_clearinghouse_state.json")));
    auto got = account("hyperliquid-perp", wallet());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "agent signature accepted; 1 asset balances");
    ASSERT_EQ(live.request_count(), 3u);
    EXPECT_EQ(live.request(0).body, R"({"type":"userRole","user":"0x14791697260e4c9a71f18484c9f997b308e59325"})");
    const auto probe = live.request(1);
    EXPECT_EQ(probe.target, "/exchange");
    const auto body = json::parse(probe.body).as_object();
    EXPECT_EQ(json_text::compact(body.at("action")), R"({"type":"cancel","cancels":[{"a":0,"o":1}]})");
    EXPECT_EQ(cancel_signer(body, false), kAddress);
    EXPECT_TRUE(body.at("vaultAddress").is_null());
    EXPECT_EQ(live.request(2).target, "/info");
    EXPECT_EQ(live.request(2).body, R"({"type":"clearinghouseState","user":"0x14791697260e4c9a71f18484c9f997b308e59325","dex":""})");
}

TEST_F(HyperliquidCheck, SpotAndTestnetProbes) {
    test.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"ok","response":{"type":"default"}})"));
    answer_info(test, HttpResponse::json(200, fixture("http_spot_clearinghouse_state.json")));
    auto entry = wallet(true);
    entry.wallet_address = "0x14791697260E4C9A71F18484C9F997B308E59325";  // kept as written
    auto got = account("hyperliquid-spot", entry);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "agent signature accepted; 2 asset balances");
    EXPECT_EQ(live.request_count(), 0u);
    EXPECT_EQ(cancel_signer(json::parse(test.request(1).body).as_object(), true), kAddress);
    EXPECT_EQ(test.request(2).body,
              R"({"type":"spotClearinghouseState","user":"0x14791697260E4C9A71F18484C9F997B308E59325"})");
}

TEST_F(HyperliquidCheck, ProbeFailures) {
    // A refused signature: the mapped error, and no balance request.
    live.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"err","response":"User or API Wallet 0x1479 does not exist."})"));
    answer_info(live, HttpResponse::json(200, R"({"assetPositions":[]})"));
    EXPECT_EQ(account("hyperliquid-perp", wallet()).error(),
              "agent signing check failed: API error 0: User or API Wallet 0x1479 does not exist.");
    EXPECT_EQ(live.request_count(), 2u);

    // The balance read failing is its own error text, without the signing prefix.
    live.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"ok"})"));
    EXPECT_EQ(account("hyperliquid-perp", wallet()).error(), "parse error: missing accountValue");

    auto bad = wallet();
    bad.private_key = "0x12";
    EXPECT_EQ(account("hyperliquid-perp", bad).error(),
              "hyperliquid-perp: invalid private_key: invalid agent private key: signature error");
    auto other = wallet();
    other.wallet_address = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
    EXPECT_EQ(account("hyperliquid-spot", other).error(),
              "hyperliquid-spot: private_key controls 0x14791697260e4c9a71f18484c9f997b308e59325, not the configured "
              "wallet_address 0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
    EXPECT_EQ(live.request_count(), 5u);
}

// An API wallet's key would trade its master's account while the check read its own: the entry
// fails naming the master, and nothing but the role query is sent (no signature, no builder fee).
TEST_F(HyperliquidCheck, AnAgentKeyFailsNamingItsMaster) {
    answer_info(live, HttpResponse::json(200, fixture("http_clearinghouse_state.json")),
                R"({"role":"agent","data":{"user":"0x31ca8395cf837de08b24da3f660e77761dfb974b"}})");
    EXPECT_EQ(account("hyperliquid-perp", wallet()).error(),
              "hyperliquid key address 0x14791697260e4c9a71f18484c9f997b308e59325 is an API wallet of "
              "0x31ca8395cf837de08b24da3f660e77761dfb974b: configure the account owner's key");
    ASSERT_EQ(live.request_count(), 1u);
    EXPECT_EQ(live.request(0).target, "/info");
}

TEST_F(HyperliquidCheck, BuilderFeeBranches) {
    // Approved at 15: nothing is sent to "/exchange".
    live.route("POST", "/info", HttpResponse::json(200, "15"));
    auto fee = builder_fee("hyperliquid-perp", wallet());
    ASSERT_TRUE(fee);
    EXPECT_FALSE(fee->failed);
    EXPECT_EQ(fee->text, "approved (15 tenths bp >= 15 required)");
    EXPECT_EQ(live.request_count(), 1u);
    EXPECT_EQ(live.request(0).body, R"({"type":"maxBuilderFee","user":"0x14791697260e4c9a71f18484c9f997b308e59325","builder":")" +
                                        kBuilder + R"("})");

    // 14: an approval of 0.015% signed by the wallet.
    live.route("POST", "/info", HttpResponse::json(200, "14"));
    live.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"ok","response":{"type":"default"}})"));
    fee = builder_fee("hyperliquid-spot", wallet());
    EXPECT_EQ(fee->text, "approved just now at 0.015% (was 14 tenths bp)");
    const auto body = json::parse(live.last_request().body).as_object();
    EXPECT_EQ(live.last_request().target, "/exchange");
    const auto& action = body.at("action").as_object();
    EXPECT_EQ(action.at("type"), "approveBuilderFee");
    EXPECT_EQ(action.at("maxFeeRate"), "0.015%");
    EXPECT_EQ(action.at("signatureChainId"), "0x66eee");
    EXPECT_EQ(action.at("hyperliquidChain"), "Mainnet");
    EXPECT_EQ(action.at("builder"), json::value(kBuilder));
    const auto nonce = body.at("nonce").to_number<std::uint64_t>();
    EXPECT_EQ(hyperliquid::sign::recover_address(
                  *hyperliquid::sign::approve_builder_fee_digest("0.015%", kBuilder, nonce, false), signature_of(body)),
              kAddress);

    // 0 and a refusal: the only failing branch.
    live.route("POST", "/info", HttpResponse::json(200, "0"));
    live.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"err","response":"Must deposit before performing actions."})"));
    fee = builder_fee("hyperliquid-perp", wallet());
    EXPECT_TRUE(fee->failed);
    EXPECT_EQ(fee->text, "builder fee not approved (had 0 tenths bp, need 15) and approving it failed: API error 0: "
                         "Must deposit before performing actions.. Every order would be rejected with \"Builder fee "
                         "has not been approved\". Approve builder " + kBuilder +
                         " at max fee rate 0.015% from the account owner's wallet \xe2\x80\x94 an agent (API) "
                         "wallet key cannot sign this action.");

    // An unreadable maximum is a success text.
    live.route("POST", "/info", HttpResponse::json(200, "null"));
    fee = builder_fee("hyperliquid-perp", wallet());
    EXPECT_FALSE(fee->failed);
    EXPECT_EQ(fee->text, "unknown (parse error: maxBuilderFee: expected integer, got null)");

    // The wallet is the builder (its address in lower case): no request at all.
    const auto before = live.request_count();
    api::builder::set_address_for_tests(std::string(kAddress.substr(0, 2)) + "14791697260E4C9A71F18484C9F997B308E59325");
    EXPECT_EQ(builder_fee("hyperliquid-perp", wallet())->text, "n/a (self-builder \xe2\x80\x94 no fee is charged)");
    // A testnet entry gets no builder_fee key; a build without a builder address sends nothing.
    EXPECT_FALSE(builder_fee("hyperliquid-perp", wallet(true)));
    api::builder::set_address_for_tests("");
    EXPECT_EQ(builder_fee("hyperliquid-spot", wallet())->text, "n/a (no builder address in this build)");
    EXPECT_EQ(live.request_count(), before);
    EXPECT_EQ(test.request_count(), 0u);

    EXPECT_EQ(pub_cli::check::tenths_bps_to_percent(15), "0.015");
    EXPECT_EQ(pub_cli::check::tenths_bps_to_percent(1), "0.001");
    EXPECT_EQ(pub_cli::check::tenths_bps_to_percent(100), "0.100");
}

TEST_F(HyperliquidCheck, ListingsNameCoinsAsTheVenueDoes) {
    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_meta.json")));
    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_spot_meta.json")));
    public_config::PublicConfig config;
    config.exchanges.emplace("hyperliquid-perp", wallet());
    config.exchanges.emplace("hyperliquid-spot", wallet());
    auto listing = runtime::block_on(ctx, pub_cli::check::instrument_report(config, "purr"));
    EXPECT_TRUE(listing.ok);
    const auto& rows = listing.report.as_object().at("instruments").as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].as_object().at("symbol"), "PURR/USDC");
    EXPECT_EQ(rows[0].as_object().at("exchange"), "hyperliquid-spot");

    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_meta.json")));
    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_spot_meta.json")));
    listing = runtime::block_on(ctx, pub_cli::check::instrument_report(config, "btc"));
    ASSERT_EQ(listing.report.as_object().at("instruments").as_array().size(), 1u);
    EXPECT_EQ(listing.report.as_object().at("instruments").as_array()[0].as_object().at("symbol"), "BTC");
    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_meta.json")));
    live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_spot_meta.json")));
    listing = runtime::block_on(ctx, pub_cli::check::instrument_report(config, "usd"));
    for (const auto& row : listing.report.as_object().at("instruments").as_array()) EXPECT_EQ(row.as_object().at("kind"), "Spot");

    // An order on a pair the venue names "@1" is named through the spot description, not dropped.
    const std::string open = R"([{"coin":"@1","oid":7,"side":"B","limitPx":"9.5","sz":"2","timestamp":1},)" +
                             fixture("http_frontend_open_orders.json").substr(1);
    for (int entry = 0; entry < 2; ++entry) {
        live.enqueue("POST", "/info", HttpResponse::json(200, fixture("http_spot_meta.json")));
        live.enqueue("POST", "/info", HttpResponse::json(200, open));
    }
    const auto before = live.request_count();
    auto orders = runtime::block_on(ctx, pub_cli::check::open_order_report(config));
    EXPECT_TRUE(orders.ok);
    // The venue lists the account's perpetual and spot orders together: each under its own entry, once.
    EXPECT_EQ(orders.report.as_object().at("count"), 3);
    const auto& order_rows = orders.report.as_object().at("open_orders").as_array();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& row : order_rows) {
        listed.emplace_back(row.as_object().at("exchange").as_string().c_str(),
                            row.as_object().at("symbol").as_string().c_str());
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"hyperliquid-perp", "btcusdc"},
                                                                         {"hyperliquid-spot", "hfunusdc"},
                                                                         {"hyperliquid-spot", "purrusdc"}}));
    EXPECT_EQ(live.request(before).body, R"({"type":"spotMeta"})");
    EXPECT_EQ(live.last_request().body,
              R"({"type":"frontendOpenOrders","user":"0x14791697260e4c9a71f18484c9f997b308e59325","dex":""})");

    // A spot description that cannot be read fails the entry rather than listing part of it.
    live.enqueue("POST", "/info", HttpResponse::text(500, "down"));
    public_config::PublicConfig one;
    one.exchanges.emplace("hyperliquid-perp", wallet());
    orders = runtime::block_on(ctx, pub_cli::check::open_order_report(one));
    EXPECT_FALSE(orders.ok);
    EXPECT_EQ(orders.report.as_object().at("open_orders").as_array()[0].as_object().at("error"), "API error 500: down");
}

}  // namespace
}  // namespace corvanite::check_test
