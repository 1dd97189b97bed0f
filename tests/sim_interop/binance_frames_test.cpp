// The Binance stream readers on the frames the simulator pushes in a fixed scenario
// (dump_frames.py): every push an end-to-end run will see must be read, none dropped.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/api/binance/market_frames.hpp"
#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/sim_interop/sim_process.hpp"

namespace corvanite::binance {
namespace {

using events::ExecutorEvent;
using primitives::Symbol;
namespace ev = events::ev;

// kind -> frames, in the order pushed.
std::map<std::string, std::vector<std::string>> scenario_frames() {
    std::map<std::string, std::vector<std::string>> out;
    const auto script = sim_script("dump_frames.py");
    if (script.empty()) return out;
    FILE* p = popen(("/usr/bin/python3 " + script).c_str(), "r");
    if (!p) return out;
    std::string line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)].push_back(line.substr(tab + 1));
        line.clear();
    }
    pclose(p);
    return out;
}

const primitives::Order& order_of(const ExecutorEvent& e) {
    if (const auto* u = std::get_if<ev::OrderUpdate>(&e)) return *u->order;
    return *std::get<ev::OrderFill>(e).order;
}

class SimulatorFrames : public ::testing::Test {
public:
    void SetUp() override {
        frames = scenario_frames();
        if (frames.empty()) GTEST_SKIP() << "simulator scripts not available";
    }
    // Spot symbols such as ETHBTC are known once the spot exchange information was read, as
    // the warm-up does before any stream starts.
    static bool learn_spot_symbols() {
        boost::asio::io_context ctx;
        SimProcess sim;
        if (sim.port() == 0 || !sim.route_rest()) return false;
        auto client = BinanceSpotClient::create(ctx.get_executor(), std::nullopt);
        const bool ok = binance_rest_test::run(ctx, spot::get_exchange_info(client)).has_value();
        endpoints::reset();
        return ok;
    }

    std::map<std::string, std::vector<std::string>> frames;
    api::FrameParser parser;
};

TEST_F(SimulatorFrames, FuturesUserStreamPushesAreReadWhole) {
    std::vector<ExecutorEvent> all;
    for (const auto& f : frames["user_futures"]) {
        auto evs = user_data_stream::binance::parse_futures_event(parser, f);
        EXPECT_FALSE(evs.empty()) << f;
        for (auto& e : evs) all.push_back(std::move(e));
    }
    // maker NEW, TRADE, account; taker NEW, TRADE, account; NEW, CANCELED
    ASSERT_EQ(all.size(), 10u);
    const auto& maker_fill = order_of(all[1]);
    EXPECT_EQ(maker_fill.client_order_id, "f-maker");
    EXPECT_TRUE(maker_fill.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(maker_fill.last_executed_size, 0.01);
    EXPECT_DOUBLE_EQ(maker_fill.last_executed_price, 59000);
    EXPECT_DOUBLE_EQ(maker_fill.commission_size, 0.118);
    EXPECT_EQ(maker_fill.commission_asset, std::optional<primitives::Asset>(primitives::Asset("usdt")));
    EXPECT_DOUBLE_EQ(std::get<ev::PositionUpdate>(all[3]).position.size, 0.01);
    const auto& taker_fill = order_of(all[5]);
    EXPECT_FALSE(taker_fill.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(taker_fill.avg_price, 58999.9);
    EXPECT_DOUBLE_EQ(std::get<ev::PositionUpdate>(all[7]).position.size, -0.01);
    EXPECT_EQ(order_of(all[9]).status, primitives::OrderStatus::Canceled);
    EXPECT_EQ(order_of(all[0]).commission_size, 0.0);  // the venue sends no commission on a new order
}

TEST_F(SimulatorFrames, SpotUserStreamPushesOfABtcQuotedPairAreReadWhole) {
    ASSERT_TRUE(learn_spot_symbols());

    const Symbol ethbtc{"eth", "btc"};
    const auto bases = user_data_stream::binance::base_asset_map({ethbtc});
    std::vector<ExecutorEvent> all;
    for (const auto& f : frames["user_spot"]) {
        auto evs = user_data_stream::binance::parse_spot_event(parser, f, bases);
        EXPECT_FALSE(evs.empty()) << f;
        for (auto& e : evs) all.push_back(std::move(e));
    }
    // NEW, balances (btc, eth + position); CANCELED, balances; NEW, TRADE (update + fill), balances
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(order_of(all[4]).client_order_id, "s-maker");  // the cancelled order, not the cancel request
    EXPECT_EQ(order_of(all[4]).status, primitives::OrderStatus::Canceled);
    const auto& fill = std::get<ev::OrderFill>(all[10]);
    EXPECT_EQ(fill.order->symbol, ethbtc);
    EXPECT_DOUBLE_EQ(fill.order->last_executed_size, 1);
    EXPECT_DOUBLE_EQ(fill.order->last_executed_price, 0.05001);
    EXPECT_DOUBLE_EQ(std::get<ev::PositionUpdate>(all[13]).position.size, 20.999);
}

TEST_F(SimulatorFrames, MarketStreamPushesGiveRecordsAndOpenCandlesKeepAlive) {
    ASSERT_TRUE(learn_spot_symbols());
    for (const auto& [kind, spot] : {std::pair{"market_futures", false}, std::pair{"market_spot", true}}) {
        SCOPED_TRACE(kind);
        const auto& fs = frames[kind];
        ASSERT_EQ(fs.size(), 3u);
        auto read = [&](const std::string& f) {
            return spot ? mkt_data_stream::binance::parse_spot_message(parser, f, 1)
                        : mkt_data_stream::binance::parse_futures_message(parser, f, 1);
        };
        auto ticker = read(fs[0]);
        ASSERT_TRUE(std::holds_alternative<primitives::DataMsg>(ticker)) << fs[0];
        const auto& bt = std::get<primitives::BookTicker>(std::get<primitives::DataMsg>(ticker).payload);
        EXPECT_LT(bt.bid, bt.ask);
        EXPECT_TRUE(std::holds_alternative<mkt_data_stream::binance::frame::Alive>(read(fs[1]))) << fs[1];
        auto closed = read(fs[2]);
        ASSERT_TRUE(std::holds_alternative<primitives::DataMsg>(closed)) << fs[2];
        const auto& bar = std::get<primitives::Bar>(std::get<primitives::DataMsg>(closed).payload);
        EXPECT_EQ(bar.close_ts_ms - bar.open_ts_ms, 59999);
    }
}

}  // namespace
}  // namespace corvanite::binance
