// Gate.io private pushes read into events: the venue's documented push shapes and the entries
// whose fields are missing, mistyped or of the other market.
#include <gtest/gtest.h>

#include "exchange_lib/api/gateio/user_events.hpp"
#include "tests/gateio/fixture.hpp"

namespace corvanite::gateio::user {
namespace {

using namespace gateio_test;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
namespace ev = events::ev;

constexpr std::int64_t kNow = 1700000000000;

TEST(GateioUserEvents, FuturesOrderPushSizedInContracts) {
    auto events = dispatch(fixture_json("ws_futures_orders.json"), false, {}, kNow);
    ASSERT_EQ(events.size(), 1u);
    const auto& o = *std::get<ev::OrderUpdate>(events[0]).order;
    EXPECT_EQ(o.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(o.side, Side::Sell);
    EXPECT_DOUBLE_EQ(o.size, 10);
    EXPECT_DOUBLE_EQ(o.filled_size, 6);
    EXPECT_EQ(o.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(o.order_id, "4872460");
    EXPECT_EQ(o.client_order_id, "t-1700000000000000001");
    EXPECT_EQ(o.create_ts_ms, 1628736847325);
    EXPECT_EQ(o.last_update_ts_ms, 1541505434123);  // the frame's millisecond, not the start of its second
    EXPECT_EQ(o.info_source, primitives::InfoSource::WebSocket);

    struct Case {
        const char* entry;
        OrderStatus::Kind status;
        double filled;
    };
    for (const Case& k : {Case{R"({"contract":"BTC_USDT","size":-10,"left":-4,"status":"finished","finish_as":"filled"})", OrderStatus::Filled, 10},
                          Case{R"({"contract":"BTC_USDT","size":-10,"left":-4,"status":"finished","finish_as":"cancelled"})", OrderStatus::Canceled, 6},
                          Case{R"({"contract":"BTC_USDT","size":10,"left":10,"status":"open"})", OrderStatus::New, 0}}) {
        auto r = parse_futures_order(kNow, json(k.entry));
        ASSERT_TRUE(r) << k.entry;
        EXPECT_EQ(r->status.kind(), k.status) << k.entry;
        EXPECT_DOUBLE_EQ(r->filled_size, k.filled) << k.entry;
    }
    EXPECT_EQ(parse_futures_order(kNow, json(R"({"contract":"BTC_USDT","size":1,"price":0})"))->order_type,
              primitives::OrderType::Market);
    EXPECT_EQ(parse_futures_order(kNow, json(R"({"contract":"BTC_USDT","size":1,"id":"7"})"))->order_id, "");
    EXPECT_FALSE(parse_futures_order(kNow, json(R"({"contract":"BTC_USDT"})")));
}

// A futures order row states its last change in milliseconds (`update_time`), a finished one its
// end too (`finish_time_ms`, 0 while open): the row's time, never the later time its frame was
// made. The position row holds its own change (`time_ms`) as well.
TEST(GateioUserEvents, FuturesPushesTakeTheirRowsOwnTime) {
    auto done = dispatch(fixture_json("ws_futures_orders_finished.json"), false, {}, kNow);
    ASSERT_EQ(done.size(), 1u);
    const auto& filled = *std::get<ev::OrderUpdate>(done[0]).order;
    EXPECT_EQ(filled.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(filled.filled_size, 1);
    EXPECT_EQ(filled.last_update_ts_ms, 1541505434123);

    struct Case {
        const char* row_times;
        std::int64_t want;
    };
    // The frame is made at ...9000, after every row time below.
    for (const Case& c : {Case{R"("status":"finished","finish_as":"filled","finish_time_ms":1700000001500,"update_time":1700000001400,)", 1700000001400},
                          Case{R"("status":"finished","finish_as":"ioc","finish_time_ms":1700000001500,)", 1700000001500},
                          Case{R"("status":"finished","finish_as":"filled","finish_time_ms":0,"update_time":0,)", 1700000009000},
                          Case{R"("status":"open","finish_time_ms":0,"update_time":1700000001200,)", 1700000001200},
                          Case{R"("status":"open","finish_time_ms":1700000001500,)", 1700000009000},
                          Case{R"("status":"open",)", 1700000009000}}) {
        SCOPED_TRACE(c.row_times);
        const std::string frame = std::string(R"({"channel":"futures.orders","event":"update","time":1700000009,"time_ms":1700000009000,"result":[{"contract":"BTC_USDT","create_time_ms":1700000001000,)") +
                                  c.row_times + R"("id":7,"size":-50,"left":-20,"price":0,"tif":"ioc","text":"t-1"}]})";
        auto events = dispatch(json(frame), false, {}, kNow);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<ev::OrderUpdate>(events[0]).order->last_update_ts_ms, c.want);
    }

    auto positions = dispatch(fixture_json("ws_futures_positions.json"), false, {}, kNow);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(positions[0]).position, (primitives::Position{3, 40000.36666661111, 1628736848321}));

    // A trade row without its own time takes its frame's, not the time it came in.
    auto trade = dispatch(json(R"({"time":1700000009,"time_ms":1700000009000,"channel":"futures.usertrades","event":"update","result":[{"id":"9","contract":"BTC_USDT","order_id":"7","size":-30,"price":"60000","role":"taker","text":"t-1","fee":0.9}]})"),
                          false, {}, kNow);
    ASSERT_EQ(trade.size(), 1u);
    EXPECT_EQ(std::get<ev::OrderFill>(trade[0]).order->last_update_ts_ms, 1700000009000);
}

TEST(GateioUserEvents, FillsCarryTheTradeIdForDeduplication) {
    auto events = dispatch(fixture_json("ws_futures_usertrades.json"), false, {}, kNow);
    ASSERT_EQ(events.size(), 1u);
    const auto& f = *std::get<ev::OrderFill>(events[0]).order;
    EXPECT_EQ(f.side, Side::Sell);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 3);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 40000.4);
    EXPECT_DOUBLE_EQ(f.commission_size, 0.01);
    EXPECT_EQ(f.commission_asset, std::optional<primitives::Asset>(primitives::Asset::lowercased("usdt")));
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_EQ(f.trade_id, "3335259");
    EXPECT_EQ(f.order_id, "4872460");
    EXPECT_EQ(f.last_update_ts_ms, 1628736848321);

