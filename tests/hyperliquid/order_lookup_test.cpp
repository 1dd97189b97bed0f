// Asking Hyperliquid about one order by its cloid, through the adapter's lookup source against a
// loopback venue, for a perpetual and a spot pair: the documented orderStatus answers (open,
// part-filled, filled, cancelled by the venue), "unknownOid", and failures that answer nothing.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/lookup_rows.hpp"

namespace corvanite::hyperliquid::order_lookup_test {
namespace {

using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;
using namespace test_support::lookup_rows;

constexpr const char* kUser = "0x14791697260e4c9a71f18484c9f997b308e59325";
constexpr const char* kCloid = "0x1234567890abcdef1234567890abcdef";

// orderStatus as documented.
HttpResponse status_of(const char* coin, const char* status, const char* sz) {
    return HttpResponse::json(200, std::string(R"({"status":"order","order":{"order":{"coin":")") + coin +
                                       R"(","side":"A","limitPx":"2412.7","sz":")" + sz +
                                       R"(","oid":1,"timestamp":1724361546645,"triggerCondition":"N/A","isTrigger":false,"triggerPx":"0.0","children":[],"isPositionTpsl":false,"reduceOnly":false,"orderType":"Limit","origSz":"0.0076","tif":"Gtc","cloid":")" +
                                       kCloid + R"("},"status":")" + status + R"(","statusTimestamp":1724361546999}})");
}

class HyperliquidOrderLookup : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("hyperliquid.live.ws", "ws://127.0.0.1:1"));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }

    void run(InstrumentKind kind, const Symbol& symbol, const std::vector<Row>& rows) {
        credential::HyperliquidCredential c{kind == InstrumentKind::Spot ? "hyperliquid-spot" : "hyperliquid-perp", kUser,
                                            "0x0123456789012345678901234567890123456789012345678901234567890123",
                                            std::nullopt, std::nullopt};
        adapters.push_back(api_module::hyperliquid::make(std::move(c), {}, io.ex(), api_module::ApiSettings{}, kind,
                                                         false, false, {{symbol, 0}}));
        // The warm-up names a spot pair's "@<index>" coin from the spot meta.
        client::set_coin_map(adapters.back().client, {{"@107", Symbol{"hype", "usdc"}}});
        const auto source = api_module::hyperliquid::order_lookup_source(adapters.back());
        ask_each(io.ex(), server, source, "POST", "/info", rows, {symbol, kCloid, "1"}, [](const test_support::HttpRequest& req) {
            EXPECT_EQ(boost::json::parse(req.body), boost::json::parse(std::string(R"({"type":"orderStatus","user":")") +
                                                                       kUser + R"(","oid":")" + kCloid + R"("})"));
        });
    }

    test_support::IoThreads io{2};
    HttpServer server;
    std::vector<api_module::hyperliquid::HyperliquidAdapter> adapters;
};

TEST_F(HyperliquidOrderLookup, PerpetualOrderStatusByCloid) {
    const std::vector<Row> rows = {
        {"open", status_of("ETH", "open", "0.0076"), found(OrderStatus::New, 0.0076, 0, 0, Side::Sell)},
        {"part filled", status_of("ETH", "open", "0.0026"), found(OrderStatus::PartiallyFilled, 0.0026, 0.005, 0, Side::Sell)},
        {"filled", status_of("ETH", "filled", "0.0"), found(OrderStatus::Filled, 0.0, 0.0076, 0, Side::Sell)},
        {"cancelled by the venue", status_of("ETH", "marginCanceled", "0.0026"),
         found(OrderStatus::Canceled, 0.0026, 0.005, 0, Side::Sell)},
        {"unknown", HttpResponse::json(200, R"({"status":"unknownOid"})"), not_known()},
        {"rate limited", HttpResponse::json(429, "null").with_header("Retry-After", "1"), failed(ApiError::RateLimited)},
        {"server error", HttpResponse::text(500, "internal error"), failed(ApiError::Api, 500)},
    };
    run(InstrumentKind::Perpetual, Symbol{"eth", "usdc"}, rows);
}

TEST_F(HyperliquidOrderLookup, SpotOrderStatusByCloid) {
    const std::vector<Row> rows = {
        {"open", status_of("@107", "open", "0.0076"), found(OrderStatus::New, 0.0076, 0, 0, Side::Sell)},
        {"filled", status_of("@107", "filled", "0.0"), found(OrderStatus::Filled, 0.0, 0.0076, 0, Side::Sell)},
        {"rejected", status_of("@107", "rejected", "0.0076"), found(OrderStatus::Canceled, 0.0076, 0, 0, Side::Sell)},
        {"unknown", HttpResponse::json(200, R"({"status":"unknownOid"})"), not_known()},
        {"unknown coin", status_of("@999", "open", "0.0076"), failed(ApiError::Parse)},
    };
    run(InstrumentKind::Spot, Symbol{"hype", "usdc"}, rows);
}

}  // namespace
}  // namespace corvanite::hyperliquid::order_lookup_test
