// Deribit order-entry frames, byte for byte, and the reading of their replies.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "exchange_lib/ws_api/deribit/msg.hpp"
#include "tests/deribit/fixture.hpp"

namespace corvanite::ws_api::deribit::msg {
namespace {

using namespace deribit_test;
using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

// Ten seconds and a little past the placement's time: the matching engine takes it up only before.
constexpr std::int64_t kValidUntil = 1700000010123;

OrderRequest order(Side side, TimeInForce tif, bool reduce_only, Symbol symbol = Symbol{"btc", "usdc"}) {
    OrderRequest o;
    o.client_order_id = "cv-1700000000001";
    o.symbol = std::move(symbol);
    o.time_in_force = std::move(tif);
    o.size = 0.1;
    o.price = 65002.799999999996;  // goes out as 65002.8
    o.side = side;
    o.reduce_only = reduce_only;
    return o;
}

TEST(DeribitFrames, LoginHeartbeatAndTest) {
    EXPECT_EQ(auth("1", test_credential()),
              R"({"jsonrpc":"2.0","id":"1","method":"public/auth","params":{"grant_type":"client_credentials","client_id":"fo7WAPRm4P","client_secret":"W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS"}})");
    EXPECT_EQ(set_heartbeat("2", 30), R"({"jsonrpc":"2.0","id":"2","method":"public/set_heartbeat","params":{"interval":30}})");
    EXPECT_EQ(test("9"), R"({"jsonrpc":"2.0","id":"9","method":"public/test","params":{}})");
    // A secret holding a quote cannot change the frame.
    credential::DeribitCredential odd{"x", "id\"", "se\\cret"};
    EXPECT_EQ(boost::json::parse(auth("1", odd)).at("params").at("client_secret").as_string(), "se\\cret");
}

TEST(DeribitFrames, PlacesCarryPostOnlyWithItsRejectFlagAndReduceOnlyOffSpotOnly) {
    struct Row {
        OrderRequest order;
        InstrumentKind kind;
        std::string want;
    };
    const std::vector<Row> rows = {
        {order(Side::Buy, TimeInForce::PostOnly, true), InstrumentKind::Perpetual,
         R"({"jsonrpc":"2.0","id":"3","method":"private/buy","params":{"instrument_name":"BTC_USDC-PERPETUAL","amount":0.1,"type":"limit","price":65002.8,"time_in_force":"good_til_cancelled","post_only":true,"reject_post_only":true,"label":"cv-1700000000001","reduce_only":true,"valid_until":1700000010123}})"},
        {order(Side::Buy, TimeInForce::PostOnly, true), InstrumentKind::Spot,
         R"({"jsonrpc":"2.0","id":"3","method":"private/buy","params":{"instrument_name":"BTC_USDC","amount":0.1,"type":"limit","price":65002.8,"time_in_force":"good_til_cancelled","post_only":true,"reject_post_only":true,"label":"cv-1700000000001","valid_until":1700000010123}})"},
        {order(Side::Sell, TimeInForce::Ioc, false, Symbol{"eth", "btc"}), InstrumentKind::Spot,
         R"({"jsonrpc":"2.0","id":"3","method":"private/sell","params":{"instrument_name":"ETH_BTC","amount":0.1,"type":"limit","price":65002.8,"time_in_force":"immediate_or_cancel","post_only":false,"label":"cv-1700000000001","valid_until":1700000010123}})"},
        {order(Side::Sell, TimeInForce::other("gtx"), false), InstrumentKind::Perpetual,
         R"({"jsonrpc":"2.0","id":"3","method":"private/sell","params":{"instrument_name":"BTC_USDC-PERPETUAL","amount":0.1,"type":"limit","price":65002.8,"time_in_force":"good_til_cancelled","post_only":false,"label":"cv-1700000000001","valid_until":1700000010123}})"},
    };
    for (const auto& row : rows) EXPECT_EQ(place_order("3", row.order, row.kind, kValidUntil), row.want);
    auto fok = order(Side::Buy, TimeInForce::Fok, false);
    fok.size = 0.0000123456;
    EXPECT_NE(place_order("3", fok, InstrumentKind::Perpetual, kValidUntil).find(R"("amount":0.0000123456,)"), std::string::npos);
    EXPECT_NE(place_order("3", fok, InstrumentKind::Perpetual, kValidUntil).find(R"("time_in_force":"fill_or_kill")"), std::string::npos);
}

TEST(DeribitFrames, EditsAndCancelsNameOnlyWhatTheyNeed) {
    EXPECT_EQ(edit("7", "USDC-1234567", order(Side::Buy, TimeInForce::PostOnly, true), InstrumentKind::Perpetual, kValidUntil),
              R"({"jsonrpc":"2.0","id":"7","method":"private/edit","params":{"order_id":"USDC-1234567","amount":0.1,"price":65002.8,"post_only":true,"reject_post_only":true,"reduce_only":true,"valid_until":1700000010123}})");
    EXPECT_EQ(edit("7", "9", order(Side::Sell, TimeInForce::Gtc, true), InstrumentKind::Spot, kValidUntil),
              R"({"jsonrpc":"2.0","id":"7","method":"private/edit","params":{"order_id":"9","amount":0.1,"price":65002.8,"post_only":false,"valid_until":1700000010123}})");
    EXPECT_EQ(cancel_by_label("8", "cv-1"),
              R"({"jsonrpc":"2.0","id":"8","method":"private/cancel_by_label","params":{"label":"cv-1"}})");
}

TEST(DeribitFrames, RepliesGiveTheirResultOrTheMappedError) {
    struct Row {
        std::string reply;
        ApiResult<std::string> want;
    };
    const std::vector<Row> rows = {
        {R"({"jsonrpc":"2.0","id":"3","result":{"order":{"order_id":"1"}}})", std::string(R"({"order":{"order_id":"1"}})")},
        {R"({"jsonrpc":"2.0","id":"3","error":null})", std::string("null")},
        {R"({"id":"3","error":{"code":10009,"message":"not_enough_funds"}})", tl::unexpected(ApiError::insufficient_margin())},
        {R"({"id":"3","error":{"code":10028,"message":"too_many_requests"}})", tl::unexpected(ApiError::rate_limited())},
        {R"({"id":"3","error":{"code":10029,"message":"not_owner_of_order"}})", tl::unexpected(ApiError::api(10029, "not_owner_of_order"))},
        {R"({"id":"3","error":{"code":11044,"message":"not_open_order"}})", tl::unexpected(ApiError::order_not_found())},
        {R"({"id":"3","error":{"code":10001,"message":"error","data":{"reason":"x"}}})", tl::unexpected(ApiError::api(10001, "error: x"))},
        {R"({"id":"3","error":{}})", tl::unexpected(ApiError::api(0, "unknown error"))},
        {R"({"id":"3","error":42})", tl::unexpected(ApiError::api(0, "unknown error"))},
    };
    for (const auto& row : rows) {
        auto got = parse_result(json(row.reply).as_object());
        if (row.want) {
            ASSERT_TRUE(got) << row.reply;
            EXPECT_EQ(json_text_of(*got), *row.want);
        } else {
            EXPECT_EQ(got, tl::unexpected(row.want.error())) << row.reply;
        }
    }
}

}  // namespace
}  // namespace corvanite::ws_api::deribit::msg
