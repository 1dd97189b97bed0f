// Binance user-data stream frames and the executor events they yield, in order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/api/binance/user_events.hpp"
#include "exchange_lib/log/log.hpp"
#include "executor/ticket_tca.hpp"
#include "tests/binance/ws_fixture.hpp"

namespace corvanite::user_data_stream::binance::user_events_test {
namespace {

using binance_ws_test::fixture_text;
using binance_ws_test::patched;
using primitives::Balance;
using primitives::InfoSource;
using primitives::Order;
using primitives::OrderStatus;
using primitives::OrderType;
using primitives::Position;
using primitives::Side;
using primitives::TimeInForce;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};

std::vector<std::string_view> names(const std::vector<ExecutorEvent>& events) {
    std::vector<std::string_view> out;
    for (const auto& e : events) out.push_back(events::event_name(e));
    return out;
}

const Order& order_at(const std::vector<ExecutorEvent>& events, std::size_t i) {
    if (auto* u = std::get_if<events::ev::OrderUpdate>(&events.at(i))) return *u->order;
    return *std::get<events::ev::OrderFill>(events.at(i)).order;
}

class BinanceUserEvents : public ::testing::Test {
protected:
    std::vector<ExecutorEvent> futures(const std::string& text) { return parse_futures_event(parser_, text); }
    std::vector<ExecutorEvent> spot(const std::string& text, const BaseAssetMap& bases = {}) {
        return parse_spot_event(parser_, text, bases);
    }

