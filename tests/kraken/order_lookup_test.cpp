// Asking Kraken about one order by its client id, through the adapter's lookup source against a
// loopback venue: the documented answers of a working, a part-filled and a filled order, the
// venue not knowing the order, and failures that answer nothing.
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"
#include "tests/support/patience.hpp"

namespace corvanite::kraken::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

class KrakenOrderLookup : public ::testing::Test {
protected:
    void SetUp() override { api::host_backoff::clear(); }
    void TearDown() override { api::host_backoff::clear(); }

    test_support::IoThreads io{2};
    HttpServer server;
};

// Futures orders/status, in the documented shape: an order the venue holds, an ended order it
// still lists for a few seconds, and an empty list once it no longer does.
std::string futures_status(const char* status, double filled, const char* last_update) {
    return std::string(R"({"result":"success","serverTime":"2024-05-01T10:00:01.000Z","orders":[{"order":{"type":"ORDER","orderId":"3c90c3cc-0d44-4b50-8888-8dd25736052a","cliOrdId":"cv-f-1","symbol":"PF_XBTUSD","side":"sell","quantity":0.5,"filled":)") +
           std::to_string(filled) + R"(,"limitPrice":60000,"reduceOnly":false,"timestamp":"2024-05-01T09:59:58.000Z","lastUpdateTimestamp":")" +
           last_update + R"("},"status":")" + status + R"(","updateReason":null,"error":null}]})";
}

TEST_F(KrakenOrderLookup, FuturesOrderStatusByClientId) {
    const Symbol btc_usd{"btc", "usd"};
    const std::vector<Row> rows = {
        {"working", HttpResponse::json(200, futures_status("ENTERED_BOOK", 0, "2024-05-01T09:59:58.000Z")),
         found(OrderStatus::New, 0.5, 0.0, 0.0, Side::Sell)},
        {"part filled", HttpResponse::json(200, futures_status("ENTERED_BOOK", 0.2, "2024-05-01T10:00:00.500Z")),
         found(OrderStatus::PartiallyFilled, 0.5, 0.2, 0.0, Side::Sell)},
        {"filled", HttpResponse::json(200, futures_status("FULLY_EXECUTED", 0.5, "2024-05-01T10:00:00.900Z")),
         found(OrderStatus::Filled, 0.5, 0.5, 0.0, Side::Sell)},
        {"cancelled", HttpResponse::json(200, futures_status("CANCELLED", 0.1, "2024-05-01T10:00:00.900Z")),
         found(OrderStatus::Canceled, 0.5, 0.1, 0.0, Side::Sell)},
        {"not listed", HttpResponse::json(200, R"({"result":"success","serverTime":"2024-05-01T10:00:01.000Z","orders":[]})"),
         not_known()},
        {"server failure", HttpResponse::text(502, ""), failed(ApiError::Api, 502)},
        {"server page", HttpResponse::text(503, "<html>Service Unavailable</html>"),
         failed(ApiError::Parse)},
        {"rate limit", HttpResponse::json(200, R"({"result":"error","error":"apiLimitExceeded","serverTime":"2024-05-01T10:00:01.000Z"})"),
         failed(ApiError::RateLimited)},
        {"unreadable", HttpResponse::json(200, R"({"result":"success","serverTime":"2024-05-01T10:00:01.000Z"})"),
         failed(ApiError::Parse)},
    };
    auto adapter = api_module::kraken::new_adapter(kraken_test::futures_at(io.ex(), server.url()), {}, io.ex());
    const auto source = api_module::kraken::order_lookup_source(adapter);
    ask_each(io.ex(), server, source, "POST", "/derivatives/api/v3/orders/status", rows,
             {btc_usd, "cv-f-1", "3c90c3cc-0d44-4b50-8888-8dd25736052a"}, [](const test_support::HttpRequest& req) {
                 EXPECT_EQ(req.query(), "cliOrdIds=cv-f-1");
                 EXPECT_FALSE(req.headers.value("Authent").empty());
             });
}

