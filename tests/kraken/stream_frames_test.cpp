// Kraken's feed frames without a connection: the subscriptions as sent, the market readers'
// strict number rules, the futures private state (orders known by client id and by order id,
// positions reconciled only from a complete list) and the spot executions and balances.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "tests/kraken/fixture.hpp"

namespace corvanite::kraken_test::stream_frames_test {
namespace {

namespace frames = kraken::frames;
namespace ev = events::ev;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;

const Symbol kBtcUsd{"btc", "usd"};
const Symbol kEthUsd{"eth", "usd"};
const Symbol kBtcUsdt{"btc", "usdt"};

const primitives::Order& order_of(const events::ExecutorEvent& e) {
    if (const auto* u = std::get_if<ev::OrderUpdate>(&e)) return *u->order;
    return *std::get<ev::OrderFill>(e).order;
}

std::vector<std::string> names(const std::vector<events::ExecutorEvent>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs) out.emplace_back(events::event_name(e));
    return out;
}

TEST(KrakenFrames, SubscriptionsAreWrittenAsKrakenReadsThem) {
    EXPECT_EQ(frames::futures_subscribe_message(frames::kTicker, {"PF_XBTUSD", "PF_ETHUSD"}),
              R"({"event":"subscribe","feed":"ticker","product_ids":["PF_XBTUSD","PF_ETHUSD"]})");
    EXPECT_EQ(frames::futures_subscribe_message(frames::kTrade, {"PF_XBTUSD"}),
              R"({"event":"subscribe","feed":"trade","product_ids":["PF_XBTUSD"]})");
    EXPECT_FALSE(frames::futures_subscribe_message(2, {"PF_XBTUSD"}));
    EXPECT_EQ(frames::spot_subscribe_message({"BTC/USDT", "ETH/USD"}, frames::kTicker),
              R"({"method":"subscribe","params":{"channel":"ticker","symbol":["BTC/USDT","ETH/USD"],"event_trigger":"bbo"}})");
    EXPECT_EQ(frames::spot_subscribe_message({"BTC/USDT"}, frames::kTrade),
              R"({"method":"subscribe","params":{"channel":"trade","symbol":["BTC/USDT"],"snapshot":false}})");
    EXPECT_FALSE(frames::spot_subscribe_message({"BTC/USDT"}, 3));
    EXPECT_EQ(frames::spot_ping(7), R"({"method":"ping","req_id":7})");
    EXPECT_EQ(frames::challenge_request("K"), R"({"event":"challenge","api_key":"K"})");
    const auto subs = frames::futures_subscribe_messages("K", "C", "S");
    ASSERT_EQ(subs.size(), 4u);
    EXPECT_EQ(subs[0], R"({"event":"subscribe","feed":"open_orders","api_key":"K","original_challenge":"C","signed_challenge":"S"})");
    EXPECT_NE(subs[1].find(R"("feed":"fills")"), std::string::npos);
    EXPECT_NE(subs[2].find(R"("feed":"open_positions")"), std::string::npos);
    EXPECT_NE(subs[3].find(R"("feed":"balances")"), std::string::npos);
    EXPECT_EQ(frames::spot_executions_subscription("T"),
              R"({"method":"subscribe","params":{"channel":"executions","token":"T","snap_orders":true,"snap_trades":false}})");
    EXPECT_EQ(frames::spot_balances_subscription("T"), R"({"method":"subscribe","params":{"channel":"balances","token":"T"}})");
}

TEST(KrakenFrames, FuturesMarketTakesNumbersOnly) {
    struct Case {
        const char* frame;
        std::size_t count;
    } cases[] = {
        // Kraken's documented ticker push.
        {R"({"time":1612270825253,"feed":"ticker","product_id":"PF_XBTUSD","bid":34832.5,"ask":34847.5,"bid_size":42864,"ask_size":2300,"volume":262306237,"dtm":-18,"leverage":"50x","index":34803.45,"premium":0.1,"last":34852,"change":2.995109121267192,"funding_rate":3.891007752e-9,"suspended":false,"tag":"perpetual","pair":"XBT:USD","openInterest":28456180,"markPrice":34840.0,"post_only":false})", 1},
        {R"({"feed":"ticker","product_id":"PF_XBTUSD","bid":"34832.5","ask":34847.5})", 0},
        {R"({"event":"subscribed","feed":"ticker","product_id":"PF_XBTUSD","bid":1,"ask":2})", 0},
        {R"({"feed":"heartbeat","time":1534262350627})", 0},
        {R"({"feed":"trade","product_id":"PF_XBTUSD","uid":"05af78ac","side":"sell","type":"fill","seq":653355,"time":1612266317519,"qty":15000,"price":34969.5})", 1},
        {R"({"feed":"trade","product_id":"PF_XBTUSD","side":"Buy","time":1,"qty":1,"price":1})", 0},
        {R"({"feed":"trade","product_id":"PF_XBTUSD","side":"buy","time":1.5,"qty":1,"price":1})", 0},
        {R"({"feed":"trade_snapshot","product_id":"PF_ETHUSD","trades":[{"side":"buy","time":1,"qty":1,"price":2},{"side":"buy","qty":1,"price":2}]})", 1},
        {R"({"feed":"trade_snapshot","trades":[{"side":"buy","time":1,"qty":1,"price":2}]})", 0},
    };
    for (const Case& c : cases) {
        auto out = frames::futures_market_dispatch(json(c.frame), 99);
        EXPECT_EQ(out.size(), c.count) << c.frame;
    }
    auto t = frames::futures_market_dispatch(json(cases[0].frame), 99);
    const auto& bt = std::get<primitives::BookTicker>(t.at(0).payload);
    EXPECT_EQ(t[0].symbol, kBtcUsd);
    EXPECT_EQ(t[0].exchange, primitives::Exchange::KrakenFutures);
    EXPECT_DOUBLE_EQ(bt.bid, 34832.5);
    EXPECT_DOUBLE_EQ(bt.ask_size, 2300);
    EXPECT_EQ(bt.ts_ms, 1612270825253);
    auto snap = frames::futures_market_dispatch(json(cases[7].frame), 99);
    EXPECT_EQ(snap.at(0).symbol, (Symbol{"eth", "usd"}));
}

TEST(KrakenFrames, SpotMarketReadsTickerAndTradeArrays) {
    const auto tickers = frames::spot_market_dispatch(
        json(R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","bid":65001.1,"bid_qty":0.5,"ask":65001.2,"ask_qty":1.25,"last":65001.2,"volume":10,"vwap":64000,"low":63000,"high":66000,"change":1,"change_pct":0.01},{"symbol":"ETH/USD","bid":"3000","ask":3001}]})"),
        42);
    ASSERT_EQ(tickers.size(), 1u);
    EXPECT_EQ(tickers[0].symbol, kBtcUsd);
    const auto& bt = std::get<primitives::BookTicker>(tickers[0].payload);
    EXPECT_DOUBLE_EQ(bt.bid_size, 0.5);
    EXPECT_EQ(bt.ts_ms, 42);
    const auto trades = frames::spot_market_dispatch(
        json(R"({"channel":"trade","type":"update","data":[{"symbol":"ETH/BTC","side":"sell","price":0.05,"qty":2,"ord_type":"limit","trade_id":4665906,"timestamp":"2023-09-25T07:49:37.708706Z"}]})"),
        42);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].symbol, (Symbol{"eth", "btc"}));
    const auto& tr = std::get<primitives::Trade>(trades[0].payload);
    EXPECT_EQ(tr.side, Side::Sell);
    EXPECT_EQ(tr.ts_ms, 1695628177708);
    EXPECT_TRUE(frames::spot_market_dispatch(json(R"({"method":"pong","req_id":1,"data":[],"channel":"ticker"})"), 1).empty());
    EXPECT_TRUE(frames::spot_market_dispatch(json(R"({"channel":"heartbeat"})"), 1).empty());
}