    FrameParser parser_;
    log::Capture logs_;
};

TEST_F(BinanceUserEvents, OrderTradeUpdateIsOneOrderUpdate) {
    const auto events = futures(fixture_text("ws_order_trade_update.json"));
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate"}));
    const Order& o = order_at(events, 0);
    EXPECT_EQ(o.symbol, kBtc);
    EXPECT_EQ(o.order_id, "325078477");
    EXPECT_EQ(o.client_order_id, "cv_1702555534000001");
    EXPECT_EQ(o.side, Side::Sell);
    EXPECT_DOUBLE_EQ(o.size, 0.01);
    EXPECT_DOUBLE_EQ(o.price, 43000.1);
    EXPECT_DOUBLE_EQ(o.filled_size, 0.004);
    EXPECT_DOUBLE_EQ(o.avg_price, 43000.1);
    EXPECT_EQ(o.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(o.order_type, OrderType::Limit);
    EXPECT_EQ(o.original_order_type, OrderType::Limit);
    EXPECT_EQ(o.time_in_force, TimeInForce::PostOnly);
    EXPECT_TRUE(o.reduce_only);
    EXPECT_DOUBLE_EQ(o.commission_size, 0.01720004);
    EXPECT_EQ(o.commission_asset, primitives::Asset("usdt"));
    EXPECT_DOUBLE_EQ(o.last_executed_size, 0.002);
    EXPECT_DOUBLE_EQ(o.last_executed_price, 43000.1);
    EXPECT_TRUE(o.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(o.realized_profit, 1.523);
    EXPECT_EQ(o.create_ts_ms, 0);
    EXPECT_EQ(o.last_update_ts_ms, 1702555534988);
    EXPECT_EQ(o.info_source, InfoSource::WebSocket);
    EXPECT_EQ(o.trade_id, "4490128");  // matches the trade when it is read back
}

TEST_F(BinanceUserEvents, OrderTradeUpdateFieldRules) {
    const std::string base = fixture_text("ws_order_trade_update.json");
    struct Case {
        const char* name;
        std::vector<binance_ws_test::Patch> patches;
        // nullptr: no event at all
        std::function<void(const Order&)> check;
    };
    const std::vector<Case> cases = {
        {"rp not a number: 0", {{"o.rp", R"("abc")"}}, [](const Order& o) { EXPECT_EQ(o.realized_profit, 0.0); }},
        {"rp absent", {{"o.rp", nullptr}}, nullptr},
        {"l not a number", {{"o.l", R"("abc")"}}, nullptr},
        {"n absent: no commission", {{"o.n", nullptr}, {"o.N", nullptr}},
         [](const Order& o) {
             EXPECT_EQ(o.commission_size, 0.0);
             EXPECT_FALSE(o.commission_asset);
             EXPECT_FALSE(o.commission_at_rate);
         }},
        {"n not a number: 0", {{"o.n", R"("abc")"}},
         [](const Order& o) {
             EXPECT_EQ(o.commission_size, 0.0);
             EXPECT_TRUE(o.commission_at_rate);
         }},
        {"n a JSON number", {{"o.n", "0.5"}}, nullptr},
        {"N absent", {{"o.N", nullptr}}, [](const Order& o) { EXPECT_FALSE(o.commission_asset); }},
        {"ot absent: the type of o", {{"o.ot", nullptr}, {"o.o", R"("MARKET")"}},
         [](const Order& o) {
             EXPECT_EQ(o.order_type, OrderType::Market);
             EXPECT_EQ(o.original_order_type, OrderType::Market);
         }},
        {"ot differs", {{"o.o", R"("MARKET")"}, {"o.ot", R"("STOP_MARKET")"}},
         [](const Order& o) {
             EXPECT_EQ(o.order_type, OrderType::Market);
             EXPECT_EQ(o.original_order_type, OrderType::other("STOP_MARKET"));
         }},
        {"LIMIT_MAKER is Other on futures", {{"o.o", R"("LIMIT_MAKER")"}, {"o.ot", nullptr}},
         [](const Order& o) { EXPECT_EQ(o.order_type, OrderType::other("LIMIT_MAKER")); }},
        {"EXPIRED_IN_MATCH is Expired", {{"o.X", R"("EXPIRED_IN_MATCH")"}},
         [](const Order& o) { EXPECT_EQ(o.status, OrderStatus::Expired); }},
        {"unknown status kept", {{"o.X", R"("NEW_INSURANCE")"}},
         [](const Order& o) { EXPECT_EQ(o.status, OrderStatus::other("NEW_INSURANCE")); }},
        {"GTD kept as Other", {{"o.f", R"("GTD")"}},
         [](const Order& o) { EXPECT_EQ(o.time_in_force, TimeInForce::other("GTD")); }},
        {"negative order id", {{"o.i", "-5"}}, [](const Order& o) { EXPECT_EQ(o.order_id, "-5"); }},
        {"order id as a float", {{"o.i", "1.0"}}, nullptr},
        {"order id beyond int64", {{"o.i", "9223372036854775808"}}, nullptr},
        {"side neither BUY nor SELL", {{"o.S", R"("BOTH")"}}, nullptr},
        {"size as a JSON number", {{"o.q", "0.01"}}, nullptr},
        {"price nan", {{"o.p", R"("nan")"}}, nullptr},
        {"reduce-only as text", {{"o.R", R"("true")"}}, nullptr},
        {"maker flag absent", {{"o.m", nullptr}}, nullptr},
        {"time as a float", {{"o.T", "1702555534988.0"}}, nullptr},
        {"no o", {{"o", nullptr}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = futures(patched(base, c.patches));
        if (!c.check) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate"}));
        c.check(order_at(events, 0));
    }
}

TEST_F(BinanceUserEvents, UnknownFuturesSymbolWarnsAndGivesNothing) {
    const auto events = futures(patched(fixture_text("ws_order_trade_update.json"), {{"o.s", R"("FOOBAR")"}}));
    EXPECT_TRUE(events.empty());
    const auto warn = logs_.find("unknown symbol", log::Level::Warn);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn.front().field("symbol_str"), "FOOBAR");
}

TEST_F(BinanceUserEvents, AccountUpdateYieldsBalancesThenPositions) {
    const auto events = futures(fixture_text("ws_account_update.json"));
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"BalanceUpdate", "BalanceUpdate", "BalanceUpdate",
                                                            "PositionUpdate", "PositionUpdate"}));
    const auto& b0 = std::get<events::ev::BalanceUpdate>(events[0]);
    EXPECT_EQ(b0.asset, "usdt");
    EXPECT_EQ(b0.balance, (Balance{122624.12345678, 1564745798938}));
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(events[1]).asset, "bnb");
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(events[2]).balance.amount, 0.0);
    const auto& p0 = std::get<events::ev::PositionUpdate>(events[3]);
    EXPECT_EQ(p0.symbol, kBtc);
    EXPECT_EQ(p0.position, (Position{0.02, 43000.0, 1564745798938}));
    const auto& p1 = std::get<events::ev::PositionUpdate>(events[4]);
    EXPECT_EQ(p1.symbol, kEth);
    EXPECT_EQ(p1.position.size, -1.5);
    EXPECT_TRUE(logs_.at_least(log::Level::Warn).empty());
}

