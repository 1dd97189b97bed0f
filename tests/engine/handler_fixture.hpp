#pragma once
// An executor record for handler tests: the test venue's adapter (no order-entry
// connection, so every admitted order request comes straight back as its error event, and
// queries are only counted), a loopback service that records the ticket reports, a fake
// strategy table that records its steps, and one futures symbol with a book ticker.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_api/task.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/ticket_executor/handler.hpp"
#include "executor/trading_logger/ticket_reporter.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::ticket_executor::test {

using namespace std::chrono_literals;
using events::ExecutorEvent;
using events::RiskAction;
using primitives::Order;
using primitives::OrderStatus;
using primitives::Position;
using primitives::Symbol;
namespace ev = events::ev;

inline const Symbol kBtc{"btc", "usdt"};
inline const Symbol kEth{"eth", "usdt"};

// Records every step; holds the kinds it was asked to build.
class FakeStrategies : public StrategyTable {
public:
    struct Log {
        std::vector<std::string> steps;  // "MakerL2 dry_run=0 TimeTick"
    };
    explicit FakeStrategies(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    bool empty() const override { return kinds_.empty(); }
    bool contains(Strategy kind) const override {
        return std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end();
    }
    void ensure(Strategy kind) override {
        if (!contains(kind)) kinds_.push_back(kind);
    }
    void remove(Strategy kind) override { std::erase(kinds_, kind); }
    void step(Strategy kind, StrategyInputs& in, const ExecutorEvent& event) override {
        log_->steps.push_back(std::string(primitives::strategy_name(kind)) + " dry_run=" + (in.dry_run ? "1" : "0") +
                              " " + std::string(events::event_name(event)));
    }

private:
    std::shared_ptr<Log> log_;
    std::vector<Strategy> kinds_;
};

inline primitives::InstrumentInfo instrument(const Symbol& s, primitives::InstrumentKind kind =
                                                                  primitives::InstrumentKind::Perpetual) {
    primitives::InstrumentInfo info;
    info.instrument = {s, kind};
    info.tick_size = 0.1;
    info.lot_size = 0.001;
    info.min_order_size = 0.001;
    info.min_notional = 5.0;
    info.contract_value = 1.0;
    return info;
}

inline Order order(std::string coid, OrderStatus status, double filled = 0.0, const Symbol& s = kBtc) {
    Order o;
    o.symbol = s;
    o.client_order_id = std::move(coid);
    o.side = primitives::Side::Buy;
    o.size = 1.0;
    o.price = 100.0;
    o.status = std::move(status);
    o.filled_size = filled;
    o.last_executed_size = filled;
    o.last_executed_price = filled > 0 ? 100.0 : 0.0;
    o.time_in_force = primitives::TimeInForce::PostOnly;
    o.last_update_ts_ms = 1;
    return o;
}

class HandlerTest : public ::testing::Test {
protected:
    test_support::IoThreads io;
    test_support::HttpServer service;
    std::shared_ptr<trading_logger::ticket_reporter::TicketReporter> reporter =
        trading_logger::ticket_reporter::TicketReporter::make_shared(io.ex(), service.url(), "user", "key", false);
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    ticket_table::SharedTicketTable table = std::make_shared<ticket_table::TicketTable>();
    // The call logs of every adapter built here: all of them answer on the one channel.
    std::vector<std::shared_ptr<api_module::scripted::Calls>> made;
    std::size_t answered = 0;  // order errors taken from the channel
    std::unique_ptr<TicketExecutor> exec_ptr = make_exec(false);
    TicketExecutor& exec = *exec_ptr;
    std::shared_ptr<FakeStrategies::Log> strategy_log = std::make_shared<FakeStrategies::Log>();
    log::Capture capture;

    HandlerTest() {
        service.set_default(test_support::HttpResponse::json(200, "{}"));
        exec.trading_logger = trading_logger::TradingLogger(reporter);
        exec.strategies = std::make_unique<FakeStrategies>(strategy_log);
        add_symbol(kBtc, 99.0, 101.0);
    }

    std::unique_ptr<TicketExecutor> make_exec(bool spot) {
        auto [tx, rx] = std::move(channel);
        channel.first = tx;
        // A connection that ends at once; what it was handed is answered as it ends, as by a
        // real one, so no request goes without its error.
        api_module::scripted::Adapter made_adapter(
            io.ex(), api_module::ApiSettings{}, tx,
            [](ws_api::TaskInputs in) -> boost::asio::awaitable<void> {
                ws_api::TaskCore core(std::move(in));
                co_return;
            },
            spot);
        made.push_back(made_adapter.calls);
        api_module::ApiModule api{std::move(made_adapter)};
        return std::make_unique<TicketExecutor>(primitives::Exchange::BinanceFutures, "binance", std::move(api),
                                                rpc_ticket_receiver::RpcTicketReceiver(reporter, io.ex(), tx), table,
                                                tx, std::move(rx));
    }