TEST(KrakenFrames, FuturesOrderStatusFollowsTheReason) {
    struct Case {
        const char* reason;  // nullptr: none
        const char* qty;
        const char* filled;
        OrderStatus::Kind want;
    } cases[] = {
        {nullptr, "2", "1", OrderStatus::PartiallyFilled},  {"cancelled_by_user", "2", "1", OrderStatus::Canceled},
        {"full_fill", "2", "2", OrderStatus::Filled},        {"would_execute_self", "2", "0", OrderStatus::Canceled},
        {"expired", "2", "0", OrderStatus::Canceled},        {nullptr, "0", "0", OrderStatus::New},
        {nullptr, "1", "1", OrderStatus::Filled},            {"new_placed_order_by_user", "\"3\"", "0", OrderStatus::New},
    };
    for (const Case& c : cases) {
        frames::FuturesUserState st;
        std::string f = R"({"feed":"open_orders","order":{"instrument":"PF_XBTUSD","time":1567597581495,"last_update_time":1567597581495,"qty":)";
        f.append(c.qty).append(R"(,"filled":)").append(c.filled);
        f.append(R"(,"limit_price":9400,"stop_price":0,"type":"limit","order_id":"O1","cli_ord_id":"C1","direction":1,"reduce_only":false},"is_cancel":false)");
        if (c.reason) f.append(R"(,"reason":")").append(c.reason).append("\"");
        f.push_back('}');
        auto out = st.handle(json(f), 5);
        ASSERT_EQ(out.size(), 1u) << f;
        const auto& o = order_of(out[0]);
        EXPECT_EQ(o.status, c.want) << f;
        EXPECT_EQ(o.side, Side::Sell);
        EXPECT_EQ(o.symbol, kBtcUsd);
    }
}

