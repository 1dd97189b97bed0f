#include "exchange_lib/runtime/oneshot.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "exchange_lib/runtime/block_on.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Pool;

TEST(Oneshot, SenderSeesTheReceiverGiveUp) {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("late"));
}

TEST(Oneshot, DeliversOneValueAcrossThreads) {
    auto [tx, rx] = oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(tx.send("reply"));
        EXPECT_FALSE(tx.send("again"));
        EXPECT_TRUE(tx.is_closed());
    });
    EXPECT_EQ(rx.recv(), "reply");
    sender.join();
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Oneshot, SenderDroppedWithoutSendingGivesNothing) {
    auto [tx, rx] = oneshot<int>();
    std::thread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(2ms);
        auto gone = std::move(tx);
    });
    EXPECT_EQ(rx.recv_for(2s), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
    dropper.join();
}

TEST(Oneshot, AsyncReceiveAndTimeOutOnTheTestClock) {
    Pool pool(1);
    {
        auto [tx, rx] = oneshot<int>();
        std::thread sender([tx = std::move(tx)]() mutable { tx.send(8); });
        EXPECT_EQ(block_on(pool.ex(), rx.async_recv()), 8);
        sender.join();
    }
    {
        auto [tx, rx] = oneshot<int>();
        TestClock clock;
        std::atomic<bool> timed_out{false};
        std::thread waiter([&, &rx = rx] { timed_out = !rx.recv_for(5s).has_value(); });
        std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(timed_out.load());
        int seconds = 0;
        while (seconds < 20 && !timed_out.load()) {
            clock.advance(1s);
            ++seconds;
            eventually([&] { return timed_out.load(); }, 20ms);
        }
        waiter.join();
        EXPECT_TRUE(timed_out.load());
        EXPECT_GE(seconds, 5);
        EXPECT_FALSE(tx.is_closed());  // the receiver still exists and may wait again
    }
}

}  // namespace
}  // namespace corvanite::runtime
