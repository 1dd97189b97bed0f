// The Aster clients and facade against a loopback venue: the wallet and HMAC signatures as
// the venue checks them, every path each client variant asks, the error table, the listen-key
// calls and the spot NAV.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/aster/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/evm.hpp"
#include "exchange_lib/primitives/keys.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::aster::rest_test {
namespace {

namespace json = boost::json;
using primitives::ApiError;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

// Throwaway keys: the agent signs requests, the main wallet signs the builder approval.
constexpr std::string_view kAgentKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kMainKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr std::string_view kUser = "0x2222222222222222222222222222222222222222";
constexpr std::string_view kApiKey = "v1-api-key";
constexpr std::string_view kApiSecret = "v1-api-secret";

std::string agent_address() { return *hyperliquid::sign::private_key_to_address(kAgentKey); }

// The query text before "&signature=" and the signature after it.
std::pair<std::string, std::string> split_signature(const std::string& query) {
    const auto at = query.rfind("&signature=");
    if (at == std::string::npos) return {query, ""};
    return {query.substr(0, at), query.substr(at + 11)};
}

class AsterRestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(endpoints::set_override("aster.futures.rest", futures.url()));
        ASSERT_TRUE(endpoints::set_override("aster.futures_testnet.rest", futures_test.url()));
        ASSERT_TRUE(endpoints::set_override("aster.spot.rest", spot.url()));
        ASSERT_TRUE(endpoints::set_override("aster.spot_testnet.rest", spot.url()));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    credential::AsterCredential wallet() const {
        return credential::AsterCredential{"aster-perp", std::string(kUser), agent_address(), std::string(kAgentKey),
                                           std::nullopt};
    }
    AsterClientKind v1(bool with_key = true, bool testnet = false) {
        std::optional<credential::AsterV1Credential> cred;
        if (with_key) cred = credential::AsterV1Credential{"aster-perp-v1", std::string(kApiKey), std::string(kApiSecret)};
        return AsterV1Client::create(io.ex(), cred, testnet);
    }
    AsterClientKind v3(bool with_key = true, bool testnet = false) {
        return AsterClient::create(io.ex(), with_key ? std::optional(wallet()) : std::nullopt, testnet);
    }
    AsterClientKind spot_client(bool with_key = true) {
        return AsterSpotClient::create(io.ex(), with_key ? std::optional(wallet()) : std::nullopt, false);
    }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }

    test_support::IoThreads io;
    HttpServer futures;
    HttpServer futures_test;
    HttpServer spot;
};

constexpr std::string_view kFuturesAccount = R"({"feeTier":0,"canTrade":true,"totalInitialMargin":"0.0",
  "totalMaintMargin":"1.25","totalWalletBalance":"103.12","totalUnrealizedProfit":"0.0",
  "totalMarginBalance":"103.12","availableBalance":"103.12","maxWithdrawAmount":"103.12",
  "assets":[{"asset":"USDT","walletBalance":"103.12345678","unrealizedProfit":"0.0","marginBalance":"103.12",
  "updateTime":1625474304765},{"asset":"BNB","walletBalance":"0.00000000","updateTime":0}],"positions":[]})";

constexpr std::string_view kPositionRisk = R"([{"entryPrice":"6563.66500","marginType":"cross","isAutoAddMargin":"false",
  "isolatedMargin":"0.00000000","leverage":"10","liquidationPrice":"0","markPrice":"6602.16","maxNotionalValue":"20000000",
  "positionAmt":"-0.010","symbol":"BTCUSDT","unRealizedProfit":"-0.38","positionSide":"BOTH","updateTime":1625474304765},
  {"entryPrice":"0.0","positionAmt":"0.000","symbol":"ETHUSDT","positionSide":"BOTH","updateTime":0}])";

