// Hyperliquid market and account streams: subscription frames, and the venue's documented
// push shapes turned into records and account events.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/hyperliquid.hpp"
#include "exchange_lib/ws_stream/user_data_stream/hyperliquid.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::hyperliquid::streams_test {
namespace {

namespace mkt = mkt_data_stream::hyperliquid;
namespace usr = user_data_stream::hyperliquid;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::Symbol;

std::vector<primitives::DataMsg> market(const std::string& text, const CoinMap& coins = {}) {
    return mkt::dispatch(boost::json::parse(text), coins, 1);
}
usr::Parsed account(const std::string& text, bool spot = false, bool unified = false, const CoinMap& coins = {}) {
    return usr::dispatch(boost::json::parse(text), spot, unified, coins);
}
const primitives::Order& order_of(const events::ExecutorEvent& e) {
    if (const auto* u = std::get_if<events::ev::OrderUpdate>(&e)) return *u->order;
    return *std::get<events::ev::OrderFill>(e).order;
}

TEST(HyperliquidMarketStream, SubscriptionsPerInstrumentThenChannel) {
    const CoinMap coins = {{"BTC", Symbol{"btc", "usdc"}}, {"@7", Symbol{"hype", "usdc"}}};
    const std::vector<Instrument> chunk = {{Symbol{"btc", "usdc"}, InstrumentKind::Perpetual},
                                           {Symbol{"eth", "usdc"}, InstrumentKind::Perpetual},
                                           {Symbol{"hype", "usdc"}, InstrumentKind::Spot},
                                           {Symbol{"purr", "usdc"}, InstrumentKind::Spot}};
    const auto frames = mkt::subscribe_frames(chunk, {mkt::kBookTicker, mkt::kCandles}, coins);
    const std::vector<std::string> want = {
        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"BTC"}})",
        R"({"method":"subscribe","subscription":{"type":"candle","coin":"BTC","interval":"1m"}})",
        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"ETH"}})",
        R"({"method":"subscribe","subscription":{"type":"candle","coin":"ETH","interval":"1m"}})",
        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"@7"}})",
        R"({"method":"subscribe","subscription":{"type":"candle","coin":"@7","interval":"1m"}})",
        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"PURR/USDC"}})",
        R"({"method":"subscribe","subscription":{"type":"candle","coin":"PURR/USDC","interval":"1m"}})",
    };
    EXPECT_EQ(frames, want);
    // A pair listed by name is also known by its index; the venue takes the listed name.
    const CoinMap both = {{"@0", Symbol{"purr", "usdc"}}, {"PURR/USDC", Symbol{"purr", "usdc"}},
                          {"@1", Symbol{"hfun", "usdc"}}};
    EXPECT_EQ(mkt::subscribe_frames({chunk[3], {Symbol{"hfun", "usdc"}, InstrumentKind::Spot}}, {mkt::kBookTicker}, both),
              (std::vector<std::string>{R"({"method":"subscribe","subscription":{"type":"bbo","coin":"PURR/USDC"}})",
                                        R"({"method":"subscribe","subscription":{"type":"bbo","coin":"@1"}})"}));
    EXPECT_EQ(mkt::subscribe_frames({chunk[0]}, {mkt::kTrades, mkt::kBookL2}, {}),
              (std::vector<std::string>{R"({"method":"subscribe","subscription":{"type":"trades","coin":"BTC"}})",
                                        R"({"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}})"}));
}

