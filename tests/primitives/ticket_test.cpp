#include <gtest/gtest.h>

#include "exchange_lib/primitives/ticket.hpp"

namespace corvanite::primitives {
namespace {

TEST(Strategy, ReadFromText) {
    EXPECT_EQ(strategy_from_text("maker"), Strategy::MakerL2);
    EXPECT_EQ(strategy_from_text("taker"), Strategy::SignalTwap);
    EXPECT_EQ(strategy_from_text("twap"), Strategy::SignalTwap);
    EXPECT_EQ(strategy_from_text("signal_v20"), Strategy::SignalV20);

    const char* refused[] = {"Maker", " maker", "maker ", "", "TWAP", "signal-v20"};
    for (const char* t : refused) {
        auto r = strategy_from_text(t);
        ASSERT_FALSE(r.has_value()) << t;
        EXPECT_EQ(r.error(), std::string("unknown variant `") + t +
                                 "`, expected one of `maker`, `taker`, `twap`, `signal_v20`");
    }
}

}  // namespace
}  // namespace corvanite::primitives
