// Per-event cost of the order manager and the TCA tracker on the event loop.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "exchange_lib/log/log.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/order_manager.hpp"
#include "executor/ticket_tca.hpp"

namespace {

using namespace corvanite;
using order_manager::OrderContext;
using order_manager::MonoMs;
using order_manager::OrderManager;
using primitives::Order;
using primitives::OrderRequest;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;

const Symbol kBtc{"btc", "usdt"};

// The loop's logging as in production: INFO lines of these modules are on unless silenced.
void quiet() {
    log::add_directive("executor::order_manager=warn");
    log::add_directive("executor::ticket_tca=warn");
    log::add_directive("corvanite::ws_api=error");  // the test venue has no connection
}

OrderRequest request(int i) {
    return OrderRequest{"x-" + std::to_string(1'000'000 + i), kBtc, primitives::TimeInForce::PostOnly, 0.01,
                        60000.0 + i, i % 2 ? Side::Sell : Side::Buy, false};
}

Order update_of(const OrderRequest& r, OrderStatus s, std::int64_t ts, double filled) {
    Order o;
    o.symbol = r.symbol;
    o.client_order_id = r.client_order_id;
    o.side = r.side;
    o.size = r.size;
    o.price = r.price;
    o.status = s;
    o.filled_size = filled;
    o.last_executed_size = filled;
    o.time_in_force = r.time_in_force;
    o.last_update_ts_ms = ts;
    return o;
}

// A table of 50 open orders, as a busy maker holds.
OrderManager open_table(std::vector<OrderRequest>& reqs) {
    OrderManager om;
    for (int i = 0; i < 50; ++i) {
        reqs.push_back(request(i));
        om.track_order(reqs.back(), MonoMs(0));
        om.on_order_update(update_of(reqs.back(), OrderStatus::New, 1, 0.0), MonoMs(0));
    }
    return om;
}

void BM_OnOrderUpdate(benchmark::State& state) {
    quiet();
    std::vector<OrderRequest> reqs;
    OrderManager om = open_table(reqs);
    std::vector<Order> updates;
    for (const auto& r : reqs) updates.push_back(update_of(r, OrderStatus::PartiallyFilled, 2, 0.001));
    std::int64_t ts = 2;
    std::size_t i = 0;
    for (auto _ : state) {
        Order& u = updates[i];
        u.last_update_ts_ms = ++ts;
        u.filled_size = static_cast<double>(ts) * 1e-9;  // a change every time
        om.on_order_update(u, MonoMs(ts));
        i = (i + 1) % updates.size();
    }
}
BENCHMARK(BM_OnOrderUpdate);

// Finding the order of a fill that names the venue's order id alone, in a table of 50 open
// orders and range(0) closed ones (a second of a busy maker; fifteen). Arg 1: the fill is of
// the order closed last (a fill after its order's close); 0: of an order this table never had.
// Arg 2: 1 through the table's lookup, 0 by walking every order (the lookup it replaced).
void BM_FillByVenueId(benchmark::State& state) {
    quiet();
    std::vector<OrderRequest> reqs;
    OrderManager om = open_table(reqs);
    const int closed = static_cast<int>(state.range(0));
    std::vector<std::string> ids;
    for (int i = 0; i < closed; ++i) {
        const OrderRequest r = request(100 + i);
        om.track_order(r, MonoMs(0));
        Order u = update_of(r, OrderStatus::Filled, 1, r.size);
        u.order_id = std::to_string(8'000'000'000'000'000'000ULL + static_cast<unsigned>(i));
        ids.push_back(u.order_id);
        om.on_order_update(u, MonoMs(0));
        if (i % 100 == 0) {
            while (!om.keep_room()) {  // as the loop's idle moments do
            }
        }
    }
    const std::string wanted = state.range(1) ? ids.back() : std::string("7999999999999999999");
    const bool lookup = state.range(2) != 0;
    for (auto _ : state) {
        const order_manager::TrackedOrder* found = nullptr;
        if (lookup) {
            found = om.find_by_order_id(wanted);
        } else {
            for (const auto& [coid, t] : om.orders())
                if (t.exchange_order && t.exchange_order->order_id == wanted) {
                    found = &t;
                    break;
                }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FillByVenueId)->ArgsProduct({{1000, 15000}, {1, 0}, {1, 0}});

void BM_StaleCancelSweep(benchmark::State& state) {
    quiet();
    std::vector<OrderRequest> reqs;
    OrderManager om = open_table(reqs);
    for (int i = 0; i < 5; ++i) om.mark_cancel_sent(reqs[i].client_order_id, MonoMs(0));
    for (auto _ : state) benchmark::DoNotOptimize(om.stale_cancels(MonoMs(500)));
}
BENCHMARK(BM_StaleCancelSweep);

void BM_PlaceThroughAdapter(benchmark::State& state) {
    quiet();
    boost::asio::io_context io;
    auto [tx, rx] = events::event_channel();
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.get_executor(), api_module::ApiSettings{}, tx,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    OrderManager om;
    OrderContext ctx{om, api, false};
    std::vector<OrderRequest> reqs;
    for (int i = 0; i < 40; ++i) reqs.push_back(request(i));
    std::size_t i = 0;
    // Includes the test venue's answer (an error event per request, drained every 40) and
    // the window resets that the ticks would do.
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctx.place_order(reqs[i]));
        if (++i == reqs.size()) {
            i = 0;
            while (rx.try_recv()) {
            }
            api.reset_window_10s();
            api.reset_window_1m();
        }
    }
}
BENCHMARK(BM_PlaceThroughAdapter);

void BM_TcaOnTrade(benchmark::State& state) {
    quiet();
    primitives::InstrumentInfo info;
    info.instrument = {kBtc, primitives::InstrumentKind::Perpetual};
    info.lot_size = 0.001;
    market_state::MarketState m(info);
    m.book_ticker = primitives::BookTicker{60000.0, 60000.1, 1.0, 1.0, std::nullopt, 0};
    ticket_tca::TicketTca tca;
    tca.start_tracking("tkt_1", kBtc, m, 0, 1.0, 0.0, false);
    for (auto _ : state) tca.on_trade(kBtc, 60000.05, 0.002);
}
BENCHMARK(BM_TcaOnTrade);

void BM_TcaOnFill(benchmark::State& state) {
    quiet();
    primitives::InstrumentInfo info;
    info.instrument = {kBtc, primitives::InstrumentKind::Perpetual};
    info.lot_size = 0.001;
    ticket_tca::MarketStateMap market;
    market.emplace(kBtc, market_state::MarketState(info));
    market.at(kBtc).book_ticker = primitives::BookTicker{60000.0, 60000.1, 1.0, 1.0, std::nullopt, 0};
    ticket_tca::TicketTca tca;
    tca.start_tracking("tkt_1", kBtc, market.at(kBtc), 0, 1e9, 0.0, false);
    Order fill = update_of(request(0), OrderStatus::PartiallyFilled, 1, 0.001);
    fill.side = Side::Buy;
    fill.last_executed_price = 60000.0;
    fill.commission_asset = primitives::Asset("usdt");
    fill.commission_size = 0.01;
    for (auto _ : state) benchmark::DoNotOptimize(tca.on_fill(fill, market));
}
BENCHMARK(BM_TcaOnFill);

}  // namespace
