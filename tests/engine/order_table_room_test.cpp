// Placing and closing orders on the executor's loop must not reach the heap once the table
// has made room while idle: a burst right after, and a steady flow through several sweeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "executor/order_manager.hpp"

namespace {
thread_local std::size_t t_order_table_allocs = 0;
}  // namespace

void* operator new(std::size_t n) {
    ++t_order_table_allocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++t_order_table_allocs;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
        const std::size_t before = t_order_table_allocs;
        table.note_placed(table.track_order(r, now).request);
        table.mark_rejected(r.client_order_id, now);
        worst = std::max(worst, t_order_table_allocs - before);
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
