#pragma once
// An executor's strategy inputs in dry-run: market, positions, tickets and the order table,
// with the test clock standing still so that order ages move only when a test says so.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/scripted.hpp"
#include "executor/order_manager.hpp"
#include "executor/strategy/context.hpp"

namespace corvanite::strategy::testing {

inline const Symbol kBtc{"btc", "usdt"};
inline const Symbol kEth{"eth", "usdt"};
inline constexpr std::int64_t kStart = 1'700'000'000'000;  // wall-clock ms of ticket creation

inline primitives::InstrumentInfo instrument(const Symbol& s, double tick = 0.1, double lot = 0.001,
                                             double min_notional = 5.0, double min_size = 0.001,
                                             primitives::InstrumentKind kind = primitives::InstrumentKind::Perpetual) {
    primitives::InstrumentInfo info;
    info.instrument = {s, kind};
    info.tick_size = tick;
    info.lot_size = lot;
    info.min_order_size = min_size;
    info.min_notional = min_notional;
    info.contract_value = 1.0;
    return info;
}

inline events::ExecutorEvent tick(events::TickLevel level = events::TickLevel::Ms100) {
    return events::ev::TimeTick{level};
}

class StrategyFixture : public ::testing::Test {
protected:
    runtime::TestClock clock;
    boost::asio::io_context io;
    std::pair<events::EventSender, events::EventReceiver> channel = events::event_channel();
    api_module::ApiModule api{api_module::scripted::Adapter(
        io.get_executor(), api_module::ApiSettings{}, channel.first,
        [](ws_api::TaskInputs) -> boost::asio::awaitable<void> { co_return; }, false)};
    order_manager::OrderManager om;
    order_manager::OrderContext orders{om, api, true};
    PositionMap positions;
    MarketStateMap market;
    TicketMap tickets;
    std::int64_t now = kStart;
    primitives::Exchange exchange = primitives::Exchange::BinanceFutures;
    const signal_manager::SignalManager* signals = nullptr;

    StrategyContext ctx(Strategy kind = Strategy::MakerL2) {
        return StrategyContext{now, signals, positions, market, tickets, orders, exchange, kind};
    }

    market_state::MarketState& add_market(const Symbol& s, double bid, double ask,
                                          std::optional<primitives::InstrumentInfo> info = std::nullopt) {
        auto [it, _] = market.insert_or_assign(s, market_state::MarketState::create(info ? *info : instrument(s)));
        primitives::BookTicker b;
        b.bid = bid;
        b.ask = ask;
        it->second.book_ticker = b;
        primitives::Bar bar;
        bar.open = bar.close = (bid + ask) / 2;
        bar.high = ask;
        bar.low = bid;
        it->second.bars.push_front(bar);
        return it->second;
    }
    void set_book(const Symbol& s, double bid, double ask) {
        market.at(s).book_ticker->bid = bid;
        market.at(s).book_ticker->ask = ask;
    }

    void add_ticket(const Symbol& s, double target, Strategy kind = Strategy::MakerL2,
                    std::optional<std::int64_t> time_constraint_ms = 300000, double init = 0.0,
                    std::string id = "tkt_1") {
        ticket_manager::ManagedTicket t;
        t.ticket = primitives::IncomingTicket{std::move(id), s, kind, target, time_constraint_ms, kStart};
        t.init_position = init;
        tickets.insert_or_assign(s, std::move(t));
    }

    void set_position(const Symbol& s, double size) { positions[s] = primitives::Position{size, 0.0, 0}; }

    // Moves both clocks: the wall-clock "now" of the context and the order table's clock.
    void advance_ms(std::int64_t ms) {
        now += ms;
        clock.advance(std::chrono::milliseconds(ms));
    }

    std::vector<primitives::OrderRequest> live_requests() const {
        std::vector<primitives::OrderRequest> out;
        for (const auto& [coid, t] : om.orders())
            if (t.live()) out.push_back(t.request);
        return out;
    }
    std::vector<primitives::OrderRequest> all_requests() const {
        std::vector<primitives::OrderRequest> out;
        for (const auto& [coid, t] : om.orders()) out.push_back(t.request);
        return out;
    }
};

}  // namespace corvanite::strategy::testing