TEST_F(AsterRestTest, V1ReadsV4AccountAndV2PositionsWithAnHmacSignedQuery) {
    futures.route("GET", "/fapi/v4/account", HttpResponse::json(200, std::string(kFuturesAccount)));
    futures.route("GET", "/fapi/v2/positionRisk", HttpResponse::json(200, std::string(kPositionRisk)));
    auto kind = v1();

    auto account = run(rest::get_account(kind));
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_DOUBLE_EQ(account->total_maint_margin, 1.25);
    EXPECT_DOUBLE_EQ(account->total_margin_balance, 103.12);
    ASSERT_EQ(account->balances.size(), 1u);  // the zero BNB balance is left out
    EXPECT_DOUBLE_EQ(account->balances.at("usdt").amount, 103.12345678);
    EXPECT_EQ(account->balances.at("usdt").update_ts_ms, 1625474304765);

    auto positions = run(rest::get_position_risk(kind));
    ASSERT_TRUE(positions) << positions.error().message();
    ASSERT_EQ(positions->size(), 1u);
    const auto& btc = positions->at(Symbol{"btc", "usdt"});
    EXPECT_DOUBLE_EQ(btc.size, -0.01);
    EXPECT_DOUBLE_EQ(btc.entry_price, 6563.665);

    ASSERT_EQ(futures.request_count(), 2u);
    for (const auto& req : futures.requests()) {
        EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), kApiKey);
        const auto [signed_text, signature] = split_signature(req.query());
        // The facade adds no parameters: the query starts with recvWindow.
        EXPECT_TRUE(signed_text.starts_with("recvWindow=5000&timestamp=")) << req.target;
        EXPECT_EQ(signature.size(), 64u);
        EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The venue's check: HMAC-SHA256 of the text before the signature, keyed with the secret.
        const auto mac = credential::hmac_sha256(kApiSecret, signed_text);
        EXPECT_EQ(signature, encoding::hex_encode(encoding::Bytes(mac.data(), mac.size())));
    }
}

