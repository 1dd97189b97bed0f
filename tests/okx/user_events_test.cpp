// OKX private pushes to executor events: every order of a push, the fill carried in the order,
// balances and positions (swap and spot forms), and frames that give nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/okx/user_events.hpp"
#include "tests/okx/fixture.hpp"

namespace corvanite::okx::user {
namespace {

using namespace okx_test;
using primitives::Order;
namespace ev = events::ev;

std::vector<std::string> names(const std::vector<ExecutorEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(events::event_name(e));
    return out;
}

const Order& order_of(const ExecutorEvent& e) { return *std::get<ev::OrderUpdate>(e).order; }

TEST(OkxUserEvents, EveryOrderOfAPushIsReportedWithItsFill) {
    const auto events = dispatch(fixture_json("ws_orders_two.json"), {}, false);
    ASSERT_EQ(names(events), (std::vector<std::string>{"OrderUpdate", "OrderUpdate"}));
    const Order& a = order_of(events[0]);
    EXPECT_EQ(a.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(a.client_order_id, "c1");
    EXPECT_EQ(a.status, primitives::OrderStatus::Filled);
    EXPECT_EQ(a.order_type, primitives::OrderType::Limit);
    EXPECT_EQ(a.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(a.last_executed_size, 0.01);
    EXPECT_EQ(a.last_executed_price, 30165.3);
    EXPECT_DOUBLE_EQ(a.commission_size, 0.0009049);
    EXPECT_EQ(a.commission_asset, primitives::Asset("usdt"));
    EXPECT_TRUE(a.trade_is_maker_side);
    EXPECT_EQ(a.info_source, primitives::InfoSource::WebSocket);
    const Order& b = order_of(events[1]);
    EXPECT_EQ(b.price, 0.0);               // "px" empty
    EXPECT_EQ(b.last_executed_size, 0.0);  // no fill in this update
    EXPECT_EQ(b.avg_price, 0.0);
    EXPECT_TRUE(b.reduce_only);
    EXPECT_EQ(b.side, primitives::Side::Sell);
}

TEST(OkxUserEvents, OrderMembersThatMakeAnOrderUnreadable) {
    const std::string base =
        R"("instId":"BTC-USDT","ordId":"1","clOrdId":"c","side":"buy","sz":"1","px":"2","accFillSz":"0","avgPx":"","state":"live","fillFee":"0.001","fillSz":"","fillPx":"","execType":"T","pnl":"","cTime":"1","uTime":"2")";
    auto one = [&](const std::string& extra) {
        return dispatch(json(R"({"arg":{"channel":"orders"},"data":[{)" + base + extra + "}]}"), {}, true);
    };
    auto ok = one(R"(,"reduceOnly":"false","ordType":"optimal_limit_ioc","feeCcy":"BTC")");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(order_of(ok[0]).commission_size, -0.001);  // a positive fee is a rebate: money received
    EXPECT_EQ(order_of(ok[0]).order_type, primitives::OrderType::other("optimal_limit_ioc"));
    EXPECT_EQ(order_of(ok[0]).time_in_force, primitives::TimeInForce::other("optimal_limit_ioc"));
    EXPECT_FALSE(order_of(ok[0]).trade_is_maker_side);
    EXPECT_TRUE(one(R"(,"reduceOnly":false,"ordType":"limit")").empty());
    EXPECT_TRUE(one(R"(,"reduceOnly":"false")").empty());  // no ordType
    EXPECT_TRUE(dispatch(json(R"({"event":"subscribe","arg":{"channel":"orders"}})"), {}, false).empty());
    EXPECT_TRUE(dispatch(json(R"({"arg":{"channel":"tickers"},"data":[{}]})"), {}, false).empty());
}

TEST(OkxUserEvents, BalancesPositionsAndEquity) {
    auto events = dispatch(fixture_json("ws_balance_and_position.json"), {}, false);
    ASSERT_EQ(names(events), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate"}));
    const auto& pos = std::get<ev::PositionUpdate>(events[1]);
    EXPECT_EQ(pos.position, (primitives::Position{-3, 3320, 1597026383085}));  // posSide short

    // Spot: the base balance of a traded symbol is its position; posData is not read.
    events = dispatch(json(R"({"arg":{"channel":"balance_and_position"},"data":[{"balData":[
        {"ccy":"BTC","cashBal":"0.5","uTime":"7"},{"ccy":"USDT","cashBal":"100","uTime":"7"}],
        "posData":[{"instId":"BTC-USDT-SWAP","pos":"x"}],"totalEq":"1234.5"}]})"),
                      {Symbol{"btc", "usdt"}}, true);
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"BalanceUpdate", "PositionUpdate", "BalanceUpdate", "TotalEquityUpdate"}));
    EXPECT_EQ(std::get<ev::PositionUpdate>(events[1]).position, (primitives::Position{0.5, 0.0, 7}));
    EXPECT_EQ(std::get<ev::TotalEquityUpdate>(events[3]).equity_usd, 1234.5);

    // One malformed balance spoils its entry, not the next one.
    events = dispatch(json(R"({"arg":{"channel":"balance_and_position"},"data":[
        {"balData":[{"ccy":"BTC","cashBal":"1","uTime":"1"},{"ccy":"ETH","cashBal":"x","uTime":"1"}]},
        {"balData":[{"ccy":"USDT","cashBal":"5","uTime":"2"}]}]})"),
                      {}, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ev::BalanceUpdate>(events[0]).asset, primitives::Asset("usdt"));
}