    void add_symbol(const Symbol& s, double bid, double ask,
                    primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual) {
        market_state::MarketState m(instrument(s, kind));
        if (bid > 0) {
            m.book_ticker = primitives::BookTicker{bid, ask, 1.0, 1.0, std::nullopt, 1};
            m.bars.push_front(primitives::Bar{bid, ask, bid, ask, 1.0, ask, 0, 59'999});  // the warm-up's history
        }
        exec.market.insert_or_assign(s, std::move(m));
    }

    api_module::scripted::Adapter& adapter() { return exec.api.adapter<api_module::scripted::Adapter>(); }

    RiskAction handle(const ExecutorEvent& e) { return handler::handle_event(exec, e); }
    // The venue has answered every fill read-back asked so far (its fills were handled before).
    void read_back_done() {
        std::size_t asked = 0;
        {
            std::lock_guard lock(adapter().calls->mutex);
            asked = adapter().calls->fill_recoveries.size();
        }
        handle(ev::FillReadBackDone{asked});
    }
    // The client order ids asked of the venue's lookup so far.
    std::vector<std::string> lookups() {
        std::lock_guard lock(adapter().calls->mutex);
        std::vector<std::string> out;
        for (const auto& [symbol, coid] : adapter().calls->lookups) out.push_back(coid);
        return out;
    }
    // The venue's answer to a lookup: the order as it holds it, or none: it does not know it.
    void looked_up(const std::string& coid, std::optional<Order> held, const Symbol& s = kBtc) {
        handle(ev::OrderLookedUp{coid, s, held ? std::make_unique<Order>(std::move(*held)) : nullptr});
    }
    // An order whose placement's answer never came, asked about once its request ended (a
    // time-out): the venue does not know it, nor when asked again once it can no longer book it,
    // and the read-back asked then lists no trade of it. The table lets go of it a while after.
    void end_not_known(const std::string& coid, runtime::TestClock& clock) {
        handle(ev::PlaceOrderError{coid, primitives::ApiError::timeout()});
        looked_up(coid, std::nullopt);
        read_back_done();
        clock.advance(std::chrono::milliseconds(exec.api.booking_window_ms()));
        handle(ev::TimeTick{events::TickLevel::Second});
        looked_up(coid, std::nullopt);
        read_back_done();
        clock.advance(std::chrono::milliseconds(order_manager::kClosedRetentionMs + 1));
        handle(ev::TimeTick{events::TickLevel::Ms100});
    }
    std::size_t read_backs_asked() {
        std::lock_guard lock(adapter().calls->mutex);
        return adapter().calls->fill_recoveries.size();
    }

    // The next event on the executor's channel; counts the order errors among them.
    std::optional<ExecutorEvent> take_event() {
        auto e = exec.event_rx.try_recv();
        if (e && (std::holds_alternative<ev::PlaceOrderError>(*e) || std::holds_alternative<ev::CancelOrderError>(*e) ||
                  std::holds_alternative<ev::ModifyOrderError>(*e)))
            ++answered;
        return e;
    }
    std::size_t handed() const {
        std::size_t n = 0;
        for (const auto& calls : made) n += static_cast<std::size_t>(calls->handed.load());
        return n;
    }

    // Order requests that reached the adapter since the last call: "Place c1", "Cancel c1".
    // Waits until every request handed to the adapters has come back as its error event: one
    // a connection task took is answered from the runtime's threads.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            while (auto e = take_event()) {
                if (auto* p = std::get_if<ev::PlaceOrderError>(&*e)) out.push_back("Place " + p->client_order_id);
                if (auto* c = std::get_if<ev::CancelOrderError>(&*e)) out.push_back("Cancel " + c->client_order_id);
                if (auto* m = std::get_if<ev::ModifyOrderError>(&*e)) out.push_back("Modify " + m->client_order_id);
            }
            if (answered >= handed()) break;
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << handed() - answered << " order requests never came back";
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        return out;
    }

    // A ticket record as the daemon creates it.
    void daemon_record(const std::string& id) {
        table->insert(id, boost::json::object{{"ticket_id", id},
                                              {"status", "NEW"},
                                              {"executed_position", 0},
                                              {"last_update_time_ms", 0},
                                              {"is_expired", false},
                                              {"cancel_reason", nullptr}});
    }
    boost::json::object record(std::string_view id) { return table->get(id).value(); }

    // Opens a ticket through the ticket manager and the activation step.
    void open_ticket(const std::string& id, const Symbol& s, double target, Strategy strategy = Strategy::MakerL2,
                     std::int64_t time_constraint_ms = 300000) {
        daemon_record(id);
        primitives::IncomingTicket t{id, s, strategy, target, time_constraint_ms, utils::now_ms()};
        auto outcome = exec.tickets.add_ticket(t, exec.positions, exec.market);
        auto* a = std::get_if<ticket_manager::add::Activate>(&outcome);
        ASSERT_NE(a, nullptr);
        auto ctx = exec.steps();
        handler::activate_ticket(ctx, a->ticket, utils::now_ms());
    }

    // The report types received once `n` have arrived, sorted (reports are detached tasks).
    std::vector<std::string> reports(std::size_t n) {
        EXPECT_TRUE(service.wait_for_requests(n));
        test_support::quiet_for(30ms);  // and nothing more
        std::vector<std::string> types;
        for (const auto& r : service.requests()) {
            auto v = json_text::parse(r.body);
            types.emplace_back(v ? std::string(v->as_object().at("type").as_string()) : "?");
        }
        std::sort(types.begin(), types.end());
        return types;
    }
    boost::json::object report(std::string_view type) {
        for (const auto& r : service.requests()) {
            auto v = json_text::parse(r.body);
            if (v && v->as_object().at("type").as_string() == type) return v->as_object();
        }
        ADD_FAILURE() << "no " << type << " report";
        return {};
    }
};

}  // namespace corvanite::ticket_executor::test
