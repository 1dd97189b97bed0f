// KuCoin in `check credentials`: the client builders and the two probes against the loopback
// REST server standing in for the live hosts.
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::kucoin {
namespace {

using namespace kucoin_test;
using test_support::HttpResponse;
using test_support::HttpServer;

public_config::ExchangeCredentials entry(std::optional<std::string> passphrase,
                                         std::optional<std::string> version = std::nullopt) {
    public_config::ExchangeCredentials e;
    e.api_key = std::string(kApiKey);
    e.api_secret = std::string(kApiSecret);
    e.api_passphrase = std::move(passphrase);
    e.kucoin_key_version = std::move(version);
    e.testnet = true;  // KuCoin has no test host: ignored
    return e;
}

class KucoinCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("kucoin.spot.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("kucoin.futures.rest", server.url() + "/futures"));
    }
    void TearDown() override { endpoints::reset(); }

    test_support::IoThreads io;
    HttpServer server;
};

TEST_F(KucoinCheckTest, BuildersNeedAPassphraseAndDefaultToKeyVersionTwo) {
    EXPECT_EQ(pub_cli::check::kucoin_client(io.ex(), "kucoin-futures", entry(std::nullopt)).error(),
              "kucoin requires api_passphrase");
    EXPECT_EQ(pub_cli::check::kucoin_spot_client(io.ex(), "kucoin-spot", entry(std::nullopt)).error(),
              "kucoin requires api_passphrase");
    auto futures = pub_cli::check::kucoin_client(io.ex(), "kucoin-futures", entry(std::string()));
    ASSERT_TRUE(futures);
    EXPECT_EQ(futures->credentials->key_version, "2");
    EXPECT_EQ(futures->credentials->source, "kucoin-futures");
    EXPECT_TRUE(futures->is_futures());
    auto spot = pub_cli::check::kucoin_spot_client(io.ex(), "kucoin-spot", entry(std::string("p"), "1"));
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->credentials->key_version, "1");
    EXPECT_EQ(spot->base_url, server.url());
}

TEST_F(KucoinCheckTest, SpotProbeRefusesAnythingButTheClassicAccount) {
    server.enqueue("GET", "/api/ua/v1/account/mode",
                   HttpResponse::json(200, R"({"code":"200000","data":{"selfAccountMode":"classic"}})"));
    auto refused = runtime::block_on(io.ex(), pub_cli::check::check_account("kucoin-spot", entry(std::string("p"))));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("kucoin selfAccountMode=classic is unsupported for spot"), std::string::npos)
        << refused.error();
    EXPECT_EQ(server.request_count(), 1u);  // the balances are not read

    server.enqueue("GET", "/api/ua/v1/account/mode",
                   HttpResponse::json(200, R"({"code":"200000","data":{"selfAccountMode":"CLASSIC"}})"));
    server.route("GET", "/api/v1/accounts", HttpResponse::json(200, fixture("accounts.json")));
    auto passed = runtime::block_on(io.ex(), pub_cli::check::check_account("kucoin-spot", entry(std::string("p"))));
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_EQ(*passed, "3 asset balances returned (classic spot)");
}

TEST_F(KucoinCheckTest, FuturesProbeCountsTheTwoCurrencies) {
    server.enqueue("GET", "/futures/api/v1/account-overview",
                   HttpResponse::json(200, fixture("account_overview_usdt.json")));
    server.enqueue("GET", "/futures/api/v1/account-overview",
                   HttpResponse::json(200, fixture("account_overview_usdc.json")));
    auto got = runtime::block_on(io.ex(), pub_cli::check::check_account("kucoin-futures", entry(std::string("p"))));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "2 asset balances returned");
}

}  // namespace
}  // namespace corvanite::kucoin
