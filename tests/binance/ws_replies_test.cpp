// Binance order-entry replies: a text frame and the pending table in, the executor event out.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/ws_api/binance/replies.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "exchange_lib/ws_api/ws_api_pool.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::ws_api::binance::ws_replies_test {
namespace {

namespace bj = boost::json;
using events::ExecutorEvent;
using primitives::ApiError;
using primitives::InfoSource;
using primitives::OrderStatus;

using binance_ws_test::fixture_text;
using binance_ws_test::patched;

struct Pending {
    const char* id;
    RequestType type;
    const char* client_order_id;
};

PendingTable table(std::initializer_list<Pending> entries) {
    PendingTable t;
    for (const Pending& e : entries) {
        t.insert(RequestKey(std::string(e.id)), PendingRequest{e.client_order_id, runtime::Clock::now(), e.type});
    }
    return t;
}

// The parts of an error event a case checks.
struct ErrorEvent {
    std::string_view kind;
    std::string client_order_id;
    ApiError error;
};

std::optional<ErrorEvent> error_of(const ExecutorEvent& ev) {
    if (auto* e = std::get_if<events::ev::PlaceOrderError>(&ev)) return ErrorEvent{"Place", e->client_order_id, e->error};
    if (auto* e = std::get_if<events::ev::CancelOrderError>(&ev)) return ErrorEvent{"Cancel", e->client_order_id, e->error};
    if (auto* e = std::get_if<events::ev::ModifyOrderError>(&ev)) return ErrorEvent{"Modify", e->client_order_id, e->error};
    return std::nullopt;
}

class BinanceWsReplies : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log::add_directive("corvanite::ws_api::binance=trace")); }
    void TearDown() override { log::reset_filter(); }

    std::optional<ExecutorEvent> handle(std::string_view text, PendingTable& pending) {
        return handle_response(parser_, text, pending, 7);
    }

    api::FrameParser parser_;
    log::Capture logs_;
};

