// The Hyperliquid REST sender and the "/info" queries against a loopback venue: every HTTP
// outcome, the exact request bodies, the hosts chosen by the testnet flag, the composed
// account states and the builder-fee operations.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/hyperliquid/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::hyperliquid::rest_test {
namespace {

namespace json = boost::json;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";

std::string fixture(std::string_view name) { return test_support::fixture_text("hyperliquid", name); }

class HyperliquidRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.rest", live.url()));
        ASSERT_TRUE(endpoints::set_override("hyperliquid.testnet.rest", test.url()));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    HyperliquidClient client(bool testnet = false) {
        credential::HyperliquidCredential cred{"hyperliquid-perp", std::string(kAddress), std::string(kKey),
                                               std::nullopt, std::nullopt};
        return HyperliquidClient::create(io.ex(), std::move(cred), testnet);
    }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    std::string last_body(HttpServer& s) { return s.last_request().body; }

    test_support::IoThreads io;
    HttpServer live;
    HttpServer test;
};

TEST_F(HyperliquidRestTest, EveryHttpOutcome) {
    struct Case {
        const char* name;
        HttpResponse answer;
        ApiResult<json::value> want;
    };
    const std::vector<Case> cases = {
        {"ok", HttpResponse::json(200, R"({"a":1})"), json::parse(R"({"a":1})")},
        {"json null", HttpResponse::json(200, "null"), json::value(nullptr)},
        {"429 seconds", HttpResponse::json(429, "{}").with_header("Retry-After", "2"),
         tl::unexpected(ApiError::rate_limited(2000))},
        {"429 plus", HttpResponse::json(429, R"({"status":"ok"})").with_header("Retry-After", "+2"),
         tl::unexpected(ApiError::rate_limited(2000))},
        {"429 date", HttpResponse::json(429, "").with_header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
         tl::unexpected(ApiError::rate_limited())},
        {"429 none", HttpResponse::json(429, ""), tl::unexpected(ApiError::rate_limited())},
        {"429 huge", HttpResponse::json(429, "").with_header("Retry-After", "99999999999999999999"),
         tl::unexpected(ApiError::rate_limited())},
        {"500", HttpResponse::text(500, "internal error"), tl::unexpected(ApiError::api(500, "internal error"))},
        {"404 empty", HttpResponse::text(404, ""), tl::unexpected(ApiError::api(404, ""))},
    };
    auto c = client();
    for (const auto& tc : cases) {
        api::host_backoff::clear();
        live.enqueue("POST", "/info", tc.answer);
        auto got = run(post_info(c.http, c.base_url(), json::value(json::object{{"type", "meta"}})));
        EXPECT_EQ(got, tc.want) << tc.name << ": " << (got ? "value" : got.error().message());
    }
    // A body that is not JSON ends with ": " and the body.
    api::host_backoff::clear();
    live.enqueue("POST", "/info", HttpResponse::text(200, "<html>"));
    auto bad = run(post_info(c.http, c.base_url(), json::value(json::object{{"type", "meta"}})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ApiError::Parse);
    EXPECT_TRUE(bad.error().text().ends_with(": <html>")) << bad.error().text();

    const auto req = live.last_request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/info");
    EXPECT_EQ(req.headers.value("content-type"), "application/json");
    EXPECT_EQ(req.body, R"({"type":"meta"})");
}

TEST_F(HyperliquidRestTest, ExchangeRequestWritesAllFiveKeys) {
    ExchangeRequest r{R"({"type":"cancel","cancels":[{"a":0,"o":1}]})", 1700000000000, HlSignature{"0xaa", "0xbb", 27},
                      std::nullopt, std::nullopt};
    EXPECT_EQ(to_json(r),
              R"({"action":{"type":"cancel","cancels":[{"a":0,"o":1}]},"nonce":1700000000000,"signature":{"r":"0xaa","s":"0xbb","v":27},"vaultAddress":null,"expiresAfter":null})");
    r.vault_address = "0x" + std::string(40, '1');
    r.expires_after = 5;
    EXPECT_TRUE(to_json(r).ends_with(R"("vaultAddress":"0x1111111111111111111111111111111111111111","expiresAfter":5})"));
}

TEST_F(HyperliquidRestTest, ClockAndNonces) {
    EXPECT_EQ(client::now_ms_at(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5))), 0u);
    EXPECT_EQ(client::now_ms_at(std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000000999))),
              1700000000000u);
    // Two in the same millisecond: now, then now + 1; a later clock wins again; letter case of
    // the signer does not split its counter.
    const std::string signer = "0x" + std::string(40, 'c');
    EXPECT_EQ(client::next_nonce(signer, 5000), 5000u);
    EXPECT_EQ(client::next_nonce("0x" + std::string(40, 'C'), 5000), 5001u);
    EXPECT_EQ(client::next_nonce(signer, 4000), 5002u);
    EXPECT_EQ(client::next_nonce(signer, 9000), 9000u);
    EXPECT_EQ(client::next_nonce("0x" + std::string(40, 'd'), 100), 100u);
}

