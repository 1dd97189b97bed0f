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
    EXPECT_DOUBLE_EQ(b.commission_size, -0.01);  // a rebate is a negative commission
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
    const auto events =
        read(patched(fixture("ws_order.json"), {{"data.0.symbol", R"("SOLBTC")"}, {"data.0.category", R"("spot")"}}), true);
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

namespace corvanite::user_data_stream::bybit {
namespace {

// The in-place reader and the document reader give the same events, whatever shape the
// order and execution pushes take; other topics go the document's way.
TEST(BybitUserEvents, InPlaceReaderAgreesWithTheDocumentReader) {
    using binance_ws_test::Patch;
    struct Step {
        const char* fixture;
        std::vector<Patch> patch;
    };
    const std::vector<Step> steps = {
        {"ws_order.json", {}},
        {"ws_order_postonly_cancelled.json", {}},
        {"ws_order.json", {{"data.0.createdTime", "1672364262444"}, {"data.0.updatedTime", R"("x")"}}},
        {"ws_order.json", {{"data.0.qty", "0.25"}, {"data.0.cumExecFee", R"("-1")"}, {"data.1.side", "1"}}},
        {"ws_order.json", {{"data.0.orderStatus", "null"}, {"data.0.timeInForce", "7"}, {"data.0.orderType", R"("Odd")"}}},
        {"ws_order.json", {{"data.1.symbol", R"("BTCEUR")"}}},
        {"ws_order.json", {{"data.0.reduceOnly", R"("true")"}, {"data.1.feeCurrency", R"("BTC")"}}},
        {"ws_order.json", {{"data", "{}"}}},
        {"ws_order.json", {{"data", "[]"}}},
        {"ws_order.json", {{"data", "[1,{}]"}}},
        {"ws_execution.json", {}},
        {"ws_execution.json", {{"data.1.execType", nullptr}, {"data.0.isMaker", "true"}, {"data.0.execTime", "5"}}},
        {"ws_execution.json", {{"topic", R"("execution.fast")"}}},
        {"ws_execution.json", {{"data.0.symbol", R"("???")"}}},
        {"ws_position.json", {}},
        {"ws_wallet.json", {}},
    };
    api::FrameParser parser;
    for (const Step& s : steps) {
        const std::string text = s.patch.empty() ? fixture(s.fixture) : patched(fixture(s.fixture), s.patch);
        const auto want = read(text);
        const auto got = dispatch_text(parser, text, {}, false);
        ASSERT_EQ(got.size(), want.size()) << text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(events::event_name(got[i]), events::event_name(want[i])) << text;
            if (const auto* u = std::get_if<ev::OrderUpdate>(&got[i])) {
                EXPECT_EQ(*u->order, *std::get<ev::OrderUpdate>(want[i]).order) << text;
            } else if (const auto* f = std::get_if<ev::OrderFill>(&got[i])) {
                EXPECT_EQ(*f->order, *std::get<ev::OrderFill>(want[i]).order) << text;
            }
        }
    }
    EXPECT_TRUE(dispatch_text(parser, "not json", {}, false).empty());
}

}  // namespace
}  // namespace corvanite::user_data_stream::bybit

