// OKX order-entry frames byte for byte, the login frame, and the reading of replies.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/okx/errors.hpp"
#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/ws_api/okx/frames.hpp"
#include "exchange_lib/ws_api/okx/replies.hpp"
#include "tests/okx/fixture.hpp"

namespace corvanite::ws_api::okx {
namespace {

using namespace okx_test;
using primitives::ApiError;
using primitives::OrderRequest;
using primitives::TimeInForce;

OrderRequest post_only(bool reduce_only = false) {
    OrderRequest r;
    r.client_order_id = "c1";
    r.symbol = primitives::Symbol{"btc", "usdt"};
    r.side = primitives::Side::Buy;
    r.size = 0.01;
    r.price = 25000.5;
    r.time_in_force = TimeInForce::PostOnly;
    r.reduce_only = reduce_only;
    return r;
}

// The time after which the venue does not process the request.
constexpr std::int64_t kExpTime = 1700000010123;

TEST(OkxFrames, OrderCancelAndAmendByteForByte) {
    EXPECT_EQ(msg::order("7", post_only(), 10459, "cross", kExpTime),
              R"({"id":"7","op":"order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":10459,"tdMode":"cross","ordType":"post_only","side":"buy","sz":"0.01","px":"25000.5"}]})");
    EXPECT_EQ(msg::order("7", post_only(true), 10459, "cross", kExpTime),
              R"({"id":"7","op":"order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":10459,"tdMode":"cross","ordType":"post_only","side":"buy","sz":"0.01","px":"25000.5","reduceOnly":true}]})");
    EXPECT_EQ(msg::order("7", post_only(true), 27, "cash", kExpTime),
              R"({"id":"7","op":"order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":27,"tdMode":"cash","ordType":"post_only","side":"buy","sz":"0.01","px":"25000.5"}]})");
    auto gtc = post_only();
    gtc.time_in_force = TimeInForce::Gtc;
    gtc.side = primitives::Side::Sell;
    gtc.price = 100.0;
    gtc.size = 0.0000001;
    EXPECT_EQ(msg::order("1", gtc, 1, "cross", kExpTime),
              R"({"id":"1","op":"order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":1,"tdMode":"cross","ordType":"limit","side":"sell","sz":"0.0000001","px":"100"}]})");
    auto drifted = post_only();
    drifted.price = 65003.1 - 3 * 0.1;  // 65002.799999999996 in binary
    drifted.size = 0.1 + 0.2;
    EXPECT_EQ(msg::order("2", drifted, 1, "cross", kExpTime),
              R"({"id":"2","op":"order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":1,"tdMode":"cross","ordType":"post_only","side":"buy","sz":"0.3","px":"65002.8"}]})");
    EXPECT_EQ(msg::cancel_order("8", "c1", 10459), R"({"id":"8","op":"cancel-order","args":[{"instIdCode":10459,"clOrdId":"c1"}]})");
    EXPECT_EQ(msg::amend_order("9", "c1", 10459, 25001.5, 0.02, kExpTime),
              R"({"id":"9","op":"amend-order","expTime":"1700000010123","args":[{"clOrdId":"c1","instIdCode":10459,"newPx":"25001.5","newSz":"0.02"}]})");
    EXPECT_EQ(msg::ord_type(TimeInForce::Ioc), "ioc");
    EXPECT_EQ(msg::ord_type(TimeInForce::Fok), "fok");
    EXPECT_EQ(msg::ord_type(TimeInForce::other("mmp")), "mmp");
}

TEST(OkxFrames, QuotesInValuesCannotChangeTheFrame) {
    auto cred = test_credential();
    cred.passphrase = R"(pa"ss","x":"y)";
    const std::string login = msg::login(cred, 1538054050);
    const auto v = boost::json::parse(login).as_object();
    ASSERT_EQ(v.size(), 2u);
    const auto& arg = v.at("args").as_array().at(0).as_object();
    ASSERT_EQ(arg.size(), 4u);
    EXPECT_EQ(arg.at("passphrase").as_string(), cred.passphrase);
    EXPECT_EQ(arg.at("timestamp").as_string(), "1538054050");  // a string, as OKX documents it
    EXPECT_EQ(arg.at("sign").as_string(), corvanite::okx::sign_login(cred, 1538054050));
    // Ordinary values give the documented template exactly.
    EXPECT_EQ(msg::login(test_credential(), 1538054050),
              std::string(R"({"op":"login","args":[{"apiKey":")") + std::string(kApiKey) + R"(","passphrase":"pass phrase 1","timestamp":"1538054050","sign":"sgHHyHgiTwXFVZSgOphHSMvWNrzAoD+Yop4zVgIYIrQ="}]})");

    auto odd = post_only();
    odd.client_order_id = R"(c"1)";
    const auto f = boost::json::parse(msg::order("1", odd, 5, "cross", kExpTime));
    EXPECT_EQ(f.at("args").at(0).at("clOrdId").as_string(), odd.client_order_id);
    EXPECT_EQ(f.at("args").at(0).as_object().size(), 7u);
}

TEST(OkxReplies, TopLevelErrorAndPerOrderCodeAreToldApart) {
    struct Case {
        const char* reply;
        std::optional<ApiError> want;
    };
    const std::vector<Case> cases = {
        {R"({"id":"7","op":"order","code":"1","msg":"","data":[{"sCode":"51008","sMsg":"m1"}]})", ApiError::insufficient_margin()},
        {R"({"code":"1","msg":"m0","data":[{"sCode":"51000","sMsg":"m2"}]})", ApiError::api(51000, "m2")},
        {R"({"code":"1","msg":"m0","data":[]})", ApiError::api(1, "m0")},
        {R"({"code":"2","data":[{"sCode":"0"}]})", ApiError::api(2, "unknown")},
        {R"({"code":"0","data":[{"sCode":"0","ordId":"123"}]})", std::nullopt},
        {R"({"code":"0","data":[]})", std::nullopt},
        {R"({"code":"1","data":[{"sCode":"51400"}]})", ApiError::order_not_found()},
        {R"({"code":"1","data":[{"sCode":"51503","sMsg":"x"}]})", ApiError::order_not_found()},
        {R"({"code":"1","data":[{"sCode":"50011","sMsg":"x"}]})", ApiError::rate_limited()},
        {R"({"code":"1","data":[{"sCode":"52924","sMsg":"x"}]})", ApiError::too_many_orders()},
        {R"({"code":"1","data":[{"sCode":"abc","sMsg":"odd"}]})", ApiError::api(0, "odd")},
        // No readable status: the order's fate is unknown, never an acceptance.
        {R"({"id":"1","op":"order","data":[{"ordId":"1"}]})", ApiError::parse("order reply without status code")},
        {R"({"code":0,"data":[]})", ApiError::parse("order reply without status code")},
        {R"({"code":"0","data":[{"sCode":0}]})", ApiError::parse("order reply without status code")},
    };
    for (const Case& c : cases) {
        const auto v = boost::json::parse(c.reply);
        EXPECT_EQ(parse_order_reply(v.as_object()), c.want) << c.reply;
    }
}

// A refusal of the whole request, with no per-order row, reads its code as the row's would be
// read: a busy or failing venue leaves the order's fate unknown (it may be booked), a refusal
// stays a refusal with its own code.
TEST(OkxReplies, TopLevelCodeMapsAsThePerOrderCode) {
    struct Case {
        const char* reply;
        std::optional<ApiError> want;
        bool unknown_outcome;
    };
    const std::vector<Case> cases = {
        {R"({"id":"1512","op":"order","code":"50001","msg":"Service temporarily unavailable","data":[]})",
         corvanite::okx::map_error_code(50001, "Service temporarily unavailable"), true},
        {R"({"op":"order","code":"50004","msg":"Endpoint request timeout","data":[]})",
         corvanite::okx::map_error_code(50004, "Endpoint request timeout"), true},
        {R"({"op":"order","code":"50013","msg":"Systems are busy","data":[]})",
         corvanite::okx::map_error_code(50013, "Systems are busy"), true},
        {R"({"op":"order","code":"50011","msg":"Too Many Requests","data":[]})", ApiError::rate_limited(), false},
        {R"({"op":"order","code":"51008","msg":"Insufficient margin","data":[]})", ApiError::insufficient_margin(),
         false},
        {R"({"op":"cancel-order","code":"51400","msg":"Cancellation failed","data":[]})", ApiError::order_not_found(),
         false},
        {R"({"id":"1512","op":"order","code":"60013","msg":"Invalid args","data":[]})", ApiError::api(60013, "Invalid args"),
         false},
        {R"({"op":"order","code":"50001","msg":"Service temporarily unavailable"})",
         corvanite::okx::map_error_code(50001, "Service temporarily unavailable"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto got = parse_order_reply(boost::json::parse(c.reply).as_object());
        ASSERT_TRUE(got);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(got->is_unknown_outcome(), c.unknown_outcome);
    }
    // A code that is no number is no status at all.
    EXPECT_EQ(parse_order_reply(boost::json::parse(R"({"op":"order","code":"busy","msg":"x","data":[]})").as_object()),
              ApiError::parse("order reply with unreadable status code"));
    // The same code in the per-order row is read the same way.
    const auto per_order = parse_order_reply(
        boost::json::parse(R"({"op":"order","code":"1","msg":"","data":[{"sCode":"50001","sMsg":"Service temporarily unavailable"}]})")
            .as_object());
    EXPECT_EQ(per_order, corvanite::okx::map_error_code(50001, "Service temporarily unavailable"));
}

TEST(OkxReplies, LoginAnswers) {
    auto a = login_answer(boost::json::parse(R"({"event":"login","code":"0","msg":"","connId":"a4d3ae55"})"));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->accepted);
    a = login_answer(boost::json::parse(R"({"event":"error","code":"60009","msg":"Login failed.","connId":"a4d3ae55"})"));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->accepted);
    EXPECT_EQ(a->code, "60009");
    EXPECT_EQ(a->msg, "Login failed.");
    a = login_answer(boost::json::parse(R"({"event":"login","code":0})"));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->accepted);
    EXPECT_FALSE(login_answer(boost::json::parse(R"({"event":"subscribe","arg":{"channel":"orders"}})")));
}

}  // namespace
}  // namespace corvanite::ws_api::okx