TEST(HyperliquidMarketStream, ChannelRecords) {
    // bbo: both sides, else left out (a missing side is never a price of 0).
    auto bbo = market(R"({"channel":"bbo","data":{"coin":"@7","time":1708622398623,"bbo":[{"px":"24.5","sz":"3","n":1},{"px":"24.6","sz":"4.5","n":2}]}})",
                      {{"@7", Symbol{"hype", "usdc"}}});
    ASSERT_EQ(bbo.size(), 1u);
    EXPECT_EQ(bbo[0].symbol, (Symbol{"hype", "usdc"}));
    EXPECT_EQ(std::get<primitives::BookTicker>(bbo[0].payload),
              (primitives::BookTicker{24.5, 24.6, 3, 4.5, std::nullopt, 1708622398623}));
    EXPECT_TRUE(market(R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[{"px":"1","sz":"1","n":1},null]}})").empty());
    EXPECT_TRUE(market(R"({"channel":"bbo","data":{"coin":"BTC","time":1,"bbo":[{"px":1,"sz":"1","n":1},{"px":"2","sz":"1","n":1}]}})").empty());

    auto book = market(R"({"channel":"l2Book","data":{"coin":"BTC","time":5,"levels":[)"
                       R"([{"px":"100","sz":"1","n":1},{"px":"abc","sz":"1","n":1},{"px":"98","sz":"1","n":1}],)"
                       R"([{"px":"101","sz":"1","n":1},{"px":"102","sz":"1","n":1},{"px":"103","sz":"1","n":1},{"px":"104","sz":"1","n":1},{"px":"105","sz":"1","n":1}]]}})");
    ASSERT_EQ(book.size(), 1u);
    const auto& l2 = std::get<primitives::BookL2>(book[0].payload);
    EXPECT_TRUE(l2.is_snapshot);
    EXPECT_EQ(l2.bids.size(), 2u);
    EXPECT_EQ(l2.bids[1].price, 98);
    EXPECT_EQ(l2.n_level, 5u);

    auto candle = market(R"({"channel":"candle","data":{"t":1700000000000,"T":1700000059999,"s":"SOL","i":"1m","o":"9","c":"10","h":"11","l":"8","v":"2.5","n":3}})");
    ASSERT_EQ(candle.size(), 1u);
    EXPECT_EQ(candle[0].symbol, (Symbol{"sol", "usdc"}));
    EXPECT_EQ(std::get<primitives::Bar>(candle[0].payload).quote_volume, 25);
    EXPECT_TRUE(market(R"({"channel":"candle","data":{"t":1.7e12,"T":1,"s":"SOL","o":"9","c":"10","h":"11","l":"8","v":"2.5"}})").empty());

    auto trades = market(R"({"channel":"trades","data":[{"coin":"PURR/USDC","side":"A","px":"0.2","sz":"10","time":3,"hash":"0x","tid":1},)"
                         R"({"coin":"PURR/USDC","side":"b","px":"0.2","sz":"10","time":3},{"coin":"PURR/USDC","side":"B","px":"0.3","sz":"1","time":"3"}]})");
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].symbol, (Symbol{"purr", "usdc"}));
    EXPECT_EQ(std::get<primitives::Trade>(trades[0].payload).side, primitives::Side::Sell);

    for (const char* nothing : {R"({"channel":"pong"})", R"({"channel":"subscriptionResponse","data":{"method":"subscribe"}})",
                                R"({"channel":"trades","data":[{"coin":"X","side":"Z"}]})"}) {
        EXPECT_TRUE(market(nothing).empty()) << nothing;
    }
}

TEST(HyperliquidUserStream, SubscriptionsNameTheUserAsConfigured) {
    const auto frames = usr::subscribe_frames("0xAbC0000000000000000000000000000000000001");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], R"({"method":"subscribe","subscription":{"type":"orderUpdates","user":"0xAbC0000000000000000000000000000000000001"}})");
    EXPECT_NE(frames[1].find(R"("type":"webData2")"), std::string::npos);
    EXPECT_NE(frames[2].find(R"("type":"userFills")"), std::string::npos);
}

