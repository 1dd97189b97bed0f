// The Binance REST connector against the Python venue simulator: both sides were written
// apart from the venue's formats, so each call that reads back sound records here is one that
// the end-to-end runs can rely on.
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/primitives/debug_text.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/sim_interop/sim_process.hpp"

namespace corvanite::binance {
namespace {

using namespace binance_rest_test;
using primitives::Symbol;

class BinanceAgainstSimulator : public ::testing::Test {
public:
    static void SetUpTestSuite() { sim_ = new SimProcess(); }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }

    void SetUp() override {
        if (sim_->port() == 0) GTEST_SKIP() << "simulator not available (python3 or the source tree missing)";
        ASSERT_TRUE(sim_->route_rest());
    }
    void TearDown() override { endpoints::reset(); }

    template <class T>
    T must(ApiResult<T> r) {
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : primitives::debug_text(r.error()));
        return r ? std::move(*r) : T{};
    }

    boost::asio::io_context ctx;
    static SimProcess* sim_;
};

SimProcess* BinanceAgainstSimulator::sim_ = nullptr;

TEST_F(BinanceAgainstSimulator, FuturesWarmUpAndQueriesReadSoundRecords) {
    auto client = BinanceFuturesClient::create(ctx.get_executor(), hmac_credential());
    const Symbol btc{"btc", "usdt"}, eth{"eth", "usdt"};

    auto info = must(run(ctx, futures::get_exchange_info(client)));
    ASSERT_TRUE(info.contains(btc) && info.contains(eth));
    EXPECT_DOUBLE_EQ(info[btc].tick_size, 0.1);
    EXPECT_DOUBLE_EQ(info[btc].lot_size, 0.001);
    EXPECT_DOUBLE_EQ(info[btc].min_notional, 100);

    auto tickers = must(run(ctx, futures::get_book_ticker(client)));
    ASSERT_TRUE(tickers.contains(btc));
    EXPECT_LT(tickers[btc].bid, tickers[btc].ask);
    EXPECT_GT(tickers[btc].ts_ms, 0);

    auto balances = must(run(ctx, futures::get_balance(client)));
    EXPECT_DOUBLE_EQ(balances[primitives::Asset("usdt")].amount, 100000);
    EXPECT_TRUE(must(run(ctx, futures::get_position_risk(client))).empty());
    EXPECT_DOUBLE_EQ(must(run(ctx, futures::get_account(client))).balances[primitives::Asset("usdt")].amount, 100000);
    EXPECT_TRUE(must(run(ctx, futures::get_open_orders(client))).empty());
    auto fee = must(run(ctx, futures::get_commission_rate(client)));
    EXPECT_DOUBLE_EQ(fee.maker, 0.0002);
    EXPECT_DOUBLE_EQ(fee.taker, 0.0005);
    EXPECT_TRUE(must(run(ctx, futures::get_funding_income(client, 0, 4102444800000))).empty());
    EXPECT_FALSE(must(run(ctx, futures::create_listen_key(client))).empty());
    EXPECT_TRUE(run(ctx, futures::keepalive_listen_key(client)).has_value());
    EXPECT_FALSE(must(run(ctx, futures::get_position_side_dual(client))));

    const auto now = utils::now_ms();
    auto bars = must(run(ctx, futures::get_continuous_klines(client, btc, primitives::InstrumentKind::Perpetual,
                                                             now - 30 * 60000, now, 30)));
    ASSERT_GE(bars.size(), 28u);
    EXPECT_EQ(bars[0].close_ts_ms - bars[0].open_ts_ms, 60000);
    EXPECT_LE(bars[0].low, bars[0].high);
}

TEST_F(BinanceAgainstSimulator, SpotAccountAndBtcQuotedPairWithEitherKeyKind) {
    for (auto credential : {hmac_credential(), ed25519_credential()}) {
        SCOPED_TRACE(credential.api_key);
        auto client = BinanceSpotClient::create(ctx.get_executor(), credential);
        const Symbol ethbtc{"eth", "btc"}, btc{"btc", "usdt"};

        auto info = must(run(ctx, spot::get_exchange_info(client)));
        ASSERT_TRUE(info.contains(ethbtc));
        EXPECT_DOUBLE_EQ(info[ethbtc].tick_size, 0.00001);
        EXPECT_DOUBLE_EQ(info[ethbtc].min_notional, 0.0001);
        auto tickers = must(run(ctx, spot::get_book_ticker(client)));
        ASSERT_TRUE(tickers.contains(ethbtc));
        EXPECT_LT(tickers[ethbtc].bid, tickers[ethbtc].ask);

        auto account = must(run(ctx, spot::get_account_balances(client, {btc, ethbtc})));
        EXPECT_DOUBLE_EQ(account.balances[primitives::Asset("btc")].amount, 2);
        EXPECT_DOUBLE_EQ(account.positions[ethbtc].size, 20);
        EXPECT_TRUE(run(ctx, spot::check_can_trade(client)).has_value());
        EXPECT_TRUE(must(run(ctx, spot::get_open_orders(client))).empty());
    }
}

TEST_F(BinanceAgainstSimulator, RateLimitAnswerCarriesTheVenuesWait) {
    auto client = BinanceFuturesClient::create(ctx.get_executor(), hmac_credential());
    auto control = [&](std::string count) {
        return run(ctx, request_json(client, "POST", "/_sim/rate_limit", {{"count", std::move(count)}, {"retry_after", "3"}},
                                     Auth::Unsigned));
    };
    ASSERT_TRUE(control("1").has_value());
    auto refused = run(ctx, futures::get_exchange_info(client));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ApiError::rate_limited(3000));
    // The 429 holds every client of the host for 3 s; the simulator's control is test machinery
    // on the same host, not a venue client, so the hold is dropped rather than waited out.
    EXPECT_GT(api::host_backoff::remaining_ms(client.base_url), 2000);
    api::host_backoff::clear();
    ASSERT_TRUE(control("0").has_value());  // the storm ends and takes its wait with it
    EXPECT_TRUE(run(ctx, futures::get_exchange_info(client)).has_value());
}

}  // namespace
}  // namespace corvanite::binance
