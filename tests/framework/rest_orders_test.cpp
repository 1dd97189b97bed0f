// The shared REST order path, driven through a small test venue on the loopback HTTP server:
// one outcome per request whatever the answer (none, unreadable, refused, late), the local
// refusals that send nothing, and the admission in front of it.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/http_errors.hpp"
#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/net/http_client.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/rest_orders.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module::rest_orders {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
namespace jr = api::json_read;
using primitives::ApiError;
using primitives::OpenOrder;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

// The test venue: POST /order {"id":..} or POST /cancel {"id":..}; an answer
// {"orderId":"…"} is an order, {"accepted":true} a bare acceptance, {"error":n} a refusal.
boost::asio::awaitable<ApiResult<bj::value>> test_send(net::HttpClient http, std::string base, RestCall call) {
    net::HttpRequest request;
    request.method = net::Method::Post;
    request.url = base + call.path;
    request.body = std::move(call.body);
    auto sent = co_await http.send(std::move(request));
    if (!sent) co_return tl::unexpected(api::transport_error(sent.error()));
    if (sent->status == 429) co_return tl::unexpected(ApiError::rate_limited());
    co_return api::parse_json_body(sent->body);
}

std::shared_ptr<RestVenue> test_venue(net::HttpClient http, std::string base, bool amends = false) {
    auto v = std::make_shared<RestVenue>();
    v->build = [](const ws_api::WsApiRequest& r) -> ApiResult<RestCall> {
        const std::string& id = ws_api::client_order_id(r);
        if (id == "refuse-me") return tl::unexpected(ApiError::parse("builder says no"));
        const bool cancel = ws_api::request_type(r) == ws_api::RequestType::Cancel;
        return RestCall{"POST", cancel ? "/cancel" : "/order", {}, R"({"id":)" + json_text::quote(id) + "}"};
    };
    v->send = [http, base](RestCall call) { return test_send(http, base, std::move(call)); };
    v->read = [](const ws_api::WsApiRequest& r, const bj::value& data) -> Reply {
        const bj::object* o = data.if_object();
        if (o == nullptr) return tl::unexpected(ApiError::parse("reply is not an object"));
        if (auto code = jr::integer_field(*o, "error")) return tl::unexpected(ApiError::api(static_cast<int>(*code), "no"));
        if (jr::boolean_field(*o, "accepted") == true) return std::optional<OpenOrder>();
        auto id = jr::text_field(*o, "orderId");
        if (!id) return tl::unexpected(ApiError::parse("reply carries no orderId"));
        OpenOrder open;
        open.symbol = ws_api::symbol(r);
        open.order_id = std::string(*id);
        open.client_order_id = ws_api::client_order_id(r);
        return std::optional<OpenOrder>(std::move(open));
    };
    v->amends = amends;
    return v;
}

class RestOrdersTest : public ::testing::Test {
protected:
    HttpServer server;
    pool_test::Runtime rt;
    pool_test::Events events;

    std::shared_ptr<RestVenue> venue(bool amends = false) {
        return test_venue(net::HttpClient(rt.ex()), server.url(), amends);
    }
    RestOrderPath path(bool amends = false) { return RestOrderPath(rt.ex(), events.tx, venue(amends)); }
    void run(std::shared_ptr<RestVenue> v, ws_api::WsApiRequest r) {
        runtime::spawn(rt.ex(), run_request(std::move(v), std::move(r), events.tx));
    }
};

TEST_F(RestOrdersTest, EveryAnswerEndsInOneOutcome) {
    struct Case {
        std::string name;
        HttpResponse answer;
        bool cancel;
        std::string kind;  // the one event, "" for none
        std::optional<ApiError::Kind> error;
    };
    const std::vector<Case> cases = {
        {"order read", HttpResponse::json(200, R"({"orderId":"77"})"), false, "OrderResponse", std::nullopt},
        {"venue refusal", HttpResponse::json(200, R"({"error":40001})"), false, "PlaceOrderError", ApiError::Api},
        {"unreadable reply", HttpResponse::json(200, R"({"status":"maybe"})"), false, "PlaceOrderError",
         ApiError::Parse},
        {"not json", HttpResponse::text(502, "<html>bad gateway</html>"), false, "PlaceOrderError", ApiError::Parse},
        {"rate limited", HttpResponse::json(429, "{}"), false, "PlaceOrderError", ApiError::RateLimited},
        {"connection dropped", HttpResponse::close_connection(), false, "PlaceOrderError", ApiError::Network},
        {"cancel accepted", HttpResponse::json(200, R"({"accepted":true})"), true, "", std::nullopt},
        {"cancel answered with the order", HttpResponse::json(200, R"({"orderId":"9"})"), true, "OrderResponse",
         std::nullopt},
        {"cancel of an unknown order", HttpResponse::json(200, R"({"error":1})"), true, "CancelOrderError",
         ApiError::Api},
    };
    std::size_t expected_events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue("POST", c.cancel ? "/cancel" : "/order", c.answer);
        const std::string id = "id-" + c.name;
        if (c.cancel) {
            run(venue(), ws_api::req::Cancel{Symbol{"btc", "usdt"}, id});
        } else {
            run(venue(), ws_api::req::Place{pool_test::order(id)});
        }
        if (!c.kind.empty()) ++expected_events;
        // The next case starts once this one has ended: its request was answered and its
        // event (if any) is in.
        ASSERT_TRUE(pool_test::eventually([&] { return events.all().size() == expected_events; }));
        test_support::quiet_for(30ms);
        auto all = events.all();
        ASSERT_EQ(all.size(), expected_events) << "a second outcome";
        if (c.kind.empty()) continue;
        EXPECT_EQ(all.back().kind, c.kind);
        EXPECT_EQ(all.back().client_order_id, id);
        if (c.error) {
            ASSERT_TRUE(all.back().error);
            EXPECT_EQ(all.back().error->kind(), *c.error) << all.back().error->message();
        }
    }
}

