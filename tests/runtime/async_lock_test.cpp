// The asynchronous lock: waiters are served in order, and a waiter given up (its request abandoned
// at a time-out) never leaves the lock held, which would stop every later signed request.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/async_lock.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::runtime::async_lock_test {
namespace {

namespace asio = boost::asio;
using runtime::AsyncLock;
using namespace std::chrono_literals;

asio::awaitable<int> take(AsyncLock& lock, std::vector<int>& order, int id) {
    auto guard = co_await lock.acquire();
    if (!guard.owns()) co_return -1;
    order.push_back(id);
    co_return id;
}

TEST(AsyncLock, WaitersAreServedInOrderAndEveryGuardReleases) {
    test_support::IoThreads io(1);
    AsyncLock lock;
    std::vector<int> order;
    auto held = lock.try_acquire();
    ASSERT_TRUE(held.owns());
    EXPECT_FALSE(lock.try_acquire().owns());
    auto a = asio::co_spawn(io.ex(), take(lock, order, 1), asio::use_future);
    auto b = asio::co_spawn(io.ex(), take(lock, order, 2), asio::use_future);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(order.empty());
    held.release();
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(lock.held());
}

// A task that waits for the lock, notes when it got it, and lets it go.
asio::awaitable<void> take_and_note(AsyncLock& lock, std::atomic<int>& got) {
    auto guard = co_await lock.acquire();
    if (guard.owns()) ++got;
}

TEST(AsyncLock, AWaiterAbortedWhileWaitingDoesNotKeepTheLock) {
    test_support::IoThreads io(2);
    AsyncLock lock;
    std::atomic<int> got{0};
    auto held = lock.try_acquire();
    auto abandoned = runtime::spawn(io.ex(), take_and_note(lock, got));
    std::this_thread::sleep_for(20ms);
    abandoned.abort();
    ASSERT_TRUE(test_support::eventually([&] { return abandoned.is_finished(); }));
    held.release();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(got.load(), 0);
    std::vector<int> order;
    auto next = asio::co_spawn(io.ex(), take(lock, order, 2), asio::use_future);
    ASSERT_EQ(next.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(next.get(), 2);
}

TEST(AsyncLock, AnAbortRacingTheHandOverNeverLosesTheLock) {
    test_support::IoThreads io(4);
    AsyncLock lock;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> got{0};
        auto held = lock.try_acquire();
        ASSERT_TRUE(held.owns()) << round;
        auto waiter = runtime::spawn(io.ex(), take_and_note(lock, got));
        std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 7 * 30));
        // Release and abort at once: whichever wins, the lock ends free.
        std::thread aborter([&] { waiter.abort(); });
        held.release();
        aborter.join();
        ASSERT_TRUE(test_support::eventually([&] { return waiter.is_finished(); })) << round;
        ASSERT_TRUE(test_support::eventually([&] { return !lock.held(); })) << round;
    }
}

}  // namespace
}  // namespace corvanite::runtime::async_lock_test