    auto spot = parse_spot_trade(json(R"({"id":5736713,"user_id":1000001,"order_id":"30784428","currency_pair":"ETH_BTC",)"
                                      R"("create_time":1605176741,"create_time_ms":"1605176741123.456","side":"sell","amount":"1.0",)"
                                      R"("role":"maker","price":"0.05","fee":"0.0001","fee_currency":"BTC","text":"t-2"})"),
                                 kNow);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->trade_id, "5736713");
    EXPECT_EQ(spot->commission_asset, std::optional<primitives::Asset>(primitives::Asset::lowercased("btc")));
    EXPECT_TRUE(spot->trade_is_maker_side);
    EXPECT_EQ(spot->last_update_ts_ms, 1605176741123);
    EXPECT_FALSE(parse_spot_trade(json(R"({"currency_pair":"ETH_BTC","side":"BUY"})"), kNow));
}

TEST(GateioUserEvents, SpotBalancesGiveTheTradedBasePositionFirst) {
    BaseMap bases{{primitives::Asset::lowercased("btc"), Symbol{"btc", "usdt"}}};
    auto events = dispatch(fixture_json("ws_spot_balances.json"), true, bases, kNow);
    ASSERT_EQ(events.size(), 3u);
    const auto& pos = std::get<ev::PositionUpdate>(events[0]);
    EXPECT_EQ(pos.symbol, (Symbol{"btc", "usdt"}));
    EXPECT_DOUBLE_EQ(pos.position.size, 1032951.325075926);
    EXPECT_EQ(pos.position.update_ts_ms, 1605248616123);
    EXPECT_EQ(std::get<ev::BalanceUpdate>(events[1]).asset, primitives::Asset::lowercased("btc"));
    EXPECT_EQ(std::get<ev::BalanceUpdate>(events[2]).asset, primitives::Asset::lowercased("usdt"));
}