// Spot OpenOrders and ClosedOrders restricted to the cl_ord_id, in the documented shape, on a
// pair quoted in XBT.
std::string spot_order(const char* status, const char* vol_exec, const char* avg, const char* closetm) {
    return std::string(R"({"OQCLML-BW3P3-BUCMWZ":{"refid":null,"userref":0,"cl_ord_id":"cv-s-1","status":")") + status +
           R"(","opentm":1688666559.8974,"closetm":)" + closetm +
           R"(,"starttm":0,"expiretm":0,"descr":{"pair":"ETHXBT","type":"buy","ordertype":"limit","price":"0.0521","price2":"0","leverage":"none","order":"buy 2.50000000 ETHXBT @ limit 0.0521","close":""},"vol":"2.50000000","vol_exec":")" +
           vol_exec + R"(","cost":"0","fee":"0","price":")" + avg + R"(","stopprice":"0.00000","limitprice":"0.00000","misc":"","oflags":"fciq"}})";
}
std::string open_list(const std::string& orders) { return R"({"error":[],"result":{"open":)" + orders + "}}"; }
std::string closed_list(const std::string& orders) {
    return R"({"error":[],"result":{"closed":)" + orders + R"(,"count":)" + (orders == "{}" ? "0" : "1") + "}}";
}

TEST_F(KrakenOrderLookup, SpotOpenThenClosedOrdersByClientIdOnAnXbtQuotedPair) {
    registry::register_symbol(primitives::Exchange::Kraken, "ETHXBT", Symbol{"eth", "btc"});
    const Symbol eth_btc{"eth", "btc"};
    const HttpResponse none_open = HttpResponse::json(200, open_list("{}"));
    struct SpotRow {
        Row row;
        HttpResponse open;
        std::optional<HttpResponse> closed;  // none: the open list must have answered
    };
    const std::vector<SpotRow> rows = {
        {{"working", {}, found(OrderStatus::New, 2.5, 0, 0, Side::Buy)},
         HttpResponse::json(200, open_list(spot_order("open", "0.00000000", "0.00000", "0"))), std::nullopt},
        {{"part filled", {}, found(OrderStatus::PartiallyFilled, 2.5, 1.0, 0.0521, Side::Buy)},
         HttpResponse::json(200, open_list(spot_order("open", "1.00000000", "0.05210", "0"))), std::nullopt},
        {{"filled", {}, found(OrderStatus::Filled, 2.5, 2.5, 0.0521, Side::Buy)}, none_open,
         HttpResponse::json(200, closed_list(spot_order("closed", "2.50000000", "0.05210", "1688666600.1234")))},
        {{"cancelled", {}, found(OrderStatus::Canceled, 2.5, 0.5, 0.0521, Side::Buy)}, none_open,
         HttpResponse::json(200, closed_list(spot_order("canceled", "0.50000000", "0.05210", "1688666600.1234")))},
        {{"in neither list", {}, not_known()}, none_open, HttpResponse::json(200, closed_list("{}"))},
        {{"open list refused", {}, failed(ApiError::RateLimited)},
         HttpResponse::json(200, R"({"error":["EAPI:Rate limit exceeded"]})"), std::nullopt},
        {{"closed list fails", {}, failed(ApiError::Api, 503)}, none_open,
         HttpResponse::json(503, R"({"error":["EService:Unavailable"]})")},
    };
    auto adapter = api_module::kraken_spot::new_adapter(kraken_test::spot_at(io.ex(), server.url()), {},
                                                        api_module::make_shared_symbols(), {}, io.ex());
    const auto source = api_module::kraken_spot::order_lookup_source(adapter);
    ASSERT_TRUE(source.look_up);
    EXPECT_EQ(source.base_url, server.url());
    for (const SpotRow& r : rows) {
        api::host_backoff::clear();
        server.clear();
        server.route("POST", "/0/private/OpenOrders", r.open);
        if (r.closed) server.route("POST", "/0/private/ClosedOrders", *r.closed);
        const auto got = runtime::block_on(io.ex(), source.look_up(eth_btc, "cv-s-1"));
        const auto asked = server.requests();
        ASSERT_EQ(asked.size(), r.closed ? 2u : 1u) << r.row.name;
        for (const auto& req : asked) EXPECT_TRUE(req.body.ends_with("&cl_ord_id=cv-s-1")) << r.row.name << " " << req.body;
        check(r.row, got, {eth_btc, "cv-s-1", "OQCLML-BW3P3-BUCMWZ"});
    }
}

