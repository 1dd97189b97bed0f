// Gate.io order-entry frames byte for byte (signatures computed apart with openssl) and the
// reading of the venue's replies.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/ws_api/gateio/frames.hpp"
#include "exchange_lib/ws_api/order_values.hpp"
#include "tests/gateio/fixture.hpp"

namespace corvanite::ws_api::gateio::msg {
namespace {

using namespace gateio_test;
using primitives::ApiError;
using primitives::OrderRequest;
using primitives::Side;
using primitives::TimeInForce;

constexpr std::int64_t kT = 1700000000;
// printf 'api\nfutures.login\n""\n1700000000' | openssl dgst -sha512 -hmac GATESECRETFORTESTS
constexpr std::string_view kLoginSig =
    "ac9d9f39c03a1efc959365e4e77bcb69fef2952a7f2c786fe83772d17e7db59b05fb24312cbf3a1948368124f9f47bcc85fbf0f9f19cc9836f"
    "a9184a2233b6c6";
// The same over the empty text instead of "": a different signature.
constexpr std::string_view kLoginEmptySig =
    "984b5fc870f94c74bf9b1e71170a63d53a6eb69e0404a8f5af84c2d43da30091ba6efe0f987e1baef96a81b42802f6a96f4e9de99e99344a97"
    "a9cee8bde6934d";
constexpr std::string_view kPlaceSig =
    "44898b6c1c88394c5614fb8e550b4d8a94177fbd89bf3a9b8ec332b8c3697479d6a18e4f22aca370d9723556ee233e4ef001cafa461a46d855"
    "ec8a53bfe00c4f";

OrderRequest request(double size, double price, Side side, TimeInForce tif = TimeInForce::Gtc, bool reduce_only = false) {
    OrderRequest r;
    r.client_order_id = "t-1700000000000000001";
    r.symbol = primitives::Symbol{"btc", "usdt"};
    r.size = size;
    r.price = price;
    r.side = side;
    r.time_in_force = tif;
    r.reduce_only = reduce_only;
    return r;
}

TEST(GateioFrames, LoginSignsTheTwoQuoteCharactersAndEndsWithAnEmptyJsonString) {
    EXPECT_EQ(sign(test_credential(), "futures.login", "\"\"", "1700000000"), kLoginSig);
    EXPECT_EQ(sign(test_credential(), "futures.login", "", "1700000000"), kLoginEmptySig);
    const std::string login = futures_login(test_credential(), "1", kT);
    EXPECT_EQ(login, R"({"time":1700000000,"channel":"futures.login","event":"api","payload":{"req_id":"1","api_key":")" +
                         std::string(kApiKey) + R"(","timestamp":"1700000000","signature":")" + std::string(kLoginSig) +
                         R"(","req_param":""}})");
    EXPECT_TRUE(login.ends_with(R"("req_param":""}})"));
    EXPECT_NE(spot_login(test_credential(), "1", kT).find(R"("channel":"spot.login")"), std::string::npos);
}

TEST(GateioFrames, ReduceOnlyPostOnlyFuturesSell) {
    const std::string f = futures_order_place(test_credential(), "2", request(10, 65000.0, Side::Sell, TimeInForce::PostOnly, true), kT);
    EXPECT_EQ(f, R"({"time":1700000000,"channel":"futures.order_place","event":"api","payload":{"req_id":"2",)"
                 R"("req_header":{"X-Gate-Channel-Id":"corvanite","x-gate-exptime":"1700000010000"},"api_key":")" +
                     std::string(kApiKey) + R"(","timestamp":"1700000000","signature":")" + std::string(kPlaceSig) +
                     R"(","req_param":{"contract":"BTC_USDT","size":-10,"price":"65000","tif":"poc",)"
                     R"("text":"t-1700000000000000001","reduce_only":true}}})");
    // Not reduce-only: no member at all, never false.
    const std::string plain = futures_order_place(test_credential(), "3", request(2, 0.1, Side::Buy, TimeInForce::other("x")), kT);
    EXPECT_NE(plain.find(R"("req_param":{"contract":"BTC_USDT","size":2,"price":"0.1","tif":"gtc","text":"t-1700000000000000001"}})"),
              std::string::npos)
        << plain;
}