// A frame leaves after what it reports: the documented balance push is stamped 640 ms after its
// row. An order's fill carries its row's last change, the time of the balance that holds it, not
// the frame's; a row without one (its creation is none) takes the frame's millisecond.
TEST(GateioUserEvents, SpotOrderPushTakesItsRowsLastChange) {
    struct Case {
        const char* times;
        std::int64_t want;
    };
    for (const Case& c : {Case{R"("create_time":"1605248615","create_time_ms":"1605248615900","update_time":"1605248616","update_time_ms":"1605248616123",)", 1605248616123},
                          Case{R"("create_time_ms":1605248616120,"update_time_ms":1605248616123,)", 1605248616123},
                          Case{R"("create_time":"1605248615","update_time":"1605248616",)", 1605248616763},
                          Case{R"("create_time_ms":"1605248615900",)", 1605248616763}}) {
        SCOPED_TRACE(c.times);
        const std::string frame = std::string(R"({"time":1605248616,"time_ms":1605248616763,"channel":"spot.orders","event":"update","result":[{"id":"30784435","user":1000001,"text":"t-1",)") +
                                  c.times +
                                  R"("event":"finish","finish_as":"filled","currency_pair":"BTC_USDT","type":"limit","account":"spot","side":"sell","amount":"0.0001","price":"60000","time_in_force":"ioc","left":"0","filled_total":"6","fee":"0.012","fee_currency":"USDT"}]})";
        auto events = dispatch(json(frame), true, {}, kNow);
        ASSERT_EQ(events.size(), 1u);
        const auto& o = *std::get<ev::OrderUpdate>(events[0]).order;
        EXPECT_EQ(o.status, OrderStatus::Filled);
        EXPECT_EQ(o.last_update_ts_ms, c.want);
    }
}

TEST(GateioUserEvents, FramesThatGiveNothing) {
    for (const char* frame : {
             R"({"time":1,"channel":"futures.orders","event":"subscribe","result":{"status":"success"}})",
             R"({"time":1,"channel":"futures.tickers","event":"update","result":[{"contract":"BTC_USDT"}]})",
             R"({"time":1,"channel":"spot.orders","event":"update","result":[{"currency_pair":"BTC_USDT","side":"buy"}]})",
             R"({"time":1,"event":"update","result":[]})",
             R"([1,2])",
         }) {
        EXPECT_TRUE(dispatch(json(frame), false, {}, kNow).empty()) << frame;
    }
    // One object instead of an array is one entry; a fractional time is none of the venue's.
    auto one = dispatch(json(R"({"time":1.5,"channel":"futures.positions","event":"update","result":{"contract":"BTC_USDT"}})"),
                        false, {}, kNow);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(one[0]).position, (primitives::Position{0, 0, 0}));
    auto bal = dispatch(json(R"({"time":2,"channel":"futures.balances","event":"update","result":[{"balance":9.5,"time_ms":7},{"currency":"USDT"}]})"),
                        false, {}, kNow);
    ASSERT_EQ(bal.size(), 1u);
    EXPECT_EQ(std::get<ev::BalanceUpdate>(bal[0]).asset, primitives::Asset::lowercased("usdt"));
    EXPECT_EQ(std::get<ev::BalanceUpdate>(bal[0]).balance, (primitives::Balance{9.5, 7}));
    auto spot_order = dispatch(json(R"({"time":3,"channel":"spot.orders","event":"update","result":[{"currency_pair":"ETH_BTC","side":"buy","amount":"2","left":"0","event":"finish","finish_as":"filled","id":"99"}]})"),
                               true, {}, kNow);
    ASSERT_EQ(spot_order.size(), 1u);
    const auto& so = *std::get<ev::OrderUpdate>(spot_order[0]).order;
    EXPECT_EQ(so.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(so.filled_size, 2);
    EXPECT_EQ(so.order_id, "99");
}

}  // namespace
}  // namespace corvanite::gateio::user
