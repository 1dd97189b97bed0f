// The signal-driven strategy's target history, estimators and signal modifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "executor/strategy/signal_v20/signal_modifiers/modifiers.hpp"
#include "executor/strategy/signal_v20/substrategies/maker_v1.hpp"
#include "executor/strategy/signal_v20/target_history.hpp"
#include "executor/strategy/signal_v20/utils.hpp"
#include "tests/strategy/fixture.hpp"

namespace corvanite::strategy::signal_v20 {
namespace {

using namespace signal_modifiers;

TEST(TargetHistoryTest, WindowEdges) {
    // Window of 60 s ending at 1'000'000: it starts at 940'000.
    struct Case {
        std::int64_t start_ms;
        bool kept;
        bool summed;
    };
    const Case cases[] = {
        {929'000, false, false},  // more than 10 s before the window
        {930'000, false, false},  // exactly 10 s before: dropped
        {935'000, true, false},   // 5 s before: kept, not summed
        {940'000, true, false},   // at the window's start: not inside
        {940'001, true, true},
        {1'000'000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_ms);
        TargetHistory h;
        h.window_s = 60;
        h.entries.push_back({300000, c.start_ms, 2.5, 100.0, false});
        const double sum = window_sum(h, 1'000'000);
        EXPECT_EQ(h.entries.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(sum, c.summed ? 2.5 : 0.0);
        EXPECT_EQ(h.sum, sum);
    }
    // Dropping stops at the first newer entry; nothing summed gives -0.0.
    TargetHistory h;
    h.window_s = 60;
    h.entries = {{std::nullopt, 900'000, 1, 0, false}, {std::nullopt, 935'000, 2, 0, true},
                 {std::nullopt, 920'000, 4, 0, false}};
    const double sum = window_sum(h, 1'000'000);
    EXPECT_EQ(h.entries.size(), 2u);
    EXPECT_EQ(sum, 0.0);
    EXPECT_TRUE(std::signbit(sum));
}

primitives::Bar bar(double o, double h, double l, double c) {
    primitives::Bar b;
    b.open = o;
    b.high = h;
    b.low = l;
    b.close = c;
    return b;
}

TEST(BarVolatilityTest, NeedsTwentyBarsAndReadsOnlyTheNewest) {
    std::vector<primitives::Bar> bars(19, bar(100, 101, 99, 100));
    EXPECT_EQ(bar_volatility(bars, 1), 0.0);
    EXPECT_EQ(bar_volatility({}, 220), 0.0);
    bars.push_back(bar(100, 101, 99, 100));
    // gk^0.3 * (mean sqrt range)^1.4, halved.
    EXPECT_NEAR(bar_volatility(bars, 1), 0.009012594755510878, 1e-15);
    // Equal values weigh to the same mean whatever the count.
    EXPECT_NEAR(bar_volatility(bars, 220), 0.009012594755510878, 1e-15);
    // With count 1 only the newest 20 bars are read: an older wild bar changes nothing.
    bars.push_back(bar(100, 500, 1, 100));
    EXPECT_NEAR(bar_volatility(bars, 1), 0.009012594755510878, 1e-15);
    // Bars without prices give the floors, not a failure.
    std::vector<primitives::Bar> empty(25, bar(0, 0, 0, 0));
    const double v = bar_volatility(empty, 1);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(v, 0.0);
}

TEST(RollingQuantileTest, MedianAndUpperQuantileOverTheWindow) {
    RollingQuantile median(4, 0.5);
    std::vector<double> seen;
    for (double v : {1.0, 3.0, 2.0, 10.0, 0.0}) {
        median.push(v);
        seen.push_back(median.quantile());
    }
    // Nothing until half the window; then even counts average the tops; the oldest leaves.
    EXPECT_EQ(seen, (std::vector<double>{0.0, 2.0, 2.0, 2.5, 2.5}));
    EXPECT_EQ(median.count(), 4u);

    RollingQuantile upper(10, 0.9);
    for (int i = 1; i <= 10; ++i) upper.push(i);
    EXPECT_NEAR(upper.quantile(), 9.1, 1e-12);
    for (int i = 0; i < 10; ++i) upper.push(100.0);  // the window forgets the old values
    EXPECT_EQ(upper.quantile(), 100.0);

    RollingQuantile one(1, 0.3);
    one.push(7.0);
    EXPECT_EQ(one.quantile(), 7.0);
}

TEST(StochasticRoundTest, DrawsTheNeighbouringLotsByDistance) {
    Xoshiro256pp rng(42);
    EXPECT_EQ(substrategies::maker_v1::stochastic_round(2.5, 0.5, rng), 2.5);
    for (const auto& [x, p_low] : {std::pair{2.25, 0.5}, std::pair{2.4, 0.2}}) {
        int low = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            const double r = substrategies::maker_v1::stochastic_round(x, 0.5, rng);
            ASSERT_TRUE(r == 2.0 || r == 2.5) << r;
            low += r == 2.0 ? 1 : 0;
        }
        EXPECT_NEAR(static_cast<double>(low) / n, p_low, 0.02) << x;
    }
    // Seeded: the same seed gives the same draws.
    Xoshiro256pp a(7), b(7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a(), b());
}

class ModifierTest : public ::testing::Test {
protected:
    primitives::InstrumentInfo info = strategy::testing::instrument(strategy::testing::kBtc);
    StrategyInput in;
    TargetHistory history;

    void SetUp() override {
        in.info = &info;
        in.book.bid = 99.9;
        in.book.ask = 100.1;
        in.now_ms = 0;
        in.remaining = 10;
        in.signal.reference_volatility = 0.01;
        history.window_s = 300;
    }
    void entry(std::optional<std::int64_t> limit, std::int64_t start, double size = 10) {
        history.entries.push_back({limit, start, size, 100, false});
    }
    double apply(std::vector<Modifier> list, double x) { return apply_all(list, in, history, x); }
};

TEST_F(ModifierTest, EmptyListAndSummedCorrections) {
    EXPECT_EQ(apply({}, 0.0123), 0.0123);
    // Each tilt gives +0.001 from the same x: together +0.002, not chained.
    in.remaining = -5;
    in.signal.composite_volatility = 0.04;
    EXPECT_NEAR(apply({VolatilityTilt{10}}, 0.0005), 0.0015, 1e-15);
    EXPECT_NEAR(apply({VolatilityTilt{10}, VolatilityTilt{10}}, 0.0005), 0.0025, 1e-15);
}

TEST_F(ModifierTest, ExpiryPushFiresAfterNinetySixPercentAndASecond) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t now;
        double remaining;
        bool done;
        double want;
    };
    const Case cases[] = {
        {300000, 289000, 10, false, 0.0003},    // not beyond 0.96 * T + 1 s
        {300000, 289001, 10, false, 0.01},
        {300000, 289001, -10, false, -0.01},
        {300000, 289001, 10, true, 0.0003},     // a done ticket is not pushed
        {std::nullopt, 49001, 10, false, 0.01},  // fallback of 50 s
        {std::nullopt, 49000, 10, false, 0.0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        history.entries.clear();
        entry(c.limit, 0);
        in.now_ms = c.now;
        in.remaining = c.remaining;
        in.done = c.done;
        EXPECT_NEAR(apply({ExpiryPush{50}}, 0.0003), c.want, 1e-15);
    }
    history.entries.clear();
    EXPECT_EQ(apply({ExpiryPush{50}}, 0.0003), 0.0003);  // no history
}

TEST_F(ModifierTest, LagAndParticipationStayWithinTwentyBasisPoints) {
    // Half the time gone with the whole target left.
    entry(300000, 0);
    in.now_ms = 150000;
    EXPECT_NEAR(apply({ScheduleLag{300, 10}}, 0.0), 0.000536891748172884, 1e-12);
    EXPECT_EQ(apply({ScheduleLag{300, 1e6}}, 0.0), 0.002);
    in.remaining = -10;
    EXPECT_EQ(apply({ScheduleLag{300, 1e6}}, 0.0), -0.002);
    in.remaining = 0;
    EXPECT_EQ(apply({ScheduleLag{300, 1e6}}, 0.0), 0.0);
    // A target entry made at the target has no schedule.
    history.entries.clear();
    entry(300000, 0, 0.0);
    in.remaining = 5;
    EXPECT_EQ(apply({ScheduleLag{300, 10}}, 0.0), 0.0);

    // 1 unit to trade against 10 units a minute, over the 60 s horizon.
    history.entries.clear();
    in.remaining = 1;
    in.signal.reference_volatility = 0.001;
    in.signal.metadata.price = 100;
    in.signal.metadata.trade_volume_per_min = 1000;
    EXPECT_NEAR(apply({ParticipationUrgency{1.0, 60}}, 0.0), std::sqrt(0.1) * 0.001, 1e-15);
    EXPECT_EQ(apply({ParticipationUrgency{1e6, 60}}, 0.0), 0.002);
    EXPECT_EQ(apply({ParticipationUrgency{1.0, 0}}, 0.0), 0.0);
    in.signal.metadata.trade_volume_per_min = 0;
    EXPECT_EQ(apply({ParticipationUrgency{1e6, 60}}, 0.0), 0.0);
}

TEST_F(ModifierTest, TimeLeftTiltLeansBySquareRootOfMinutesLeft) {
    entry(240000, 0);  // four minutes left at the start
    EXPECT_NEAR(apply({TimeLeftTilt{2.0}}, 0.0), -0.02, 1e-15);
    in.now_ms = 180000;  // one minute left: no lean
    EXPECT_NEAR(apply({TimeLeftTilt{2.0}}, 0.0), 0.0, 1e-15);
    in.now_ms = 240000;  // nothing left
    EXPECT_EQ(apply({TimeLeftTilt{2.0}}, 0.0), 0.0);
    history.entries.clear();
    entry(std::nullopt, 0);
    EXPECT_EQ(apply({TimeLeftTilt{2.0}}, 0.0), 0.0);
}

// Signals whose return a minute later is twice the signal: the learned slope is 2.
TEST(ScaleV1Test, ScalesOnlyOnceEnoughPairsSpanTwoHours) {
    struct Case {
        bool constant;
        std::int64_t spacing_ms;
        double factor;  // once 300 pairs are held
    };
    // 300 pairs 10 s apart span less than two hours: no scaling either.
    for (const Case c : {Case{false, 30000, 1.5}, Case{true, 30000, 1.0}, Case{false, 10000, 1.0}}) {
        SCOPED_TRACE(c.spacing_ms);
        SCOPED_TRACE(c.constant);
        const auto lag = static_cast<std::size_t>(60000 / c.spacing_ms);
        ScaleV1 scale(0.5);
        primitives::InstrumentInfo info;
        StrategyInput in;
        in.info = &info;
        std::vector<double> mids;
        std::vector<double> xs;
        bool scaled = false;
        for (std::size_t i = 0; i < 320; ++i) {
            const double x = c.constant ? 0.001 : 0.001 * (static_cast<double>(i % 7) - 3) + 0.0001;
            const double mid = i < lag ? 100.0 : mids[i - lag] * std::exp(2 * xs[i - lag]);
            mids.push_back(mid);
            xs.push_back(x);
            in.now_ms = 1'000'000 + static_cast<std::int64_t>(i) * c.spacing_ms;
            in.book.bid = in.book.ask = mid;
            const double out = scale.apply(in, x);
            if (scale.pair_count() < 300) {
                ASSERT_NEAR(out, x, 1e-15) << i;
            } else {
                EXPECT_NEAR(out, c.factor * x, 1e-9) << i;
                scaled = true;
            }
        }
        EXPECT_TRUE(scaled);
        // Four hours later every pair is forgotten.
        scale.update(in.now_ms + 14'400'000, 100, 100);
        EXPECT_EQ(scale.pair_count(), 0u);
        EXPECT_EQ(scale.correction_slope(), 0.0);
    }
    // A signal of 1e-5 or less is never sampled.
    ScaleV1 quiet(1.0);
    primitives::InstrumentInfo info;
    StrategyInput in;
    in.info = &info;
    in.book.bid = in.book.ask = 100;
    for (int i = 0; i < 10; ++i) {
        in.now_ms = i * 1000;
        quiet.apply(in, 1e-5);
    }
    EXPECT_EQ(quiet.sample_count(), 0u);
    quiet.apply(in, 2e-5);
    EXPECT_EQ(quiet.sample_count(), 0u);  // within 100 ms of the last sample time
    in.now_ms += 100;
    quiet.update(in.now_ms, 99, 101);
    EXPECT_EQ(quiet.sample_count(), 1u);  // the pending signal is sampled again
}

}  // namespace
}  // namespace corvanite::strategy::signal_v20
