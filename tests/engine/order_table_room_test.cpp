// Placing and closing orders on the executor's loop must not reach the heap once the table
// has made room while idle: a burst right after, and a steady flow through several sweeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "executor/order_manager.hpp"
#include "tests/net/alloc_count.hpp"

namespace corvanite::order_manager::order_table_room_test {
namespace {

// Ids as long as the longest venue form (Hyperliquid's 0x + 32 hex digits), made up front so
// only the table's own allocations are counted.
std::vector<primitives::OrderRequest> requests(std::size_t n, std::size_t first) {
    std::vector<primitives::OrderRequest> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string id = "0x" + std::string(24, '0') + std::to_string(100000000 + first + i);
        out.push_back({std::move(id), Symbol{"eth", "btc"}, primitives::TimeInForce::PostOnly, 0.5, 0.0521,
                       primitives::Side::Sell, false});
    }
    return out;
}

// Allocations of the worst order: placed, noted for its log line, refused by the venue.
std::size_t worst_order(OrderManager& table, const std::vector<primitives::OrderRequest>& batch, MonoMs now) {
    std::size_t worst = 0;
    for (const auto& r : batch) {
        const std::size_t before = net_test::thread_allocations();
        table.note_placed(table.track_order(r, now).request);
        table.mark_rejected(r.client_order_id, now);
        worst = std::max(worst, net_test::thread_allocations() - before);
    }
    return worst;
}

TEST(OrderTableRoom, BurstAfterIdleRoomAllocatesNothing) {
    OrderManager table;
    while (!table.keep_room()) {
    }
    const auto batch = requests(OrderManager::kRoomAhead, 0);
    EXPECT_EQ(worst_order(table, batch, MonoMs(1000)), 0u);
    EXPECT_EQ(table.size(), batch.size());
}

// A maker placing 40 orders a second for 40 s, the loop idle between seconds: the table grows
// for one retention period, then sheds as many as it takes. No order allocates.
TEST(OrderTableRoom, SteadyFlowThroughSweepsAllocatesNothing) {
    OrderManager table;
    std::size_t worst = 0;
    std::size_t next = 0;
    for (std::int64_t second = 0; second < 40; ++second) {
        const MonoMs now(1000 * second);
        table.drop_stale(now);
        table.log_placed();
        while (!table.keep_room()) {
        }
        const auto batch = requests(40, next);
        next += batch.size();
        worst = std::max(worst, worst_order(table, batch, now));
    }
    EXPECT_EQ(worst, 0u);
    EXPECT_LT(table.size(), 40u * (kClosedRetentionMs / 1000 + 2));
}

}  // namespace
}  // namespace corvanite::order_manager::order_table_room_test