TEST(HyperliquidUserStream, OrderStatusesAndUpdates) {
    struct Case {
        const char* text;
        primitives::OrderStatus want;
    };
    for (const Case& c : {Case{"open", primitives::OrderStatus::New}, Case{"triggered", primitives::OrderStatus::New},
                          Case{"filled", primitives::OrderStatus::Filled},
                          Case{"marginCanceled", primitives::OrderStatus::Canceled},
                          Case{"scheduledCancel", primitives::OrderStatus::Canceled},
                          Case{"perpMarginRejected", primitives::OrderStatus::Canceled},
                          Case{"canceled", primitives::OrderStatus::Canceled},
                          Case{"rejected", primitives::OrderStatus::Canceled},
                          Case{"Canceled", primitives::OrderStatus::Canceled},
                          Case{"cancelled", primitives::OrderStatus::other("cancelled")},
                          Case{"", primitives::OrderStatus::other("")}}) {
        EXPECT_EQ(usr::map_order_status(c.text), c.want) << c.text;
    }
    auto p = account(R"({"channel":"orderUpdates","data":[)"
                     R"({"order":{"coin":"BTC","side":"B","limitPx":"50000","sz":"0.4","oid":91490942,"timestamp":1681247412573,"origSz":"1.0","cloid":"0xc1"},"status":"open","statusTimestamp":1681247412600},)"
                     R"({"order":{"coin":"BTC","side":"b","limitPx":"1","sz":"1","oid":1,"timestamp":1},"status":"open","statusTimestamp":1},)"
                     R"({"order":{"coin":"BTC","side":"A","limitPx":"1","sz":"1","oid":-1,"timestamp":1},"status":"open"},)"
                     R"({"order":{"coin":"ETH","side":"A","limitPx":"2000","sz":"1","oid":7,"timestamp":9},"status":"scheduledCancel"}]})");
    ASSERT_EQ(p.events.size(), 2u);
    const auto& first = order_of(p.events[0]);
    EXPECT_EQ(first.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(first.filled_size, 0.6);
    EXPECT_EQ(first.size, 1.0);
    EXPECT_EQ(first.order_id, "91490942");
    EXPECT_EQ(first.client_order_id, "0xc1");
    EXPECT_EQ(first.last_update_ts_ms, 1681247412600);
    const auto& second = order_of(p.events[1]);
    EXPECT_EQ(second.status, primitives::OrderStatus::Canceled);
    EXPECT_EQ(second.size, 1.0);
    EXPECT_EQ(second.last_update_ts_ms, 9);
}

TEST(HyperliquidUserStream, FillsMakerSideFeesAndSnapshots) {
    const std::string fill =
        R"({"coin":"PURR/USDC","px":"0.2","sz":"100","side":"B","time":1700000000000,"startPosition":"0","dir":"Buy","closedPnl":"0",)"
        R"("hash":"0xa","oid":90542681,"crossed":false,"fee":"0.01","tid":118906512037719,"feeToken":"USDC","cloid":"0xc2"})";
    auto live = account(R"({"channel":"userFills","data":{"user":"0x1","fills":[)" + fill + "]}}");
    ASSERT_EQ(live.events.size(), 1u);
    const auto& o = order_of(live.events[0]);
    EXPECT_TRUE(std::holds_alternative<events::ev::OrderFill>(live.events[0]));
    EXPECT_TRUE(o.trade_is_maker_side);
    EXPECT_EQ(o.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_EQ(o.last_executed_size, 100);
    EXPECT_EQ(o.commission_asset, primitives::Asset("usdc"));
    EXPECT_EQ(o.trade_id, "118906512037719");
    EXPECT_EQ(o.symbol, (Symbol{"purr", "usdc"}));
    EXPECT_TRUE(account(R"({"channel":"userFills","data":{"isSnapshot":true,"user":"0x1","fills":[)" + fill + "]}}").events.empty());
    std::string taker = fill;
    taker.replace(taker.find(R"("crossed":false,)"), 16, "");
    EXPECT_FALSE(order_of(account(R"({"channel":"userFills","data":{"fills":[)" + taker + "]}}").events[0]).trade_is_maker_side);
}

std::string web_data(const std::string& positions) {
    return R"({"channel":"webData2","data":{"clearinghouseState":{"assetPositions":[)" + positions +
           R"(],"marginSummary":{"accountValue":"1000.0","totalNtlPos":"0","totalRawUsd":"1000","totalMarginUsed":"0"},)"
           R"("crossMarginSummary":{"accountValue":"1000.0","totalNtlPos":"0","totalRawUsd":"1000","totalMarginUsed":"0"},"withdrawable":"1000","time":1700000000000},)"
           R"("spotState":{"balances":[{"coin":"USDC","token":0,"hold":"0","total":"400","entryNtl":"0"}]}}})";
}
std::string btc_position(const char* upnl) {
    return R"({"type":"oneWay","position":{"coin":"BTC","szi":"0.5","entryPx":"50000","positionValue":"25000","unrealizedPnl":")" +
           std::string(upnl) +
           R"(","returnOnEquity":"0","leverage":{"type":"cross","value":20},"liquidationPx":null,"marginUsed":"1250","maxLeverage":50}})";
}

