#include "exchange_lib/runtime/timer.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Pool;
using testing::recv_within;
using testing::stays_empty;

TEST(Clock, TestClockStandsStillAndAdvancesOnRequest) {
    const std::int64_t before = mono_ms();
    std::int64_t frozen = 0;
    {
        TestClock clock;
        EXPECT_TRUE(test_clock_active());
        EXPECT_THROW(TestClock second, std::logic_error);
        frozen = mono_ms();
        EXPECT_GE(frozen, before);
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(mono_ms(), frozen);
        clock.advance(3600s);
        clock.advance(-5s);  // ignored
        EXPECT_EQ(mono_ms(), frozen + 3600000);
    }
    EXPECT_FALSE(test_clock_active());
    // Real time resumes without going back behind the test clock's last reading.
    EXPECT_GE(mono_ms(), frozen + 3600000);
    TestClock again;  // one may be made again once the first is gone
}

TEST(Timer, SleepFollowsTheTestClock) {
    TestClock clock;
    Pool pool(1);
    auto [tx, rx] = unbounded_channel<int>();
    TaskHandle task = spawn(pool.ex(), [](Sender<int> out) -> asio::awaitable<void> {
        const Clock::time_point start = Clock::now();
        Timer timer(co_await asio::this_coro::executor, start + 12s);
        out.send(0);  // deadlines are set: the test may move time now
        co_await sleep_until(start + 10s);
        out.send(1);
        co_await timer.async_wait(asio::use_awaitable);
        out.send(2);
    }(std::move(tx)));
    ASSERT_EQ(recv_within(rx), 0);
    EXPECT_TRUE(stays_empty(rx));
    clock.advance(9999ms);
    EXPECT_TRUE(stays_empty(rx));
    clock.advance(1ms);
    EXPECT_EQ(recv_within(rx), 1);
    EXPECT_TRUE(stays_empty(rx));
    clock.advance(2s);
    EXPECT_EQ(recv_within(rx), 2);
    EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
}

asio::awaitable<int> answer_after(Receiver<int>& gate) {
    auto v = co_await gate.async_recv();
    if (!v) throw std::runtime_error("gate closed");
    co_return *v;
}

TEST(Timer, WithTimeoutGivesValueOrNothingAndPassesErrorsOn) {
    Pool pool(1);
    {
        auto [tx, rx] = unbounded_channel<int>();
        tx.send(7);
        EXPECT_EQ(block_on(pool.ex(), with_timeout(10s, answer_after(rx))), 7);
    }
    {
        auto [tx, rx] = unbounded_channel<int>();
        { auto drop = std::move(tx); }
        EXPECT_THROW(block_on(pool.ex(), with_timeout(10s, answer_after(rx))), std::runtime_error);
    }
    {
        auto [tx, rx] = unbounded_channel<int>();
        TestClock clock;
        auto [res_tx, res_rx] = unbounded_channel<int>();
        spawn(pool.ex(), [](Receiver<int>& gate, Sender<int> out) -> asio::awaitable<void> {
            const Clock::time_point deadline = Clock::now() + 10s;
            out.send(0);
            auto r = co_await with_deadline(deadline, answer_after(gate));
            out.send(r ? *r : -1);
        }(rx, std::move(res_tx)));
        ASSERT_EQ(recv_within(res_rx), 0);
        EXPECT_TRUE(stays_empty(res_rx));
        clock.advance(9s);
        EXPECT_TRUE(stays_empty(res_rx));
        clock.advance(1s);
        EXPECT_EQ(recv_within(res_rx), -1);
        EXPECT_TRUE(tx.send(3));  // the timed-out wait took nothing
        EXPECT_EQ(rx.try_recv(), 3);
    }
    {
        TestClock clock;
        auto [res_tx, res_rx] = unbounded_channel<int>();
        spawn(pool.ex(), [](Sender<int> out) -> asio::awaitable<void> {
            const bool in_time = co_await with_timeout(5s, sleep_for(1s));
            const bool too_slow = co_await with_timeout(1s, sleep_for(5s));
            out.send(in_time * 10 + too_slow);
        }(std::move(res_tx)));
        std::optional<int> got;
        for (int i = 0; i < 10 && !got; ++i) {
            clock.advance(1s);
            got = recv_within(res_rx, 20ms);
        }
        EXPECT_EQ(got, 10);
    }
}

}  // namespace
}  // namespace corvanite::runtime