TEST_F(BinanceUserEvents, AccountUpdateRules) {
    const std::string base = fixture_text("ws_account_update.json");
    struct Case {
        const char* name;
        std::vector<binance_ws_test::Patch> patches;
        std::size_t events;
        const char* warning;
    };
    const Case cases[] = {
        {"fs UM is used", {{"a.fs", R"("UM")"}}, 5, nullptr},
        {"fs CM gives nothing", {{"a.fs", R"("CM")"}}, 0, nullptr},
        {"fs not a text gives nothing", {{"a.fs", "1"}}, 0, nullptr},
        {"second balance without wb: nothing at all", {{"a.B.1.wb", nullptr}}, 0, nullptr},
        {"balance wb as a number: nothing", {{"a.B.0.wb", "1.5"}}, 0, nullptr},
        {"unknown reason still used", {{"a.m", R"("AUTO_EXCHANGE_NEW")"}}, 5, "unknown futures account update reason"},
        {"FUNDING_FEE", {{"a.m", R"("FUNDING_FEE")"}}, 5, nullptr},
        {"reason absent", {{"a.m", nullptr}}, 0, nullptr},
        {"T absent", {{"T", nullptr}}, 0, nullptr},
        {"T a float", {{"T", "1.5"}}, 0, nullptr},
        {"unknown position symbol: that entry skipped", {{"a.P.0.s", R"("FOOBAR")"}}, 4, "unknown symbol"},
        {"position without ep: nothing", {{"a.P.1.ep", nullptr}}, 0, nullptr},
        {"position symbol not text: nothing", {{"a.P.0.s", "1"}}, 0, nullptr},
        {"no balances or positions", {{"a.B", "[]"}, {"a.P", "[]"}}, 0, nullptr},
        {"positions only", {{"a.B", "[]"}}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        const auto events = futures(patched(base, c.patches));
        EXPECT_EQ(events.size(), c.events);
        if (c.warning) {
            EXPECT_EQ(logs_.count(c.warning, log::Level::Warn), 1u);
        } else {
            EXPECT_TRUE(logs_.at_least(log::Level::Warn).empty());
        }
    }
    logs_.clear();
    futures(patched(base, {{"a.m", R"("AUTO_EXCHANGE_NEW")"}}));
    const auto warn = logs_.find("unknown futures account update reason").at(0);
    EXPECT_EQ(warn.field("event_reason"), "AUTO_EXCHANGE_NEW");
    EXPECT_NE(warn.field("json").find("ACCOUNT_UPDATE"), std::string::npos);
}

TEST_F(BinanceUserEvents, OtherFuturesFramesGiveNothing) {
    const std::string texts[] = {fixture_text("ws_listen_key_expired.json"),
                                 R"({"e":"MARGIN_CALL","E":1,"cw":"3.16812045","p":[]})",
                                 R"({"E":1})",
                                 R"({"e":5})",
                                 "not json",
                                 fixture_text("ws_execution_report.json")};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(futures(t).empty());
    }
}

TEST_F(BinanceUserEvents, ExecutionReportNewIsOneOrderUpdate) {
    const auto events = spot(fixture_text("ws_execution_report.json"));
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate"}));
    const Order& o = order_at(events, 0);
    EXPECT_EQ(o.symbol, kBtc);
    EXPECT_EQ(o.order_id, "4293153");
    EXPECT_EQ(o.client_order_id, "cv_1702555539000001");
    EXPECT_EQ(o.side, Side::Buy);
    EXPECT_EQ(o.size, 3.0);
    EXPECT_EQ(o.price, 100.0);
    EXPECT_EQ(o.filled_size, 0.0);
    EXPECT_EQ(o.avg_price, 0.0);
    EXPECT_EQ(o.status, OrderStatus::New);
    EXPECT_EQ(o.order_type, OrderType::Limit);
    EXPECT_EQ(o.time_in_force, TimeInForce::Gtc);
    EXPECT_FALSE(o.commission_asset);  // "N": null
    EXPECT_EQ(o.create_ts_ms, 1702555539998);
    EXPECT_EQ(o.last_update_ts_ms, 1702555539998);
    EXPECT_FALSE(o.reduce_only);
    EXPECT_EQ(o.info_source, InfoSource::WebSocket);
}

