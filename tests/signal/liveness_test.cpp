// Which symbols count as live: the latest signal per source, forgotten after the limit.
#include <gtest/gtest.h>

#include "executor/signal_manager/signal_manager.hpp"

namespace corvanite::signal_manager::liveness_test {
namespace {

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};

TEST(SignalLiveness, LatestSignalPerSourceUntilTheLimitPasses) {
    SignalManager m(primitives::Exchange::BinanceFutures, 5000);
    EXPECT_FALSE(m.is_symbol_live(kBtc));  // nothing known
    m.record_signal("pod-a", 1000);
    EXPECT_FALSE(m.is_symbol_live(kBtc));  // no symbol mapped to the source
    m.set_symbol_source(kBtc, "pod-a");
    m.set_symbol_source(kEth, "pod-b");
    EXPECT_TRUE(m.is_symbol_live(kBtc));
    EXPECT_FALSE(m.is_symbol_live(kEth));

    m.record_signal("pod-a", 3000);  // replaces the earlier time
    m.drop_silent_sources(8000);     // exactly at the limit: kept
    EXPECT_TRUE(m.is_symbol_live(kBtc));
    m.drop_silent_sources(8001);
    EXPECT_FALSE(m.is_symbol_live(kBtc));
    EXPECT_TRUE(m.last_signal_ms().empty());

    // A producer clock far behind: live only until the next sweep.
    m.record_signal("pod-b", -100000);
    EXPECT_TRUE(m.is_symbol_live(kEth));
    m.drop_silent_sources(8001);
    EXPECT_FALSE(m.is_symbol_live(kEth));
}

}  // namespace
}  // namespace corvanite::signal_manager::liveness_test
