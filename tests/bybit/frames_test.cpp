// Bybit order-entry frames byte for byte, and how a reply's status becomes an error.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/ws_api/bybit/frames.hpp"
#include "exchange_lib/ws_api/bybit/replies.hpp"
#include "tests/bybit/fixture.hpp"

namespace corvanite::ws_api::bybit {
namespace {

using namespace bybit_test;
using primitives::ApiError;
using primitives::OrderRequest;
using primitives::TimeInForce;

constexpr std::int64_t kNow = 1711001595207;
const std::string kHeader =
    R"("header":{"X-BAPI-TIMESTAMP":"1711001595207","X-BAPI-RECV-WINDOW":"5000","Referer":"Cv0rv221"})";

OrderRequest request(bool reduce_only, TimeInForce tif = TimeInForce::PostOnly) {
    OrderRequest o;
    o.client_order_id = "cv-1";
    o.symbol = {"btc", "usdt"};
    o.side = primitives::Side::Sell;
    o.size = 0.001;
    o.price = 30000.0;
    o.time_in_force = std::move(tif);
    o.reduce_only = reduce_only;
    return o;
}

TEST(BybitFrames, CreateGoldenFrames) {
    EXPECT_EQ(msg::order_create("1", request(true), "BTCUSDT", false, kNow),
              R"({"reqId":"1",)" + kHeader +
                  R"(,"op":"order.create","args":[{"category":"linear","symbol":"BTCUSDT","side":"Sell","orderType":"Limit",)"
                  R"("qty":"0.001","price":"30000","timeInForce":"PostOnly","orderLinkId":"cv-1","positionIdx":0,"reduceOnly":true}]})");
    EXPECT_EQ(msg::order_create("2", request(false, TimeInForce::Gtc), "BTCPERP", false, kNow),
              R"({"reqId":"2",)" + kHeader +
                  R"(,"op":"order.create","args":[{"category":"linear","symbol":"BTCPERP","side":"Sell","orderType":"Limit",)"
                  R"("qty":"0.001","price":"30000","timeInForce":"GTC","orderLinkId":"cv-1","positionIdx":0}]})");
    // Spot carries neither positionIdx nor reduceOnly, whatever the request says.
    EXPECT_EQ(msg::order_create("3", request(true, TimeInForce::other("RPI")), "ETHBTC", true, kNow),
              R"({"reqId":"3",)" + kHeader +
                  R"(,"op":"order.create","args":[{"category":"spot","symbol":"ETHBTC","side":"Sell","orderType":"Limit",)"
                  R"("qty":"0.001","price":"30000","timeInForce":"RPI","orderLinkId":"cv-1"}]})");
}

TEST(BybitFrames, CancelAndAmendGoldenFrames) {
    EXPECT_EQ(msg::order_cancel("7", "cv-9", "BTCUSDT", false, kNow),
              R"({"reqId":"7",)" + kHeader +
                  R"(,"op":"order.cancel","args":[{"category":"linear","symbol":"BTCUSDT","orderLinkId":"cv-9"}]})");
    EXPECT_EQ(msg::order_amend("8", "cv-9", "BTCUSDT", 25000.5, 0.0000001, true, kNow),
              R"({"reqId":"8",)" + kHeader +
                  R"(,"op":"order.amend","args":[{"category":"spot","symbol":"BTCUSDT","orderLinkId":"cv-9",)"
                  R"("qty":"0.0000001","price":"25000.5"}]})");
}

TEST(BybitFrames, NumbersWithoutExponentOrBinaryTails) {
    EXPECT_EQ(msg::decimal_text(1.0), "1");
    EXPECT_EQ(msg::decimal_text(30000.0), "30000");
    EXPECT_EQ(msg::decimal_text(1e-7), "0.0000001");
    EXPECT_EQ(msg::decimal_text(25000.5), "25000.5");
    EXPECT_EQ(msg::decimal_text(0.1 + 0.2), "0.3");  // no 0.30000000000000004 on the wire
    EXPECT_EQ(msg::decimal_text(65002.799999999996), "65002.8");
    EXPECT_EQ(msg::decimal_text(-2.5), "-2.5");
}

TEST(BybitFrames, ClientIdsAreEscapedNotSpliced) {
    auto o = request(false);
    o.client_order_id = R"(a"b\c)";
    const auto frame = boost::json::parse(msg::order_create("1", o, "BTCUSDT", false, kNow));
    EXPECT_EQ(frame.at("args").at(0).at("orderLinkId").as_string(), R"(a"b\c)");
}

TEST(BybitFrames, AuthFrameSignsRealtimeAndExpiry) {
    // expires = 1662350395000 + 5000; signature from openssl over "GET/realtime1662350400000".
    EXPECT_EQ(msg::auth(test_credential(), kAuthWindowMs, 1662350395000),
              R"({"op":"auth","args":["XXXXXXXXXX",1662350400000,)"
              R"("9f96338b434359fa6300c2d0040ffe25962cbc700dac649bfc7c59ef64431f89"]})");
}

TEST(BybitReplies, StatusCodesBecomeErrors) {
    struct Case {
        std::string reply;
        std::optional<ApiError> want;
    };
    const std::vector<Case> cases = {
        {fixture("ws_order_create_reply.json"), std::nullopt},
        {R"({"reqId":"1","retCode":0,"retMsg":"whatever"})", std::nullopt},
        {fixture("ws_order_reject_reply.json"),
         ApiError::api(110017, "current position is zero, cannot fix reduce-only order qty")},
        {R"({"retCode":10006})", ApiError::rate_limited()},
        {R"({"retCode":10018})", ApiError::rate_limited()},
        {R"({"retCode":10403})", ApiError::rate_limited()},
        {R"({"retCode":110001})", ApiError::order_not_found()},
        {R"({"retCode":170213})", ApiError::order_not_found()},
        {R"({"retCode":110045})", ApiError::insufficient_margin()},
        {R"({"retCode":170131})", ApiError::insufficient_margin()},
        {R"({"retCode":-1,"retMsg":"x"})", ApiError::api(-1, "x")},
        {R"({"retCode":10001})", ApiError::api(10001, "unknown")},
    };
    for (const Case& c : cases) EXPECT_EQ(map_reply_error(boost::json::parse(c.reply)), c.want) << c.reply;
    // Without a readable status the outcome is unknown: never an acceptance.
    for (const char* unreadable : {R"({"reqId":"1"})", R"({"retCode":"0"})", R"({"retCode":0.5})", "[]"}) {
        auto e = map_reply_error(boost::json::parse(unreadable));
        ASSERT_TRUE(e) << unreadable;
        EXPECT_EQ(e->kind(), ApiError::Parse) << unreadable;
    }
}

TEST(BybitReplies, AuthAnswers) {
    EXPECT_EQ(auth_reply(boost::json::parse(R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c"})")), true);
    EXPECT_EQ(auth_reply(boost::json::parse(R"({"retCode":0,"retMsg":"OK","op":"auth"})")), true);
    EXPECT_EQ(auth_reply(boost::json::parse(R"({"success":false,"retCode":0,"op":"auth"})")), true);
    EXPECT_EQ(auth_reply(boost::json::parse(R"({"success":false,"retCode":10003,"op":"auth"})")), false);
    EXPECT_EQ(auth_reply(boost::json::parse(R"({"op":"pong"})")), std::nullopt);
}

}  // namespace
}  // namespace corvanite::ws_api::bybit