TEST(HyperliquidUserStream, AccountSnapshots) {
    auto perp = account(web_data(btc_position("10")));
    ASSERT_TRUE(perp.positions);
    EXPECT_EQ(perp.positions->count(Symbol{"btc", "usdc"}), 1u);
    ASSERT_EQ(perp.events.size(), 2u);
    const auto& bal = std::get<events::ev::BalanceUpdate>(perp.events[1]);
    EXPECT_EQ(bal.balance.amount, 990);  // account value less unrealized profit

    // Unified: the spot "usdc" balance less cross unrealized profit.
    auto unified = account(web_data(btc_position("10")), false, true);
    ASSERT_EQ(unified.events.size(), 2u);
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(unified.events[1]).balance.amount, 390);

    // Positions that cannot be read reconcile nothing.
    auto unreadable = account(R"({"channel":"webData2","data":{"clearinghouseState":{"marginSummary":{"accountValue":"5"},"time":1}}})");
    EXPECT_FALSE(unreadable.positions);

    const CoinMap coins = {{"PURR/USDC", Symbol{"purr", "usdc"}}, {"@0", Symbol{"purr", "usdc"}}};
    auto spot = account(R"({"channel":"webData2","data":{"spotState":{"balances":[{"coin":"USDC","token":0,"hold":"0","total":"12","entryNtl":"0"},{"coin":"PURR","token":1,"hold":"0","total":"300","entryNtl":"60"}]}}})",
                        true, false, coins);
    ASSERT_TRUE(spot.positions && spot.balances);
    EXPECT_EQ(spot.positions->size(), 1u);
    EXPECT_EQ(spot.balances->size(), 2u);
    EXPECT_EQ(spot.events.size(), 3u);

    // Every row carries the time the venue served the snapshot, or none: never the time it came in.
    const std::string balances =
        R"("spotState":{"balances":[{"coin":"USDC","token":0,"hold":"0","total":"12","entryNtl":"0"},{"coin":"PURR","token":1,"hold":"0","total":"300","entryNtl":"60"}]})";
    const auto stamps = [](const usr::Parsed& p) {
        std::vector<std::int64_t> out;
        for (const auto& e : p.events) {
            if (const auto* b = std::get_if<events::ev::BalanceUpdate>(&e)) out.push_back(b->balance.update_ts_ms);
            if (const auto* q = std::get_if<events::ev::PositionUpdate>(&e)) out.push_back(q->position.update_ts_ms);
        }
        return out;
    };
    const auto served = account(R"({"channel":"webData2","data":{"serverTime":1700000000555,)" + balances + "}}", true,
                                false, coins);
    EXPECT_EQ(stamps(served), (std::vector<std::int64_t>{1700000000555, 1700000000555, 1700000000555}));
    EXPECT_EQ(served.venue_ms, 1700000000555);
    EXPECT_EQ(stamps(spot), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(spot.venue_ms, 0);
    auto unified_served = web_data(btc_position("10"));
    unified_served.insert(unified_served.find(R"("spotState")"), R"("serverTime":1700000000777,)");
    EXPECT_EQ(stamps(account(unified_served, false, true)),
              (std::vector<std::int64_t>{1700000000000, 1700000000777}));
}

// Live over the loopback server: a position that vanishes is reported once at size 0, after
// the message's own events; a snapshot whose positions cannot be read reconciles nothing.
TEST(HyperliquidUserStream, VanishedPositionReportedOnceAndFillReadBackAsked) {
    test_support::WsServer server;
    ASSERT_TRUE(endpoints::set_override("hyperliquid.live.ws", server.url()));
    test_support::IoThreads io;
    auto [tx, rx] = events::event_channel();
    usr::HyperliquidUserStream stream("0x00000000000000000000000000000000000000a1", false, false,
                                      InstrumentKind::Perpetual, {}, tx);
    auto task = usr::spawn(io.ex(), std::move(stream));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    ASSERT_TRUE(std::holds_alternative<events::ev::PrivateStreamConnected>(*test_support::recv_within(rx)));
    auto kinds = [&](std::size_t n) {
        std::vector<events::ExecutorEvent> got;
        test_support::eventually([&] {
            while (auto e = rx.try_recv()) got.push_back(std::move(*e));
            return got.size() >= n;
        });
        return got;
    };
    server.send_text(0, web_data(btc_position("0")));
    EXPECT_EQ(kinds(2).size(), 2u);
    server.send_text(0, R"({"channel":"webData2","data":{"clearinghouseState":{"marginSummary":{"accountValue":"5"},"time":1}}})");
    server.send_text(0, web_data(""));
    // The unreadable list still lets its balance through but reconciles nothing; the next
    // readable one reports BTC at 0 after its own balance.
    const auto after = kinds(3);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<events::ev::BalanceUpdate>(after[0]));
    EXPECT_TRUE(std::holds_alternative<events::ev::BalanceUpdate>(after[1]));
    const auto& zero = std::get<events::ev::PositionUpdate>(after[2]);
    EXPECT_EQ(zero.symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(zero.position.size, 0);
    server.send_text(0, web_data(""));
    EXPECT_EQ(kinds(1).size(), 1u);  // the balance only
    EXPECT_TRUE(test_support::stays_empty(rx));
    task.abort();
    endpoints::reset();
}

}  // namespace
}  // namespace corvanite::hyperliquid::streams_test