TEST_F(BinanceWsReplies, ErrorCodesBecomeTheRequestsErrorEvent) {
    const std::string base = fixture_text("ws_order_reply_error.json");
    struct Case {
        const char* name;
        const char* code;  // JSON; nullptr: absent
        const char* msg;   // JSON; nullptr: absent
        std::optional<RequestType> type;
        std::string_view kind;
        ApiError expected;
        log::Level level;
        const char* message;
    };
    const std::string post_only_msg = bj::parse(base).at("error").at("msg").as_string().c_str();
    const Case cases[] = {
        {"-5022 on a place: post-only rejected", "-5022", R"("m")", RequestType::Place, "Place",
         ApiError::post_only_rejected(), log::Level::Debug, "ws_api expected error"},
        {"-5022 on a cancel stays Api", "-5022", R"("m")", RequestType::Cancel, "Cancel", ApiError::api(-5022, "m"),
         log::Level::Error, "ws_api error response"},
        {"-5022 on a modify stays Api", "-5022", R"("m")", RequestType::Modify, "Modify", ApiError::api(-5022, "m"),
         log::Level::Error, "ws_api error response"},
        {"-2010 stays Api but is expected", "-2010", R"("insufficient balance")", RequestType::Place, "Place",
         ApiError::api(-2010, "insufficient balance"), log::Level::Debug, "ws_api expected error"},
        {"-1003 rate limited, no retry time", "-1003", R"("too many requests")", RequestType::Place, "Place",
         ApiError::rate_limited(), log::Level::Error, "ws_api error response"},
        {"-1015 too many orders", "-1015", R"("x")", RequestType::Place, "Place", ApiError::too_many_orders(),
         log::Level::Debug, "ws_api expected error"},
        {"-2011 unknown order on cancel", "-2011", R"("Unknown order sent.")", RequestType::Cancel, "Cancel",
         ApiError::order_not_found(), log::Level::Debug, "ws_api expected error"},
        {"-2013 on modify", "-2013", R"("x")", RequestType::Modify, "Modify", ApiError::order_not_found(),
         log::Level::Debug, "ws_api expected error"},
        {"-2019 margin", "-2019", R"("x")", RequestType::Place, "Place", ApiError::insufficient_margin(),
         log::Level::Debug, "ws_api expected error"},
        {"-3041 margin", "-3041", R"("x")", RequestType::Place, "Place", ApiError::insufficient_margin(),
         log::Level::Debug, "ws_api expected error"},
        {"-1016 service unavailable", "-1016", R"("x")", RequestType::Place, "Place",
         ApiError::service_unavailable(), log::Level::Error, "ws_api error response"},
        {"239999 service unavailable", "239999", R"("x")", RequestType::Cancel, "Cancel",
         ApiError::service_unavailable(), log::Level::Error, "ws_api error response"},
        {"other code stays Api", "-1111", R"("Precision is over the maximum")", RequestType::Place, "Place",
         ApiError::api(-1111, "Precision is over the maximum"), log::Level::Error, "ws_api error response"},
        {"no msg: unknown", "-1111", nullptr, RequestType::Place, "Place", ApiError::api(-1111, "unknown"),
         log::Level::Error, "ws_api error response"},
        {"msg not text: unknown", "-1111", "5", RequestType::Place, "Place", ApiError::api(-1111, "unknown"),
         log::Level::Error, "ws_api error response"},
        {"no code: 0", nullptr, R"("m")", RequestType::Place, "Place", ApiError::api(0, "m"), log::Level::Error,
         "ws_api error response"},
        {"fractional code: 0", "-5022.0", R"("m")", RequestType::Place, "Place", ApiError::api(0, "m"),
         log::Level::Error, "ws_api error response"},
        {"code as text: 0", R"("-5022")", R"("m")", RequestType::Place, "Place", ApiError::api(0, "m"),
         log::Level::Error, "ws_api error response"},
        // 2^32 - 2011 keeps -2011 in its low 32 bits.
        {"wide code cut to 32 bits", "4294965285", R"("x")", RequestType::Cancel, "Cancel",
         ApiError::order_not_found(), log::Level::Debug, "ws_api expected error"},
        {"unknown request: PlaceOrderError without id", "-5022", R"("m")", std::nullopt, "Place",
         ApiError::api(-5022, "m"), log::Level::Warn, "ws_api error for unknown request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        PendingTable pending = c.type ? table({{"req_1", *c.type, "cv_1"}}) : table({{"req_9", RequestType::Cancel, "cv_9"}});
        const std::string text = patched(base, {{"error.code", c.code}, {"error.msg", c.msg}});
        auto ev = handle(text, pending);
        ASSERT_TRUE(ev);
        auto err = error_of(*ev);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind, c.kind);
        EXPECT_EQ(err->client_order_id, c.type ? "cv_1" : "");
        EXPECT_EQ(err->error, c.expected) << err->error.message();
        ASSERT_EQ(logs_.count(c.message, c.level), 1u);
        const auto line = logs_.find(c.message).front();
        EXPECT_EQ(line.target, "corvanite::ws_api::binance::task");
        EXPECT_EQ(line.field("conn_idx"), "7");
        EXPECT_EQ(line.field("req_id"), "req_1");
        if (c.type) {
            EXPECT_EQ(line.field("client_order_id"), "cv_1");
            EXPECT_EQ(line.field("request_type"), request_type_name(*c.type));
        }
        // The matched entry is gone; others stay.
        EXPECT_EQ(pending.size(), c.type ? 0u : 1u);
    }
    // The fixture itself: Binance's post-only refusal of a placement.
    PendingTable pending = table({{"req_1", RequestType::Place, "cv_1"}});
    auto ev = handle(base, pending);
    ASSERT_TRUE(ev && error_of(*ev));
    EXPECT_EQ(error_of(*ev)->error, ApiError::post_only_rejected());
    EXPECT_FALSE(post_only_msg.empty());
}