// TradesHistory names only the txid: QueryOrders by it answers the order keyed by that txid, its
// cl_ord_id named, as documented.
TEST_F(KrakenOrderLookup, SpotQueryOrdersByTxidNamesTheClientId) {
    registry::register_symbol(primitives::Exchange::Kraken, "ETHXBT", Symbol{"eth", "btc"});
    const Symbol eth_btc{"eth", "btc"};
    const auto queried = [](const std::string& orders) { return R"({"error":[],"result":)" + orders + "}"; };
    const std::vector<Row> rows = {
        {"working", HttpResponse::json(200, queried(spot_order("open", "0.00000000", "0.00000", "0"))),
         found(OrderStatus::New, 2.5, 0, 0, Side::Buy)},
        {"filled", HttpResponse::json(200, queried(spot_order("closed", "2.50000000", "0.05210", "1688666600.1234"))),
         found(OrderStatus::Filled, 2.5, 2.5, 0.0521, Side::Buy)},
        {"not held", HttpResponse::json(200, queried("{}")), not_known()},
        {"unknown order", HttpResponse::json(200, R"({"error":["EOrder:Unknown order"]})"), not_known()},
        {"rate limit", HttpResponse::json(200, R"({"error":["EAPI:Rate limit exceeded"]})"), failed(ApiError::RateLimited)},
        {"unreadable", HttpResponse::json(200, R"({"error":[]})"), failed(ApiError::Parse)},
    };
    auto adapter = api_module::kraken_spot::new_adapter(kraken_test::spot_at(io.ex(), server.url()), {},
                                                        api_module::make_shared_symbols(), {}, io.ex());
    const auto source = api_module::kraken_spot::order_lookup_source(adapter);
    ASSERT_TRUE(source.look_up_by_id);
    for (const Row& row : rows) {
        api::host_backoff::clear();
        server.clear();
        server.route("POST", "/0/private/QueryOrders", row.answer);
        const auto got = runtime::block_on(io.ex(), source.look_up_by_id(eth_btc, "OQCLML-BW3P3-BUCMWZ"));
        ASSERT_EQ(server.requests().size(), 1u) << row.name;
        EXPECT_TRUE(server.last_request().body.ends_with("&txid=OQCLML-BW3P3-BUCMWZ")) << server.last_request().body;
        check(row, got, {eth_btc, "cv-s-1", "OQCLML-BW3P3-BUCMWZ"});
    }
}

// The next event the adapter posts, waited for as long as a loaded machine may need.
std::optional<events::ExecutorEvent> next_event(events::EventReceiver& rx) {
    const auto give_up = std::chrono::steady_clock::now() + test_support::kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto e = rx.try_recv()) return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

TEST_F(KrakenOrderLookup, TheExecutorHearsOnlyTheAnswerAfterARefusalIsAskedAgain) {
    runtime::TestClock clock;
    auto [tx, rx] = events::event_channel();
    api_module::ApiModule api(api_module::kraken::new_adapter(kraken_test::futures_at(io.ex(), server.url()), tx, io.ex()));
    const Symbol btc_usd{"btc", "usd"};
    const std::string path = "/derivatives/api/v3/orders/status";
    struct Case {
        const char* name;
        HttpResponse answer;
        bool known;
    };
    const Case cases[] = {
        {"found after a refusal", HttpResponse::json(200, futures_status("ENTERED_BOOK", 0.2, "2024-05-01T10:00:00.500Z")), true},
        {"not known after a refusal",
         HttpResponse::json(200, R"({"result":"success","serverTime":"2024-05-01T10:00:01.000Z","orders":[]})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api::host_backoff::clear();
        server.clear();
        server.enqueue("POST", path, HttpResponse::text(502, ""));
        server.route("POST", path, c.answer);
        ASSERT_TRUE(api.look_up_order(btc_usd, "cv-f-1"));
        auto refused = next_event(rx);
        ASSERT_TRUE(refused);
        const auto* error = std::get_if<events::ev::RestQueryError>(&*refused);
        ASSERT_NE(error, nullptr) << "a refusal is no answer";
        EXPECT_EQ(error->operation, api_module::kOpLookUpOrder);
        clock.advance(std::chrono::milliseconds(api_module::kLookUpRetryFirstMs));
        auto answered = next_event(rx);
        ASSERT_TRUE(answered);
        const auto* looked = std::get_if<events::ev::OrderLookedUp>(&*answered);
        ASSERT_NE(looked, nullptr);
        EXPECT_EQ(looked->client_order_id, "cv-f-1");
        EXPECT_EQ(looked->symbol, btc_usd);
        ASSERT_EQ(looked->order != nullptr, c.known);
        if (c.known) {
            EXPECT_EQ(looked->order->status, OrderStatus::PartiallyFilled);
            EXPECT_DOUBLE_EQ(looked->order->filled_size, 0.2);
        }
        EXPECT_EQ(server.request_count(), 2u);
    }
}

}  // namespace
}  // namespace corvanite::kraken::order_lookup_test
