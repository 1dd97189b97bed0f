#include "exchange_lib/runtime/interval.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Pool;
using testing::recv_within;
using testing::stays_empty;

std::int64_t ms_since(Clock::time_point base, Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - base).count();
}

// The schedule alone, driven by hand: first tick due at once, on-time ticks keep the
// grid, a late tick moves the grid to a full period after it was taken.
TEST(Interval, ScheduleKeepsPeriodAndDelaysAfterALateTick) {
    TestClock clock;
    asio::io_context ctx;
    const Clock::time_point t0 = Clock::now();
    Interval iv(ctx.get_executor(), 100ms);
    ASSERT_TRUE(iv.ready());
    EXPECT_EQ(ms_since(t0, iv.take()), 0);
    EXPECT_FALSE(iv.ready());

    clock.advance(100ms);
    ASSERT_TRUE(iv.ready());
    EXPECT_EQ(ms_since(t0, iv.take()), 100);

    clock.advance(350ms);  // now 450: the tick due at 200 is taken 250 ms late
    ASSERT_TRUE(iv.ready());
    EXPECT_EQ(ms_since(t0, iv.take()), 200);
    EXPECT_FALSE(iv.ready());  // no catch-up tick for 300 or 400
    EXPECT_EQ(ms_since(t0, iv.deadline()), 550);
    clock.advance(99ms);
    EXPECT_FALSE(iv.ready());
    clock.advance(1ms);
    ASSERT_TRUE(iv.ready());
    EXPECT_EQ(ms_since(t0, iv.take()), 550);

    iv.reset();
    EXPECT_EQ(ms_since(t0, iv.deadline()), 650);
}

// The same through the timer: a loop stalled for 350 ms gets one late tick at once, then
// ticks 100 ms apart, all on the test clock.
TEST(Interval, StalledLoopGetsOneLateTickThenRegularTicks) {
    TestClock clock;
    Pool pool(1);
    auto [ticks_tx, ticks_rx] = unbounded_channel<std::int64_t>();
    auto [go_tx, go_rx] = unbounded_channel<int>();
    const Clock::time_point t0 = Clock::now();
    TaskHandle task = spawn(pool.ex(), [](Sender<std::int64_t> out, Receiver<int> go,
                                          Clock::time_point base) -> asio::awaitable<void> {
        Interval iv(co_await asio::this_coro::executor, 100ms);
        co_await iv.tick();
        out.send(ms_since(base, Clock::now()));
        co_await go.async_recv();  // the stall
        for (;;) {
            co_await iv.tick();
            out.send(ms_since(base, Clock::now()));
        }
    }(std::move(ticks_tx), std::move(go_rx), t0));

    EXPECT_EQ(recv_within(ticks_rx), 0);
    clock.advance(350ms);
    go_tx.send(1);
    EXPECT_EQ(recv_within(ticks_rx), 350);
    EXPECT_TRUE(stays_empty(ticks_rx));
    clock.advance(99ms);
    EXPECT_TRUE(stays_empty(ticks_rx));
    clock.advance(1ms);
    EXPECT_EQ(recv_within(ticks_rx), 450);
    clock.advance(100ms);
    EXPECT_EQ(recv_within(ticks_rx), 550);
    clock.advance(100ms);
    EXPECT_EQ(recv_within(ticks_rx), 650);
    task.abort();
    EXPECT_TRUE(testing::eventually([&] { return task.is_finished(); }));
}

TEST(Interval, WithoutPeriodNeverTicks) {
    TestClock clock;
    Pool pool(1);
    auto [tx, rx] = unbounded_channel<std::size_t>();
    TaskHandle task = spawn(pool.ex(), [](Sender<std::size_t> out) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        Interval never(ex, std::nullopt);
        Interval check(ex, 1s);
        co_await check.tick();
        out.send(99);
        for (;;) {
            auto r = co_await select(never, check);
            out.send(r.index());
        }
    }(std::move(tx)));
    ASSERT_EQ(recv_within(rx), 99u);
    for (int i = 0; i < 3; ++i) {
        clock.advance(1s);
        EXPECT_EQ(recv_within(rx), 1u);
    }
    task.abort();
    EXPECT_TRUE(testing::eventually([&] { return task.is_finished(); }));
}

TEST(Interval, RefusesNonPositivePeriod) {
    asio::io_context ctx;
    EXPECT_THROW(Interval(ctx.get_executor(), 0ms), std::invalid_argument);
    EXPECT_THROW(Interval(ctx.get_executor(), -5ms), std::invalid_argument);
}

}  // namespace
}  // namespace corvanite::runtime
