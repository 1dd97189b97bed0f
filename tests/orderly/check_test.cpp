// Orderly in `check`: the signed holding probe, the instrument and open-order arms, the testnet
// host and the names that select Orderly, against loopback servers standing in for the hosts.
#include <string>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/listings.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::orderly::check_test {
namespace {

using namespace orderly_test;
using test_support::HttpResponse;
using test_support::HttpServer;

public_config::ExchangeCredentials entry(bool testnet = false) {
    public_config::ExchangeCredentials e;
    e.enabled = true;
    e.api_key = std::string(kAccountId);
    e.api_secret = std::string(kSeedB58);
    e.api_passphrase = "woofi_pro";
    e.testnet = testnet;
    return e;
}

class OrderlyCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("orderly.live.rest", live.url()));
        ASSERT_TRUE(endpoints::set_override("orderly.testnet.rest", test.url()));
    }
    void TearDown() override { endpoints::reset(); }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return runtime::block_on(io.ex(), std::move(task));
    }

    test_support::IoThreads io;
    HttpServer live;
    HttpServer test;
};

TEST_F(OrderlyCheckTest, HoldingProbeIsSignedAndCountsBalances) {
    live.route("GET", "/v1/client/holding", HttpResponse::json(200, fixture("holding.json")));
    auto r = run(pub_cli::check::check_account("orderly-woofi_pro", entry()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "2 asset balances returned");
    ASSERT_EQ(live.request_count(), 1u);
    const auto req = live.last_request();
    EXPECT_EQ(req.target, "/v1/client/holding");
    EXPECT_EQ(req.headers.get("orderly-account-id"), std::string(kAccountId));
    EXPECT_EQ(req.headers.get("orderly-key"), "ed25519:" + std::string(kPublicB58));
    EXPECT_TRUE(req.headers.get("orderly-timestamp"));
    EXPECT_TRUE(req.headers.get("orderly-signature"));
}

TEST_F(OrderlyCheckTest, NamesTestnetAndFailures) {
    // Any name of seven or more characters starting "orderly" is Orderly; the name is case-sensitive.
    test.route("GET", "/v1/client/holding", HttpResponse::json(200, fixture("holding.json")));
    for (const char* name : {"orderly", "orderlyx", "orderly-demo"}) {
        auto r = run(pub_cli::check::check_account(name, entry(true)));
        EXPECT_EQ(r, std::string("2 asset balances returned")) << name;
    }
    EXPECT_EQ(live.request_count(), 0u);
    auto r = run(pub_cli::check::check_account("Orderly-x", entry()));
    EXPECT_EQ(r, tl::unexpected(std::string("unsupported exchange: Orderly-x")));

    live.route("GET", "/v1/client/holding",
               HttpResponse::json(401, R"({"success":false,"code":-1002,"message":"orderly key error"})"));
    r = run(pub_cli::check::check_account("orderly-woofi_pro", entry()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("orderly key error"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find(kSeedB58), std::string::npos);
}

TEST_F(OrderlyCheckTest, InstrumentAndOpenOrderListings) {
    live.route("GET", "/v1/public/info", HttpResponse::json(200, fixture("public_info.json")));
    live.route("GET", "/v1/orders", HttpResponse::json(200, fixture("orders_incomplete.json")));
    public_config::PublicConfig config;
    config.exchanges.emplace("orderly-woofi_pro", entry());

    auto instruments = run(pub_cli::check::instrument_report(config, "btc"));
    EXPECT_TRUE(instruments.ok);
    const std::string text = json_text::compact(instruments.report);
    EXPECT_NE(text.find(R"("symbol":"PERP_BTC_USDC","kind":"Swap")"), std::string::npos) << text;

    auto orders = run(pub_cli::check::open_order_report(config));
    EXPECT_TRUE(orders.ok);
    EXPECT_EQ(orders.report.at("count").as_uint64(), 2u) << json_text::compact(orders.report);
    EXPECT_EQ(live.last_request().target, "/v1/orders?status=INCOMPLETE&page=1&size=500");
    EXPECT_TRUE(live.last_request().headers.get("orderly-signature"));
}

}  // namespace
}  // namespace corvanite::orderly::check_test