TEST(GateioFrames, CancelAmendAndSpotParameterObjects) {
    const auto param = [](const std::string& frame) { return frame.substr(frame.find("\"req_param\":") + 12); };
    EXPECT_EQ(param(futures_order_cancel(test_credential(), "4", "t-9", kT)), R"({"order_id":"t-9","settle":"usdt"}}})");
    EXPECT_EQ(param(futures_order_amend(test_credential(), "5", request(3, 65001.5, Side::Sell), kT)),
              R"({"order_id":"t-1700000000000000001","settle":"usdt","price":"65001.5","size":-3}}})");
    auto spot = request(0.0015, 0.0000001, Side::Buy, TimeInForce::Ioc);
    spot.symbol = primitives::Symbol{"eth", "btc"};
    EXPECT_EQ(param(spot_order_place(test_credential(), "6", spot, "spot", kT)),
              R"({"text":"t-1700000000000000001","currency_pair":"ETH_BTC","type":"limit","account":"spot","side":"buy",)"
              R"("amount":"0.0015","price":"0.0000001","time_in_force":"ioc"}}})");
    EXPECT_EQ(param(spot_order_cancel(test_credential(), "7", spot.symbol, "t-1", "spot", kT)),
              R"({"currency_pair":"ETH_BTC","order_id":"t-1","account":"spot"}}})");
    EXPECT_EQ(param(spot_order_amend(test_credential(), "8", spot, "spot", kT)),
              R"({"order_id":"t-1700000000000000001","currency_pair":"ETH_BTC","account":"spot","amount":"0.0015","price":"0.0000001"}}})");
    // A binary artefact never reaches the venue.
    EXPECT_NE(futures_order_place(test_credential(), "9", request(1, 65002.799999999996, Side::Buy), kT).find(R"("price":"65002.8")"),
              std::string::npos);
    EXPECT_EQ(ping(false, kT), R"({"time":1700000000,"channel":"futures.ping"})");
    EXPECT_EQ(ping(true, kT), R"({"time":1700000000,"channel":"spot.ping"})");
}

