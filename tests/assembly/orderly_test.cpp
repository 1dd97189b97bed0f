// orderly_v1 warm-up against loopback Orderly answers.
#include <string>
#include <vector>

#include "executor/api_module/orderly.hpp"
#include "tests/assembly/warmup_fixture.hpp"
#include "tests/orderly/fixture.hpp"

namespace corvanite::assembly_test::orderly_warmup_test {
namespace {

constexpr const char* kKlines =
    R"({"success":true,"data":{"rows":[{"open":2,"close":2,"low":2,"high":2,"volume":1,"amount":2,"start_timestamp":60000},{"open":1,"close":1,"low":1,"high":1,"volume":1,"amount":1,"start_timestamp":0}]}})";

class OrderlyWarmup : public WarmupTest {
protected:
    void SetUp() override {
        WarmupTest::SetUp();
        for (auto key : endpoints::keys()) {
            const std::string k(key);
            if (!k.starts_with("orderly.")) continue;
            const std::string url = !k.ends_with(".rest") ? std::string(kNowhere)
                                    : k.find("testnet") != std::string::npos ? testnet_.url()
                                                                             : live_.url();
            ASSERT_TRUE(endpoints::set_override(k, url)) << k;
        }
        for (HttpServer* s : {&live_, &testnet_}) {
            s->route("GET", "/v1/public/info", HttpResponse::json(200, orderly_test::fixture("public_info.json")));
            for (const char* native : {"PERP_BTC_USDC", "PERP_1000PEPE_USDC"}) {
                s->route("GET", std::string("/v1/orderbook/") + native,
                         HttpResponse::json(200, orderly_test::fixture("orderbook.json")));
            }
            s->route("GET", "/v1/client/holding", HttpResponse::json(200, orderly_test::fixture("holding.json")));
            s->route("GET", "/v1/positions", HttpResponse::json(200, orderly_test::fixture("positions.json")));
            s->route("GET", "/v1/kline", HttpResponse::json(200, kKlines));
        }
    }

    daemon::ExecutorContext orderly_context(bool testnet = false) {
        auto ctx = context("orderly-woofi_pro", testnet);
        ctx.credentials.api_key = std::string(orderly_test::kAccountId);
        ctx.credentials.api_secret = std::string(orderly_test::kSeedB58);
        ctx.credentials.api_passphrase = "woofi_pro";
        return ctx;
    }

    // The pauses between symbols and the wait for the bar window run on the frozen clock.
    init::InitResult run_warm_up(daemon::ExecutorContext& ctx) {
        std::optional<init::InitResult> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result.emplace(init::init_executor(ctx));
            done.store(true);
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            clock_.advance(std::chrono::milliseconds(500));
        }
        worker.join();
        return std::move(*result);
    }
};

TEST_F(OrderlyWarmup, WarmsUpAndReadiesItsNativeSymbols) {
    auto ctx = orderly_context();
    auto exec = run_warm_up(ctx);
    ASSERT_TRUE(exec.has_value()) << exec.error();
    for (const char* line : {"initializing orderly_v1 executor...", "fetched orderly instrument infos",
                             "fetched orderly book tickers", "fetched orderly account state",
                             "fetched orderly historical klines", "executor ready, warmup complete"})
        EXPECT_EQ(log_.count(line, log::Level::Info), 1u) << line;
    const auto& record = *exec->record;
    EXPECT_EQ(record.exchange, primitives::Exchange::Orderly);
    EXPECT_TRUE(readiness_->instrument_lists.at("orderly-woofi_pro").contains("PERP_BTC_USDC"));
    const auto& btc = record.market.at(primitives::Symbol{"btc", "usdc"});
    ASSERT_TRUE(btc.book_ticker.has_value());
    EXPECT_EQ(btc.book_ticker->bid, 27799.9);
    // Balances count the unsettled PnL.
    EXPECT_DOUBLE_EQ(record.wallet_balances.at(primitives::Asset("usdc")).amount, 1234.5 + 354.858492 - 4.5);
    EXPECT_EQ(record.positions.at(primitives::Symbol{"btc", "usdc"}).size, -5);
    EXPECT_EQ(testnet_.request_count(), 0u);
    for (const auto& r : live_.requests()) {
        if (r.path() == "/v1/public/info") continue;
        EXPECT_TRUE(r.headers.has("orderly-signature")) << r.target;
    }
}

TEST_F(OrderlyWarmup, AFailedHoldingReadEndsTheStartAndTestnetUsesTheTestHosts) {
    testnet_.route("GET", "/v1/client/holding",
                   HttpResponse::json(401, R"({"success":false,"code":-1002,"message":"orderly key error"})"));
    auto ctx = orderly_context(true);
    auto exec = run_warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_NE(exec.error().find("orderly key error"), std::string::npos) << exec.error();
    EXPECT_EQ(live_.request_count(), 0u);
    EXPECT_FALSE(readiness_->is_ready("orderly-woofi_pro"));
}

// One symbol's book read failing is a failed start, not a table without that symbol.
TEST_F(OrderlyWarmup, AFailedBookReadEndsTheStart) {
    live_.enqueue("GET", "/v1/orderbook/PERP_1000PEPE_USDC",
                HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"internal error"})"));
    auto ctx = orderly_context();
    auto exec = run_warm_up(ctx);
    ASSERT_FALSE(exec.has_value());
    EXPECT_NE(exec.error().find("internal error"), std::string::npos) << exec.error();
    EXPECT_EQ(log_.count("fetched orderly book tickers", log::Level::Info), 0u);
    EXPECT_FALSE(readiness_->is_ready("orderly-woofi_pro"));
}

}  // namespace
}  // namespace corvanite::assembly_test::orderly_warmup_test