TEST_F(HyperliquidRestTest, QueriesSendTheirBodiesToTheChosenHost) {
    live.route("POST", "/info", HttpResponse::json(200, fixture("http_meta.json")));
    auto c = client();
    auto meta = run(client::get_perp_meta(c));
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(last_body(live), R"({"type":"meta","dex":""})");
    client::set_coin_map(c, meta->symbols_by_coin);

    test.route("POST", "/info", HttpResponse::json(200, fixture("http_spot_meta.json")));
    auto t = client(true);
    auto spot = run(client::get_spot_meta(t));
    ASSERT_TRUE(spot);
    EXPECT_EQ(last_body(test), R"({"type":"spotMeta"})");
    EXPECT_EQ(live.request_count(), 1u);

    const std::string user = "0x14791697260E4C9A71F18484C9F997B308E59325";  // sent as given
    live.route("POST", "/info", HttpResponse::json(200, R"({"BTC":"65000","@1":"2"})"));
    auto mids = run(client::get_all_mids(c));
    EXPECT_EQ(last_body(live), R"({"type":"allMids","dex":""})");
    EXPECT_EQ(mids->size(), 1u);
    EXPECT_DOUBLE_EQ(mids->at(Symbol{"btc", "usdc"}), 65000.0);

    live.route("POST", "/info", HttpResponse::json(200, fixture("http_user_fees.json")));
    ASSERT_TRUE(run(client::get_user_fees(c, user, primitives::InstrumentKind::Perpetual)));
    EXPECT_EQ(last_body(live), R"({"type":"userFees","user":"0x14791697260E4C9A71F18484C9F997B308E59325"})");
    live.route("POST", "/info", HttpResponse::json(200, fixture("http_frontend_open_orders.json")));
    ASSERT_TRUE(run(client::get_open_orders(c, user)));
    EXPECT_EQ(last_body(live), R"({"type":"frontendOpenOrders","user":"0x14791697260E4C9A71F18484C9F997B308E59325","dex":""})");
    live.route("POST", "/info", HttpResponse::json(200, fixture("http_user_funding.json")));
    ASSERT_TRUE(run(client::get_user_funding(c, user, 1000, 1999)));
    EXPECT_EQ(last_body(live),
              R"({"type":"userFunding","user":"0x14791697260E4C9A71F18484C9F997B308E59325","startTime":1000,"endTime":1999})");
    live.route("POST", "/info", HttpResponse::json(200, fixture("http_clearinghouse_state.json")));
    auto state = run(client::get_clearinghouse_state(c, user));
    ASSERT_TRUE(state);
    EXPECT_EQ(last_body(live), R"({"type":"clearinghouseState","user":"0x14791697260E4C9A71F18484C9F997B308E59325","dex":""})");
    EXPECT_EQ(state->positions.size(), 1u);
    live.route("POST", "/info", HttpResponse::json(200, fixture("http_spot_clearinghouse_state.json")));
    auto spot_state = run(client::get_spot_account_state(c, user, {Symbol{"purr", "usdc"}}));
    ASSERT_TRUE(spot_state);
    EXPECT_EQ(last_body(live), R"({"type":"spotClearinghouseState","user":"0x14791697260E4C9A71F18484C9F997B308E59325"})");
    EXPECT_DOUBLE_EQ(spot_state->positions.at(Symbol{"purr", "usdc"}).size, 2000.0);
    // The spot state names no time: no row claims the time it came in as the venue's.
    EXPECT_EQ(spot_state->positions.at(Symbol{"purr", "usdc"}).update_ts_ms, 0);
    for (const auto& [asset, balance] : spot_state->balances) EXPECT_EQ(balance.update_ts_ms, 0) << asset.text();
    auto none = run(client::get_spot_account_state(c, user, {}));
    EXPECT_TRUE(none->positions.empty());
    const auto count = live.request_count();
    EXPECT_EQ(run(client::get_spot_total_equity(c)), std::nullopt);
    EXPECT_EQ(live.request_count(), count);
}

