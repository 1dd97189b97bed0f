// Events per second through a whole executor: the event loop, the real handler frame and the
// real strategies, with ten open MakerL2 tickets and a stream of book tickers (and the 1 ms
// ticks between them). Orders go to the test venue's adapter, which has no connection.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "tests/support/io_threads.hpp"

namespace {

using namespace corvanite;
namespace ev = events::ev;
using primitives::Symbol;

constexpr int kTickets = 10;

Symbol symbol(int i) {
    std::string base = "c";
    base += std::to_string(i);
    return Symbol{primitives::Asset(base), primitives::Asset("usdt")};
}

std::string ticket_id(int i) {
    std::string id = "tkt_";
    id += std::to_string(i);
    return id;
}

std::unique_ptr<ticket_executor::TicketExecutor> make_executor(test_support::IoThreads& io) {
    auto [tx, rx] = events::event_channel();
    api_module::ApiSettings settings;
    settings.window_10s_limit = 1'000'000'000;
    settings.window_1m_limit = 1'000'000'000;
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.ex(), settings, tx, [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    auto exec = std::make_unique<ticket_executor::TicketExecutor>(
        primitives::Exchange::BinanceFutures, "binance", std::move(api),
        rpc_ticket_receiver::RpcTicketReceiver(nullptr, io.ex(), tx), std::make_shared<ticket_table::TicketTable>(), tx,
        std::move(rx));
    const std::int64_t now = utils::now_ms();
    for (int i = 0; i < kTickets; ++i) {
        primitives::InstrumentInfo info;
        info.instrument = {symbol(i), primitives::InstrumentKind::Perpetual};
        info.tick_size = 0.01;
        info.lot_size = 0.001;
        info.min_order_size = 0.001;
        info.min_notional = 5.0;
        market_state::MarketState m(info);
        m.book_ticker = primitives::BookTicker{99.99, 100.01, 1.0, 1.0, std::nullopt, now};
        m.bars.push_front(primitives::Bar{100.0, 100.2, 99.8, 100.0, 10.0, 1000.0, now - 60'000, now - 1});
        exec->market.emplace(symbol(i), std::move(m));
        auto outcome = exec->tickets.add_ticket({ticket_id(i), symbol(i), primitives::Strategy::MakerL2,
                                                 10.0, 3'600'000, now},
                                                exec->positions, exec->market);
        auto ctx = exec->steps();
        ticket_executor::handler::activate_ticket(ctx, std::get<ticket_manager::add::Activate>(outcome).ticket, now);
    }
    exec->strategies->ensure(primitives::Strategy::MakerL2);
    return exec;
}

void BM_EngineLoopBookTickers(benchmark::State& state) {
    // Per-order INFO lines go to a file in production; here they would measure the terminal.
    log::add_directive("executor=warn");
    log::add_directive("corvanite::ws_api=error");
    test_support::IoThreads io;
    const int events = static_cast<int>(state.range(0));
    std::int64_t handled = 0;
    std::int64_t orders = 0;  // the strategies really place: orders in the table after a batch
    for (auto _ : state) {
        state.PauseTiming();
        auto exec = make_executor(io);
        ticket_executor::EventLoop loop = ticket_executor::bind_loop(*exec);
        loop.settings.start_clock_threads = false;
        loop.settings.start_signal_thread = false;
        loop.settings.cancel_wait = std::chrono::milliseconds(0);
        const events::EventSender tx = exec->event_tx;
        const std::int64_t now = utils::now_ms();
        for (int i = 0; i < events; ++i) {
            // A book ticker of one of the ten symbols, with a 1 ms tick after every tenth.
            const double mid = 100.0 + 0.01 * (i % 7);
            tx.send(ev::MarketData{primitives::DataMsg{primitives::Exchange::BinanceFutures, symbol(i % kTickets),
                                                       primitives::BookTicker{mid - 0.01, mid + 0.01, 1.0, 1.0,
                                                                              std::nullopt, now + i},
                                                       now + i}});
            if (i % 10 == 9) tx.send(ev::TimeTick{i % 1000 == 999 ? events::TickLevel::Ms100 : events::TickLevel::Ms10});
        }
        tx.send(ev::Shutdown{});
        state.ResumeTiming();
        benchmark::DoNotOptimize(ticket_executor::run_loop(std::move(loop)));
        handled += events + events / 10;
        state.PauseTiming();
        orders += static_cast<std::int64_t>(exec->orders.size());
        exec.reset();
        state.ResumeTiming();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
    state.counters["orders/batch"] =
        benchmark::Counter(static_cast<double>(orders), benchmark::Counter::kAvgIterations);
    log::reset_filter();
}
BENCHMARK(BM_EngineLoopBookTickers)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
