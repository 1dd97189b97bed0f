#include <gtest/gtest.h>

#include "exchange_lib/primitives/order.hpp"

namespace corvanite::primitives {
namespace {

OpenOrder sample_open() {
    OpenOrder o;
    o.symbol = Symbol{Asset("eth"), Asset("usdc")};
    o.order_id = "812";
    o.client_order_id = "x-17";
    o.side = Side::Sell;
    o.size = 2.0;
    o.price = 3000.5;
    o.status = OrderStatus::PartiallyFilled;
    o.order_type = OrderType::other("LIMIT_MAKER");
    o.filled_size = 0.75;
    o.time_in_force = TimeInForce::other("GTD");
    o.reduce_only = true;
    o.avg_price = 3000.25;
    o.create_ts_ms = 100;
    o.last_update_ts_ms = 200;
    return o;
}

TEST(OpenEnums, NamedCasesAndOtherTexts) {
    EXPECT_EQ(OrderType(OrderType::Market).name(), "Market");
    EXPECT_EQ(OrderStatus(OrderStatus::Expired).name(), "Expired");
    EXPECT_EQ(TimeInForce(TimeInForce::Fok).name(), "Fok");
    EXPECT_EQ(TimeInForce(TimeInForce::PostOnly).name(), "PostOnly");

    auto tif = TimeInForce::other("GTX_CUSTOM");
    EXPECT_TRUE(tif.is_other());
    EXPECT_EQ(tif.kind(), TimeInForce::Other);
    EXPECT_EQ(tif.other_text(), "GTX_CUSTOM");  // sent back to the venue unchanged
    EXPECT_EQ(tif.name(), "Other");

    // An Other equals only the same text; a named case never equals an Other.
    EXPECT_EQ(OrderStatus::other("A"), OrderStatus::other("A"));
    EXPECT_NE(OrderStatus::other("A"), OrderStatus::other("B"));
    EXPECT_NE(OrderStatus::other("New"), OrderStatus(OrderStatus::New));
    EXPECT_TRUE(OrderStatus::other("A") == OrderStatus::Other);
    EXPECT_TRUE(OrderType() == OrderType::Limit);
    EXPECT_TRUE(TimeInForce() == TimeInForce::Gtc);
    EXPECT_TRUE(OrderStatus() == OrderStatus::New);
}

TEST(Order, FromOpenOrderTakesReportedStateAndNoFill) {
    OpenOrder open = sample_open();
    for (InfoSource src : {InfoSource::NewOrderApi, InfoSource::ModifyOrderApi, InfoSource::CancelOrderApi}) {
        Order o = Order::from_open_order(open, src);
        EXPECT_EQ(o.symbol, open.symbol);
        EXPECT_EQ(o.order_id, "812");
        EXPECT_EQ(o.client_order_id, "x-17");
        EXPECT_EQ(o.side, Side::Sell);
        EXPECT_EQ(o.size, 2.0);
        EXPECT_EQ(o.price, 3000.5);
        EXPECT_EQ(o.status, OrderStatus(OrderStatus::PartiallyFilled));
        EXPECT_EQ(o.filled_size, 0.75);
        EXPECT_EQ(o.time_in_force, TimeInForce::other("GTD"));
        EXPECT_TRUE(o.reduce_only);
        EXPECT_EQ(o.avg_price, 3000.25);
        EXPECT_EQ(o.create_ts_ms, 100);
        EXPECT_EQ(o.last_update_ts_ms, 200);
        EXPECT_EQ(o.order_type, OrderType::other("LIMIT_MAKER"));
        EXPECT_EQ(o.original_order_type, OrderType::other("LIMIT_MAKER"));
        EXPECT_EQ(o.commission_size, 0.0);
        EXPECT_FALSE(o.commission_asset.has_value());
        EXPECT_EQ(o.last_executed_size, 0.0);
        EXPECT_EQ(o.last_executed_price, 0.0);
        EXPECT_FALSE(o.trade_is_maker_side);
        EXPECT_EQ(o.realized_profit, 0.0);
        EXPECT_EQ(o.info_source, src);
    }
}

TEST(Order, CopiesAreDeep) {
    Order a = Order::from_open_order(sample_open(), InfoSource::NewOrderApi);
    a.commission_asset = Asset("bnb");
    Order b = a;
    b.order_id += "-changed";
    b.order_type = OrderType::other("changed");
    b.symbol.base = Asset("sol");
    b.commission_asset = Asset("usdt");
    EXPECT_EQ(a.order_id, "812");
    EXPECT_EQ(a.order_type.other_text(), "LIMIT_MAKER");
    EXPECT_EQ(a.original_order_type.other_text(), "LIMIT_MAKER");
    EXPECT_EQ(a.symbol.base, Asset("eth"));
    EXPECT_EQ(*a.commission_asset, Asset("bnb"));
}

}  // namespace
}  // namespace corvanite::primitives
