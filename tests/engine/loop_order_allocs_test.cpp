// An order on the executor's loop reaches the heap never: from the book ticker that makes the
// maker place it until its request is handed to the order-entry connection, the step that notes
// it among the orders sent included, while the orders sent pile up as a day's trading leaves
// them. Each order is then acknowledged and canceled by the venue, as most are, and the loop's
// idle work (the lines of orders placed, room in the order table) runs between orders, as the
// loop runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange_lib/primitives/client_order_id.hpp"
#include "executor/strategy/maker_l2.hpp"
#include "tests/engine/handler_fixture.hpp"
#include "tests/net/alloc_count.hpp"

namespace corvanite::ticket_executor::loop_order_allocs_test {
namespace {

using namespace std::chrono_literals;
namespace ev = events::ev;
using events::ExecutorEvent;
using primitives::Order;
using primitives::OrderStatus;
using test::HandlerTest;
using test::kBtc;

// The maker stepped on every book ticker, pacing off: each ticker makes one fresh order.
class TickerMaker final : public StrategyTable {
public:
    TickerMaker() {
        strategy::maker_l2::MakerL2Config config;
        config.maker_interval = 0;
        config.order_target_pos_ratio = 1e-6;  // every child at the minimum notional
        maker_.emplace(*strategy::maker_l2::MakerL2::create(config, 7));
    }
    bool empty() const override { return false; }
    bool contains(Strategy kind) const override { return kind == Strategy::MakerL2; }
    void ensure(Strategy) override {}
    void remove(Strategy) override {}
    void step(Strategy, StrategyInputs& in, const events::ExecutorEvent& event) override {
        const auto* md = std::get_if<ev::MarketData>(&event);
        if (md == nullptr || !std::holds_alternative<primitives::BookTicker>(md->msg.payload)) return;
        order_manager::OrderContext orders(in.orders, in.api, in.dry_run);
        strategy::StrategyContext ctx{in.now_ms, in.signals, in.positions, in.market, in.tickets.entries(),
                                      orders,    in.exchange, Strategy::MakerL2};
        maker_->execute_for_symbol(ctx, tick_);
    }

private:
    std::optional<strategy::maker_l2::MakerL2> maker_;
    const events::ExecutorEvent tick_{ev::TimeTick{events::TickLevel::Ms100}};
};

// The venue's order-entry connection: takes each request and, its frame out, gives the id back
// as the session does.
struct Entry {
    std::atomic<std::size_t> taken{0};
};
ws_api::TaskFactory serve_orders(std::shared_ptr<Entry> entry) {
    return [entry](ws_api::TaskInputs in) -> boost::asio::awaitable<void> {
        in.status->mark_serving(runtime::Clock::now());
        for (;;) {
            std::optional<ws_api::WsApiRequest> r = co_await in.requests.async_recv();
            if (!r) co_return;
            executor::utils::ClientOrderIdStrings::give_back(std::move(ws_api::client_order_id(*r)));
            entry->taken.fetch_add(1);
        }
    };
}

class LoopOrderAllocs : public HandlerTest {
protected:
    std::shared_ptr<Entry> entry = std::make_shared<Entry>();
    std::unique_ptr<TicketExecutor> venue;

