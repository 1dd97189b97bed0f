// The Hyperliquid market-stream manager: batches of at most 50 instruments, a refresh that
// replaces every task, and the refusal of a batch size of 0.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::mkt_stream_manager::hyperliquid::manager_test {
namespace {

std::vector<Instrument> instruments(std::size_t n) {
    std::vector<Instrument> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({primitives::Symbol{"c" + std::to_string(i), "usdc"}, primitives::InstrumentKind::Perpetual});
    }
    return out;
}

TEST(HyperliquidMktStreamManager, BatchesRefreshAndShutdown) {
    ASSERT_TRUE(endpoints::set_override("hyperliquid.live.ws", "ws://127.0.0.1:1"));
    test_support::IoThreads io;
    auto [tx, rx] = events::event_channel();
    log::Capture cap;
    auto m = MktStreamManager::new_hyperliquid(io.ex(), tx, 50, false, instruments(120), {}, {});
    auto spawned = cap.find("spawned hyperliquid market streams");
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(spawned[0].target, "executor::mkt_stream_manager::hyperliquid");
    EXPECT_TRUE(m.all_tasks_running());
    m.refresh(instruments(60));
    auto refreshing = cap.find("refreshing hyperliquid market streams");
    ASSERT_EQ(refreshing.size(), 1u);
    EXPECT_EQ(refreshing[0].field("old_count"), "120");
    EXPECT_EQ(refreshing[0].field("new_count"), "60");
    EXPECT_EQ(cap.find("spawned hyperliquid market streams").back().field("lite_connections"), "2");
    m.shutdown();
    EXPECT_EQ(cap.count("shutting down hyperliquid market streams"), 1u);
    EXPECT_TRUE(m.all_tasks_running());  // nothing left to have ended
    EXPECT_THROW(MktStreamManager::new_hyperliquid(io.ex(), tx, 0, false, instruments(1), {}, {}), std::invalid_argument);
    endpoints::reset();
}

}  // namespace
}  // namespace corvanite::mkt_stream_manager::hyperliquid::manager_test
