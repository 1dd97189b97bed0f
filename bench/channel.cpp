// Channel hand-off cost: one-way latency to a waiting consumer, ping-pong round trips on
// the blocking and the coroutine path, throughput from one and four producers, and the
// cost of a send plus try_recv on one thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench/alloc_counter.hpp"
#include "exchange_lib/runtime/channel.hpp"
#include "exchange_lib/runtime/interval.hpp"
#include "exchange_lib/runtime/select.hpp"

namespace rt = corvanite::runtime;

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One thread stamps and sends; the consumer, waiting in recv, records the delay. Each send
// waits until the previous item was taken, so every item finds the consumer waiting.
void BM_OneWayLatency(benchmark::State& state) {
    auto [tx, rx] = rt::unbounded_channel<std::int64_t>();
    std::vector<std::int64_t> delays;
    delays.reserve(1 << 20);
    std::atomic<std::int64_t> taken{0};
    std::thread consumer([&, &rx = rx] {
        while (auto sent = rx.recv()) {
            delays.push_back(now_ns() - *sent);
            taken.fetch_add(1, std::memory_order_release);
        }
    });
    std::int64_t sent = 0;
    for (auto _ : state) {
        while (taken.load(std::memory_order_acquire) != sent) {
        }
        const std::int64_t until = now_ns() + 2000;
        while (now_ns() < until) {
        }
        tx.send(now_ns());
        ++sent;
    }
    { auto drop = std::move(tx); }
    consumer.join();
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["p50_ns"] = double(delays[delays.size() / 2]);
        state.counters["p99_ns"] = double(delays[delays.size() * 99 / 100]);
    }
}
BENCHMARK(BM_OneWayLatency)->Iterations(100000)->UseRealTime();

// Round trip between two plain threads, each blocked in recv.
void BM_PingPongThreads(benchmark::State& state) {
    auto [ping_tx, ping_rx] = rt::unbounded_channel<int>();
    auto [pong_tx, pong_rx] = rt::unbounded_channel<int>();
    std::thread echo([&, &ping_rx = ping_rx, &pong_tx = pong_tx] {
        while (auto v = ping_rx.recv()) pong_tx.send(*v);
    });
    for (auto _ : state) {
        ping_tx.send(1);
        benchmark::DoNotOptimize(pong_rx.recv());
    }
    { auto drop = std::move(ping_tx); }
    echo.join();
}
BENCHMARK(BM_PingPongThreads)->UseRealTime();

// Round trip between a plain thread and a coroutine awaiting async_recv.
void BM_PingPongCoroutine(benchmark::State& state) {
    boost::asio::io_context ctx(1);
    auto [ping_tx, ping_rx] = rt::unbounded_channel<int>();
    auto [pong_tx, pong_rx] = rt::unbounded_channel<int>();
    boost::asio::co_spawn(
        ctx,
        [](rt::Receiver<int> in, rt::Sender<int> out) -> boost::asio::awaitable<void> {
            while (auto v = co_await in.async_recv()) out.send(*v);
        }(std::move(ping_rx), std::move(pong_tx)),
        boost::asio::detached);
    std::thread runner([&] { ctx.run(); });
    for (auto _ : state) {
        ping_tx.send(1);
        benchmark::DoNotOptimize(pong_rx.recv());
    }
    { auto drop = std::move(ping_tx); }
    runner.join();
}
BENCHMARK(BM_PingPongCoroutine)->UseRealTime();

// A hand-off on one thread, as on the executor's spinning loop: send, then poll the context
// until the coroutine has taken the item. range(0) = 0: the coroutine waits in async_recv;
// 1: in a select beside two intervals, as a connection task waits.
void BM_OneThreadHandOff(benchmark::State& state) {
    const bool with_select = state.range(0) != 0;
    boost::asio::io_context ctx(1);
    auto [tx, rx] = rt::unbounded_channel<int>();
    std::atomic<long> taken{0};
    auto body = [](rt::Receiver<int> in, bool sel, std::atomic<long>& count) -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        rt::Interval a(ex, std::chrono::seconds(10));
        rt::Interval b(ex, std::chrono::seconds(30));
        a.reset();
        b.reset();
        for (;;) {
            if (sel) {
                auto r = co_await rt::select(in, a, b);
                if (r.index() == 0 && !std::move(r).get<0>()) co_return;
            } else if (!co_await in.async_recv()) {
                co_return;
            }
            count.fetch_add(1, std::memory_order_relaxed);
        }
    };
    boost::asio::co_spawn(ctx, body(std::move(rx), with_select, taken), boost::asio::detached);
    ctx.poll();
    long want = 0;
    const std::uint64_t a0 = bench_allocs::thread_count();
    for (auto _ : state) {
        tx.send(1);
        ++want;
        while (taken.load(std::memory_order_relaxed) != want) ctx.poll_one();
    }
    state.counters["allocs_per_item"] =
        static_cast<double>(bench_allocs::thread_count() - a0) / static_cast<double>(std::max<long>(1, want));
    { auto drop = std::move(tx); }
    ctx.poll();
}
BENCHMARK(BM_OneThreadHandOff)->Arg(0)->Arg(1);

// Items per second into one consumer from state.range(0) producers.
void BM_Throughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    constexpr int per_producer = 250000;
    for (auto _ : state) {
        auto [tx, rx] = rt::unbounded_channel<std::int64_t>();
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([tx = tx] {
                for (int i = 0; i < per_producer; ++i) tx.send(i);
            });
        }
        { auto drop = std::move(tx); }
        std::int64_t sum = 0;
        while (auto v = rx.recv()) sum += *v;
        benchmark::DoNotOptimize(sum);
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * producers * per_producer);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// send + try_recv on one thread: the bookkeeping alone.
void BM_SendTryRecv(benchmark::State& state) {
    auto [tx, rx] = rt::unbounded_channel<std::int64_t>();
    std::int64_t i = 0;
    for (auto _ : state) {
        tx.send(++i);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_SendTryRecv);

}  // namespace