TEST_F(AsterRestTest, HmacSignatureMatchesTheDocumentedExample) {
    // The v1 API documents this key, query and signature.
    binance::Signer signer(credential::BinanceCredential{
        "x", "k", "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j", std::nullopt});
    EXPECT_EQ(signer.sign("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                          "timestamp=1499827319559"),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

TEST_F(AsterRestTest, EveryVariantAsksItsOwnPaths) {
    struct Case {
        const char* name;
        std::function<AsterClientKind()> make;
        HttpServer* host;
        std::vector<std::string> paths;  // exchange info, book tickers, margin mode, position mode
    };
    const std::vector<Case> cases = {
        {"v1", [&] { return v1(); }, &futures,
         {"/fapi/v1/exchangeInfo", "/fapi/v1/ticker/bookTicker", "/fapi/v1/multiAssetsMargin",
          "/fapi/v1/positionSide/dual"}},
        {"v3", [&] { return v3(); }, &futures,
         {"/fapi/v3/exchangeInfo", "/fapi/v3/ticker/bookTicker", "/fapi/v3/multiAssetsMargin",
          "/fapi/v3/positionSide/dual"}},
        {"v3 testnet", [&] { return v3(true, true); }, &futures_test,
         {"/fapi/v3/exchangeInfo", "/fapi/v3/ticker/bookTicker", "/fapi/v3/multiAssetsMargin",
          "/fapi/v3/positionSide/dual"}},
    };
    for (const auto& tc : cases) {
        tc.host->clear();
        tc.host->set_default(HttpResponse::json(200, R"({"symbols":[],"multiAssetsMargin":true,"dualSidePosition":"true"})"));
        tc.host->route("GET", tc.paths[1], HttpResponse::json(200, "[]"));
        auto kind = tc.make();
        EXPECT_TRUE(run(rest::get_exchange_info(kind))) << tc.name;
        EXPECT_TRUE(run(rest::get_book_tickers(kind))) << tc.name;
        EXPECT_EQ(run(rest::get_multi_assets_margin(kind)), true) << tc.name;
        EXPECT_EQ(run(rest::get_position_mode(kind)), true) << tc.name;  // the text "true" counts
        ASSERT_EQ(tc.host->request_count(), 4u) << tc.name;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tc.host->request(i).path(), tc.paths[i]) << tc.name;
        EXPECT_FALSE(tc.host->request(0).has_query()) << "public requests carry no query";
    }
}

TEST_F(AsterRestTest, SpotAnswersFuturesQueriesWithoutARequest) {
    auto kind = spot_client();
    EXPECT_EQ(run(rest::get_multi_assets_margin(kind)), false);
    EXPECT_EQ(run(rest::get_position_mode(kind)), false);
    auto positions = run(rest::get_position_risk(kind));
    ASSERT_TRUE(positions);
    EXPECT_TRUE(positions->empty());
    EXPECT_EQ(run(rest::get_spot_account_state(v1())), std::nullopt);
    EXPECT_EQ(run(rest::get_spot_account_state(v3())), std::nullopt);
    EXPECT_EQ(spot.request_count() + futures.request_count(), 0u);
}

TEST_F(AsterRestTest, WalletSignedQueryRecoversToTheAgent) {
    futures.route("GET", "/fapi/v3/account", HttpResponse::json(200, std::string(kFuturesAccount)));
    for (bool testnet : {false, true}) {
        HttpServer& host = testnet ? futures_test : futures;
        host.route("GET", "/fapi/v3/positionRisk", HttpResponse::json(200, "[]"));
        ASSERT_TRUE(run(rest::get_position_risk(v3(true, testnet))));
        const auto req = host.last_request();
        const auto [msg, signature] = split_signature(req.query());
        const std::string prefix = std::string("asterChain=") + (testnet ? "Testnet" : "Mainnet") +
                                   "&user=" + std::string(kUser) + "&signer=" + agent_address() + "&nonce=";
        EXPECT_TRUE(msg.starts_with(prefix)) << msg;
        EXPECT_EQ(signature.size(), 132u);
        const auto chain = testnet ? sign::kTestnetChainId : sign::kMainnetChainId;
        EXPECT_EQ(sign::recover(sign::message_digest(msg, chain), signature), agent_address());
        // Signed for one network, the signature does not hold on the other.
        const auto other = testnet ? sign::kMainnetChainId : sign::kTestnetChainId;
        EXPECT_NE(sign::recover(sign::message_digest(msg, other), signature), agent_address());
        EXPECT_TRUE(req.headers.value("X-MBX-APIKEY").empty());
    }
}

// The builder approval is a management request: the main wallet signs it on its own chain (56)
// on either network and names that chain in the query; under the agent's domain (1666 / 714)
// the venue answers "Signature check failed".
TEST_F(AsterRestTest, BuilderApprovalIsSignedOnTheWalletsChainOnEitherNetwork) {
    const std::string user = *hyperliquid::sign::private_key_to_address(kMainKey);
    const std::string builder = "0x" + std::string(40, 'b');
    for (bool testnet : {false, true}) {
        SCOPED_TRACE(testnet ? "testnet" : "mainnet");
        HttpServer& host = testnet ? futures_test : futures;
        host.route("POST", "/fapi/v3/approveBuilder", HttpResponse::json(200, R"({"code":200,"msg":"success"})"));
        const auto client = AsterClient::create(
            io.ex(), credential::AsterCredential{"aster-perp", user, user, std::string(kMainKey), std::nullopt}, testnet);
        ASSERT_TRUE(run(rest::approve_builder(client, builder, "corvanite", "0.00015")));
        const std::string query = host.last_request().query();
        const auto [msg, signature] = split_signature(query);
        const std::string chain = testnet ? "Testnet" : "Mainnet";
        const std::string head = "builder=" + builder + "&builderName=corvanite&maxFeeRate=0.00015&signatureChainId=56"
                                 "&asterChain=" + chain + "&user=" + user + "&nonce=";
        ASSERT_TRUE(msg.starts_with(head)) << msg;
        const std::uint64_t nonce = std::stoull(msg.substr(head.size()));
        sign::ApproveBuilder a{builder, "corvanite", "0.00015", 56, chain, user, nonce};
        EXPECT_EQ(sign::recover(sign::approve_builder_digest(a), signature), user);
        for (std::uint64_t agent_chain : {sign::kMainnetChainId, sign::kTestnetChainId}) {
            a.signature_chain_id = agent_chain;
            EXPECT_NE(sign::recover(sign::approve_builder_digest(a), signature), user) << agent_chain;
        }
    }
}

TEST_F(AsterRestTest, SignedCallsWithoutCredentialSendNothing) {
    auto v3_call = run(rest::get_account(v3(false)));
    ASSERT_FALSE(v3_call);
    EXPECT_EQ(v3_call.error(), ApiError::api(0, "aster credential required for signed request"));
    auto spot_call = run(rest::get_account(spot_client(false)));
    ASSERT_FALSE(spot_call);
    EXPECT_EQ(spot_call.error(), ApiError::api(0, "aster credential required for signed request"));
    auto v1_call = run(rest::get_position_mode(v1(false)));
    ASSERT_FALSE(v1_call);
    EXPECT_EQ(v1_call.error(), ApiError::api(0, "aster v1 credential required for signed request"));
    auto keepalive = run(rest::keepalive_listen_key(v1(false)));
    ASSERT_FALSE(keepalive);
    EXPECT_EQ(keepalive.error(), ApiError::api(0, "aster v1 credential required for listenKey"));
    EXPECT_EQ(futures.request_count() + spot.request_count(), 0u);
}

TEST_F(AsterRestTest, ABadAgentKeyIsAParseErrorThatNamesNoKey) {
    auto cred = wallet();
    cred.private_key = "0xnot-a-key-deadbeef";
    AsterClientKind kind = AsterClient::create(io.ex(), cred, false);
    auto got = run(rest::get_account(kind));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ApiError::Parse);
    EXPECT_TRUE(got.error().text().starts_with("aster sign: ")) << got.error().text();
    EXPECT_EQ(got.error().text().find("deadbeef"), std::string::npos);
    EXPECT_EQ(futures.request_count(), 0u);
}

TEST_F(AsterRestTest, EveryHttpOutcome) {
    struct Case {
        const char* name;
        HttpResponse answer;
        ApiError want;
    };
    const std::vector<Case> cases = {
        {"429 seconds", HttpResponse::json(429, "{}").with_header("Retry-After", "3"), ApiError::rate_limited(3000)},
        {"429 bare", HttpResponse::json(429, R"({"code":-2019})"), ApiError::rate_limited()},
        {"418", HttpResponse::json(418, "{}"), ApiError::rate_limited()},
        {"-2019", HttpResponse::json(400, R"({"code":-2019,"msg":"Margin is insufficient."})"),
         ApiError::insufficient_margin()},
        {"-2011", HttpResponse::json(400, R"({"code":-2011,"msg":"Unknown order sent."})"), ApiError::order_not_found()},
        {"-2013", HttpResponse::json(400, R"({"code":-2013,"msg":"Order does not exist."})"),
         ApiError::order_not_found()},
        {"-1015", HttpResponse::json(400, R"({"code":-1015,"msg":"Too many new orders."})"),
         ApiError::too_many_orders()},
        {"-1003", HttpResponse::json(400, R"({"code":-1003,"msg":"Too many requests."})"), ApiError::rate_limited()},
        {"other", HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})"),
         ApiError::api(-1121, "Invalid symbol.")},
        {"no code", HttpResponse::json(500, R"({"msg":7})"), ApiError::api(0, "unknown error")},
    };
    auto kind = v1();
    for (const auto& tc : cases) {
        api::host_backoff::clear();
        futures.enqueue("GET", "/fapi/v1/positionSide/dual", tc.answer);
        auto got = run(rest::get_position_mode(kind));
        ASSERT_FALSE(got) << tc.name;
        EXPECT_EQ(got.error(), tc.want) << tc.name << ": " << got.error().message();
    }
    api::host_backoff::clear();
    futures.enqueue("GET", "/fapi/v1/exchangeInfo", HttpResponse::text(200, "<html>"));
    auto bad = run(rest::get_exchange_info(kind));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ApiError::Parse);
    EXPECT_TRUE(bad.error().text().ends_with(": <html>")) << bad.error().text();
}