namespace corvanite::user_data_stream::bybit {
namespace {

// One account pushes every category on one topic: a linear and a spot executor of the same
// account each take only their own elements, on both readers.
TEST(BybitUserEvents, EachExecutorReadsOnlyItsOwnCategory) {
    const std::string orders =
        R"({"topic":"order","creationTime":1,"data":[)"
        R"({"category":"linear","symbol":"BTCUSDT","orderId":"l1","orderLinkId":"cv-lin","side":"Buy","orderType":"Limit","price":"95000","qty":"0.01","timeInForce":"PostOnly","orderStatus":"New","cumExecQty":"0","cumExecFee":"0","createdTime":"10","updatedTime":"11","feeCurrency":""},)"
        R"({"category":"spot","symbol":"ETHBTC","orderId":"s1","orderLinkId":"cv-spot","side":"Sell","orderType":"Limit","price":"0.0345","qty":"0.3","timeInForce":"GTC","orderStatus":"New","cumExecQty":"0","cumExecFee":"0","createdTime":"12","updatedTime":"13","feeCurrency":""},)"
        R"({"category":"inverse","symbol":"BTCUSD","orderId":"i1","orderLinkId":"","side":"Buy","orderType":"Limit","price":"95000","qty":"100","orderStatus":"New","createdTime":"14"},)"
        R"({"category":"option","symbol":"BTC-27DEC24-100000-C","orderId":"o1","orderLinkId":"","side":"Buy","orderType":"Limit","price":"5","qty":"1","orderStatus":"New","createdTime":"15"}]})";
    const std::string fills =
        R"({"topic":"execution","creationTime":2,"data":[)"
        R"({"category":"linear","symbol":"BTCUSDT","orderId":"l1","orderLinkId":"cv-lin","side":"Buy","orderType":"Limit","execType":"Trade","execQty":"0.01","execPrice":"95000","execFee":"0.19","feeCurrency":"","isMaker":true,"execTime":"20"},)"
        R"({"category":"spot","symbol":"ETHBTC","orderId":"s1","orderLinkId":"cv-spot","side":"Sell","orderType":"Limit","execType":"Trade","execQty":"0.3","execPrice":"0.0345","execFee":"0.00001035","feeCurrency":"BTC","isMaker":true,"execTime":"21"},)"
        R"({"category":"inverse","symbol":"BTCUSD","orderId":"i1","orderLinkId":"","side":"Buy","orderType":"Limit","execType":"Trade","execQty":"100","execPrice":"95000","execFee":"0.0000001","feeCurrency":"BTC","execTime":"22"}]})";
    registry::register_symbol(primitives::Exchange::Bybit, "ETHBTC", Symbol{"eth", "btc"});

    api::FrameParser parser;
    // What an executor of `spot` or linear is handed of the events read.
    const auto handed = [](std::vector<ExecutorEvent> all, bool spot) {
        std::erase_if(all, [&](const ExecutorEvent& e) {
            return !events::in_scope(e, spot ? events::Product::Spot : events::Product::Perpetual);
        });
        return all;
    };
    struct Want {
        bool spot;
        const char* client_order_id;
        Symbol symbol;
        primitives::Asset fee_asset;
    };
    for (const Want& w : {Want{false, "cv-lin", Symbol{"btc", "usdt"}, primitives::Asset("usdt")},
                          Want{true, "cv-spot", Symbol{"eth", "btc"}, primitives::Asset("btc")}}) {
        for (int in_place = 0; in_place < 2; ++in_place) {
            const auto o = handed(in_place ? dispatch_text(parser, orders, {}, w.spot) : read(orders, w.spot), w.spot);
            ASSERT_EQ(o.size(), 1u) << "spot=" << w.spot << " in_place=" << in_place;
            EXPECT_EQ(std::get<ev::OrderUpdate>(o[0]).order->client_order_id, w.client_order_id);
            EXPECT_EQ(std::get<ev::OrderUpdate>(o[0]).order->symbol, w.symbol);
            const auto f = handed(in_place ? dispatch_text(parser, fills, {}, w.spot) : read(fills, w.spot), w.spot);
            ASSERT_EQ(f.size(), 1u) << "spot=" << w.spot << " in_place=" << in_place;
            const auto& fill = *std::get<ev::OrderFill>(f[0]).order;
            EXPECT_EQ(fill.client_order_id, w.client_order_id);
            EXPECT_EQ(fill.commission_asset, w.fee_asset);
        }
    }
    // Inverse positions share the position topic; their names must not read as linear ones.
    const std::string positions =
        R"({"topic":"position","creationTime":3,"data":[)"
        R"({"category":"inverse","symbol":"BTCUSD","side":"Buy","size":"100","positionIdx":0,"entryPrice":"95000","updatedTime":"30"},)"
        R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.01","positionIdx":0,"entryPrice":"95000","updatedTime":"31"}]})";
    const auto p = handed(read(positions), false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(p[0]).symbol, (Symbol{"btc", "usdt"}));
    EXPECT_DOUBLE_EQ(std::get<ev::PositionUpdate>(p[0]).position.size, 0.01);
}

// Linear pushes leave feeCurrency empty: the fee is paid in the contract's settle coin. A spot
// fee without a currency is not booked under an asset named "".
TEST(BybitUserEvents, LinearFeeWithoutCurrencyIsPaidInTheSettleCoin) {
    struct Case {
        const char* symbol;
        const char* fee_currency;  // nullptr: no member
        bool spot;
        std::optional<primitives::Asset> want;
    };
    const std::vector<Case> cases = {
        {"BTCUSDT", R"("")", false, primitives::Asset("usdt")},
        {"BTCUSDT", nullptr, false, primitives::Asset("usdt")},
        {"ETHPERP", R"("")", false, primitives::Asset("usdc")},
        {"BTCUSDT", R"("USDT")", false, primitives::Asset("usdt")},
        {"BTCUSDT", R"("")", true, std::nullopt},
        {"BTCUSDT", R"("BTC")", true, primitives::Asset("btc")},
    };
    api::FrameParser parser;
    for (const Case& c : cases) {
        const std::string symbol = std::string("\"") + c.symbol + "\"";
        std::vector<binance_ws_test::Patch> patch = {{"data.0.symbol", symbol.c_str()},
                                                     {"data.0.category", c.spot ? R"("spot")" : R"("linear")"},
                                                     {"data.0.feeCurrency", c.fee_currency}};
        for (const char* name : {"ws_execution.json", "ws_order.json"}) {
            const std::string text = patched(fixture(name), patch);
            for (int in_place = 0; in_place < 2; ++in_place) {
                const auto events = in_place ? dispatch_text(parser, text, {}, c.spot) : read(text, c.spot);
                ASSERT_FALSE(events.empty()) << name << " " << c.symbol;
                const primitives::Order& order = std::holds_alternative<ev::OrderFill>(events[0])
                                                     ? *std::get<ev::OrderFill>(events[0]).order
                                                     : *std::get<ev::OrderUpdate>(events[0]).order;
                EXPECT_EQ(order.commission_asset, c.want) << name << " " << c.symbol << " spot=" << c.spot;
            }
        }
    }
}

}  // namespace
}  // namespace corvanite::user_data_stream::bybit