TEST(KrakenFrames, FuturesRemovalAndFillsAreMatchedByEitherId) {
    frames::FuturesUserState st;
    st.handle(json(R"({"feed":"open_orders_snapshot","orders":[{"instrument":"PF_XBTUSD","time":1,"last_update_time":1,"qty":1,"filled":0,"limit_price":100,"order_id":"O1","cli_ord_id":"C1","direction":0,"reduce_only":false}]})"),
              1);
    // A notice naming only the order id still reaches the ticket's client id.
    auto gone = st.handle(json(R"({"feed":"open_orders","order_id":"O1","is_cancel":true,"reason":"cancelled_by_user"})"), 2);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(order_of(gone[0]).client_order_id, "C1");
    EXPECT_EQ(order_of(gone[0]).status, OrderStatus::Canceled);
    EXPECT_DOUBLE_EQ(order_of(gone[0]).filled_size, 0);
    // Forgotten afterwards.
    EXPECT_TRUE(st.handle(json(R"({"feed":"open_orders","cli_ord_id":"C1","is_cancel":true,"reason":"cancel"})"), 3).empty());

    st.handle(json(R"({"feed":"open_orders","order":{"instrument":"PF_ETHUSD","qty":1,"filled":0,"limit_price":5,"order_id":"O2","cli_ord_id":"C2","direction":0},"is_cancel":false,"reason":"new_placed_order_by_user"})"), 4);
    auto fills = st.handle(json(R"({"feed":"fills","username":"u","fills":[{"instrument":"PF_ETHUSD","time":1600256966528,"price":364.65,"seq":100,"buy":true,"qty":0.5,"remaining_order_qty":0.5,"order_id":"O2","fill_id":"F1","fill_type":"maker","fee_paid":0.01,"fee_currency":"USD","taker_order_type":"ioc","order_type":"limit"},{"instrument":"PF_XBTUSD","time":1,"price":1,"qty":1,"order_id":"O9","cli_ord_id":"X","fill_type":"taker"}]})"),
                          5);
    ASSERT_EQ(fills.size(), 2u);
    const auto& f = order_of(fills[0]);
    EXPECT_EQ(f.client_order_id, "C2");
    EXPECT_EQ(f.trade_id, "F1");
    EXPECT_EQ(f.side, Side::Buy);
    EXPECT_TRUE(f.trade_is_maker_side);
    EXPECT_EQ(f.commission_asset, std::optional<primitives::Asset>("usd"));
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.5);
    EXPECT_EQ(order_of(fills[1]).side, Side::Sell);
    EXPECT_FALSE(order_of(fills[1]).trade_is_maker_side);
    // The snapshot form reads alike.
    EXPECT_EQ(st.handle(json(R"({"feed":"fills_snapshot","fills":[{"instrument":"PF_XBTUSD","time":1,"price":1,"qty":1,"order_id":"O9","buy":true}]})"), 6).size(), 1u);
}

