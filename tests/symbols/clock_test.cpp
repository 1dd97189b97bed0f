#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/margin_ratio.hpp"
#include "exchange_lib/utils/round.hpp"
#include "pelmaris/utils/clock.hpp"

namespace corvanite::clock_test {
namespace {

TEST(Clock, ConversionsTruncate) {
    const utils::EpochTime t = utils::epoch_time(1, 500000999);
    EXPECT_EQ(utils::to_s(t), 1);
    EXPECT_EQ(utils::to_ms(t), 1500);
    EXPECT_EQ(utils::to_us(t), 1500000);
    EXPECT_EQ(utils::to_ns(t), 1500000999);

    const utils::EpochTime u = utils::epoch_time(1700000000, 999999999);
    EXPECT_EQ(utils::to_s(u), 1700000000);
    EXPECT_EQ(utils::to_ms(u), 1700000000999);
    EXPECT_EQ(utils::to_us(u), 1700000000999999);
    EXPECT_EQ(utils::to_ns(u), 1700000000999999999);

    EXPECT_EQ(utils::to_ms(utils::epoch_time(0, 0)), 0);
}

TEST(Clock, BeforeTheEpochIsFatal) {
    struct Case {
        std::int64_t secs, nanos;
        std::string message;
    };
    const Case cases[] = {
        {-1, 500000000, "system time before UNIX_EPOCH: SystemTimeError(500ms)"},
        {-3, 0, "system time before UNIX_EPOCH: SystemTimeError(3s)"},
        {-2, 999999999, "system time before UNIX_EPOCH: SystemTimeError(1.000000001s)"},
        {-1, 999998800, "system time before UNIX_EPOCH: SystemTimeError(1.2\u00b5s)"},
        {-1, 999999993, "system time before UNIX_EPOCH: SystemTimeError(7ns)"},
        {-1, 998750000, "system time before UNIX_EPOCH: SystemTimeError(1.25ms)"},
        {INT64_MIN, 0, "system time before UNIX_EPOCH: SystemTimeError(9223372036854775808s)"},
    };
    for (const Case& c : cases) {
        try {
            utils::epoch_time(c.secs, c.nanos);
            ADD_FAILURE() << "no error for " << c.secs << " s " << c.nanos << " ns";
        } catch (const utils::ClockError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Clock, AllClocksReadTheSameWallClock) {
    const std::int64_t ns0 = utils::now_ns();
    const std::int64_t us = utils::now_us();
    const std::int64_t ms = utils::now_ms();
    const std::int64_t pel = pelmaris::utils::now_ms();
    const std::int64_t s = utils::now_s();
    const std::int64_t ns1 = utils::now_ns();
    EXPECT_GT(ms, 1600000000000);  // after 2020: milliseconds, not seconds or micros
    EXPECT_LE(ns0 / 1000, us);
    EXPECT_LE(ns0 / 1000000, ms);
    EXPECT_LE(ms, pel);
    EXPECT_LE(pel, ns1 / 1000000);
    EXPECT_LE(ns0 / 1000000000, s);
    EXPECT_LE(s, ns1 / 1000000000);
}

TEST(Round, EightDecimalsHalvesAwayFromZero) {
    EXPECT_EQ(utils::round_1e8((0.123456784 + 0.123456786) * 0.5), 0.12345679);
    EXPECT_EQ(utils::round_1e8(-(0.123456784 + 0.123456786) * 0.5), -0.12345679);
    EXPECT_EQ(utils::round_1e8(0.5 / 1e8), 1e-8);
    EXPECT_EQ(utils::round_1e8(-0.5 / 1e8), -1e-8);
    EXPECT_EQ(utils::round_1e8(0.4 / 1e8), 0.0);
    EXPECT_EQ(utils::round_1e8(65000.123456789), 65000.12345679);
    EXPECT_EQ(utils::round_1e8(2.0), 2.0);
}

TEST(MarginRatio, AlertsOncePerCooldown) {
    risk_manager::MarginRatioRule rule{0.8, 60000, 0};
    const std::int64_t t0 = 1700000000000;

    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 0.79, t0), std::nullopt);
    EXPECT_EQ(rule.last_alert_ms, 0);

    // Equal to the threshold is not below it.
    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 0.8, t0), "margin ratio 0.8000 >= threshold 0.8000");
    EXPECT_EQ(rule.last_alert_ms, t0);

    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 0.95, t0 + 1), std::nullopt);
    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 0.95, t0 + 60000), std::nullopt);
    EXPECT_EQ(rule.last_alert_ms, t0);
    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 0.85, t0 + 60001), "margin ratio 0.8500 >= threshold 0.8000");
    EXPECT_EQ(rule.last_alert_ms, t0 + 60001);
}

TEST(MarginRatio, ClockAndCooldownEdges) {
    // The overload without a time reads the in-house clock.
    risk_manager::MarginRatioRule rule{0.5, 60000, 0};
    const std::int64_t before = pelmaris::utils::now_ms();
    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 1.23456), "margin ratio 1.2346 >= threshold 0.5000");
    EXPECT_GE(rule.last_alert_ms, before);
    EXPECT_LE(rule.last_alert_ms, pelmaris::utils::now_ms());
    EXPECT_EQ(risk_manager::check_margin_ratio(rule, 1.0), std::nullopt);

    // A cooldown reaching past the largest instant never ends, instead of wrapping around.
    risk_manager::MarginRatioRule forever{0.5, INT64_MAX, 1};
    EXPECT_EQ(risk_manager::check_margin_ratio(forever, 0.9, INT64_MAX), std::nullopt);
    EXPECT_EQ(forever.last_alert_ms, 1);

    // Very large numbers still print in full.
    risk_manager::MarginRatioRule huge{1e300, 0, 0};
    const auto text = risk_manager::check_margin_ratio(huge, 1e300, 1);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("margin ratio 10000000000000000525"));
    EXPECT_NE(text->find(".0000 >= threshold 10000000000000000525"), std::string::npos);
    EXPECT_TRUE(text->ends_with(".0000"));
    EXPECT_GT(text->size(), 2u * 301u);
}

}  // namespace
}  // namespace corvanite::clock_test