TEST_F(HyperliquidRestTest, UserAbstractionIsTheTextAsSent) {
    auto c = client();
    for (const auto& [reply, want] : std::vector<std::pair<std::string, ApiResult<std::string>>>{
             {R"("unifiedAccount")", std::string("unifiedAccount")},
             {R"("somethingNew")", std::string("somethingNew")},
             {"null", tl::unexpected(ApiError::parse("userAbstraction: expected a string, got null"))},
             {R"({"a":1})", tl::unexpected(ApiError::parse(R"(userAbstraction: expected a string, got {"a":1})"))},
             {"7", tl::unexpected(ApiError::parse("userAbstraction: expected a string, got 7"))}}) {
        live.enqueue("POST", "/info", HttpResponse::json(200, reply));
        EXPECT_EQ(run(client::get_user_abstraction(c, std::string(kAddress))), want) << reply;
    }
    EXPECT_EQ(last_body(live), R"({"type":"userAbstraction","user":"0x14791697260e4c9a71f18484c9f997b308e59325"})");
}

TEST_F(HyperliquidRestTest, UnifiedAccountTakesTheSpotUsdcLessCrossPnl) {
    const std::string perp = R"({"assetPositions":[
        {"position":{"coin":"BTC","szi":"0.1","entryPx":"60000","unrealizedPnl":"25","leverage":{"type":"cross","value":5}}},
        {"position":{"coin":"ETH","szi":"-1","entryPx":"3000","unrealizedPnl":"-10","leverage":{"type":"isolated","value":5}}}],
        "marginSummary":{"accountValue":"0.5"},"crossMaintenanceMarginUsed":"0","time":7})";
    auto c = client();
    live.enqueue("POST", "/info", HttpResponse::json(200, perp));
    live.enqueue("POST", "/info", HttpResponse::json(200, R"({"balances":[{"coin":"USDC","total":"1000"},{"coin":"PURR","total":"3"}]})"));
    auto state = run(client::get_account_state(c, std::string(kAddress)));
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(state->balances.size(), 1u);
    EXPECT_DOUBLE_EQ(state->balances.at(primitives::Asset("usdc")).amount, 975.0);  // isolated PnL not subtracted
    EXPECT_EQ(state->positions.size(), 2u);
    ASSERT_EQ(live.request_count(), 2u);
    EXPECT_EQ(live.request(1).body, R"({"type":"spotClearinghouseState","user":"0x14791697260e4c9a71f18484c9f997b308e59325"})");

    // The isolated position's NAV gap is said once for the account, not on every refresh.
    const std::string warning = "hyperliquid unified account " + std::string(kAddress) +
                                " holds at least one ISOLATED position; its uPnL is not reflected in the spot USDC "
                                "total, so the reported NAV omits it (known follow-up gap \xe2\x80\x94 "
                                "isolated-position NAV is not handled precisely)";
    log::Capture logs;
    EXPECT_EQ(logs.count(warning), 0u);  // the first call above already said it

    // No usdc at all: minus the cross PnL. A failing spot read fails the whole state.
    live.enqueue("POST", "/info", HttpResponse::json(200, perp));
    live.enqueue("POST", "/info", HttpResponse::json(200, R"({"balances":[]})"));
    EXPECT_DOUBLE_EQ(run(client::get_account_state(c, std::string(kAddress)))->balances.at(primitives::Asset("usdc")).amount,
                     -25.0);
    live.enqueue("POST", "/info", HttpResponse::json(200, perp));
    live.enqueue("POST", "/info", HttpResponse::text(502, "bad gateway"));
    EXPECT_EQ(run(client::get_account_state(c, std::string(kAddress))).error(), ApiError::api(502, "bad gateway"));
    EXPECT_EQ(logs.count(warning), 0u);

    const std::string other = "0x" + std::string(40, 'e');
    live.enqueue("POST", "/info", HttpResponse::json(200, perp));
    live.enqueue("POST", "/info", HttpResponse::json(200, R"({"balances":[]})"));
    live.enqueue("POST", "/info", HttpResponse::json(200, perp));
    live.enqueue("POST", "/info", HttpResponse::json(200, R"({"balances":[]})"));
    ASSERT_TRUE(run(client::get_account_state(c, other)));
    ASSERT_TRUE(run(client::get_account_state(c, other)));
    const auto warned = logs.find("hyperliquid unified account " + other + warning.substr(warning.find(" holds")),
                                  log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "exchange_lib::api::hyperliquid::client");
}