TEST(KrakenFrames, FuturesRemovalOfAnOrderFilledOnArrivalIsKnownFromItsFill) {
    // A taker IOC filled at once: no open_orders push ever showed it, and the removal names no
    // instrument. Its fill does.
    frames::FuturesUserState st;
    const auto fill = st.handle(
        json(R"({"feed":"fills","username":"u","fills":[{"instrument":"PF_XBTUSD","time":1600256966528,"price":9400,"seq":101,"buy":false,"qty":0.002,"remaining_order_qty":0,"order_id":"O7","cli_ord_id":"C7","fill_id":"F7","fill_type":"taker","fee_paid":0.01,"fee_currency":"USD","taker_order_type":"ioc","order_type":"ioc"}]})"),
        1);
    ASSERT_EQ(fill.size(), 1u);
    // By either id.
    for (const char* removal : {R"({"feed":"open_orders","order_id":"O7","is_cancel":true,"reason":"full_fill"})",
                                R"({"feed":"open_orders","cli_ord_id":"C7","is_cancel":true,"reason":"full_fill"})"}) {
        frames::FuturesUserState copy = st;
        const auto gone = copy.handle(json(removal), 2);
        ASSERT_EQ(gone.size(), 1u) << removal;
        EXPECT_EQ(order_of(gone[0]).client_order_id, "C7");
        EXPECT_EQ(order_of(gone[0]).symbol, kBtcUsd);
        EXPECT_EQ(order_of(gone[0]).status, OrderStatus::Filled);
    }
}

TEST(KrakenFrames, FuturesPositionsAreReconciledOnlyFromACompleteList) {
    log::Capture cap;
    frames::FuturesUserState st;
    auto first = st.handle(json(R"({"feed":"open_positions","account":"a","positions":[{"instrument":"PF_XBTUSD","balance":0.5,"entry_price":30000,"mark_price":30010,"pnl":1,"time":1000},{"instrument":"PF_ETHUSD","balance":-2,"entry_price":2000,"time":2000}],"seq":1,"timestamp":2000})"),
                           500);
    EXPECT_EQ(names(first), (std::vector<std::string>{"PositionUpdate", "PositionUpdate"}));

    // The answer to the subscription after a reconnect changes nothing.
    EXPECT_TRUE(st.handle(json(R"({"event":"subscribed","feed":"open_positions","api_key":"K","original_challenge":"C","signed_challenge":"S"})"), 600).empty());
    // Neither does a push without a list, nor one whose entries are all unreadable.
    EXPECT_TRUE(st.handle(json(R"({"feed":"open_positions","account":"a"})"), 700).empty());
    EXPECT_TRUE(st.handle(json(R"({"feed":"open_positions","positions":[{"balance":1}]})"), 700).empty());
    EXPECT_EQ(st.position_symbols().size(), 2u);

    auto next = st.handle(json(R"({"feed":"open_positions","positions":[{"instrument":"PF_XBTUSD","balance":0.5,"entry_price":30000,"time":2500}]})"),
                          800);
    ASSERT_EQ(next.size(), 2u);
    const auto& flat = std::get<ev::PositionUpdate>(next[1]);
    EXPECT_EQ(flat.symbol, kEthUsd);
    EXPECT_DOUBLE_EQ(flat.position.size, 0);
    EXPECT_GT(flat.position.update_ts_ms, 2000);  // after every position time seen so far
    // Once only.
    EXPECT_EQ(st.handle(json(R"({"feed":"open_positions","positions":[{"instrument":"PF_XBTUSD","balance":0.5,"time":2600}]})"), 900).size(), 1u);
    // An empty list is a complete answer: everything is flat.
    auto none = st.handle(json(R"({"feed":"open_positions","positions":[]})"), 950);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(none[0]).symbol, kBtcUsd);
    EXPECT_TRUE(st.position_symbols().empty());
}