TEST_F(AsterRestTest, UnsupportedMethodSendsNothing) {
    const AsterClientKind kind = v3();
    const auto& c = std::get<AsterClient>(kind);
    auto got = run(client::signed_request(c, "PATCH", "/fapi/v3/order", {}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ApiError::network("unsupported method: PATCH"));
    auto v1_got = run(client_v1::send(std::string(kApiKey), "PATCH", futures.url() + "/fapi/v1/order",
                                      std::get<AsterV1Client>(v1()).http));
    ASSERT_FALSE(v1_got);
    EXPECT_EQ(v1_got.error(), ApiError::network("unsupported method: PATCH"));
    EXPECT_EQ(futures.request_count(), 0u);
}

TEST_F(AsterRestTest, NoncesAreStrictlyIncreasingEvenInOneMicrosecond) {
    const std::uint64_t now = client::nonce_us() + 1000000;
    const std::uint64_t a = client::nonce_after(now);
    const std::uint64_t b = client::nonce_after(now);
    const std::uint64_t c = client::nonce_after(now - 5);  // the clock stepped back
    EXPECT_EQ(a, now);
    EXPECT_EQ(b, now + 1);
    EXPECT_EQ(c, now + 2);
    // Threads drawing at once never share a value.
    std::vector<std::vector<std::uint64_t>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& d : drawn) {
        threads.emplace_back([&d] {
            for (int i = 0; i < 2000; ++i) d.push_back(client::nonce_us());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto& d : drawn) {
        for (std::size_t i = 1; i < d.size(); ++i) ASSERT_GT(d[i], d[i - 1]);
        all.insert(d.begin(), d.end());
    }
    EXPECT_EQ(all.size(), 8000u);
}

TEST_F(AsterRestTest, ListenKeyCalls) {
    // V1: the API key only, no query at all.
    futures.route("PUT", "/fapi/v1/listenKey", HttpResponse::json(200, "{}"));
    ASSERT_TRUE(run(rest::keepalive_listen_key(v1())));
    auto req = futures.last_request();
    EXPECT_EQ(req.target, "/fapi/v1/listenKey");
    EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), kApiKey);

    // V3: signing parameters and the signature only.
    futures.route("PUT", "/fapi/v3/listenKey", HttpResponse::json(200, "{}"));
    ASSERT_TRUE(run(rest::keepalive_listen_key(v3(), "ignored-on-futures")));
    req = futures.last_request();
    EXPECT_EQ(req.path(), "/fapi/v3/listenKey");
    EXPECT_TRUE(req.query().starts_with("asterChain=Mainnet&user=")) << req.query();

    // Spot names the key it extends, inside the signed text.
    spot.route("PUT", "/api/v3/listenKey", HttpResponse::json(200, "{}"));
    ASSERT_TRUE(run(rest::keepalive_listen_key(spot_client(), "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1")));
    req = spot.last_request();
    EXPECT_TRUE(req.query().starts_with("listenKey=pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1&asterChain="))
        << req.query();
    const auto [msg, signature] = split_signature(req.query());
    EXPECT_EQ(sign::recover(sign::message_digest(msg, sign::kMainnetChainId), signature), agent_address());

    // Creation reads the key; an answer without one is an error.
    futures.route("POST", "/fapi/v1/listenKey", HttpResponse::json(200, R"({"listenKey":"abc"})"));
    EXPECT_EQ(run(rest::create_listen_key(v1())), std::string("abc"));
    futures.route("POST", "/fapi/v3/listenKey", HttpResponse::json(200, "{}"));
    auto none = run(rest::create_listen_key(v3()));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ApiError::parse("missing listen key"));
    // A refused renewal comes back to the caller.
    futures.route("PUT", "/fapi/v1/listenKey", HttpResponse::json(400, R"({"code":-1125,"msg":"This listenKey does not exist."})"));
    EXPECT_EQ(run(rest::keepalive_listen_key(v1())).error(), ApiError::api(-1125, "This listenKey does not exist."));
}

