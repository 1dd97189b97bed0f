#include "exchange_lib/runtime/task.hpp"

#include <atomic>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "exchange_lib/runtime/yield.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Pool;
using testing::recv_within;
using testing::stays_empty;

// Forwards everything from `in` to `out`, so what it sends after an abort is visible.
asio::awaitable<void> relay(Receiver<int> in, Sender<int> out) {
    while (auto v = co_await in.async_recv()) out.send(*v);
}

// Sends a counter every millisecond: always busy, on a timer.
asio::awaitable<void> ticker(Sender<int> out) {
    for (int i = 0;; ++i) {
        co_await sleep_for(1ms);
        out.send(i);
    }
}

TEST(Task, AbortedTaskIsFinishedAndSendsNothingAfterwards) {
    Pool pool(4);
    {
        auto [in_tx, in_rx] = unbounded_channel<int>();
        auto [out_tx, out_rx] = unbounded_channel<int>();
        TaskHandle task = spawn(pool.ex(), relay(std::move(in_rx), std::move(out_tx)));
        in_tx.send(1);
        ASSERT_EQ(recv_within(out_rx), 1);
        EXPECT_FALSE(task.is_finished());

        task.abort();  // from this thread while the task waits on the pool
        ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
        EXPECT_TRUE(task.abort_requested());
        EXPECT_EQ(task.failure(), nullptr);
        // The task's frame is gone with its receiver; nothing it held forwards any more.
        EXPECT_FALSE(in_tx.has_receiver());
        EXPECT_FALSE(in_tx.send(2));
        EXPECT_TRUE(stays_empty(out_rx));
        EXPECT_TRUE(out_rx.is_closed());
    }
    {
        auto [out_tx, out_rx] = unbounded_channel<int>();
        TaskHandle task = spawn(pool.ex(), ticker(std::move(out_tx)));
        ASSERT_TRUE(recv_within(out_rx).has_value());
        task.abort();
        ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
        while (out_rx.try_recv()) {
        }
        EXPECT_TRUE(stays_empty(out_rx));
        EXPECT_TRUE(out_rx.is_closed());
        task.abort();  // again: nothing happens
    }
}

TEST(Task, AbortBeforeTheTaskRanMeansItNeverRuns) {
    asio::io_context ctx;
    auto [tx, rx] = unbounded_channel<int>();
    TaskHandle task = spawn(ctx, [](Sender<int> out) -> asio::awaitable<void> {
        out.send(1);
        co_return;
    }(std::move(tx)));
    task.abort();
    ctx.run();
    EXPECT_TRUE(task.is_finished());
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Task, FinishedAfterReturnOrThrow) {
    log::Capture capture;
    asio::io_context ctx;
    TaskHandle returns = spawn(ctx, []() -> asio::awaitable<void> { co_return; }());
    TaskHandle throws = spawn(ctx, []() -> asio::awaitable<void> {
        co_await sleep_for(0ms);
        throw std::runtime_error("boom");
    }());
    EXPECT_FALSE(returns.is_finished());
    EXPECT_FALSE(throws.is_finished());
    ctx.run();

    EXPECT_TRUE(returns.is_finished());
    EXPECT_EQ(returns.failure(), nullptr);
    EXPECT_TRUE(throws.is_finished());
    ASSERT_NE(throws.failure(), nullptr);
    EXPECT_THROW(std::rethrow_exception(throws.failure()), std::runtime_error);
    auto logged = capture.find("task failed", log::Level::Error);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "corvanite::runtime");
    EXPECT_EQ(logged[0].field("error"), "boom");

    TaskHandle none;
    EXPECT_TRUE(none.is_finished());
    none.abort();
}

TEST(Task, DroppingTheHandleDoesNotAbort) {
    Pool pool(1);
    auto [in_tx, in_rx] = unbounded_channel<int>();
    auto [out_tx, out_rx] = unbounded_channel<int>();
    { TaskHandle dropped = spawn(pool.ex(), relay(std::move(in_rx), std::move(out_tx))); }
    in_tx.send(5);
    EXPECT_EQ(recv_within(out_rx), 5);
    EXPECT_TRUE(in_tx.has_receiver());
}

// Steps many times, yielding between steps, and counts any step that found another one
// running at the same moment. Each step holds the flag for a short spin rather than giving
// up its thread: on a loaded machine a thread yield costs a whole time slice of the others.
asio::awaitable<void> stepper(std::atomic<bool>& busy, std::atomic<int>& overlaps, std::atomic<int>& done) {
    for (int i = 0; i < 100; ++i) {
        if (busy.exchange(true)) overlaps.fetch_add(1);
        for (int spin = 0; spin < 2000; ++spin) overlaps.fetch_add(0, std::memory_order_relaxed);
        busy.store(false);
        co_await yield_now();
    }
    done.fetch_add(1);
}

TEST(Task, ATaskSpawnedByATaskSharesItsStrandAndTheStrandIsCompact) {
    Pool pool(4);
    std::atomic<bool> busy{false};
    std::atomic<int> overlaps{0}, done{0};
    std::atomic<bool> compact{false};
    auto parent = [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // A strand over the io_context's own executor fits in any_io_executor: copying it
        // (every socket operation does) allocates nothing.
        compact = ex.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
        (void)spawn(ex, stepper(busy, overlaps, done));
        co_await stepper(busy, overlaps, done);
    };
    (void)spawn(pool.ex(), parent());
    EXPECT_TRUE(eventually([&] { return done.load() == 2; }));
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(compact.load());
}

}  // namespace
}  // namespace corvanite::runtime
