// The spot valuation every spot venue shares: which reads run, what a failure logs, and the
// value of what is held.
#include <gtest/gtest.h>

#include "exchange_lib/api/spot_nav.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::api::spot_nav_test {
namespace {

using executor::utils::BalanceMap;
using utils::BookTickerMap;

struct Reads {
    int balances = 0;
    int tickers = 0;
};

boost::asio::awaitable<ApiResult<BalanceMap>> balances_read(Reads& reads, ApiResult<BalanceMap> answer) {
    ++reads.balances;
    co_return answer;
}

boost::asio::awaitable<ApiResult<BookTickerMap>> tickers_read(Reads& reads, ApiResult<BookTickerMap> answer) {
    ++reads.tickers;
    co_return answer;
}

BalanceMap held() {
    BalanceMap b;
    b.insert_or_assign(primitives::Asset("usdt"), primitives::Balance{100.0, 0});
    b.insert_or_assign(primitives::Asset("btc"), primitives::Balance{0.5, 0});
    return b;
}

BookTickerMap btc_prices() {
    BookTickerMap t;
    primitives::BookTicker bt;
    bt.bid = 60000.0;
    bt.ask = 60002.0;
    t.insert_or_assign(primitives::Symbol(primitives::Asset("btc"), primitives::Asset("usdt")), bt);
    return t;
}

TEST(SpotNav, ReadsInTurnAndLogsTheFailedReadByName) {
    struct Case {
        const char* name;
        ApiResult<BalanceMap> balances;
        ApiResult<BookTickerMap> tickers;
        std::optional<double> nav;
        int ticker_reads;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"priced", held(), btc_prices(), 100.0 + 0.5 * 60001.0, 1, ""},
        {"nothing held", BalanceMap{}, btc_prices(), 0.0, 0, ""},
        {"balances fail", tl::unexpected(ApiError::timeout()), btc_prices(), std::nullopt, 0,
         "gateio get_account_balances failed, NAV will be 0"},
        {"tickers fail", held(), tl::unexpected(ApiError::rate_limited()), std::nullopt, 1,
         "gateio get_all_tickers failed, NAV will be 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::IoThreads io;
        log::Capture capture;
        Reads reads;
        const auto nav = runtime::block_on(io.ex(), spot_nav("corvanite::test", "gateio", "get_account_balances",
                                                        balances_read(reads, c.balances), "get_all_tickers",
                                                        tickers_read(reads, c.tickers)));
        ASSERT_EQ(nav.has_value(), c.nav.has_value());
        if (nav) {
            EXPECT_NEAR(*nav, *c.nav, 1e-9);
        }
        EXPECT_EQ(reads.balances, 1);
        EXPECT_EQ(reads.tickers, c.ticker_reads);
        const auto warnings = capture.at_least(log::Level::Warn);
        if (*c.warning == '\0') {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].message, c.warning);
            EXPECT_EQ(warnings[0].target, "corvanite::test");
            EXPECT_FALSE(warnings[0].field("err").empty());
        }
    }
}

}  // namespace
}  // namespace corvanite::api::spot_nav_test