TEST_F(RestOrdersTest, APlacementWithoutAnswerTimesOutOnTheRuntimeClock) {
    runtime::TestClock clock;
    server.route("POST", "/order", HttpResponse::json(200, R"({"orderId":"1"})").after(20s));
    run(venue(), ws_api::req::Place{pool_test::order("slow")});
    ASSERT_TRUE(server.wait_for_requests(1));
    clock.advance(29s);
    test_support::quiet_for(30ms);
    EXPECT_TRUE(events.all().empty());
    clock.advance(1s);
    ASSERT_TRUE(events.wait_for(1));
    test_support::quiet_for(30ms);
    auto all = events.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].kind, "PlaceOrderError");
    EXPECT_EQ(all[0].client_order_id, "slow");
    EXPECT_EQ(all[0].error->kind(), ApiError::Timeout);
    server.drop_connections();
}

TEST_F(RestOrdersTest, LocalRefusalsSendNothing) {
    auto nan = pool_test::order("nan");
    nan.price = std::numeric_limits<double>::quiet_NaN();
    auto zero = pool_test::order("zero");
    zero.size = 0.0;
    auto negative = pool_test::order("neg");
    negative.price = -1.0;
    auto infinite = pool_test::order("inf");
    infinite.size = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<ws_api::WsApiRequest, std::string>> cases = {
        {ws_api::req::Place{pool_test::order("")}, "empty client order id"},
        {ws_api::req::Cancel{Symbol{"btc", "usdt"}, ""}, "empty client order id"},
        {ws_api::req::Place{nan}, "invalid price: NaN"},
        {ws_api::req::Place{negative}, "invalid price: -1.0"},
        {ws_api::req::Place{zero}, "invalid size: 0.0"},
        {ws_api::req::Modify{infinite}, "invalid size: inf"},
        {ws_api::req::Place{pool_test::order("refuse-me")}, "builder says no"},
    };
    for (const auto& [request, text] : cases) run(venue(true), request);
    ASSERT_TRUE(events.wait_for(cases.size()));
    std::vector<std::string> texts;
    for (const auto& e : events.all()) {
        ASSERT_TRUE(e.error);
        EXPECT_EQ(e.error->kind(), ApiError::Parse);
        texts.push_back(e.error->text());
    }
    for (const auto& [request, text] : cases) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
    test_support::quiet_for(30ms);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(RestOrdersTest, AdmissionWindowsBackOffAndAmends) {
    server.set_default(HttpResponse::json(200, R"({"accepted":true})"));
    Admission admission(60, 360);
    auto orders = path(/*amends=*/false);
    int admitted = 0;
    for (int i = 0; i < 61; ++i) {
        std::string id = std::to_string(i);
        id.insert(0, 1, 'o');
        admitted += orders.submit_order(admission, pool_test::order(std::move(id)));
    }
    EXPECT_EQ(admitted, 60);
    // A full window admits no exception, reduce-only or not; cancels ignore the windows.
    EXPECT_FALSE(orders.submit_order(admission, pool_test::order("r", /*reduce_only=*/true)));
    EXPECT_TRUE(orders.submit_cancel(admission, Symbol{"btc", "usdt"}, "o1"));
    EXPECT_EQ(admission.window_10s_count, 60u);
    // No amend on this venue: refused without counting.
    admission.reset_window_10s();
    EXPECT_FALSE(orders.submit_amend(admission, pool_test::order("o2")));
    EXPECT_EQ(admission.window_10s_count, 0u);

    admission.block_until(utils::now_ms() + 60000);
    EXPECT_FALSE(orders.submit_order(admission, pool_test::order("plain")));
    EXPECT_TRUE(orders.submit_order(admission, pool_test::order("reduce", /*reduce_only=*/true)));
    EXPECT_FALSE(orders.submit_cancel(admission, Symbol{"btc", "usdt"}, "o3"));
    ASSERT_TRUE(server.wait_for_requests(62));

    auto amending = path(/*amends=*/true);
    Admission fresh(60, 360);
    EXPECT_TRUE(amending.submit_amend(fresh, pool_test::order("m")));
    EXPECT_EQ(fresh.window_1m_count, 1u);
}

TEST_F(RestOrdersTest, ATaskDroppedWithItsRuntimeStillAnswers) {
    server.route("POST", "/order", HttpResponse::json(200, R"({"orderId":"1"})").after(5s));
    {
        pool_test::Runtime doomed;
        runtime::spawn(doomed.ex(), run_request(test_venue(net::HttpClient(doomed.ex()), server.url()),
                                                ws_api::req::Place{pool_test::order("orphan")}, events.tx));
        ASSERT_TRUE(server.wait_for_requests(1));
    }
    ASSERT_TRUE(events.wait_for(1));
    auto all = events.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].client_order_id, "orphan");
    EXPECT_TRUE(all[0].error->is_unknown_outcome());
    server.drop_connections();
}

}  // namespace
}  // namespace corvanite::api_module::rest_orders