TEST(KrakenFrames, APerpetualAndAnInversePositionOfOnePairAreTwoPositions) {
    frames::FuturesUserState st;
    auto both = st.handle(json(R"({"feed":"open_positions","positions":[{"instrument":"PF_XBTUSD","balance":0.5,"time":1000},{"instrument":"PI_XBTUSD","balance":500,"time":1000}]})"),
                          1000);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(std::get<ev::PositionUpdate>(both[0]).product, primitives::Product::Perpetual);
    EXPECT_EQ(std::get<ev::PositionUpdate>(both[1]).product, primitives::Product::Inverse);
    // The inverse one closes: its flat update names the inverse contract, not the perpetual one.
    auto next = st.handle(json(R"({"feed":"open_positions","positions":[{"instrument":"PF_XBTUSD","balance":0.5,"time":1100}]})"),
                          1100);
    ASSERT_EQ(next.size(), 2u);
    const auto& flat = std::get<ev::PositionUpdate>(next[1]);
    EXPECT_EQ(flat.symbol, kBtcUsd);
    EXPECT_DOUBLE_EQ(flat.position.size, 0);
    EXPECT_EQ(flat.product, primitives::Product::Inverse);
}

TEST(KrakenFrames, FuturesBalancesAndTheirSnapshot) {
    frames::FuturesUserState st;
    for (const char* feed : {"balances", "balances_snapshot"}) {
        std::string f = R"({"feed":")";
        f.append(feed).append(R"(","account":"a","flex_futures":{"currencies":{},"balance_value":1234.5,"portfolio_value":1300},"timestamp":1640995200000,"seq":0})");
        auto out = st.handle(json(f), 1);
        ASSERT_EQ(out.size(), 1u) << feed;
        const auto& b = std::get<ev::BalanceUpdate>(out[0]);
        EXPECT_EQ(b.asset, "usdt");
        EXPECT_DOUBLE_EQ(b.balance.amount, 1234.5);
        EXPECT_EQ(b.balance.update_ts_ms, 1640995200000);
    }
    EXPECT_TRUE(st.handle(json(R"({"feed":"balances","flex_futures":{"portfolio_value":1}})"), 1).empty());
}