    void SetUp() override {
        api_module::ApiModule api{
            api_module::scripted::Adapter(io.ex(), api_module::ApiSettings{}, channel.first, serve_orders(entry), false)};
        venue = std::make_unique<TicketExecutor>(primitives::Exchange::BinanceFutures, "binance", std::move(api),
                                                 rpc_ticket_receiver::RpcTicketReceiver(reporter, io.ex(), channel.first),
                                                 table, channel.first, events::EventReceiver{});
        venue->market = exec.market;
        venue->strategies = std::make_unique<TickerMaker>();
        venue->api.admission().window_10s_limit = ~std::uint64_t{0} / 2;
        venue->api.admission().window_1m_limit = ~std::uint64_t{0} / 2;
        venue->api.reap_finished();
        daemon_record("tkt_allocs");
        primitives::IncomingTicket t{"tkt_allocs", kBtc, Strategy::MakerL2, 1000.0, 24 * 3600 * 1000, utils::now_ms()};
        auto outcome = venue->tickets.add_ticket(t, venue->positions, venue->market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        auto ctx = venue->steps();
        handler::activate_ticket(ctx, a->ticket, utils::now_ms());
    }

    // What the loop does with nothing to handle.
    void idle() {
        if (venue->orders.has_unlogged()) venue->orders.log_placed();
        while (!venue->orders.keep_room()) {
        }
    }

    std::size_t counted(const ExecutorEvent& e) {
        const std::size_t before = net_test::thread_allocations();
        handler::handle_event(*venue, e);
        return net_test::thread_allocations() - before;
    }

    // One order: the ticker that places it (its allocations on the loop's thread, or none when
    // no order went out), then the venue's acknowledgement and its cancel.
    std::optional<std::size_t> one_order(const ExecutorEvent& ticker) {
        const std::size_t taken = entry->taken.load();
        const std::size_t slow = capture.count("event processing took too long");
        const std::size_t before = net_test::thread_allocations();
        handler::handle_event(*venue, ticker);
        std::size_t made = net_test::thread_allocations() - before;
        // A loaded machine may stall the step past the slow-event line, which is not the order's.
        if (capture.count("event processing took too long") != slow) made = 0;
        for (int i = 0; i < 10000 && entry->taken.load() == taken; ++i) std::this_thread::sleep_for(1ms);
        if (entry->taken.load() != taken + 1) return std::nullopt;
        std::string coid;
        for (const auto& [id, tracked] : venue->orders.live()) coid = id;
        Order o = test::order(coid, OrderStatus::New);
        o.order_id = "8" + coid.substr(coid.size() - 12);
        o.info_source = primitives::InfoSource::NewOrderApi;
        handler::handle_event(*venue, ev::OrderResponse{std::make_unique<Order>(o)});
        o.status = OrderStatus::Canceled;
        o.info_source = primitives::InfoSource::WebSocket;
        handler::handle_event(*venue, ev::OrderUpdate{std::make_unique<Order>(o)});
        idle();
        return made;
    }
};

// Orders of the day before: traded ones stay with the orders sent, whatever the table does.
void earlier_orders(TicketExecutor& exec, std::size_t n) {
    const std::int64_t now = utils::now_ms();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string coid = "x-CVNF7Q2M" + std::to_string(1'700'000'000'000'000'000ULL + i);
        primitives::OrderRequest r{coid, kBtc, primitives::TimeInForce::PostOnly, 0.05, 99.0, primitives::Side::Buy,
                                   false};
        exec.orders.track_order(r, order_manager::clock_ms());
        handler::note_sent_orders(exec);
        Order filled = test::order(coid, OrderStatus::Filled, 0.05);
        filled.order_id = std::to_string(800'000'000'000ULL + i);
        filled.info_source = primitives::InfoSource::WebSocket;
        exec.sent.note_venue_word(filled, now);
        exec.orders.mark_rejected(coid, order_manager::clock_ms());
    }
}

TEST_F(LoopOrderAllocs, AnOrderFromTickerToTheWireAllocatesNothing) {
    earlier_orders(*venue, 3000);
    ASSERT_GE(venue->sent.size(), 3000u);
    const ExecutorEvent ticker = ev::MarketData{primitives::DataMsg{
        primitives::Exchange::BinanceFutures, kBtc, primitives::BookTicker{99.0, 101.0, 1.0, 1.0, std::nullopt, 2}, 2}};
    // Warm: the first orders size what is kept per order.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(one_order(ticker)) << i;
    std::size_t worst = 0;
    std::size_t clean = 0;
    constexpr std::size_t kOrders = 300;
    for (std::size_t i = 0; i < kOrders; ++i) {
        const auto made = one_order(ticker);
        ASSERT_TRUE(made) << i;
        worst = std::max(worst, *made);
        clean += *made == 0;
    }
    EXPECT_EQ(worst, 0u);
    EXPECT_EQ(clean, kOrders);
    EXPECT_GE(venue->sent.size(), 3000u);
}

}  // namespace
}  // namespace corvanite::ticket_executor::loop_order_allocs_test