constexpr std::string_view kSpotAccount = R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,
  "canBurnAsset":true,"updateTime":1700000000123,"balances":[{"asset":"BTC","free":"0.5","locked":"0.25"},
  {"asset":"USDT","free":"100","locked":"0"},{"asset":"ETH","free":"0","locked":"0"}]})";

TEST_F(AsterRestTest, SpotAccountAndNav) {
    spot.enqueue("GET", "/api/v3/account", HttpResponse::json(200, std::string(kSpotAccount)));
    spot.enqueue("GET", "/api/v3/ticker/bookTicker",
                 HttpResponse::json(200, R"([{"symbol":"BTCUSDT","bidPrice":"40000","bidQty":"1","askPrice":"40002","askQty":"2"}])"));
    auto nav = run(rest::get_spot_account_state(spot_client()));
    ASSERT_TRUE(nav.has_value());
    EXPECT_NEAR(*nav, 0.75 * 40001 + 100, 1e-6);

    spot.enqueue("GET", "/api/v3/account", HttpResponse::json(200, std::string(kSpotAccount)));
    auto account = run(rest::get_account(spot_client()));
    ASSERT_TRUE(account) << account.error().message();
    EXPECT_EQ(account->total_maint_margin, 0.0);
    EXPECT_EQ(account->balances.size(), 2u);
    EXPECT_DOUBLE_EQ(account->balances.at("btc").amount, 0.75);
    EXPECT_EQ(account->balances.at("btc").update_ts_ms, 1700000000123);

    // No balance: 0 after one request; a failed account: none, no ticker request.
    spot.clear();
    spot.enqueue("GET", "/api/v3/account", HttpResponse::json(200, R"({"balances":[]})"));
    EXPECT_EQ(run(rest::get_spot_account_state(spot_client())), std::optional<double>(0.0));
    spot.enqueue("GET", "/api/v3/account", HttpResponse::json(400, R"({"code":-1022,"msg":"bad signature"})"));
    EXPECT_EQ(run(rest::get_spot_account_state(spot_client())), std::nullopt);
    EXPECT_EQ(spot.request_count(), 2u);
    // A failed ticker call: none.
    spot.enqueue("GET", "/api/v3/account", HttpResponse::json(200, std::string(kSpotAccount)));
    spot.enqueue("GET", "/api/v3/ticker/bookTicker", HttpResponse::json(500, "{}"));
    EXPECT_EQ(run(rest::get_spot_account_state(spot_client())), std::nullopt);
}