TEST_F(BinanceUserEvents, ExecutionReportTradeIsTheStateThenTheFill) {
    const auto events = spot(fixture_text("ws_execution_report_trade.json"));
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate", "OrderFill"}));
    const Order& state = order_at(events, 0);
    const Order& fill = order_at(events, 1);
    EXPECT_EQ(state.last_executed_size, 0.0);
    EXPECT_EQ(fill.last_executed_size, 0.5);
    EXPECT_EQ(fill.last_executed_price, 100.0);
    EXPECT_EQ(fill.avg_price, 25.0);  // Z 50 / z 2
    EXPECT_EQ(fill.commission_size, 0.0005);
    EXPECT_EQ(fill.commission_asset, primitives::Asset("bnb"));
    EXPECT_TRUE(fill.trade_is_maker_side);
    // LIMIT_MAKER is a post-only limit order whatever "f" says.
    EXPECT_EQ(fill.order_type, OrderType::Limit);
    EXPECT_EQ(fill.original_order_type, OrderType::Limit);
    EXPECT_EQ(fill.time_in_force, TimeInForce::PostOnly);
    // The trade is named on the fill only.
    EXPECT_EQ(fill.trade_id, "128");
    EXPECT_EQ(state.trade_id, "");
    // Apart from the execution the two are the same order.
    Order same = fill;
    same.last_executed_size = 0.0;
    same.trade_id.clear();
    EXPECT_EQ(state, same);
}

