// The orders an executor sent, kept apart from the order table: bounded, and what leaves early
// is only what can bring no trade any more.
#include <gtest/gtest.h>

#include "executor/sent_orders.hpp"

namespace corvanite::sent_orders::test {
namespace {

using primitives::Order;
using primitives::OrderStatus;

const primitives::Symbol kBtc{"btc", "usdt"};
const primitives::Symbol kEth{"eth", "usdt"};

SentOrder sent(const std::string& coid, const primitives::Symbol& s, std::int64_t at) {
    return SentOrder{coid, {}, s, primitives::Side::Buy, {}, 1.0, 0.0, "tkt", at, std::nullopt};
}

Order word(const std::string& coid, OrderStatus status, double filled) {
    Order o;
    o.client_order_id = coid;
    o.order_id = "o-" + coid;
    o.size = 1.0;
    o.status = std::move(status);
    o.filled_size = filled;
    o.info_source = primitives::InfoSource::WebSocket;
    return o;
}

TEST(SentOrders, KeepsWhatMayStillTradeAndForgetsWhatCannot) {
    SentOrders orders(3);
    orders.note_sent(sent("a", kBtc, 100));
    orders.note_sent(sent("b", kEth, 200));
    orders.note_venue_word(word("a", OrderStatus::New, 0.0), 150);
    ASSERT_NE(orders.find_by_order_id("o-a"), nullptr);
    EXPECT_EQ(orders.find_by_order_id("o-a")->client_order_id, "a");

    // Ended untraded, or refused: nothing of it can come any more.
    orders.note_venue_word(word("b", OrderStatus::Canceled, 0.0), 300);
    EXPECT_FALSE(orders.contains("b"));
    orders.note_sent(sent("r", kEth, 300));
    orders.note_refused("r");
    EXPECT_FALSE(orders.contains("r"));
    // A reply to a cancel may leave the filled size out: that order stays.
    orders.note_sent(sent("x", kEth, 300));
    Order reply = word("x", OrderStatus::Canceled, 0.0);
    reply.info_source = primitives::InfoSource::CancelOrderApi;
    orders.note_venue_word(reply, 300);
    EXPECT_TRUE(orders.contains("x"));
    orders.note_refused("x");
    // Ended after a trade: kept, a read-back may still bring the trade; not read after its end.
    orders.note_venue_word(word("a", OrderStatus::Canceled, 0.4), 400);
    ASSERT_TRUE(orders.contains("a"));
    EXPECT_EQ(orders.find("a")->filled, 0.4);
    EXPECT_EQ(orders.symbols_since(400), std::vector<primitives::Symbol>{kBtc});
    EXPECT_TRUE(orders.symbols_since(401).empty());

    // Past the capacity the oldest leaves first, its venue id with it.
    orders.note_sent(sent("c", kEth, 500));
    orders.note_sent(sent("d", kEth, 600));
    orders.note_sent(sent("e", kEth, 700));
    EXPECT_FALSE(orders.contains("a"));
    EXPECT_EQ(orders.find_by_order_id("o-a"), nullptr);
    EXPECT_EQ(orders.size(), 3u);
    // And past the lookback.
    orders.forget_sent_before(650);
    EXPECT_FALSE(orders.contains("c"));
    EXPECT_FALSE(orders.contains("d"));
    EXPECT_TRUE(orders.contains("e"));
}

}  // namespace
}  // namespace corvanite::sent_orders::test
