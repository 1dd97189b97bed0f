#include "exchange_lib/runtime/block_pool.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/alloc_count.hpp"

namespace corvanite::runtime::block_pool_test {
namespace {

void take(std::vector<void*>& blocks, std::size_t size) {
    for (void*& b : blocks) b = block_pool::allocate(size);
}

// A stream's waits are made on one thread and may be freed on another (the loop hands the
// runtime back to its threads): the blocks must serve the maker again, not the heap.
TEST(BlockPool, BlocksFreedOnOtherThreadsServeTheNextWaitsWithoutTheHeap) {
    constexpr std::size_t kBlocks = 300, kSize = 150;
    std::vector<void*> blocks(kBlocks);
    for (int round = 0; round < 2; ++round) {
        take(blocks, kSize);
        // One thread frees them and keeps what it may; a second frees the rest and ends.
        std::thread([&] {
            for (std::size_t i = 0; i < kBlocks / 2; ++i) block_pool::deallocate(blocks[i], kSize);
        }).join();
        std::thread([&] {
            for (std::size_t i = kBlocks / 2; i < kBlocks; ++i) block_pool::deallocate(blocks[i], kSize);
        }).join();
        if (round == 0) continue;  // the first round made the blocks
        const std::size_t before = net_test::thread_allocations();
        take(blocks, kSize);
        EXPECT_EQ(net_test::thread_allocations() - before, 0u);
        for (void* b : blocks) block_pool::deallocate(b, kSize);
    }
}

TEST(BlockPool, SizesKeepTheirOwnBlocksAndLargeOnesUseTheHeap) {
    struct Case {
        std::size_t size;
        bool pooled;
    };
    for (const Case c : {Case{1, true}, Case{64, true}, Case{65, true}, Case{1024, true}, Case{1025, false}}) {
        void* first = block_pool::allocate(c.size);
        block_pool::deallocate(first, c.size);
        const std::size_t before = net_test::thread_allocations();
        void* again = block_pool::allocate(c.size);
        EXPECT_EQ(net_test::thread_allocations() - before, c.pooled ? 0u : 1u) << c.size;
        if (c.pooled) {
            EXPECT_EQ(again, first) << c.size;
        }
        block_pool::deallocate(again, c.size);
    }
}

}  // namespace
}  // namespace corvanite::runtime::block_pool_test
