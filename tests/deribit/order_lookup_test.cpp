// Asking Deribit about one order by its label, through the adapter's lookup source against a
// loopback venue: the documented get_order_state_by_label answers (open, part-filled, filled,
// cancelled), the empty list of a label the venue does not know, and failures that answer
// nothing; a spot pair the venue does not list under its quote is asked under its base.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::deribit::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

constexpr const char* kPath = "/api/v2/private/get_order_state_by_label";

// One order in the documented shape of get_order_state_by_label's result.
std::string order(const char* instrument, const char* state, double filled, double avg) {
    return std::string(R"({"amount":37,"api":true,"average_price":)") + std::to_string(avg) +
           R"(,"creation_timestamp":1550219749176,"direction":"sell","filled_amount":)" + std::to_string(filled) +
           R"(,"instrument_name":")" + instrument +
           R"(","is_liquidation":false,"is_rebalance":false,"label":"cv-d-1","last_update_timestamp":1550219810944,"max_show":37,"order_id":"ETH-331562","order_state":")" +
           state + R"(","order_type":"limit","post_only":false,"price":118.94,"reduce_only":false,"time_in_force":"good_til_cancelled"})";
}
HttpResponse answer(const std::string& orders) {
    return HttpResponse::json(200, R"({"jsonrpc":"2.0","result":[)" + orders + R"(],"usIn":1,"usOut":2,"usDiff":1,"testnet":false})");
}

class DeribitOrderLookup : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("deribit.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("deribit.live.ws", "ws://127.0.0.1:1"));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }

    api_module::OrderLookupSource source(InstrumentKind kind) {
        adapters.push_back(api_module::deribit::new_adapter(deribit_test::test_credential(), {}, io.ex(),
                                                            api_module::ApiSettings{1, 60, 360}, false, kind));
        return api_module::deribit::order_lookup_source(adapters.back());
    }

    // Each row answers the label query under each currency in `currencies` in turn.
    void run(const api_module::OrderLookupSource& src, const Symbol& symbol, const std::vector<std::string>& currencies,
             const std::vector<std::pair<Row, std::vector<HttpResponse>>>& rows) {
        ASSERT_TRUE(src.look_up);
        EXPECT_EQ(src.base_url, server.url());
        for (const auto& [row, answers] : rows) {
            api::host_backoff::clear();
            server.clear();
            server.route("GET", "/api/v2/public/auth", HttpResponse::json(200, deribit_test::auth_reply("tok", 900)));
            for (std::size_t i = 0; i < answers.size(); ++i) {
                server.route("GET", std::string(kPath) + "?currency=" + currencies[i] + "&label=cv-d-1", answers[i]);
            }
            const auto got = runtime::block_on(io.ex(), src.look_up(symbol, "cv-d-1"));
            std::size_t asked = 0;
            for (const auto& req : server.requests()) asked += req.path() == kPath ? 1 : 0;
            EXPECT_EQ(asked, answers.size()) << row.name;
            check(row, got, {symbol, "cv-d-1", "ETH-331562"});
        }
    }

    test_support::IoThreads io{2};
    HttpServer server;
    std::vector<api_module::deribit::DeribitAdapter> adapters;
};

TEST_F(DeribitOrderLookup, PerpetualByLabel) {
    const char* perp = "ETH_USDC-PERPETUAL";
    const std::vector<std::pair<Row, std::vector<HttpResponse>>> rows = {
        {{"open", {}, found(OrderStatus::New, 37, 0, 0, Side::Sell)}, {answer(order(perp, "open", 0, 0))}},
        {{"part filled", {}, found(OrderStatus::PartiallyFilled, 37, 12, 118.94, Side::Sell)},
         {answer(order(perp, "open", 12, 118.94))}},
        {{"filled", {}, found(OrderStatus::Filled, 37, 37, 118.94, Side::Sell)}, {answer(order(perp, "filled", 37, 118.94))}},
        {{"cancelled", {}, found(OrderStatus::Canceled, 37, 5, 118.94, Side::Sell)},
         {answer(order(perp, "cancelled", 5, 118.94))}},
        {{"rejected", {}, found(OrderStatus::Canceled, 37, 0, 0, Side::Sell)}, {answer(order(perp, "rejected", 0, 0))}},
        {{"no such label", {}, not_known()}, {answer("")}},
        {{"label on another instrument", {}, not_known()}, {answer(order("BTC_USDC-PERPETUAL", "open", 0, 0))}},
        {{"too many requests", {}, failed(ApiError::RateLimited)},
         {HttpResponse::json(200, R"({"jsonrpc":"2.0","error":{"message":"too_many_requests","code":10028},"testnet":false})")}},
        {{"engine busy", {}, failed(ApiError::Api, 10047)},
         {HttpResponse::json(200, R"({"jsonrpc":"2.0","error":{"message":"matching_engine_queue_full","code":10047},"testnet":false})")}},
        {{"server page", {}, failed(ApiError::Parse)}, {HttpResponse::text(502, "<html>Bad Gateway</html>")}},
    };
    run(source(InstrumentKind::Perpetual), Symbol{"eth", "usdc"}, {"USDC"}, rows);
}

TEST_F(DeribitOrderLookup, SpotByLabelUnderTheQuoteThenTheBase) {
    const char* pair = "ETH_USDT";
    const std::vector<std::pair<Row, std::vector<HttpResponse>>> rows = {
        {{"listed under the quote", {}, found(OrderStatus::PartiallyFilled, 37, 12, 118.94, Side::Sell)},
         {answer(order(pair, "open", 12, 118.94))}},
        {{"listed under the base", {}, found(OrderStatus::Filled, 37, 37, 118.94, Side::Sell)},
         {answer(""), answer(order(pair, "filled", 37, 118.94))}},
        {{"in neither", {}, not_known()}, {answer(""), answer("")}},
        {{"base refused", {}, failed(ApiError::RateLimited)},
         {answer(""), HttpResponse::json(429, R"({"jsonrpc":"2.0","error":{"message":"too_many_requests","code":10028}})")}},
    };
    run(source(InstrumentKind::Spot), Symbol{"eth", "usdt"}, {"USDT", "ETH"}, rows);
}

}  // namespace
}  // namespace corvanite::deribit::order_lookup_test
