#include "exchange_lib/runtime/channel.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/select.hpp"
#include "exchange_lib/runtime/task.hpp"
#include "exchange_lib/runtime/timer.hpp"
#include "tests/runtime/support.hpp"

namespace corvanite::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Pool;
using testing::recv_within;

TEST(Channel, ReceiverGoneMakesSendFailAndHasReceiverFalse) {
    auto [tx, rx] = unbounded_channel<int>();
    Sender<int> copy = tx;
    EXPECT_TRUE(tx.has_receiver());
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(tx.send(2));
    EXPECT_EQ(tx.len(), 2u);
    EXPECT_EQ(rx.len(), 2u);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(tx.len(), 1u);

    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.has_receiver());
    EXPECT_FALSE(copy.has_receiver());
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(copy.send(4));

    Sender<int> empty;
    EXPECT_FALSE(empty.has_receiver());
    EXPECT_FALSE(empty.send(5));
}

TEST(Channel, DroppingTheReceiverReleasesQueuedItems) {
    auto [tx, rx] = unbounded_channel<std::shared_ptr<int>>();
    auto item = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(item));
    EXPECT_EQ(item.use_count(), 2);
    { auto gone = std::move(rx); }
    EXPECT_EQ(item.use_count(), 1);
}

TEST(Channel, RecvDrainsThenEndsOnceEverySenderIsGone) {
    auto [tx, rx] = unbounded_channel<std::string>();
    {
        Sender<std::string> a = std::move(tx);
        Sender<std::string> b = a;
        a.send("x");
        b.send("y");
        EXPECT_FALSE(rx.is_closed());
    }
    EXPECT_FALSE(rx.is_closed());  // items still queued
    EXPECT_EQ(rx.recv(), "x");
    EXPECT_EQ(rx.recv_for(10ms), "y");
    EXPECT_TRUE(rx.is_closed());
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv(), std::nullopt);  // stays closed
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.ready());
}

TEST(Channel, ItemsWithoutDefaultConstructorOrCopy) {
    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    auto [tx, rx] = unbounded_channel<NoDefault>();
    tx.send(NoDefault(4));
    EXPECT_EQ(rx.try_recv()->value, 4);

    auto [utx, urx] = unbounded_channel<std::unique_ptr<int>>();
    utx.send(std::make_unique<int>(9));
    EXPECT_EQ(**urx.recv(), 9);
}

TEST(Channel, RecvForTimesOutWhenNothingComes) {
    auto [tx, rx] = unbounded_channel<int>();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(20ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);
    EXPECT_FALSE(rx.is_closed());
}

