// KuCoin private pushes in the venue's documented form: the order change of a fill, the
// statuses the push types map to, and the futures position and wallet pushes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/kucoin/user_events.hpp"
#include "tests/kucoin/fixture.hpp"

namespace corvanite::kucoin::user_events {
namespace {

using namespace kucoin_test;
namespace ev = events::ev;
using primitives::InfoSource;
using primitives::OrderStatus;

constexpr const char* kFuturesMatch =
    R"({"type":"message","topic":"/contractMarket/tradeOrders","subject":"orderChange","channelType":"private",)"
    R"("data":{"orderId":"5cdfc138b21023a909e5ad55","symbol":"XBTUSDTM","type":"match","status":"open",)"
    R"("matchSize":"2","matchPrice":"100.5","orderType":"limit","side":"buy","price":"100.5","size":"2",)"
    R"("remainSize":"0","filledSize":"2","canceledSize":"0","tradeId":"5ce24c16b210233c36ee321d",)"
    R"("clientOid":"c-1","orderTime":1545914149935808589,"oldSize":"15000","liquidity":"maker",)"
    R"("ts":1545914149935808589}})";

TEST(KucoinUserEvents, MatchGivesUpdateThenFill) {
    auto events = dispatch(kFuturesMatch, false, {});
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    const auto& update = std::get<ev::OrderUpdate>((*events)[0]).order;
    EXPECT_EQ(update->status, OrderStatus::Filled);
    EXPECT_EQ(update->last_executed_size, 0.0);
    const auto& fill = std::get<ev::OrderFill>((*events)[1]).order;
    EXPECT_EQ(fill->symbol, sym("btc", "usdt"));
    EXPECT_EQ(fill->client_order_id, "c-1");
    EXPECT_EQ(fill->last_executed_size, 2.0);
    EXPECT_EQ(fill->last_executed_price, 100.5);
    EXPECT_EQ(fill->trade_id, "5ce24c16b210233c36ee321d");
    EXPECT_TRUE(fill->trade_is_maker_side);
    EXPECT_EQ(fill->create_ts_ms, 1545914149935);  // futures times are nanoseconds
    EXPECT_EQ(fill->info_source, InfoSource::WebSocket);
    // The push names no fee: the fill is charged at the account's rate.
    EXPECT_TRUE(fill->commission_at_rate);
    EXPECT_FALSE(update->commission_at_rate);
    // The same push on a spot stream does not read a futures symbol.
    EXPECT_FALSE(dispatch(kFuturesMatch, true, {}));
}

// The spot push as documented: a match names its liquidity and its fee type, never a fee.
TEST(KucoinUserEvents, SpotMatchIsChargedAtTheRateOfItsLiquidity) {
    struct Case {
        const char* name;
        const char* members;
        bool maker;
    };
    const Case cases[] = {
        {"taker", R"("liquidity":"taker","feeType":"takerFee",)", false},
        {"maker", R"("liquidity":"maker","feeType":"makerFee",)", true},
        {"fee type alone", R"("feeType":"makerFee",)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string frame =
            std::string(R"({"type":"message","topic":"/spotMarket/tradeOrders","subject":"orderChange","channelType":"private",)"
                        R"("data":{"symbol":"KCS-USDT","orderType":"limit","side":"sell","orderId":"5efab07953bdea00089965fa",)") +
            c.members +
            R"("type":"match","orderTime":1670329987026,"size":"0.1","filledSize":"0.1","price":"0.938",)"
            R"("matchPrice":"0.96738","matchSize":"0.1","tradeId":"5efab07a4ee4c7000a82d6d9","clientOid":"1593487481000313",)"
            R"("remainSize":"0","status":"match","ts":1670329987311000000}})";
        auto events = dispatch(frame, true, {});
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 2u);
        const auto& fill = std::get<ev::OrderFill>((*events)[1]).order;
        EXPECT_EQ(fill->symbol, sym("kcs", "usdt"));
        EXPECT_EQ(fill->last_executed_size, 0.1);
        EXPECT_EQ(fill->trade_is_maker_side, c.maker);
        EXPECT_TRUE(fill->commission_at_rate);
        EXPECT_EQ(fill->commission_size, 0.0);
        EXPECT_FALSE(fill->commission_asset);
    }
}

TEST(KucoinUserEvents, StatusesAndRefusals) {
    struct Row {
        std::string data;
        std::optional<OrderStatus> want;  // none: the push yields nothing
    };
    const std::string base = R"("symbol":"BTC-USDT","side":"sell","orderId":"o","size":"1","orderTime":1700000000000)";
    const std::vector<Row> rows = {
        {R"({"type":"open","filledSize":"0",)" + base + "}", OrderStatus::New},
        {R"({"type":"update","filledSize":"0.5",)" + base + "}", OrderStatus::PartiallyFilled},
        {R"({"type":"match","remainSize":"0.5","matchSize":"0.5",)" + base + "}", OrderStatus::PartiallyFilled},
        {R"({"type":"filled",)" + base + "}", OrderStatus::Filled},
        {R"({"type":"canceled",)" + base + "}", OrderStatus::Canceled},
        {R"({"type":"received",)" + base + "}", OrderStatus::other("received")},
        {R"({"type":"open","symbol":"BTC-USDT","side":"SELL"})", std::nullopt},
        {R"({"type":"open","symbol":"BTCUSDT","side":"sell"})", std::nullopt},
    };
    for (const auto& r : rows) {
        auto order = parse_order(json(r.data), true);
        if (!r.want) {
            EXPECT_FALSE(order) << r.data;
            continue;
        }
        ASSERT_TRUE(order) << r.data;
        EXPECT_EQ(order->status, *r.want) << r.data;
        EXPECT_EQ(order->create_ts_ms, 1700000000000);  // spot times are milliseconds
    }
    EXPECT_FALSE(dispatch(R"({"type":"welcome","id":"1"})", false, {}));
    EXPECT_FALSE(dispatch("not json", false, {}));
}

TEST(KucoinUserEvents, FuturesPositionAndWallet) {
    auto pos = dispatch(R"({"type":"message","subject":"position.change","data":{"symbol":"ETHUSDCM",)"
                        R"("currentQty":-3,"avgEntryPrice":"3000.5","currentTimestamp":"1700000000000"}})",
                        false, {});
    ASSERT_TRUE(pos);
    const auto& p = std::get<ev::PositionUpdate>(pos->front());
    EXPECT_EQ(p.symbol, sym("eth", "usdc"));
    EXPECT_EQ(p.position, (primitives::Position{-3.0, 3000.5, 1700000000000}));
    auto wallet = dispatch(R"({"type":"message","subject":"walletBalance.change","data":{"currency":"USDC",)"
                           R"("walletBalance":"120.5","timestamp":1700000000001}})",
                           false, {});
    ASSERT_TRUE(wallet);
    const auto& b = std::get<ev::BalanceUpdate>(wallet->front());
    EXPECT_EQ(b.asset, primitives::Asset("usdc"));
    EXPECT_EQ(b.balance.amount, 120.5);
}

}  // namespace
}  // namespace corvanite::kucoin::user_events
