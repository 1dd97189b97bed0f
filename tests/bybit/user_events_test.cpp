// Bybit private-stream pushes into executor events, from Bybit's documented pushes.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::user_data_stream::bybit {
namespace {

using namespace bybit_test;
using binance_ws_test::patched;
using primitives::OrderStatus;
using primitives::TimeInForce;
namespace ev = events::ev;

std::vector<ExecutorEvent> read(const std::string& text, bool spot = false, std::vector<Symbol> symbols = {}) {
    return dispatch(boost::json::parse(text), symbols, spot);
}

TEST(BybitUserEvents, OrderPushWithTwoOrdersGivesTwoUpdates) {
    const auto events = read(fixture("ws_order.json"));
    ASSERT_EQ(events.size(), 2u);
    const auto& a = *std::get<ev::OrderUpdate>(events[0]).order;
    EXPECT_EQ(a.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(a.client_order_id, "cv-1");
    EXPECT_EQ(a.side, primitives::Side::Sell);
    EXPECT_EQ(a.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(a.time_in_force, TimeInForce::PostOnly);
    EXPECT_DOUBLE_EQ(a.filled_size, 0.1);
    EXPECT_DOUBLE_EQ(a.commission_size, 0.54);
    EXPECT_EQ(a.commission_asset, primitives::Asset("usdt"));
    EXPECT_DOUBLE_EQ(a.realized_profit, 1.25);
    EXPECT_EQ(a.create_ts_ms, 1672364262444);
    EXPECT_EQ(a.last_update_ts_ms, 1672364262457);
    EXPECT_EQ(a.info_source, primitives::InfoSource::WebSocket);
    const auto& b = *std::get<ev::OrderUpdate>(events[1]).order;
    EXPECT_EQ(b.symbol, (Symbol{"eth", "usdc"}));  // ETHPERP
    EXPECT_TRUE(b.reduce_only);
    EXPECT_DOUBLE_EQ(b.commission_size, 0.0);  // a rebate is no commission
    EXPECT_EQ(b.status, OrderStatus::New);
}

TEST(BybitUserEvents, PostOnlyThatWouldCrossArrivesCancelled) {
    const auto events = read(fixture("ws_order_postonly_cancelled.json"));
    ASSERT_EQ(events.size(), 1u);
    const auto& o = *std::get<ev::OrderUpdate>(events[0]).order;
    EXPECT_EQ(o.client_order_id, "cv-po");
    EXPECT_EQ(o.status, OrderStatus::Canceled);
    EXPECT_DOUBLE_EQ(o.filled_size, 0.0);
}

TEST(BybitUserEvents, OrderFieldsAsBybitWritesThem) {
    const std::string base = fixture("ws_order.json");
    struct Case {
        std::vector<binance_ws_test::Patch> patch;
        OrderStatus status;
        std::int64_t created, updated;
    };
    const std::vector<Case> cases = {
        {{{"data.0.orderStatus", R"("Untriggered")"}}, OrderStatus::New, 1672364262444, 1672364262457},
        {{{"data.0.orderStatus", R"("Rejected")"}}, OrderStatus::other("Rejected"), 1672364262444, 1672364262457},
        {{{"data.0.orderStatus", R"("Odd")"}, {"data.0.cumExecQty", "0.5"}}, OrderStatus::PartiallyFilled, 1672364262444,
         1672364262457},
        {{{"data.0.orderStatus", R"("Odd")"}, {"data.0.cumExecQty", R"("0")"}}, OrderStatus::New, 1672364262444,
         1672364262457},
        {{{"data.0.updatedTime", nullptr}}, OrderStatus::PartiallyFilled, 1672364262444, 1672364262444},
        {{{"data.0.createdTime", "1.5"}, {"data.0.updatedTime", nullptr}}, OrderStatus::PartiallyFilled, 0, 0},
    };
    for (const Case& c : cases) {
        const auto events = read(patched(base, c.patch));
        ASSERT_EQ(events.size(), 2u);
        const auto& o = *std::get<ev::OrderUpdate>(events[0]).order;
        EXPECT_EQ(o.status, c.status) << c.patch[0].json;
        EXPECT_EQ(o.create_ts_ms, c.created);
        EXPECT_EQ(o.last_update_ts_ms, c.updated);
    }
    // An unknown symbol is left out of the push, the others stay.
    EXPECT_EQ(read(patched(base, {{"data.0.symbol", R"("BTCEUR")"}})).size(), 1u);
}

TEST(BybitUserEvents, ExecutionsAreFillsOfTradesOnly) {
    const auto events = read(fixture("ws_execution.json"));
    ASSERT_EQ(events.size(), 1u);  // the funding execution gives no fill
    const auto& f = *std::get<ev::OrderFill>(events[0]).order;
    EXPECT_EQ(f.client_order_id, "cv-7");
    EXPECT_EQ(f.side, primitives::Side::Sell);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.5);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 95900.1);
    EXPECT_DOUBLE_EQ(f.commission_size, 26.3725275);
    EXPECT_EQ(f.status, OrderStatus::other("Fill"));
    EXPECT_EQ(f.order_type, primitives::OrderType::Market);
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_EQ(f.last_update_ts_ms, 1746270400353);
    // A suffixed execution topic is read the same; without execType the element counts.
    const auto fast = read(patched(fixture("ws_execution.json"), {{"topic", R"("execution.fast")"}, {"data.1.execType", nullptr}}));
    EXPECT_EQ(fast.size(), 2u);
    EXPECT_TRUE(read(patched(fixture("ws_order.json"), {{"topic", R"("order.spot")"}})).empty());
}

TEST(BybitUserEvents, PositionsSkipHedgeLegs) {
    const auto events = read(fixture("ws_position.json"));
    ASSERT_EQ(events.size(), 1u);  // positionIdx 2 and 1 are left out
    const auto& p = std::get<ev::PositionUpdate>(events[0]);
    EXPECT_EQ(p.symbol, (Symbol{"eth", "usdt"}));
    EXPECT_DOUBLE_EQ(p.position.size, -0.3);
    EXPECT_DOUBLE_EQ(p.position.entry_price, 1800.5);
    EXPECT_EQ(p.position.update_ts_ms, 1697682317039);
    const auto no_time = read(patched(fixture("ws_position.json"), {{"data.1.updatedTime", nullptr}}));
    EXPECT_EQ(std::get<ev::PositionUpdate>(no_time[0]).position.update_ts_ms, 1697682317044);
}

TEST(BybitUserEvents, LinearWalletFollowsTheEquityRule) {
    const auto events = read(fixture("ws_wallet.json"));
    ASSERT_EQ(events.size(), 2u);
    const auto& usdt = std::get<ev::BalanceUpdate>(events[0]);
    const auto& usdc = std::get<ev::BalanceUpdate>(events[1]);
    EXPECT_EQ(usdt.asset, primitives::Asset("usdt"));
    EXPECT_DOUBLE_EQ(usdt.balance.amount, 750);
    EXPECT_EQ(usdt.balance.update_ts_ms, 1700034722104);
    EXPECT_DOUBLE_EQ(usdc.balance.amount, 200);
    const auto underwater = read(patched(fixture("ws_wallet.json"), {{"data.0.totalEquity", R"("10")"}, {"data.0.totalPerpUPL", R"("20")"}}));
    EXPECT_DOUBLE_EQ(std::get<ev::BalanceUpdate>(underwater[0]).balance.amount, 0);
    // Without totalEquity: one balance per coin.
    const auto per_coin = read(patched(fixture("ws_wallet.json"), {{"data.0.totalEquity", nullptr}}));
    ASSERT_EQ(per_coin.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<ev::BalanceUpdate>(per_coin[0]).balance.amount, 700);
}

TEST(BybitUserEvents, SpotWalletGivesBasePositionsBeforeBalances) {
    const std::string frame = R"({"topic":"wallet","creationTime":5,"data":[{"totalEquity":"100","coin":[)"
                              R"({"coin":"BTC","walletBalance":"0.5"},{"coin":"ETH","walletBalance":""}]}]})";
    const auto events = read(frame, true, {Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}, Symbol{"btc", "usdc"}});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(events[0]).symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(std::get<ev::PositionUpdate>(events[1]).symbol, (Symbol{"btc", "usdc"}));
    EXPECT_DOUBLE_EQ(std::get<ev::BalanceUpdate>(events[2]).balance.amount, 0.5);
}

TEST(BybitUserEvents, SpotOrdersResolveRegisteredPairs) {
    registry::register_symbol(primitives::Exchange::Bybit, "SOLBTC", Symbol{"sol", "btc"});
    const auto events = read(patched(fixture("ws_order.json"), {{"data.0.symbol", R"("SOLBTC")"}}), true);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<ev::OrderUpdate>(events[0]).order->symbol, (Symbol{"sol", "btc"}));
}

TEST(BybitUserEvents, FramesWithoutDataGiveNothing) {
    for (const char* f : {R"({"op":"pong","success":true})", R"({"topic":"order","data":[]})",
                          R"({"topic":"greeks","data":[{}]})", R"({"topic":"order","data":{}})"}) {
        EXPECT_TRUE(read(f).empty()) << f;
    }
}

}  // namespace
}  // namespace corvanite::user_data_stream::bybit