TEST_F(AsterRestTest, ParsersReadTheVenuesForms) {
    // Spot instruments register every trading pair under Aster, BTC-quoted ones included.
    auto spot_info = parsers_spot::parse_exchange_info(json::parse(R"({"timezone":"UTC","symbols":[
      {"symbol":"ASTERBTC","status":"TRADING","baseAsset":"ASTER","quoteAsset":"BTC","filters":[
        {"filterType":"PRICE_FILTER","minPrice":"0.00000001","maxPrice":"1000","tickSize":"0.00000001"},
        {"filterType":"LOT_SIZE","minQty":"1","maxQty":"900000","stepSize":"1"},
        {"filterType":"MIN_NOTIONAL","minNotional":"0.0001"}]},
      {"symbol":"OLDUSDT","status":"BREAK","baseAsset":"OLD","quoteAsset":"USDT","filters":[]}]})"));
    ASSERT_TRUE(spot_info) << spot_info.error().message();
    ASSERT_EQ(spot_info->size(), 1u);
    const auto& aster_btc = spot_info->at(Symbol{"aster", "btc"});
    EXPECT_DOUBLE_EQ(aster_btc.tick_size, 0.00000001);
    EXPECT_EQ(symbol_of("ASTERBTC"), (Symbol{"aster", "btc"}));
    EXPECT_EQ(parsers_spot::parse_exchange_info(json::parse("{}")).error(), ApiError::parse("missing symbols array"));

    // Book tickers: a side at zero is no quote; a missing time takes the receive time.
    auto tickers = parsers::parse_book_tickers(json::parse(R"([
      {"symbol":"BTCUSDT","bidPrice":"4.00000000","bidQty":"431.00000000","askPrice":"4.00000200","askQty":"9.00000000","time":1589437530011},
      {"symbol":"ETHUSDT","bidPrice":"0","bidQty":"0","askPrice":"2000","askQty":"1"},
      {"symbol":"ASTERBTC","bidPrice":"0.00001","bidQty":"10","askPrice":"0.000011","askQty":"10"}])"), 42);
    ASSERT_TRUE(tickers);
    EXPECT_EQ(tickers->size(), 2u);
    EXPECT_EQ(tickers->at(Symbol{"btc", "usdt"}).ts_ms, 1589437530011);
    EXPECT_EQ(tickers->at(Symbol{"aster", "btc"}).ts_ms, 42);
    EXPECT_FALSE(tickers->contains(Symbol{"eth", "usdt"}));

    EXPECT_EQ(parsers::parse_account(json::parse(R"({"totalMaintMargin":"1","assets":[]})")).error(),
              ApiError::parse("missing totalMarginBalance"));
    EXPECT_FALSE(parsers::parse_position_risk(json::parse(R"([{"symbol":"BTCUSDT","positionAmt":"x"}])")));
    EXPECT_FALSE(parsers::parse_multi_assets_margin(json::parse(R"({"multiAssetsMargin":"yes"})")));
    EXPECT_FALSE(parsers::parse_position_mode(json::parse("[]")));
}

