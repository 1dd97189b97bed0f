// Events per second through an executor's event loop with no ticket: the loop, its channel
// and the two hook calls, with handlers that do nothing.
#include <cstdint>
#include <thread>

#include <benchmark/benchmark.h>

#include "exchange_lib/log/log.hpp"
#include "executor/ticket_executor/ticket_executor.hpp"

namespace {

using namespace corvanite;
namespace ev = events::ev;

ticket_executor::EventLoop quiet_loop(events::EventReceiver rx, ticket_executor::ShutdownFlag& flag) {
    ticket_executor::EventLoop loop;
    loop.event_rx = std::move(rx);
    loop.shutdown = &flag;
    loop.settings.start_clock_threads = false;
    loop.settings.start_signal_thread = false;
    loop.settings.has_trading_logger = false;
    loop.hooks.handle_event = [&flag](events::ExecutorEvent& e) {
        if (std::holds_alternative<ev::Shutdown>(e)) flag.set();
        return events::RiskAction::none();
    };
    loop.hooks.handle_rpc_request = [](events::RpcRequest&, std::int64_t) {};
    return loop;
}

// Events already queued: the loop's own cost per event.
void BM_LoopQueued(benchmark::State& state) {
    log::add_directive("off");
    const auto n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto [tx, rx] = events::event_channel();
        for (std::int64_t i = 0; i < n; ++i) {
            tx.send(i % 2 ? events::ExecutorEvent(ev::TimeTick{events::TickLevel::Ms10})
                          : events::ExecutorEvent(ev::LatencySample{i}));
        }
        tx.send(ev::Shutdown{});
        ticket_executor::ShutdownFlag flag;
        auto loop = quiet_loop(std::move(rx), flag);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ticket_executor::run_loop(std::move(loop)));
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
    log::reset_filter();
}
BENCHMARK(BM_LoopQueued)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One producer thread sending while the loop runs: hand-off included.
void BM_LoopWithProducer(benchmark::State& state) {
    log::add_directive("off");
    const auto n = state.range(0);
    for (auto _ : state) {
        auto [tx, rx] = events::event_channel();
        ticket_executor::ShutdownFlag flag;
        std::thread producer([tx = tx, n] {
            for (std::int64_t i = 0; i < n; ++i) tx.send(ev::TimeTick{events::TickLevel::Ms10});
            tx.send(ev::Shutdown{});
        });
        tx = events::EventSender();
        benchmark::DoNotOptimize(ticket_executor::run_loop(quiet_loop(std::move(rx), flag)));
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * (n + 1));
    log::reset_filter();
}
BENCHMARK(BM_LoopWithProducer)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