// A trade whose push names no fee costs the account's rate, marked so, until a copy naming the
// fee comes. A fee the push does name, 0 included, is the venue's; so is the 0 of a futures push
// that leaves "n" and "N" out, as Binance does for a trade without commission.
TEST_F(BinanceUserEvents, ATradeWithoutItsFeeIsBookedAtTheRate) {
    struct Case {
        const char* name;
        bool spot;
        std::vector<binance_ws_test::Patch> patches;
        bool at_rate;
    };
    const std::vector<Case> cases = {
        {"futures, fee named", false, {}, false},
        {"futures, n and N left out: no commission", false, {{"o.n", nullptr}, {"o.N", nullptr}}, false},
        {"futures, an amount without its asset", false, {{"o.N", nullptr}}, true},
        {"futures, a named fee of 0", false, {{"o.n", R"("0")"}, {"o.N", R"("USDT")"}}, false},
        {"futures, a rebate", false, {{"o.n", R"("-0.0043")"}}, false},
        {"futures, no trade in the update", false,
         {{"o.x", R"("NEW")"}, {"o.X", R"("NEW")"}, {"o.l", R"("0")"}, {"o.t", "0"}, {"o.n", nullptr}, {"o.N", nullptr}},
         false},
        {"spot, fee named", true, {}, false},
        {"spot, n and N left out", true, {{"event.n", nullptr}, {"event.N", nullptr}}, true},
        {"spot, an amount with a null asset", true, {{"event.N", "null"}}, true},
        {"spot, a named fee of 0", true, {{"event.n", R"("0")"}, {"event.N", "null"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.spot) {
            const auto events = futures(patched(fixture_text("ws_order_trade_update.json"), c.patches));
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(order_at(events, 0).commission_at_rate, c.at_rate);
            continue;
        }
        const auto events = spot(patched(fixture_text("ws_execution_report_trade.json"), c.patches));
        ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate", "OrderFill"}));
        EXPECT_FALSE(order_at(events, 0).commission_at_rate);  // the state names no trade
        EXPECT_EQ(order_at(events, 1).commission_at_rate, c.at_rate);
    }
    // A rebate is booked as the negative fee it is.
    const auto rebate = futures(patched(fixture_text("ws_order_trade_update.json"), {{"o.n", R"("-0.0043")"}}));
    EXPECT_DOUBLE_EQ(order_at(rebate, 0).commission_size, -0.0043);
}

// Binance's documented update, as the trade it pushes without "n" and "N" (no commission): the
// ticket's TCA books a fee of 0, not the account's rate, and does not say it stands at the rate.
TEST_F(BinanceUserEvents, ATradeWithoutCommissionCostsNothingInTheTca) {
    const auto events = futures(fixture_text("ws_order_trade_update_no_commission.json"));
    ASSERT_EQ(events.size(), 1u);
    Order trade = order_at(events, 0);
    EXPECT_EQ(trade.commission_size, 0.0);
    EXPECT_FALSE(trade.commission_at_rate);

    primitives::InstrumentInfo info;
    info.instrument = {kBtc, primitives::InstrumentKind::Perpetual};
    info.tick_size = 0.01;
    info.lot_size = 0.001;
    info.min_order_size = 0.001;
    info.contract_value = 1.0;
    ticket_tca::MarketStateMap market;
    auto& m = market.emplace(kBtc, ticket_tca::MarketState(info)).first->second;
    m.book_ticker = primitives::BookTicker{7103.0, 7103.1, 1.0, 1.0, std::nullopt, 1568879465000};
    ticket_tca::TicketTca tca;
    tca.set_fee_rates(primitives::FeeRate{0.0005, 0.0002});
    tca.start_tracking("tkt_1", kBtc, m, 1568879465000, -0.001, 0.0, false);
    (void)tca.on_fill(trade, market);
    const auto result = tca.finalize(kBtc, 1568879466000, m);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->taker_fill_fee, 0.0);
    EXPECT_EQ(result->maker_fill_fee, 0.0);
    EXPECT_FALSE(result->fees_at_rate);
    EXPECT_EQ(result->to_json().if_contains("fees_at_rate"), nullptr);
}

TEST_F(BinanceUserEvents, CancelReportCarriesTheCancelledOrdersClientId) {
    const auto events = spot(fixture_text("ws_execution_report_cancel.json"));
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate"}));
    EXPECT_EQ(order_at(events, 0).client_order_id, "cv_1702555539000001");
    EXPECT_EQ(order_at(events, 0).status, OrderStatus::Canceled);
}

TEST_F(BinanceUserEvents, ExecutionReportFieldRules) {
    const std::string base = fixture_text("ws_execution_report.json");
    struct Case {
        const char* name;
        std::vector<binance_ws_test::Patch> patches;
        std::function<void(const Order&)> check;  // nullptr: nothing
    };
    const std::vector<Case> cases = {
        {"EXPIRED_IN_MATCH stays Other on spot", {{"event.X", R"("EXPIRED_IN_MATCH")"}},
         [](const Order& o) { EXPECT_EQ(o.status, OrderStatus::other("EXPIRED_IN_MATCH")); }},
        {"GTX is not a spot word", {{"event.f", R"("GTX")"}},
         [](const Order& o) { EXPECT_EQ(o.time_in_force, TimeInForce::other("GTX")); }},
        {"f absent: Gtc", {{"event.f", nullptr}}, [](const Order& o) { EXPECT_EQ(o.time_in_force, TimeInForce::Gtc); }},
        {"z 0: avg 0 whatever Z", {{"event.Z", R"("50")"}}, [](const Order& o) { EXPECT_EQ(o.avg_price, 0.0); }},
        {"Z absent with a fill: avg 0", {{"event.z", R"("2")"}, {"event.Z", nullptr}},
         [](const Order& o) { EXPECT_EQ(o.avg_price, 0.0); }},
        {"numbers may be JSON numbers", {{"event.q", "3"}, {"event.p", "99.5"}, {"event.z", "2"}, {"event.Z", "100"}},
         [](const Order& o) {
             EXPECT_EQ(o.size, 3.0);
             EXPECT_EQ(o.price, 99.5);
             EXPECT_EQ(o.avg_price, 50.0);
         }},
        {"C empty: c", {{"event.C", R"("")"}},
         [](const Order& o) { EXPECT_EQ(o.client_order_id, "cv_1702555539000001"); }},
        {"C not text: c", {{"event.C", "null"}},
         [](const Order& o) { EXPECT_EQ(o.client_order_id, "cv_1702555539000001"); }},
        {"O absent: 0", {{"event.O", nullptr}}, [](const Order& o) { EXPECT_EQ(o.create_ts_ms, 0); }},
        {"O beyond int64: 0", {{"event.O", "9223372036854775808"}}, [](const Order& o) { EXPECT_EQ(o.create_ts_ms, 0); }},
        {"optional numbers unreadable: 0", {{"event.n", R"("x")"}, {"event.l", "[]"}, {"event.L", R"("inf")"}},
         [](const Order& o) {
             EXPECT_EQ(o.commission_size, 0.0);
             EXPECT_EQ(o.last_executed_size, 0.0);
             EXPECT_EQ(o.last_executed_price, 0.0);
         }},
        {"order id as a float", {{"event.i", "1.0"}}, nullptr},
        {"c absent", {{"event.c", nullptr}}, nullptr},
        {"size unreadable", {{"event.q", R"("abc")"}}, nullptr},
        {"T absent", {{"event.T", nullptr}}, nullptr},
        {"status absent", {{"event.X", nullptr}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = spot(patched(base, c.patches));
        if (!c.check) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(names(events), (std::vector<std::string_view>{"OrderUpdate"}));
        c.check(order_at(events, 0));
    }
    const auto events = spot(patched(base, {{"event.s", R"("FOOBAR")"}}));
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(logs_.count("unknown spot symbol", log::Level::Warn), 1u);
    EXPECT_EQ(logs_.find("unknown spot symbol").front().field("symbol_str"), "FOOBAR");
}

TEST_F(BinanceUserEvents, AccountPositionTurnsBaseBalancesIntoPositions) {
    const BaseAssetMap bases = base_asset_map({kBtc, kEth});
    const auto events = spot(fixture_text("ws_outbound_account_position.json"), bases);
    ASSERT_EQ(names(events), (std::vector<std::string_view>{"BalanceUpdate", "PositionUpdate", "BalanceUpdate",
                                                            "BalanceUpdate", "PositionUpdate"}));
    const auto& btc = std::get<events::ev::BalanceUpdate>(events[0]);
    EXPECT_EQ(btc.asset, "btc");
    EXPECT_DOUBLE_EQ(btc.balance.amount, 0.5);
    EXPECT_EQ(btc.balance.update_ts_ms, 1702555540990);
    const auto& pos = std::get<events::ev::PositionUpdate>(events[1]);
    EXPECT_EQ(pos.symbol, kBtc);
    EXPECT_DOUBLE_EQ(pos.position.size, 0.5);
    EXPECT_EQ(pos.position.entry_price, 0.0);
    EXPECT_EQ(pos.position.update_ts_ms, 1702555540990);
    // usdt is only a quote: a balance, no position.
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(events[2]).asset, "usdt");
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(events[2]).balance.amount, 1050.0);
    // A zero base balance still reports its (flat) position.
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(events[4]).symbol, kEth);
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(events[4]).position.size, 0.0);
}

