// One strategy run as the event handler makes it after each event: ten open tickets, each
// symbol with a resting child order and paced, and a new book ticker for one of them before
// every run. The maker decides on the 100 ms tick; the TWAP and the signal-driven strategy
// step on it.
#include "executor/strategy/strategy.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"

namespace {

using namespace corvanite;
using primitives::Strategy;

struct Executor {
    boost::asio::io_context io;
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.get_executor(), api_module::ApiSettings{}, channel.first,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    order_manager::OrderManager om;
    order_manager::OrderContext orders{om, api, true};
    strategy::PositionMap positions;
    strategy::MarketStateMap market;
    strategy::TicketMap tickets;
    strategy::StrategyTable table;
    std::vector<primitives::Symbol> symbols;
    std::int64_t now = 1'700'000'000'000;

    explicit Executor(Strategy kind) {
        (void)strategy::new_strategy_state(table, kind);
        for (int i = 0; i < 10; ++i) {
            std::string base = "c";
            base += std::to_string(i);
            primitives::Symbol s{base, "usdt"};
            primitives::InstrumentInfo info;
            info.instrument = {s, primitives::InstrumentKind::Perpetual};
            info.tick_size = 0.1;
            info.lot_size = 0.001;
            info.min_order_size = 0.001;
            info.min_notional = 5.0;
            auto [it, _] = market.emplace(s, market_state::MarketState::create(info));
            primitives::BookTicker b;
            b.bid = 99.9;
            b.ask = 100.1;
            it->second.book_ticker = b;
            primitives::Bar bar;
            bar.high = 100.5;
            bar.low = 99.5;
            it->second.bars.push_front(bar);
            ticket_manager::ManagedTicket t;
            std::string id = "tkt_";
            id += std::to_string(i);
            t.ticket = primitives::IncomingTicket{id, s, kind, 10.0, 300000, now};
            tickets.emplace(s, std::move(t));
            positions[s] = primitives::Position{1.0, 100.0, now};
            symbols.push_back(s);
        }
        // The first runs make the records and place each symbol's child; later runs within
        // 10 s only decide.
        run(events::ev::NewTicket{});
        run(events::ev::TimeTick{events::TickLevel::Ms100});
        now += 50;
    }

    void run(const events::ExecutorEvent& e) {
        strategy::StrategyContext ctx{
            now, nullptr, positions, market, tickets, orders, primitives::Exchange::BinanceFutures};
        strategy::run_strategies(table, ctx, e);
    }
};

void run_with_new_book_ticker(benchmark::State& state, Strategy kind) {
    log::add_directive("executor=warn");
    Executor ex(kind);
    const events::ExecutorEvent tick = events::ev::TimeTick{events::TickLevel::Ms100};
    std::size_t i = 0;
    for (auto _ : state) {
        auto& book = *ex.market.at(ex.symbols[i % 10]).book_ticker;
        book.bid = (i & 1) ? 99.9 : 99.8;
        book.ask = (i & 1) ? 100.1 : 100.2;
        ++i;
        ex.run(tick);
        benchmark::ClobberMemory();
    }
    state.counters["orders"] = static_cast<double>(ex.om.size());
    log::reset_filter();
}

void BM_MakerL2_TenTickets(benchmark::State& state) { run_with_new_book_ticker(state, Strategy::MakerL2); }
void BM_SignalTwap_TenTickets(benchmark::State& state) { run_with_new_book_ticker(state, Strategy::SignalTwap); }
// Without signals: each symbol builds its input and its sub-strategies stand aside.
void BM_SignalV20_TenTickets(benchmark::State& state) { run_with_new_book_ticker(state, Strategy::SignalV20); }

BENCHMARK(BM_MakerL2_TenTickets);
BENCHMARK(BM_SignalTwap_TenTickets);
BENCHMARK(BM_SignalV20_TenTickets);

}  // namespace