TEST_F(BinanceWsReplies, ResultsBecomeOrderResponsesWithTheRequestsSource) {
    const std::string base = fixture_text("ws_order_reply_futures.json");
    struct Case {
        std::optional<RequestType> type;
        InfoSource source;
    };
    const Case cases[] = {{RequestType::Place, InfoSource::NewOrderApi},
                          {RequestType::Cancel, InfoSource::CancelOrderApi},
                          {RequestType::Modify, InfoSource::ModifyOrderApi},
                          {std::nullopt, InfoSource::NewOrderApi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type ? request_type_name(*c.type) : "no entry");
        logs_.clear();
        PendingTable pending = c.type ? table({{"req_1", *c.type, "cv_1"}}) : table({});
        auto ev = handle(base, pending);
        ASSERT_TRUE(ev);
        auto* resp = std::get_if<events::ev::OrderResponse>(&*ev);
        ASSERT_TRUE(resp && resp->order);
        const auto& o = *resp->order;
        EXPECT_EQ(o.symbol, (primitives::Symbol{"btc", "usdt"}));
        EXPECT_EQ(o.order_id, "325078477");
        EXPECT_EQ(o.client_order_id, "cv_1");
        EXPECT_EQ(o.status, OrderStatus::New);
        EXPECT_EQ(o.time_in_force, primitives::TimeInForce::PostOnly);
        EXPECT_DOUBLE_EQ(o.price, 43187.0);
        EXPECT_DOUBLE_EQ(o.size, 0.1);
        EXPECT_EQ(o.last_update_ts_ms, 1702555534435);
        EXPECT_EQ(o.info_source, c.source);
        EXPECT_TRUE(pending.empty());
        ASSERT_EQ(logs_.count("ws_api order update", log::Level::Debug), 1u);
        EXPECT_EQ(logs_.find("ws_api order update").front().field("order_id"), "325078477");
    }
}

TEST_F(BinanceWsReplies, UnreadableResultsAndMalformedReplies) {
    const std::string base = fixture_text("ws_order_reply_futures.json");
    {
        SCOPED_TRACE("result without orderId, pending cancel");
        PendingTable pending = table({{"req_1", RequestType::Cancel, "cv_5"}});
        auto ev = handle(patched(base, {{"result.orderId", nullptr}}), pending);
        ASSERT_TRUE(ev && error_of(*ev));
        EXPECT_EQ(error_of(*ev)->kind, "Cancel");
        EXPECT_EQ(error_of(*ev)->client_order_id, "cv_5");
        EXPECT_EQ(error_of(*ev)->error, ApiError::parse("missing orderId"));
        EXPECT_EQ(logs_.count("ws_api parse error", log::Level::Warn), 1u);
    }
    {
        SCOPED_TRACE("result without orderId, unknown request: the result's clientOrderId");
        logs_.clear();
        PendingTable pending = table({});
        auto ev = handle(patched(base, {{"result.orderId", nullptr}}), pending);
        ASSERT_TRUE(ev && error_of(*ev));
        EXPECT_EQ(error_of(*ev)->kind, "Place");
        EXPECT_EQ(error_of(*ev)->client_order_id, "cv_1");
        EXPECT_EQ(logs_.count("ws_api parse error for unknown request", log::Level::Warn), 1u);
    }
    {
        SCOPED_TRACE("neither result nor error, pending modify");
        logs_.clear();
        PendingTable pending = table({{"req_1", RequestType::Modify, "cv_6"}});
        auto ev = handle(R"({"id":"req_1","status":200})", pending);
        ASSERT_TRUE(ev && error_of(*ev));
        EXPECT_EQ(error_of(*ev)->kind, "Modify");
        EXPECT_EQ(error_of(*ev)->error, ApiError::parse("no result or error"));
        EXPECT_EQ(logs_.count("ws_api malformed response", log::Level::Warn), 1u);
    }
    {
        SCOPED_TRACE("neither, unknown request: nothing");
        logs_.clear();
        PendingTable pending = table({});
        EXPECT_FALSE(handle(R"({"id":"req_1","status":200})", pending));
        EXPECT_EQ(logs_.count("ws_api malformed response for unknown request", log::Level::Warn), 1u);
    }
}