TEST_F(BinanceUserEvents, AccountPositionRules) {
    const std::string base = fixture_text("ws_outbound_account_position.json");
    struct Case {
        const char* name;
        std::vector<binance_ws_test::Patch> patches;
        std::size_t events;
    };
    const Case cases[] = {
        {"no map: balances only", {}, 3},
        {"entry without asset skipped", {{"event.B.1.a", nullptr}}, 2},
        {"unreadable free skipped", {{"event.B.0.f", R"("x")"}}, 2},
        {"missing locked skipped", {{"event.B.1.l", nullptr}}, 2},
        {"empty list", {{"event.B", "[]"}}, 0},
        {"no list", {{"event.B", nullptr}}, 0},
        {"every entry unusable", {{"event.B", R"([{"f":"1"},5])"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spot(patched(base, c.patches)).size(), c.events);
    }
    const auto events = spot(patched(base, {{"event.u", "1.5"}}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(events[0]).balance.update_ts_ms, 0);
    // The unreadable BTC entry neither zeroes the BTC position nor costs the other balances.
    logs_.clear();
    const auto kept = spot(patched(base, {{"event.B.0.f", R"("x")"}}), base_asset_map({kBtc, kEth}));
    ASSERT_EQ(names(kept), (std::vector<std::string_view>{"BalanceUpdate", "BalanceUpdate", "PositionUpdate"}));
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(kept[0]).asset, "usdt");
    const auto warned = logs_.find("spot balance entry unreadable, skipped", log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("asset"), "BTC");
}

TEST_F(BinanceUserEvents, OtherSpotFramesGiveNothing) {
    const std::string texts[] = {R"({"subscriptionId":0,"event":{"e":"balanceUpdate","a":"BTC","d":"1","T":1}})",
                                 R"({"id":"udstream_sub","status":200,"result":{"subscriptionId":0}})",
                                 R"({"subscriptionId":0,"event":{"e":"eventStreamTerminated","E":1}})",
                                 fixture_text("ws_order_trade_update.json"), "[]", "{"};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(spot(t, base_asset_map({kBtc})).empty());
    }
}

TEST(BinanceUserEventsMap, LaterSymbolWinsForTheSameBase) {
    const BaseAssetMap m = base_asset_map({kBtc, Symbol{"btc", "usdc"}, kEth});
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(primitives::Asset("btc")), (Symbol{"btc", "usdc"}));
}

}  // namespace
}  // namespace corvanite::user_data_stream::binance::user_events_test
