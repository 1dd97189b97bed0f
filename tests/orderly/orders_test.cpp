// Readers of the Orderly account, market and order replies over the venue's documented examples.
#include <gtest/gtest.h>

#include "exchange_lib/api/orderly/orders.hpp"
#include "tests/orderly/fixture.hpp"

namespace corvanite::orderly::orders_test {
namespace {

using namespace orderly_test;
using primitives::ApiError;
using primitives::Symbol;

TEST(OrderlyReaders, PositionsKeepOpenRowsAndSumUnsettledPnl) {
    auto p = parsers::parse_positions(fixture_json("positions.json"));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->positions.size(), 1u);
    const auto& btc = p->positions.at(Symbol{"btc", "usdc"});
    EXPECT_EQ(btc.size, -5.0);
    EXPECT_DOUBLE_EQ(btc.entry_price, 27908.14386047);
    EXPECT_DOUBLE_EQ(p->unsettled_pnl, 354.858492 - 4.5);
}

TEST(OrderlyReaders, FeeRatesAreBasisPoints) {
    auto f = parsers::parse_fee_rates(fixture_json("client_info.json"));
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->taker, 0.0006);
    EXPECT_DOUBLE_EQ(f->maker, 0.0003);
    EXPECT_FALSE(parsers::parse_fee_rates(json(R"({"success":true,"data":{"tier":"1"}})")));
}

TEST(OrderlyReaders, KlineRowsSortedAndUnreadableRowsDropped) {
    auto bars = parsers::parse_kline_rows(fixture_json("kline.json"), 60000);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 2u);
    EXPECT_EQ((*bars)[0].open_ts_ms, 1636388220000);
    EXPECT_EQ((*bars)[0].close_ts_ms, 1636388279999);
    EXPECT_EQ((*bars)[1].open_ts_ms, 1636388280000);
    EXPECT_DOUBLE_EQ((*bars)[1].quote_volume, 1550436.21725288);
    auto missing = parsers::parse_kline_rows(json(R"({"success":true,"data":{}})"), 60000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ApiError::parse("missing data.rows array"));
}

TEST(OrderlyReaders, OrderBookTopNeedsBothSides) {
    auto t = parsers::parse_orderbook_top(fixture_json("orderbook.json"));
    ASSERT_TRUE(t);
    ASSERT_TRUE(*t);
    EXPECT_EQ((*t)->bid, 27799.9);
    EXPECT_EQ((*t)->ask, 27800.1);
    EXPECT_EQ((*t)->ask_size, 0.5);
    // Both sides as the venue documents them, in descending price: the best ask is the last.
    auto deep = parsers::parse_orderbook_top(json(
        R"({"success":true,"data":{"asks":[{"price":27800.3,"quantity":2},{"price":27800.2,"quantity":1.2},{"price":27800.1,"quantity":0.5}],)"
        R"("bids":[{"price":27799.9,"quantity":1.1},{"price":27799.5,"quantity":3}],"timestamp":1685429350571}})"));
    ASSERT_TRUE(deep && *deep);
    EXPECT_EQ((*deep)->ask, 27800.1);
    EXPECT_EQ((*deep)->ask_size, 0.5);
    EXPECT_EQ((*deep)->bid, 27799.9);
    for (const char* one_sided : {R"({"success":true,"data":{"asks":[],"bids":[{"price":1,"quantity":1}]}})",
                                  R"({"success":true,"data":{"asks":[{"price":0,"quantity":1}],"bids":[{"price":1,"quantity":1}]}})"}) {
        auto r = parsers::parse_orderbook_top(json(one_sided));
        ASSERT_TRUE(r) << one_sided;
        EXPECT_FALSE(*r) << one_sided;
    }
}

TEST(OrderlyReaders, FundingFeesAsReportedWithANameForEachRow) {
    auto page = parsers::parse_funding_fees(fixture_json("funding_fee_history.json"));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->rows, 1u);
    ASSERT_EQ(page->records.size(), 1u);
    const auto& r = page->records[0];
    EXPECT_EQ(r.symbol, (Symbol{"eth", "usdc"}));
    // Positive is paid ("Pay"): kept as the venue reports it.
    EXPECT_DOUBLE_EQ(r.amount, 0.000016);
    EXPECT_EQ(r.asset, primitives::Asset("usdc"));
    EXPECT_EQ(r.ts_ms, 1682235722003);
    // The venue gives no id; the record is still named, so two rows never read as one.
    EXPECT_EQ(r.tran_id, "PERP_ETH_USDC-1682235722003");
    auto missing = parsers::parse_funding_fees(json(R"({"success":true,"data":{}})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ApiError::parse("missing data.rows array"));
}

TEST(OrderlyReaders, PlaceReplyNamesTheOrder) {
    primitives::OrderRequest r;
    r.client_order_id = "c1";
    r.symbol = Symbol{"eth", "usdc"};
    r.size = 0.5;
    r.price = 2000;
    r.side = primitives::Side::Sell;
    auto o = orders::parse_place_reply(json(R"({"success":true,"timestamp":7,"data":{"order_id":42}})"), r);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->order_id, "42");
    EXPECT_EQ(o->client_order_id, "c1");
    EXPECT_EQ(o->side, primitives::Side::Sell);
    EXPECT_EQ(o->create_ts_ms, 7);
    // An IOC's fill is pushed before the answer arrives: the answer must not look newer than it.
    EXPECT_EQ(o->last_update_ts_ms, 0);
    EXPECT_FALSE(orders::parse_place_reply(json(R"({"success":true,"data":{"order_id":null}})"), r));
    // The venue's documented answer.
    auto documented = orders::parse_place_reply(
        json(R"({"success":true,"timestamp":1702989203989,"data":{"order_id":13,"client_order_id":"testclientid","order_type":"LIMIT","order_price":100.12,"order_quantity":0.987654,"order_amount":0.8,"error_message":"none"}})"),
        r);
    ASSERT_TRUE(documented);
    EXPECT_EQ(documented->order_id, "13");
    EXPECT_EQ(documented->create_ts_ms, 1702989203989);
    EXPECT_EQ(orders::cancel_params("c1", r.symbol),
              (api::QueryParams{{"client_order_id", "c1"}, {"symbol", "PERP_ETH_USDC"}}));
}

}  // namespace
}  // namespace corvanite::orderly::orders_test
