#include <gtest/gtest.h>

#include "exchange_lib/market_state/market_state.hpp"

namespace corvanite::market_state {
namespace {

using primitives::Asset;
using primitives::BookL2;
using primitives::Exchange;
using primitives::FundingRate;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::MarketData;
using primitives::Side;
using primitives::Symbol;
using primitives::Trade;

InstrumentInfo info() {
    return InstrumentInfo{Instrument{Symbol{Asset("btc"), Asset("usdt")}, InstrumentKind::Perpetual}, 0.1, 0.001,
                          0.001, 5.0, 1.0, 0, std::nullopt};
}

DataMsg msg(MarketData payload) {
    return DataMsg{Exchange::BinanceFutures, Symbol{Asset("btc"), Asset("usdt")}, std::move(payload), 0};
}

Bar bar(std::int64_t open_ts, double close) {
    return Bar{close, close, close, close, 1.0, close, open_ts, open_ts + 59999};
}

std::vector<std::int64_t> open_times(const MarketState& s) {
    std::vector<std::int64_t> out;
    for (const Bar& b : s.bars) out.push_back(b.open_ts_ms);
    return out;
}

TEST(MarketState, StartsEmptyWithItsInstrument) {
    MarketState s = MarketState::create(info());
    EXPECT_FALSE(s.book_ticker.has_value());
    EXPECT_TRUE(s.bars.empty());
    EXPECT_EQ(s.instrument_info, info());
    EXPECT_EQ(BarRing::capacity(), 10u);
}

TEST(MarketState, SameOpenTimeReplacesTheNewestBar) {
    MarketState s(info());
    s.update(msg(bar(60000, 1.0)));
    ASSERT_EQ(s.bars.size(), 1u);
    Bar revised{9, 10, 8, 9.5, 100, 950, 60000, 123};
    s.update(msg(revised));
    ASSERT_EQ(s.bars.size(), 1u);
    EXPECT_EQ(s.bars.front(), revised);

    // Only the newest bar is compared: an older open time is inserted as the newest.
    s.update(msg(bar(120000, 2.0)));
    s.update(msg(bar(60000, 3.0)));
    EXPECT_EQ(open_times(s), (std::vector<std::int64_t>{60000, 120000, 60000}));
    EXPECT_EQ(s.bars.front().close, 3.0);
}

TEST(MarketState, KeepsTheLastTenNewestFirst) {
    MarketState s(info());
    for (int i = 1; i <= 25; ++i) {
        s.update(msg(bar(i * 60000, i)));
        EXPECT_EQ(s.bars.size(), std::min(i, 10));
        EXPECT_EQ(s.bars.front().open_ts_ms, i * 60000);
        if (i == 11) {
            std::vector<std::int64_t> want;
            for (int k = 11; k >= 2; --k) want.push_back(k * 60000);
            EXPECT_EQ(open_times(s), want);
            EXPECT_EQ(s.bars.back().open_ts_ms, 2 * 60000);
        }
    }
    for (std::size_t k = 0; k < s.bars.size(); ++k) EXPECT_EQ(s.bars[k].open_ts_ms, (25 - std::int64_t(k)) * 60000);
    // A repeat of the newest after wrapping still replaces in place.
    s.update(msg(bar(25 * 60000, 99.0)));
    EXPECT_EQ(s.bars.size(), 10u);
    EXPECT_EQ(s.bars[0].close, 99.0);
    EXPECT_EQ(s.bars[1].open_ts_ms, 24 * 60000);
}

TEST(MarketState, BookTickerAlwaysReplaced) {
    MarketState s(info());
    BookTicker newer{100, 101, 1, 1, 50u, 2000};
    BookTicker older{99, 100, 2, 2, 10u, 1000};
    s.update(msg(newer));
    s.update(msg(older));
    ASSERT_TRUE(s.book_ticker);
    EXPECT_EQ(*s.book_ticker, older);
}

TEST(MarketState, OtherPayloadsChangeNothing) {
    MarketState s(info());
    s.update(msg(BookTicker{1, 2, 3, 4, std::nullopt, 5}));
    s.update(msg(bar(60000, 1.0)));
    const auto before_ticker = s.book_ticker;
    const auto before_bars = s.bars;
    s.update(msg(Trade{Side::Buy, 1, 1, 1}));
    s.update(msg(FundingRate{1, 8, 0.0001, 1}));
    s.update(msg(BookL2{true, {{1, 1}}, {{2, 1}}, 20, 1, 0, 1, 1}));
    EXPECT_EQ(s.book_ticker, before_ticker);
    EXPECT_EQ(s.bars, before_bars);
}

TEST(MarketState, DiagnosticForm) {
    MarketState s(info());
    s.update(msg(bar(60000, 1.0)));
    EXPECT_EQ(primitives::debug_text(s),
              "MarketState { book_ticker: None, bars: [Bar { open: 1.0, high: 1.0, low: 1.0, close: 1.0, volume: "
              "1.0, quote_volume: 1.0, open_ts_ms: 60000, close_ts_ms: 119999 }], instrument_info: InstrumentInfo { "
              "instrument: Instrument { symbol: Symbol { base: Asset(\"btc\"), quote: Asset(\"usdt\") }, kind: "
              "Perpetual }, tick_size: 0.1, lot_size: 0.001, min_order_size: 0.001, min_notional: 5.0, "
              "contract_value: 1.0, delivery_ts_ms: 0, price_sig_figs: None } }");
}

}  // namespace
}  // namespace corvanite::market_state