TEST(GateioFrames, ClientIdAndKeyAreEscapedAndTraceLinesMaskSecrets) {
    auto cred = test_credential();
    cred.api_key = "k\"ey";
    auto r = request(1, 1, Side::Buy);
    r.client_order_id = "t-\"x\\";
    const std::string f = futures_order_place(cred, "2", r, kT);
    EXPECT_NE(f.find(R"("api_key":"k\"ey")"), std::string::npos);
    EXPECT_NE(f.find(R"("text":"t-\"x\\")"), std::string::npos);
    const std::string shown = redact(f);
    EXPECT_NE(shown.find(R"("api_key":"***")"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("signature":"***")"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("k\\\"ey"), std::string::npos);
}

TEST(GateioFrames, SizesAndLocalRefusals) {
    struct Case {
        double size;
        Side side;
        std::int64_t want;
    };
    for (const Case& k : {Case{10, Side::Sell, -10}, Case{2.5, Side::Buy, 3}, Case{2.4999, Side::Buy, 2},
                          Case{2.5, Side::Sell, -3}, Case{0.4, Side::Buy, 0}, Case{NAN, Side::Buy, 0},
                          Case{1e30, Side::Buy, std::numeric_limits<std::int64_t>::max()}}) {
        EXPECT_EQ(futures_size(k.size, k.side), k.want) << k.size;
    }
    // What the builder may meet is checked before it runs, futures sizes as whole contracts.
    const ws_api::OrderGrid futures{0, 0, true};
    EXPECT_EQ(ws_api::order_value_refusal(request(1, NAN, Side::Buy), futures), ApiError::parse("invalid price: NaN"));
    EXPECT_EQ(ws_api::order_value_refusal(request(1, INFINITY, Side::Buy), futures), ApiError::parse("invalid price: inf"));
    EXPECT_EQ(ws_api::order_value_refusal(request(1, 0, Side::Buy), {}), ApiError::parse("invalid price: 0.0"));
    EXPECT_EQ(ws_api::order_value_refusal(request(0.4, 1, Side::Buy), futures),
              ApiError::parse("size is not a whole number of contracts: 0.4"));
    EXPECT_EQ(ws_api::order_value_refusal(request(2.5, 1, Side::Buy), futures),
              ApiError::parse("size is not a whole number of contracts: 2.5"));
    EXPECT_EQ(ws_api::order_value_refusal(request(0.4, 1, Side::Buy), {}), std::nullopt);  // spot amounts are not contracts
    EXPECT_EQ(ws_api::order_value_refusal(request(-1, 1, Side::Buy), {}), ApiError::parse("invalid size: -1.0"));
}

TEST(GateioReplies, Outcomes) {
    struct Case {
        const char* reply;
        Reply::Kind kind;
        std::optional<ApiError> error;
    };
    const std::vector<Case> cases = {
        {R"({"request_id":"2","ack":true,"header":{"status":"400"}})", Reply::Kind::Ack, std::nullopt},
        {R"({"request_id":"2","header":{"status":"200"},"data":{"ack":true}})", Reply::Kind::Ack, std::nullopt},
        {R"({"request_id":"2","header":{"response_time":"1","status":"200","channel":"futures.order_place"},"data":{"result":{"id":74046514}}})",
         Reply::Kind::Accepted, std::nullopt},
        {R"({"request_id":"2","header":{"status":"200"}})", Reply::Kind::Accepted, std::nullopt},
        {R"({"request_id":"2","header":{"status":"200"},"data":{"errs":{"label":"X","message":"m"}}})", Reply::Kind::Rejected,
         ApiError::api(200, "X: m")},
        {R"({"request_id":"2","header":{"status":"400"},"data":{"errs":{"label":"ORDER_NOT_FOUND","message":"m"}}})",
         Reply::Kind::Rejected, ApiError::order_not_found()},
        {R"({"request_id":"2","header":{"status":"400"},"data":{"errs":{"label":"ORDER_POC_IMMEDIATE","message":"m"}}})",
         Reply::Kind::Rejected, ApiError::post_only_rejected()},
        {R"({"request_id":"2","header":{"status":"abc"},"data":{"errs":{"label":"NEW","message":"m"}}})", Reply::Kind::Rejected,
         ApiError::api(0, "NEW: m")},
        {R"({"request_id":"2","header":{"status":"400"},"data":{"message":"only here"}})", Reply::Kind::Rejected,
         ApiError::api(400, ": only here")},
        {R"({"request_id":"2","header":{"status":"400"}})", Reply::Kind::Rejected, ApiError::api(400, ": ")},
        // Nothing readable: outcome unknown, not a rejection the venue stated.
        {R"({"request_id":"2"})", Reply::Kind::Rejected, ApiError::parse("order reply without status code")},
    };
    for (const Case& k : cases) {
        const Reply r = parse_response(json(k.reply));
        EXPECT_EQ(r.kind, k.kind) << k.reply;
        EXPECT_EQ(r.error, k.error) << k.reply;
    }
    EXPECT_EQ(reply_id(json(R"({"request_id":"7","id":"8"})")), std::optional<std::string_view>("7"));
    EXPECT_EQ(reply_id(json(R"({"requestId":"9"})")), std::optional<std::string_view>("9"));
    EXPECT_EQ(reply_id(json(R"({"request_id":7,"id":"8"})")), std::optional<std::string_view>("8"));
    EXPECT_EQ(reply_id(json(R"({"request_id":7})")), std::nullopt);
}

}  // namespace
}  // namespace corvanite::ws_api::gateio::msg