// The account-wide pushes carry every instrument type: the swap executor takes only SWAP
// positions and orders of its pair, the spot executor only SPOT orders.
TEST(OkxUserEvents, OnlyTheExecutorsOwnInstrumentTypeIsRead) {
    // What an executor of the swaps or of spot is handed of the events read.
    const auto handed = [](std::vector<ExecutorEvent> all, bool spot) {
        std::erase_if(all, [&](const ExecutorEvent& e) {
            return !events::in_scope(e, spot ? events::Product::Spot : events::Product::Perpetual);
        });
        return all;
    };
    const auto positions = handed(dispatch(json(R"({"arg":{"channel":"balance_and_position","uid":"7"},"data":[{
        "pTime":"9","eventType":"snapshot","balData":[],"posData":[
        {"posId":"1","instId":"BTC-USDT-SWAP","instType":"SWAP","mgnMode":"cross","avgPx":"95000","ccy":"USDT","posSide":"net","pos":"5","uTime":"9"},
        {"posId":"2","instId":"BTC-USDT-250328","instType":"FUTURES","mgnMode":"cross","avgPx":"96000","ccy":"USDT","posSide":"net","pos":"-40","uTime":"9"},
        {"posId":"3","instId":"BTC-USDT","instType":"MARGIN","mgnMode":"cross","avgPx":"94000","ccy":"BTC","posSide":"net","pos":"0.3","uTime":"9"}]}]})"),
                                    {}, false), false);
    ASSERT_EQ(names(positions), (std::vector<std::string>{"PositionUpdate"}));
    const auto& swap = std::get<ev::PositionUpdate>(positions[0]);
    EXPECT_EQ(swap.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(swap.position, (primitives::Position{5, 95000, 9}));

    // ws_orders_two.json holds two swap orders; retyped, each executor keeps its own.
    const std::string both = fixture("ws_orders_two.json");
    auto retyped = json(both);
    auto& data = retyped.as_object().at("data").as_array();
    data.at(0).as_object()["instType"] = "SWAP";
    data.at(1).as_object()["instType"] = "SPOT";
    data.at(1).as_object()["instId"] = "ETH-BTC";
    const auto swap_orders = handed(dispatch(retyped, {}, false), false);
    ASSERT_EQ(swap_orders.size(), 1u);
    EXPECT_EQ(order_of(swap_orders[0]).symbol, (Symbol{"btc", "usdt"}));
    const auto spot_orders = handed(dispatch(retyped, {}, true), true);
    ASSERT_EQ(spot_orders.size(), 1u);
    EXPECT_EQ(order_of(spot_orders[0]).symbol, (Symbol{"eth", "btc"}));
    data.at(0).as_object()["instType"] = "FUTURES";
    EXPECT_TRUE(handed(dispatch(retyped, {}, false), false).empty());
    // A coin-margined swap is no USDT swap executor's either.
    data.at(0).as_object()["instType"] = "SWAP";
    data.at(0).as_object()["instId"] = "BTC-USD-SWAP";
    EXPECT_TRUE(handed(dispatch(retyped, {}, false), false).empty());
}

}  // namespace
}  // namespace corvanite::okx::user