TEST_F(HyperliquidRestTest, MaxBuilderFeeReadsAnIntegerAndSaturates) {
    auto c = client();
    const std::string builder = "0x" + std::string(40, 'b');
    for (const auto& [reply, want] : std::vector<std::pair<std::string, ApiResult<std::uint32_t>>>{
             {"15", 15u},
             {"0", 0u},
             {"4294967296", 4294967295u},
             {"18446744073709551615", 4294967295u},
             {"null", tl::unexpected(ApiError::parse("maxBuilderFee: expected integer, got null"))},
             {"-1", tl::unexpected(ApiError::parse("maxBuilderFee: expected integer, got -1"))},
             {R"("15")", tl::unexpected(ApiError::parse(R"(maxBuilderFee: expected integer, got "15")"))}}) {
        live.enqueue("POST", "/info", HttpResponse::json(200, reply));
        EXPECT_EQ(run(client::max_builder_fee(c, std::string(kAddress), builder)), want) << reply;
    }
    EXPECT_EQ(last_body(live), R"({"type":"maxBuilderFee","user":"0x14791697260e4c9a71f18484c9f997b308e59325","builder":"0xbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})");
}

TEST_F(HyperliquidRestTest, ApproveBuilderFeeSendsTheUserSignedAction) {
    const std::string builder = "0x" + std::string(40, 'b');
    test.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"ok","response":{"type":"default"}})"));
    auto t = client(true);
    ASSERT_TRUE(run(client::approve_builder_fee(t, "0.015%", builder)));
    auto body = json::parse(last_body(test)).as_object();
    const auto& action = body.at("action").as_object();
    std::vector<std::string> keys;
    for (const auto& m : action) keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "hyperliquidChain", "signatureChainId", "maxFeeRate", "builder", "nonce"}));
    EXPECT_EQ(action.at("hyperliquidChain"), "Testnet");
    EXPECT_EQ(action.at("signatureChainId"), "0x66eee");
    EXPECT_EQ(action.at("maxFeeRate"), "0.015%");
    EXPECT_EQ(action.at("nonce"), body.at("nonce"));
    EXPECT_EQ(body.size(), 3u);
    const auto& s = body.at("signature").as_object();
    const HlSignature sig{std::string(s.at("r").as_string()), std::string(s.at("s").as_string()),
                          static_cast<std::uint8_t>(s.at("v").to_number<int>())};
    const auto nonce = body.at("nonce").to_number<std::uint64_t>();
    EXPECT_EQ(sign::recover_address(*sign::approve_builder_fee_digest("0.015%", builder, nonce, true), sig), kAddress);

    test.route("POST", "/exchange", HttpResponse::json(200, R"({"status":"err","response":"Insufficient balance"})"));
    EXPECT_EQ(run(client::approve_builder_fee(t, "0.015%", builder)).error(), ApiError::insufficient_margin());
    HyperliquidClient keyless = HyperliquidClient::create(io.ex(), std::nullopt, false);
    EXPECT_EQ(run(client::approve_builder_fee(keyless, "0.015%", builder)).error(),
              ApiError::api(0, "hyperliquid credential required to approve a builder fee"));
    EXPECT_EQ(live.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::hyperliquid::rest_test