// The order texts written in place are the pair lists' queries byte for byte, refusals
// included: time in force, sides, reduce-only (futures only), a spot pair quoted in BTC and a
// client id that needs escaping.
TEST(AsterOrderQuery, WrittenInPlaceEqualsTheEncodedPairs) {
    using primitives::Side;
    using primitives::TimeInForce;
    struct Case {
        Symbol symbol;
        Side side;
        double size, price;
        TimeInForce tif;
        bool reduce_only;
        std::string id;
    };
    const Case cases[] = {
        {Symbol{"btc", "usdt"}, Side::Sell, 0.001, 43000.1, TimeInForce::PostOnly, false, "cv1702555534000001"},
        {Symbol{"btc", "usdt"}, Side::Buy, 0.1 + 0.2, 65002.799999999996, TimeInForce::Gtc, true, "abc-1"},
        {Symbol{"eth", "btc"}, Side::Buy, 0.25, 0.05312, TimeInForce::Ioc, true, "a b~*&=%/é"},
        {Symbol{"eth", "btc"}, Side::Sell, 12, 0.0000001, TimeInForce::Fok, false, "x"},
        {Symbol{"eth", "usdt"}, Side::Buy, 1, 2, TimeInForce::other("GT D&"), false, "x"},
        {Symbol{"eth", "usdt"}, Side::Buy, 1, 0, TimeInForce::Gtc, false, "x"},
        {Symbol{"eth", "usdt"}, Side::Buy, -1, 2, TimeInForce::Gtc, false, "x"},
    };
    for (const auto& c : cases) {
        for (const bool spot : {false, true}) {
            SCOPED_TRACE(c.id + (spot ? " spot" : " futures"));
            primitives::OrderRequest o{c.id, c.symbol, c.tif, c.size, c.price, c.side, c.reduce_only};
            auto text = rest::place_query(o, spot);
            auto pairs = rest::place_params(o, spot);
            ASSERT_EQ(text.has_value(), pairs.has_value());
            if (text) {
                EXPECT_EQ(*text, aster::build_query(*pairs));
            } else {
                EXPECT_EQ(text.error(), pairs.error());
            }
        }
        EXPECT_EQ(rest::cancel_query(c.symbol, c.id), aster::build_query(rest::cancel_params(c.symbol, c.id)));
    }
}