TEST_F(BinanceWsReplies, FramesThatAreNotOrderRepliesLeaveThePendingTableAlone) {
    struct Case {
        const char* name;
        const char* text;
        const char* warning;  // nullptr: silent
    };
    const Case cases[] = {
        {"logon reply", R"({"id":"logon_0","status":200,"result":{"apiKey":"k"}})", nullptr},
        {"late logon reply", R"({"id":"logon_3","status":401,"error":{"code":-1022,"msg":"bad"}})", nullptr},
        {"ping reply", R"({"id":"ping_12","status":200,"result":{}})", nullptr},
        {"not json", R"({"id":"req_1",)", "ws_api failed to parse message"},
        {"null id", R"({"id":null,"error":{"code":-1,"msg":"x"}})", "ws_api message missing id field"},
        {"numeric id", R"({"id":1,"result":{}})", "ws_api message missing id field"},
        {"not an object", R"([1,2])", "ws_api message missing id field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        PendingTable pending = table({{"req_1", RequestType::Place, "cv_1"}});
        EXPECT_FALSE(handle(c.text, pending));
        EXPECT_EQ(pending.size(), 1u);
        if (c.warning) {
            EXPECT_EQ(logs_.count(c.warning, log::Level::Warn), 1u);
        } else {
            EXPECT_TRUE(logs_.at_least(log::Level::Warn).empty());
        }
    }
}

TEST_F(BinanceWsReplies, ASecondReplyToTheSameIdCountsAsUnknown) {
    PendingTable pending = table({{"req_4", RequestType::Cancel, "cv_4"}});
    const std::string reply = R"({"id":"req_4","status":400,"error":{"code":-2011,"msg":"Unknown order sent."}})";
    auto first = handle(reply, pending);
    ASSERT_TRUE(first && error_of(*first));
    EXPECT_EQ(error_of(*first)->kind, "Cancel");
    auto second = handle(reply, pending);
    ASSERT_TRUE(second && error_of(*second));
    EXPECT_EQ(error_of(*second)->kind, "Place");
    EXPECT_EQ(error_of(*second)->client_order_id, "");
    EXPECT_EQ(error_of(*second)->error, ApiError::order_not_found());
}

TEST_F(BinanceWsReplies, TraceLinesHideSecrets) {
    PendingTable pending = table({});
    handle(R"({"id":"logon_1","status":200,"result":{"apiKey":"k","signature":"s3cr3t","listenKey":"lk"}})", pending);
    handle(R"({"id":"req_1","signature":"s3cr3t")", pending);  // unreadable: logged at WARN
    bool seen = false;
    for (const auto& e : logs_.events()) {
        for (const auto& [k, v] : e.fields) {
            EXPECT_EQ(v.find("s3cr3t"), std::string::npos) << e.message;
            EXPECT_EQ(v.find("\"lk\""), std::string::npos) << e.message;
        }
        seen = seen || e.message == "ws_api response";
    }
    EXPECT_TRUE(seen);
}

TEST(BinanceWsRepliesClassify, ExpectedRejections) {
    EXPECT_TRUE(is_expected_rejection(ApiError::order_not_found()));
    EXPECT_TRUE(is_expected_rejection(ApiError::too_many_orders()));
    EXPECT_TRUE(is_expected_rejection(ApiError::post_only_rejected()));
    EXPECT_TRUE(is_expected_rejection(ApiError::insufficient_margin()));
    EXPECT_TRUE(is_expected_rejection(ApiError::api(-2010, "x")));
    EXPECT_FALSE(is_expected_rejection(ApiError::api(-2011, "x")));
    EXPECT_FALSE(is_expected_rejection(ApiError::rate_limited()));
    EXPECT_FALSE(is_expected_rejection(ApiError::network("send failed")));
    EXPECT_FALSE(is_expected_rejection(ApiError::parse("x")));
}

}  // namespace
}  // namespace corvanite::ws_api::binance::ws_replies_test