TEST(Channel, RecvForFollowsTheTestClock) {
    auto [tx, rx] = unbounded_channel<int>();
    TestClock clock;
    std::atomic<int> outcome{0};
    std::thread waiter([&, &rx = rx] { outcome = rx.recv_for(5s).has_value() ? 1 : 2; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(outcome.load(), 0);  // real time passing means nothing
    int seconds = 0;
    while (seconds < 20 && outcome.load() == 0) {
        clock.advance(1s);
        ++seconds;
        eventually([&] { return outcome.load() != 0; }, 20ms);
    }
    waiter.join();
    EXPECT_EQ(outcome.load(), 2);
    EXPECT_GE(seconds, 5);  // not before five test seconds

    std::thread receiver([&, &rx = rx] { outcome = rx.recv_for(5s).value_or(-1); });
    std::this_thread::sleep_for(5ms);
    tx.send(42);
    receiver.join();
    EXPECT_EQ(outcome.load(), 42);
}

// Blocking receive from a plain thread while several threads send: all items arrive, each
// producer's items in its own order.
TEST(Channel, BlockingReceiveAcrossThreads) {
    constexpr int producers = 4;
    constexpr int per_producer = 20000;
    auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([p, tx = tx] {
            for (int i = 0; i < per_producer; ++i) tx.send({p, i});
        });
    }
    { auto drop = std::move(tx); }
    std::vector<int> next(producers, 0);
    int total = 0;
    while (auto item = rx.recv()) {
        ASSERT_EQ(item->second, next[item->first]) << "producer " << item->first;
        ++next[item->first];
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, producers * per_producer);
}

// One logical producer whose sends hop between threads (a coroutine on a strand over a
// pool, or threads passing a baton) must still be received in send order.
TEST(Channel, OrderFollowsSendsEvenWhenTheSenderChangesThread) {
    constexpr int count = 2000;
    {
        Pool pool(4);
        auto [tx, rx] = unbounded_channel<int>();
        auto strand = asio::make_strand(pool.ex());
        asio::co_spawn(
            strand,
            [tx = std::move(tx)]() -> asio::awaitable<void> {
                for (int i = 0; i < count; ++i) {
                    tx.send(i);
                    if (i % 4 == 0) co_await yield_now();
                }
            },
            asio::detached);
        for (int i = 0; i < count; ++i) {
            auto got = rx.recv_for(test_support::kPatience);
            ASSERT_EQ(got, i);
        }
    }
    {
        auto [tx, rx] = unbounded_channel<int>();
        std::atomic<int> baton{0};
        auto run = [&, tx = tx](int parity) {
            for (int i = parity; i < count; i += 2) {
                // Yielding, not spinning: on a busy machine a spinning waiter holds the core the
                // other sender needs for its turn, a whole time slice per item.
                while (baton.load(std::memory_order_acquire) != i) std::this_thread::yield();
                tx.send(i);
                baton.store(i + 1, std::memory_order_release);
            }
        };
        std::thread even(run, 0), odd(run, 1);
        for (int i = 0; i < count; ++i) ASSERT_EQ(rx.recv(), i);
        even.join();
        odd.join();
    }
}

TEST(Channel, AsyncReceiveAcrossThreads) {
    constexpr int producers = 3;
    constexpr int per_producer = 5000;
    Pool pool(2);
    auto [tx, rx] = unbounded_channel<int>();
    auto [done_tx, done_rx] = unbounded_channel<long>();
    asio::co_spawn(
        asio::make_strand(pool.ex()),
        [rx = std::move(rx), done_tx = done_tx]() mutable -> asio::awaitable<void> {
            long sum = 0;
            while (auto v = co_await rx.async_recv()) sum += *v;
            done_tx.send(sum);
        },
        asio::detached);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([tx = tx] {
            for (int i = 1; i <= per_producer; ++i) {
                tx.send(i);
                if (i % 1000 == 0) std::this_thread::sleep_for(1ms);  // let the consumer wait
            }
        });
    }
    { auto drop = std::move(tx); }
    for (auto& t : threads) t.join();
    EXPECT_EQ(done_rx.recv_for(2s), long(producers) * per_producer * (per_producer + 1) / 2);
}

// An async_recv that is cancelled (here by losing a race against a short timer, over and
// over while a thread sends) never takes an item with it: every item is delivered once,
// in order, by some receive that completed.
TEST(Channel, CancelledAsyncRecvLosesNoItem) {
    constexpr int bursts = 30;
    constexpr int per_burst = 100;
    constexpr int count = bursts * per_burst;
    Pool pool(2);
    auto [tx, rx] = unbounded_channel<int>();
    std::atomic<int> cancelled{0};
    // Bursts of sends, and between bursts a pause until some receive has been cancelled. Not
    // after the last: the receiver stops once it has every item, so that pause could only time out.
    std::thread producer([&cancelled, tx = std::move(tx)] {
        for (int b = 0; b < bursts; ++b) {
            const int seen = cancelled.load();
            for (int i = b * per_burst; i < (b + 1) * per_burst; ++i) {
                tx.send(i);
                if (i % 7 == 0) std::this_thread::sleep_for(20us);
            }
            if (b + 1 < bursts) eventually([&] { return cancelled.load() > seen; });
        }
    });
    auto received = block_on(
        pool.ex(), [](Receiver<int> rx, std::atomic<int>& cancelled) -> asio::awaitable<std::vector<int>> {
            auto ex = co_await asio::this_coro::executor;
            std::vector<int> got;
            for (int round = 0; got.size() < count && round < 10000000; ++round) {
                Timer timer(ex, std::chrono::microseconds(round % 40));
                auto [order, error, item, timer_error] =
                    co_await asio::experimental::make_parallel_group(
                        asio::co_spawn(ex, rx.async_recv(), asio::deferred), timer.async_wait(asio::deferred))
                        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                if (error) {
                    ++cancelled;
                } else if (item) {
                    got.push_back(*item);
                }
            }
            co_return got;
        }(std::move(rx), cancelled));
    producer.join();
    EXPECT_GE(cancelled.load(), bursts);
    ASSERT_EQ(received.size(), std::size_t(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], i);
}

TEST(Channel, AsyncWaitCompletesWhenTheLastSenderGoes) {
    Pool pool(1);
    auto [tx, rx] = unbounded_channel<int>();
    std::thread dropper([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        Sender<int> gone = std::move(tx);
    });
    auto got = block_on(pool.ex(), rx.async_recv());
    dropper.join();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(rx.is_closed());
}

