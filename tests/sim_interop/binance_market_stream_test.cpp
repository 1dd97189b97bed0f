// The Binance market-data streams, run by their real loop, against the simulator's combined
// streams: book tickers and closed one-minute candles reach the channel for futures (two
// connections) and for spot, a BTC-quoted pair included.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/binance.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/sim_interop/sim_process.hpp"

namespace corvanite::mkt_data_stream::binance {
namespace {

using namespace std::chrono_literals;
using corvanite::binance::SimProcess;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::Symbol;

class MarketStreamAgainstSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        if (sim.port() == 0) GTEST_SKIP() << "simulator not available";
        ASSERT_TRUE(sim.route_rest());
        ASSERT_TRUE(sim.route_ws());
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override { endpoints::reset(); }

    // Waits until book tickers and closed candles of every symbol have come.
    bool wait_records(const std::vector<Symbol>& symbols) {
        std::set<std::pair<std::string, std::size_t>> got;  // (symbol, payload kind)
        return pool_test::eventually(
            [&] {
                while (auto e = rx.try_recv()) {
                    if (const auto* m = std::get_if<events::ev::MarketData>(&*e))
                        got.emplace(m->msg.symbol.base.text() + "/" + m->msg.symbol.quote.text(), m->msg.payload.index());
                }
                for (const auto& s : symbols)
                    for (std::size_t kind : {std::size_t{0}, std::size_t{1}})  // Candlestick, BookTicker
                        if (!got.contains(std::pair{s.base.text() + "/" + s.quote.text(), kind})) return false;
                return true;
            },
            5000ms);
    }

    SimProcess sim{{"--tick-ms", "50", "--kline-close-s", "0.3"}};
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(MarketStreamAgainstSimulator, FuturesTickersOnThePublicConnectionCandlesOnTheMarketOne) {
    const std::vector<Symbol> symbols = {{"btc", "usdt"}, {"eth", "usdt"}};
    auto h = spawn(rt.ex(), BinanceMarketStream({{symbols[0], InstrumentKind::Perpetual}, {symbols[1], InstrumentKind::Perpetual}},
                                                {Channel::BookTicker, Channel::Candle1m}, tx, false, false, false));
    EXPECT_TRUE(wait_records(symbols));
    h.abort();
}

TEST_F(MarketStreamAgainstSimulator, SpotTickersAndCandlesOfABtcQuotedPair) {
    {
        boost::asio::io_context ctx;
        auto client = corvanite::binance::BinanceSpotClient::create(ctx.get_executor(), std::nullopt);
        ASSERT_TRUE(binance_rest_test::run(ctx, corvanite::binance::spot::get_exchange_info(client)).has_value());
    }
    const std::vector<Symbol> symbols = {{"eth", "btc"}, {"btc", "usdt"}};
    auto h = spawn(rt.ex(), BinanceMarketStream({{symbols[0], InstrumentKind::Spot}, {symbols[1], InstrumentKind::Spot}},
                                                {Channel::BookTicker, Channel::Candle1m}, tx, false, false, true));
    EXPECT_TRUE(wait_records(symbols));
    h.abort();
}

}  // namespace
}  // namespace corvanite::mkt_data_stream::binance
