// Request-rate admission: the two fixed windows, the back-off and their upkeep.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/api_module/admission.hpp"

namespace corvanite::api_module::admission_test {
namespace {

constexpr std::int64_t kNow = 1714564860000;  // 2024-05-01T12:01:00Z

TEST(Admission, TenSecondWindowRefusesThe61stUntilItsReset) {
    Admission a(60, 360);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(a.admit_order(false, kNow)) << i;
    EXPECT_FALSE(a.admit_order(false, kNow));
    EXPECT_FALSE(a.admit_order(true, kNow));  // reduce-only never passes a full window
    EXPECT_EQ(a.window_10s_count, 60u);
    EXPECT_EQ(a.window_1m_count, 60u);  // refusals are not counted

    a.reset_window_10s();
    EXPECT_TRUE(a.admit_order(false, kNow));
    EXPECT_EQ(a.window_10s_count, 1u);
    EXPECT_EQ(a.window_1m_count, 61u);
}

TEST(Admission, MinuteWindowHoldsAcrossTenSecondResets) {
    Admission a(60, 100);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(a.admit_order(false, kNow));
        a.reset_window_10s();
    }
    EXPECT_FALSE(a.admit_order(false, kNow));
    a.reset_window_1m();
    EXPECT_TRUE(a.admit_order(false, kNow));
}

TEST(Admission, BackOffLetsOnlyReduceOnlyOrdersAndNoCancelThrough) {
    struct Case {
        std::string name;
        std::int64_t blocked_until;
        bool fill_windows;
        bool plain, reduce_only, cancel;
    };
    const std::vector<Case> cases = {
        {"no back-off", 0, false, true, true, true},
        {"back-off running", kNow + 1, false, false, true, false},
        {"back-off ends now", kNow, false, true, true, true},
        {"full windows, no back-off", 0, true, false, false, true},
        {"full windows, back-off", kNow + 5000, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admission a(60, 360);
        a.block_until(c.blocked_until);
        if (c.fill_windows) a.exhaust_rate_windows();
        const Admission before = a;
        EXPECT_EQ(Admission(a).admit_order(false, kNow), c.plain);
        EXPECT_EQ(Admission(a).admit_order(true, kNow), c.reduce_only);
        EXPECT_EQ(a.admit_cancel(kNow), c.cancel);
        // A cancel is never counted.
        EXPECT_EQ(a.window_10s_count, before.window_10s_count);
        EXPECT_EQ(a.window_1m_count, before.window_1m_count);
    }
}

// The adapters hand in their clock: it is read only when the back-off can decide.
TEST(Admission, ClockIsReadOnlyWhenTheBackOffDecides) {
    int reads = 0;
    auto clock = [&reads] {
        ++reads;
        return kNow;
    };
    Admission a(60, 360);
    a.block_until(kNow + 1);
    EXPECT_FALSE(a.admit_order(false, clock));
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(a.admit_order(true, clock));  // reduce-only: the back-off does not apply
    EXPECT_EQ(reads, 1);
    a.exhaust_rate_windows();
    EXPECT_FALSE(a.admit_order(false, clock));
    EXPECT_EQ(reads, 1);
}

TEST(Admission, CountedCancelChargesBothWindowsWithoutTestingThem) {
    Admission a(60, 360);
    a.exhaust_rate_windows();
    EXPECT_TRUE(a.admit_cancel(kNow, /*counted=*/true));
    EXPECT_EQ(a.window_10s_count, 61u);
    EXPECT_EQ(a.window_1m_count, 361u);
    a.block_until(kNow + 1);
    EXPECT_FALSE(a.admit_cancel(kNow, true));
    EXPECT_EQ(a.window_10s_count, 61u);
}

TEST(Admission, ExhaustedWindowsNeedBothResets) {
    Admission a(60, 360);
    a.exhaust_rate_windows();
    EXPECT_EQ(a.window_10s_count, 60u);
    EXPECT_EQ(a.window_1m_count, 360u);
    a.reset_window_10s();
    EXPECT_FALSE(a.admit_order(false, kNow));
    EXPECT_FALSE(a.admit_order(true, kNow));
    a.reset_window_1m();
    EXPECT_TRUE(a.admit_order(false, kNow));
}

TEST(Admission, BlockUntilNeverShortensTheBackOff) {
    Admission a(60, 360);
    a.block_until(kNow + 5000);
    a.block_until(kNow + 1000);
    EXPECT_EQ(a.blocked_until_ms, kNow + 5000);
    a.block_until(-1);
    EXPECT_EQ(a.blocked_until_ms, kNow + 5000);
    a.block_until(kNow + 7000);
    EXPECT_EQ(a.blocked_until_ms, kNow + 7000);
    EXPECT_TRUE(a.blocked(kNow + 6999));
    EXPECT_FALSE(a.blocked(kNow + 7000));
}

TEST(Admission, FundingFeesCoverThePreviousWholeMinute) {
    constexpr std::int64_t k1200 = 1714564800000;  // 12:00:00.000
    for (std::int64_t tick : {kNow, kNow + 4, kNow + 59999}) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(previous_minute(tick), (MsRange{k1200, k1200 + 59999}));
    }
}

}  // namespace
}  // namespace corvanite::api_module::admission_test