TEST(KrakenFrames, SpotExecutionsFillTheGapsFromTheCache) {
    frames::SpotUserState st;
    auto first = st.handle(json(R"({"channel":"executions","type":"update","data":[{"order_id":"O1","cl_ord_id":"C1","symbol":"XBT/USDT","side":"sell","order_qty":0.5,"limit_price":100,"order_type":"limit","order_status":"new","exec_type":"new","timestamp":"2023-09-22T10:33:05.709950Z"}]})"),
                           {}, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(order_of(first[0]).symbol, kBtcUsdt);
    EXPECT_EQ(order_of(first[0]).status, OrderStatus::New);
    auto partial = st.handle(json(R"({"channel":"executions","type":"update","data":[{"order_id":"O1","exec_id":"T1","exec_type":"trade","order_status":"partially_filled","cum_qty":0.2,"last_qty":0.2,"last_price":100,"liquidity_ind":"m","fees":[{"asset":"USDT","qty":0.05}]}]})"),
                             {}, 2);
    ASSERT_EQ(names(partial), (std::vector<std::string>{"OrderUpdate", "OrderFill"}));
    const auto& u = order_of(partial[0]);
    EXPECT_EQ(u.client_order_id, "C1");
    EXPECT_EQ(u.side, Side::Sell);
    EXPECT_DOUBLE_EQ(u.size, 0.5);
    EXPECT_DOUBLE_EQ(u.filled_size, 0.2);
    EXPECT_EQ(u.status, OrderStatus::PartiallyFilled);
    const auto& f = order_of(partial[1]);
    EXPECT_EQ(f.trade_id, "T1");
    EXPECT_TRUE(f.trade_is_maker_side);
    EXPECT_EQ(f.commission_asset, std::optional<primitives::Asset>("usdt"));
    st.handle(json(R"({"channel":"executions","data":[{"order_id":"O1","order_status":"filled","cum_qty":0.5}]})"), {}, 3);
    EXPECT_TRUE(st.pending().empty());
    // Unknown order, unreadable symbol: nothing.
    EXPECT_TRUE(st.handle(json(R"({"channel":"executions","data":[{"order_id":"O7","order_status":"new"}]})"), {}, 4).empty());
    // No client id and nothing cached: the fill alone.
    auto bare = st.handle(json(R"({"channel":"executions","data":[{"order_id":"O8","symbol":"ETH/USD","exec_type":"trade","order_status":"partially_filled","last_qty":1,"last_price":2,"cum_qty":0.3}]})"), {}, 5);
    EXPECT_EQ(names(bare), (std::vector<std::string>{"OrderFill"}));
}

TEST(KrakenFrames, SpotBalancesMoveThePositionsOfTheirBase) {
    log::Capture cap;
    frames::SpotUserState st;
    const std::vector<Symbol> symbols{kBtcUsdt, Symbol{"eth", "usdt"}, kBtcUsd};
    auto out = st.handle(json(R"({"channel":"balances","type":"snapshot","data":[{"asset":"XBT","asset_class":"currency","balance":0.25,"wallets":[{"type":"earn","id":"x","balance":9},{"type":"spot","id":"main","balance":"0.25"}]}]})"),
                         symbols, 7);
    ASSERT_EQ(names(out), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate", "PositionUpdate"}));
    EXPECT_EQ(std::get<ev::BalanceUpdate>(out[0]).asset, "btc");
    EXPECT_DOUBLE_EQ(std::get<ev::BalanceUpdate>(out[0]).balance.amount, 0.25);
    EXPECT_EQ(std::get<ev::PositionUpdate>(out[1]).symbol, kBtcUsdt);
    EXPECT_EQ(std::get<ev::PositionUpdate>(out[2]).symbol, kBtcUsd);
    // A snapshot's rows name no time: the receipt time is none of the venue's.
    EXPECT_EQ(std::get<ev::BalanceUpdate>(out[0]).balance.update_ts_ms, 0);
    EXPECT_EQ(std::get<ev::PositionUpdate>(out[1]).position.update_ts_ms, 0);
    // An update from another wallet, or one without an amount, tells nothing: never a zero.
    EXPECT_TRUE(st.handle(json(R"({"channel":"balances","type":"update","data":[{"asset":"USD","wallet_type":"earn","balance":3}]})"), symbols, 8).empty());
    EXPECT_TRUE(st.handle(json(R"({"channel":"balances","type":"update","data":[{"asset":"USD"}]})"), symbols, 8).empty());
    EXPECT_EQ(cap.count("kraken spot balance without a readable amount skipped", log::Level::Warn), 1u);
    auto upd = st.handle(json(R"({"channel":"balances","type":"update","data":[{"ledger_id":"L","ref_id":"R","timestamp":"2023-10-06T17:28:10.960Z","type":"trade","asset":"USD","asset_class":"currency","category":"trade","wallet_type":"spot","wallet_id":"main","amount":-5,"fee":0,"balance":100.5}]})"),
                         symbols, 8);
    ASSERT_EQ(upd.size(), 1u);
    EXPECT_EQ(std::get<ev::BalanceUpdate>(upd[0]).balance.update_ts_ms, 1696613290960);
}

TEST(KrakenFrames, DebugFramesHideKeysChallengesAndTokens) {
    const std::string sub = frames::futures_subscribe_messages("KEY123", "CHAL456", "SIG789")[0];
    const std::string masked = frames::masked_frame(sub);
    for (const char* secret : {"KEY123", "CHAL456", "SIG789"}) EXPECT_EQ(masked.find(secret), std::string::npos);
    EXPECT_EQ(frames::masked_frame(R"({"event":"challenge","message":"CHAL456"})").find("CHAL456"), std::string::npos);
    EXPECT_EQ(frames::masked_frame(frames::spot_balances_subscription("TOK")).find("TOK"), std::string::npos);
}

}  // namespace
}  // namespace corvanite::kraken_test::stream_frames_test