// A signed order's whole query, byte for byte, on both networks and for a spot pair quoted in
// BTC: the signature is deterministic, so any change to the signed text or its encoding shows.
// The text is also signed again into a buffer that already holds another order's bytes.
TEST(AsterSignTest, SignedOrderQueryIsPinned) {
    struct Case {
        primitives::OrderRequest order;
        bool spot, testnet;
        std::string_view expected;
    };
    const Case cases[] = {
        {{"cv1702555534000001", Symbol{"btc", "usdt"}, primitives::TimeInForce::PostOnly, 0.001, 43000.1,
          primitives::Side::Sell, false},
         false, false, "symbol=BTCUSDT&side=SELL&type=LIMIT&quantity=0.001&price=43000.1&timeInForce=GTX&newClientOrderId=cv1702555534000001&newOrderRespType=RESULT"
         "&asterChain=Mainnet&user=0x2222222222222222222222222222222222222222&signer=0x14791697260e4c9a71f18484c9f997b308e59325&nonce=1718000000000001"
         "&signature=0x415a9293b1f2d178711ce1950b229d4c36fdc0eef687346525060034511efa521d96b4221d69217610c4810405d5da0dec7726aa0af3c7421072a39436c4b8f01b"},
        {{"cv1702555534000002", Symbol{"btc", "usdt"}, primitives::TimeInForce::Gtc, 0.5, 64123.5,
          primitives::Side::Buy, true},
         false, true, "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.5&price=64123.5&timeInForce=GTC&reduceOnly=true&newClientOrderId=cv1702555534000002&newOrderRespType=RESULT"
         "&asterChain=Testnet&user=0x2222222222222222222222222222222222222222&signer=0x14791697260e4c9a71f18484c9f997b308e59325&nonce=1718000000000001"
         "&signature=0x70aaccfa70aafa3f143e4ca30094de000d008a9c5ddf8492a148990b8eec323861e06b65da60de9f32d3ad08a39604cd5a52cf9b11f1d37b22e12d3aad0785f71c"},
        {{"cv1702555534000003", Symbol{"eth", "btc"}, primitives::TimeInForce::PostOnly, 0.25, 0.05312,
          primitives::Side::Buy, false},
         true, false, "symbol=ETHBTC&side=BUY&type=LIMIT&quantity=0.25&price=0.05312&timeInForce=GTX&newClientOrderId=cv1702555534000003&newOrderRespType=RESULT"
         "&asterChain=Mainnet&user=0x2222222222222222222222222222222222222222&signer=0x14791697260e4c9a71f18484c9f997b308e59325&nonce=1718000000000001"
         "&signature=0xc643e6a7cab5fa857264a5c1774bfc73cd1e0a40853f85a7676cc357df98d45d241ab5d7888b6e5144bc55196fd881195108ff4c3ca057f8d9cee4c07eb868171b"},
    };
    std::string reused = "symbol=OLDUSDT&side=BUY&" + std::string(300, 'x');
    for (const auto& c : cases) {
        auto query = rest::place_query(c.order, c.spot);
        ASSERT_TRUE(query);
        ASSERT_TRUE(sign::sign_query(*query, kUser, agent_address(), 1718000000000001, kAgentKey, c.testnet));
        EXPECT_EQ(*query, c.expected);
        reused.assign(*rest::place_query(c.order, c.spot));
        ASSERT_TRUE(sign::sign_query(reused, kUser, agent_address(), 1718000000000001, kAgentKey, c.testnet));
        EXPECT_EQ(reused, c.expected);
    }
    auto bad = rest::place_query(cases[0].order, false);
    EXPECT_FALSE(sign::sign_query(*bad, kUser, agent_address(), 1, "0x12", false));
}

TEST(AsterSignTest, BuilderApprovalRecoversToTheMainWallet) {
    const std::string user = *hyperliquid::sign::private_key_to_address(kMainKey);
    sign::ApproveBuilder a{"0x" + std::string(40, 'b'), "corvanite", "0.00015", 56, "Mainnet", user, 1700000000000000};
    auto query = sign::sign_approve_builder(kMainKey, a);
    ASSERT_TRUE(query);
    const auto [text, signature] = split_signature(*query);
    EXPECT_EQ(text, "builder=0x" + std::string(40, 'b') +
                        "&builderName=corvanite&maxFeeRate=0.00015&signatureChainId=56&asterChain=Mainnet&user=" + user +
                        "&nonce=1700000000000000");
    EXPECT_EQ(sign::recover(sign::approve_builder_digest(a), signature), user);
    // The agent's key makes a signature that names someone else.
    auto agent_signed = sign::sign_approve_builder(kAgentKey, a);
    ASSERT_TRUE(agent_signed);
    EXPECT_NE(sign::recover(sign::approve_builder_digest(a), split_signature(*agent_signed).second), user);
}

// The venue hashes the fields as Builder, MaxFeeRate, BuilderName, AsterChain, User, Nonce; a
// digest over another order is a signature the venue rejects. Computed with a separate EIP-712
// encoder.
TEST(AsterSignTest, BuilderApprovalDigestHashesTheFieldsInTheVenuesOrder) {
    sign::ApproveBuilder a{"0x" + std::string(40, 'b'), "corvanite", "0.00015", 1666, "Mainnet",
                           "0x" + std::string(40, '2'), 1700000000000000};
    const auto d = sign::approve_builder_digest(a);
    std::string hex;
    for (std::uint8_t b : d) {
        constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    EXPECT_EQ(hex, "fc30441aeaf59d62fb19bbf2837e66d24856e292628990e44246a62c42a5da4b");
}

}  // namespace
}  // namespace corvanite::aster::rest_test
