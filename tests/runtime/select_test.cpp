#include "exchange_lib/runtime/select.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/oneshot.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Pool;

// With every branch ready, each must win a fair share: receivers and intervals (taken
// without starting a wait) and operations started through the group alike.
TEST(Select, SpreadsTheFirstBranchOverAllReadyBranches) {
    constexpr int rounds = 3000;
    Pool pool(1);
    auto wins = block_on(pool.ex(), []() -> asio::awaitable<std::array<int, 3>> {
        std::array<int, 3> wins{};
        auto [a_tx, a_rx] = unbounded_channel<int>();
        auto [b_tx, b_rx] = unbounded_channel<int>();
        auto [c_tx, c_rx] = unbounded_channel<int>();
        for (int i = 0; i < rounds; ++i) {
            a_tx.send(i);
            b_tx.send(i);
            c_tx.send(i);
        }
        for (int i = 0; i < rounds; ++i) {
            auto r = co_await select(a_rx, b_rx, c_rx);
            ++wins.at(r.index());
        }
        co_return wins;
    }());
    for (int w : wins) EXPECT_GT(w, rounds / 3 * 8 / 10) << wins[0] << " " << wins[1] << " " << wins[2];

    auto group_wins = block_on(pool.ex(), []() -> asio::awaitable<std::array<int, 3>> {
        std::array<int, 3> wins{};
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < rounds; ++i) {
            auto r = co_await select(asio::post(ex, asio::deferred), asio::post(ex, asio::deferred),
                                     []() -> asio::awaitable<int> { co_return 1; }());
            ++wins.at(r.index());
        }
        co_return wins;
    }());
    for (int w : group_wins) {
        EXPECT_GT(w, rounds / 3 * 8 / 10) << group_wins[0] << " " << group_wins[1] << " " << group_wins[2];
    }
}

TEST(Select, GivesTheWinnerAndItsValue) {
    Pool pool(1);
    block_on(pool.ex(), []() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [a_tx, a_rx] = unbounded_channel<int>();
        auto [b_tx, b_rx] = unbounded_channel<std::string>();
        b_tx.send("frame");
        auto r = co_await select(a_rx, b_rx);
        EXPECT_EQ(r.index(), 1u);
        EXPECT_EQ(r.get<1>(), "frame");

        // A receiver wins over a long wait once an item arrives from another thread.
        std::thread late([tx = a_tx] {
            std::this_thread::sleep_for(5ms);
            tx.send(9);
        });
        auto r2 = co_await select(sleep_for(10s), a_rx);
        late.join();
        EXPECT_EQ(r2.index(), 1u);
        EXPECT_EQ(r2.get<1>(), 9);

        // Coroutine values, deferred operations, interval ticks.
        auto r3 = co_await select(a_rx, []() -> asio::awaitable<std::string> { co_return "done"; }());
        EXPECT_EQ(r3.index(), 1u);
        EXPECT_EQ(r3.get<1>(), "done");
        Timer timer(ex, 1ms);
        auto r4 = co_await select(a_rx, timer.async_wait(asio::deferred));
        EXPECT_EQ(r4.index(), 1u);
        Interval iv(ex, 1h);
        auto r5 = co_await select(a_rx, iv);
        EXPECT_EQ(r5.index(), 1u);
        EXPECT_LE(r5.get<1>(), Clock::now());
        EXPECT_FALSE(iv.ready());  // the tick was taken

        // A closed channel is ready and gives nothing.
        { auto drop = std::move(a_tx); }
        auto r6 = co_await select(a_rx, iv);
        EXPECT_EQ(r6.index(), 0u);
        EXPECT_EQ(r6.get<0>(), std::nullopt);

        // A oneshot reply.
        auto [reply_tx, reply_rx] = oneshot<int>();
        reply_tx.send(4);
        auto r7 = co_await select(iv, reply_rx);
        EXPECT_EQ(r7.get<1>(), 4);
    }());
}

TEST(Select, DisabledBranchesNeverWin) {
    Pool pool(1);
    block_on(pool.ex(), []() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [tx, rx] = unbounded_channel<int>();
        tx.send(1);
        Interval iv(ex, 1h);
        for (int i = 0; i < 50; ++i) {
            auto r = co_await select(when(false, rx), when(false, iv), sleep_for(0ms));
            EXPECT_EQ(r.index(), 2u);
        }
        EXPECT_EQ(rx.len(), 1u);
        EXPECT_TRUE(iv.ready());
        auto none = co_await select(when(false, rx), when(false, iv));
        EXPECT_TRUE(none.is_none());
        auto on = co_await select(when(true, rx), when(false, iv));
        EXPECT_EQ(on.index(), 0u);
        EXPECT_EQ(on.get<0>(), 1);
    }());
}

TEST(Select, WinnerErrorIsThrown) {
    Pool pool(1);
    auto run = []() -> asio::awaitable<void> {
        auto [tx, rx] = unbounded_channel<int>();
        co_await select(rx, []() -> asio::awaitable<int> {
            throw std::runtime_error("failed");
            co_return 0;
        }());
    };
    EXPECT_THROW(block_on(pool.ex(), run()), std::runtime_error);
}

// Losing branches give nothing up: a receiver racing a fast interval over and over while
// a thread sends still gets every item, in order.
TEST(Select, LosingReceiverKeepsItsItems) {
    constexpr int count = 3000;
    Pool pool(2);
    auto [tx, rx] = unbounded_channel<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < count; ++i) {
            tx.send(i);
            if (i % 5 == 0) std::this_thread::sleep_for(20us);
        }
    });
    auto [got, ticks] = block_on(pool.ex(), [](Receiver<int>& rx) -> asio::awaitable<std::pair<std::vector<int>, int>> {
        Interval fast(co_await asio::this_coro::executor, 50us);
        std::vector<int> got;
        int ticks = 0;
        while (got.size() < count) {
            auto r = co_await select(rx, fast);
            if (r.index() == 0) {
                if (auto v = r.get<0>()) got.push_back(*v);
            } else {
                ++ticks;
            }
        }
        co_return std::make_pair(got, ticks);
    }(rx));
    producer.join();
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(got.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], i);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Select, AbortEndsATaskWaitingInSelect) {
    Pool pool(2);
    auto [tx, rx] = unbounded_channel<int>();
    TaskHandle task = spawn(pool.ex(), [](Receiver<int> rx) -> asio::awaitable<void> {
        Interval never(co_await asio::this_coro::executor, std::nullopt);
        for (;;) co_await select(rx, never, sleep_for(1h));
    }(std::move(rx)));
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(task.is_finished());
    task.abort();
    EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
    EXPECT_EQ(task.failure(), nullptr);
    EXPECT_FALSE(tx.has_receiver());
}

}  // namespace
}  // namespace corvanite::runtime
