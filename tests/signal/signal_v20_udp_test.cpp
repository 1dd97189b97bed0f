// A signal stream over loopback UDP drives a signal-driven ticket in dry-run: the source
// receives and orders the datagrams, the test plays the executor's loop (record the signal,
// fold the book, run the strategies), and the strategy works the ticket from flat to its target.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/signal_manager/registry_db.hpp"
#include "executor/signal_manager/signal_manager.hpp"
#include "executor/strategy/strategy.hpp"
#include "tests/signal/fake_mongo.hpp"
#include "tests/strategy/fixture.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/temp_env.hpp"

namespace corvanite::strategy::signal_v20_udp_test {
namespace {

using namespace std::chrono_literals;
using namespace strategy::testing;
using signal_manager::testing::FakeMongo;
using test_support::eventually;
namespace ev = events::ev;

std::string datagram(std::int64_t ts, std::string_view symbol, std::string_view y) {
    std::string out = R"({"pod_name":"alpha-pod","event_ts_ns":)";
    out += std::to_string(ts);
    out += R"(,"signal":{"local_ts_ns":1,"exchange":"binance","symbol":")";
    out += symbol;
    out += R"(","mid_price":100.0,"y_pred":)";
    out += y;
    out += R"(,"smoothed_y_pred":null,"smoothed_y_pred_by_price":null,"int_vol_calculater_volatility":0.01,)"
           R"("composite_volatility":0.01,"reference_volatility":0.01,"adverse_bp":0.0,"metadata_output":)"
           R"([100,0.1,3,4,5,6,7,8,9,10]}})";
    return out;
}

class SignalDrivenOverUdpTest : public StrategyFixture {
protected:
    test_support::TempDir dir{"signal-v20"};
    log::Capture capture;
    StrategyTable table;
    std::int64_t event_ns = utils::now_ns();

    void SetUp() override {
        add_market(kBtc, 99.9, 100.1);
        add_market(kEth, 9.9, 10.1);
        market.at(kBtc).book_ticker->bid_size = market.at(kBtc).book_ticker->ask_size = 50;
        ASSERT_TRUE(new_strategy_state(table, Strategy::SignalV20));
    }
    const signal_v20::SymbolStrategy& btc() const {
        return std::get<signal_v20::SignalV20>(*table.find(Strategy::SignalV20)).symbols().at(kBtc);
    }
    void handle(const events::ExecutorEvent& e) {
        auto c = ctx();
        run_strategies(table, c, e);
    }
    // The executor's part for one received signal.
    template <class Rx>
    bool pump(Rx& rx, signal_manager::SignalManager& manager) {
        auto got = test_support::recv_within(rx);
        if (!got) return false;
        if (const auto* s = std::get_if<ev::Signal>(&*got))
            manager.record_signal(s->signal.source, s->signal.event_ts_ns / 1'000'000);
        handle(*got);
        return true;
    }
    void move_book(double bid, double ask) {
        set_book(kBtc, bid, ask);
        primitives::DataMsg md;
        md.symbol = kBtc;
        handle(ev::MarketData{md});
    }
    // The exchange fills an order whole: the table learns it and the position moves.
    void fill(const std::string& coid) {
        const auto& t = *om.find(coid);
        primitives::Order o;
        o.symbol = t.request.symbol;
        o.client_order_id = coid;
        o.side = t.request.side;
        o.size = o.filled_size = t.request.size;
        o.price = t.request.price;
        o.status = primitives::OrderStatus::Filled;
        o.time_in_force = t.request.time_in_force;
        const double size = t.request.side == Side::Buy ? t.request.size : -t.request.size;
        om.on_order_update(o, order_manager::clock_ms());
        set_position(kBtc, position_size(positions, kBtc) + size);
        handle(ev::PositionUpdate{kBtc, positions.at(kBtc)});
    }
    std::vector<std::pair<std::string, order_manager::TrackedOrder>> live() const {
        std::vector<std::pair<std::string, order_manager::TrackedOrder>> out;
        for (const auto& [coid, t] : om.orders())
            if (t.live()) out.emplace_back(coid, t);
        return out;
    }
};