// A runtime that goes ends every task parked on a channel, as it ends those waiting on its
// sockets and timers: an executor's restart must not keep its old connection tasks (their
// frames, sockets and buffers) alive through channels their own frames hold.
// A receiver parked on a strand of the context the sender runs in takes the value within
// try_send_here; sent from outside that context, it is woken as by send and takes it only
// when the context runs it. Either way it takes each value once, in order.
TEST(Channel, TrySendHereRunsTheParkedReceiverOnlyInsideItsContext) {
    asio::io_context ctx;
    auto [tx, rx] = unbounded_channel<int>();
    std::vector<int> got;
    asio::co_spawn(
        asio::make_strand(ctx),
        [rx = std::move(rx), &got]() mutable -> asio::awaitable<void> {
            while (auto v = co_await rx.async_recv()) got.push_back(*v);
        },
        asio::detached);
    ctx.poll();  // the receiver parks
    ASSERT_TRUE(got.empty());

    // Inside: a handler of the context, as the loop's poll runs a stream's frame.
    std::size_t seen_inside = 0;
    asio::post(ctx, [&, tx = tx]() mutable {
        int v = 1;
        ASSERT_TRUE(tx.try_send_here(v));
        seen_inside = got.size();
    });
    ctx.poll();
    EXPECT_EQ(seen_inside, 1u);

    // Outside: the test's own thread, which is not running the context.
    int v = 2;
    ASSERT_TRUE(tx.try_send_here(v));
    EXPECT_EQ(got.size(), 1u);
    ctx.poll();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));

    // Behind a queued value the receiver is not parked: the value waits its turn.
    asio::post(ctx, [&, tx = tx]() mutable {
        int a = 3, b = 4;
        tx.send(a);
        ASSERT_TRUE(tx.try_send_here(b));
    });
    ctx.poll();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Channel, TasksParkedOnAChannelEndWithTheRuntime) {
    using Body = asio::awaitable<void> (*)(std::shared_ptr<int>, Receiver<int>, Sender<int>);
    struct Case {
        const char* name;
        Body body;
        bool sender_outside;  // the channel's sender stays with the test
    };
    const Case cases[] = {
        {"own channel, both ends in the frame",
         [](std::shared_ptr<int>, Receiver<int> rx, Sender<int>) -> asio::awaitable<void> {
             while (co_await rx.async_recv()) {
             }
         },
         false},
        {"select of its channel and a long sleep",
         [](std::shared_ptr<int>, Receiver<int> rx, Sender<int>) -> asio::awaitable<void> {
             for (;;) (void)co_await select(rx, sleep_for(std::chrono::hours(1)));
         },
         false},
        {"select beside disabled branches",
         [](std::shared_ptr<int>, Receiver<int> rx, Sender<int>) -> asio::awaitable<void> {
             auto [unused_tx, unused_rx] = unbounded_channel<int>();
             Interval never(co_await asio::this_coro::executor, std::nullopt);
             for (;;) (void)co_await select(rx, when(false, unused_rx), never);
         },
         false},
        {"channel fed from outside",
         [](std::shared_ptr<int>, Receiver<int> rx, Sender<int>) -> asio::awaitable<void> {
             while (co_await rx.async_recv()) {
             }
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kTasks = 20;
        std::vector<std::weak_ptr<int>> frames;
        std::vector<Sender<int>> kept;
        std::atomic<int> parked{0};
        {
            Pool pool(2);
            for (int i = 0; i < kTasks; ++i) {
                auto token = std::make_shared<int>(i);
                frames.push_back(token);
                auto [tx, rx] = unbounded_channel<int>();
                Sender<int> own;
                if (c.sender_outside) {
                    kept.push_back(tx);
                } else {
                    own = tx;
                }
                spawn(pool.ex(), [](Body body, std::shared_ptr<int> t, Receiver<int> r, Sender<int> s,
                                    std::atomic<int>& n) -> asio::awaitable<void> {
                    ++n;
                    co_await body(std::move(t), std::move(r), std::move(s));
                }(c.body, std::move(token), std::move(rx), std::move(own), parked));
                tx.send(i);
            }
            ASSERT_TRUE(eventually([&] { return parked.load() == kTasks; }));
            std::this_thread::sleep_for(5ms);
        }
        for (const auto& f : frames) EXPECT_TRUE(f.expired());
        for (const auto& tx : kept) {
            EXPECT_FALSE(tx.has_receiver());
            EXPECT_FALSE(tx.send(1));
        }
    }
}

}  // namespace
}  // namespace corvanite::runtime