TEST_F(SignalDrivenOverUdpTest, SignalsWorkATicketFromFlatToItsTarget) {
    FakeMongo mongo(dir / "records.jsonl");
    test_support::IoThreads io(2);
    auto [tx, rx] = events::event_channel();
    auto db = signal_manager::RegistryDatabase::connect(signal_manager::RegistrySettings{mongo.uri(), "signals"});
    ASSERT_TRUE(db);
    signal_manager::SignalManager manager(io.ex(), *db, primitives::Exchange::BinanceFutures, 60000);
    manager.set_symbol_source(kBtc, "alpha-pod");
    signal_manager::SignalSourceConfig config;
    config.pod = "alpha-pod";
    config.client_pod_name = "exec-1";
    config.symbols = {kBtc, kEth};
    config.bind_ip = boost::asio::ip::make_address("127.0.0.1");
    manager.start_source(config, tx);
    signals = &manager;

    int port = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& r : mongo.updates()) {
                const auto& u = r.at("command").at("updates").at(0).as_object();
                if (const auto* set = u.at("u").as_object().if_contains("$set"))
                    if (const auto* p = set->as_object().if_contains("port")) port = p->to_number<int>();
            }
            return port != 0;
        }));
    boost::asio::io_context send_io;
    boost::asio::ip::udp::socket out(send_io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address("127.0.0.1"),
                                            static_cast<unsigned short>(port));
    auto send = [&](std::string_view symbol, std::string_view y, std::int64_t step_ns = 1'000'000) {
        event_ns += step_ns;
        out.send_to(boost::asio::buffer(datagram(event_ns, symbol, y)), to);
    };

    // Activation: flat, and no order before a signal.
    add_ticket(kBtc, 10, Strategy::SignalV20);
    handle(ev::NewTicket{});
    EXPECT_TRUE(live().empty());

    // A weak signal: the ladder rests a post-only buy at the first level, the mid.
    send("BTCUSDT", "0.0005");
    ASSERT_TRUE(pump(rx, manager));
    ASSERT_EQ(live().size(), 1u);
    const std::string quote = live()[0].first;
    EXPECT_EQ(live()[0].second.request.time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(live()[0].second.request.side, Side::Buy);
    EXPECT_EQ(live()[0].second.request.price, 100.0);
    EXPECT_EQ(live()[0].second.request.size, 1.0);

    // Neither a prediction that is no number, nor an older event time, nor a signal for a
    // symbol without a ticket changes anything.
    const auto table_before = om.orders();
    const auto signal_before = btc().signal();
    send("BTCUSDT", "null");
    ASSERT_TRUE(pump(rx, manager));
    EXPECT_EQ(capture.count("signal with a prediction that is not a number ignored", log::Level::Warn), 1u);
    send("BTCUSDT", "0.004", -500'000'000);  // earlier than the last one: dropped by the source
    event_ns += 500'000'000;
    EXPECT_TRUE(test_support::stays_empty(rx, 200ms));
    send("ETHUSDT", "0.05");
    ASSERT_TRUE(pump(rx, manager));
    EXPECT_EQ(om.orders(), table_before);
    EXPECT_EQ(btc().signal().y_pred, signal_before.y_pred);
    EXPECT_EQ(std::get<signal_v20::SignalV20>(*table.find(Strategy::SignalV20)).symbols().count(kEth), 0u);
    // The stale and the foreign signal pass without a word; only the refused prediction warns.
    EXPECT_EQ(capture.at_least(log::Level::Warn).size(), 1u);

    // The book moves 10 bp: the quote is still within the band and stays.
    advance_ms(2000);
    move_book(100.0, 100.2);
    ASSERT_NE(om.find(quote), nullptr);
    EXPECT_TRUE(om.find(quote)->live());
    // It moves 50 bp, beyond the 20 bp the ladder reaches from the mid: the quote is cancelled.
    advance_ms(2000);
    move_book(100.4, 100.6);
    EXPECT_FALSE(om.find(quote)->live());
    // The next signal rests a new quote at the new mid.
    advance_ms(2000);
    send("BTCUSDT", "0.0005");
    ASSERT_TRUE(pump(rx, manager));
    bool at_new_mid = false;
    for (const auto& [coid, t] : live())
        at_new_mid = at_new_mid || (t.request.time_in_force == TimeInForce::PostOnly && t.request.price == 100.5);
    EXPECT_TRUE(at_new_mid);

    // Strong signals: the taker crosses the spread with immediate-or-cancel slices, a tenth of
    // the ticket at most (less the part the resting quote covers), each filled, until the
    // target is reached.
    int rounds = 0;
    while (!btc().last_input()->done && rounds < 30) {
        SCOPED_TRACE(rounds);
        ++rounds;
        advance_ms(1500);
        send("BTCUSDT", "0.004");
        ASSERT_TRUE(pump(rx, manager));
        std::string taken;
        for (const auto& [coid, t] : live())
            if (t.request.time_in_force == TimeInForce::Ioc) taken = coid;
        ASSERT_FALSE(taken.empty());
        const auto& slice = om.find(taken)->request;
        EXPECT_EQ(slice.side, Side::Buy);
        EXPECT_LE(slice.size, 1.0);
        if (rounds == 1) {
            EXPECT_EQ(slice.size, 1.0);
        }
        EXPECT_GE(slice.price, 100.6);
        fill(taken);
    }
    EXPECT_NEAR(position_size(positions, kBtc), 10.0, 1e-9);
    EXPECT_TRUE(btc().last_input()->done);
    EXPECT_TRUE(live().empty());  // nothing left resting once done

    manager.abort_sources();
    EXPECT_TRUE(eventually([&] { return manager.any_source_dead(); }));
}

}  // namespace
}  // namespace corvanite::strategy::signal_v20_udp_test
