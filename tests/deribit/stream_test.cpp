// Deribit's notifications read into records, and both streams over the loopback WebSocket
// server on the test clock: one subscription for every instrument's channels, the keepalive,
// staleness, the private login, heartbeats and the subscription check.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/api/deribit/stream_frames.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/deribit.hpp"
#include "exchange_lib/ws_stream/user_data_stream/deribit.hpp"
#include "executor/mkt_stream_manager/deribit.hpp"
#include "executor/mkt_stream_manager/mkt_stream_manager.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test {
namespace {

using namespace deribit_test;
namespace stream = corvanite::deribit::stream;
using mkt_data_stream::deribit::DeribitMarketStream;
using primitives::DataMsg;
using primitives::InstrumentKind;
using primitives::Symbol;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::deribit::DeribitUserStream;

std::vector<DataMsg> market(std::string_view text) { return stream::market_dispatch(json(text), 99); }

TEST(DeribitStreamFrames, TickerTradesAndCandles) {
    auto t = market(fixture("ws_ticker.json"));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(t[0].exchange, primitives::Exchange::Deribit);
    EXPECT_EQ(std::get<primitives::BookTicker>(t[0].payload),
              (primitives::BookTicker{64001.0, 64002.0, 0.75, 1.25, std::nullopt, 1700000000500}));

    // An empty or zero side is no quote: market state leaves it out.
    for (const char* side : {R"("best_bid_price":0,)", R"("best_bid_price":null,)", ""}) {
        std::string text = R"({"method":"subscription","params":{"channel":"ticker.BTC_USDC.100ms","data":{"instrument_name":"BTC_USDC",)" +
                           std::string(side) + R"("best_ask_price":64002.0,"timestamp":1}}})";
        for (const DataMsg& m : market(text)) {
            EXPECT_FALSE(market_state::usable_quote(std::get<primitives::BookTicker>(m.payload))) << side;
        }
    }

    // Upper-case directions are dropped; the rest of the array stays, in order.
    auto trades = market(fixture("ws_trades.json"));
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(std::get<primitives::Trade>(trades[0].payload),
              (primitives::Trade{primitives::Side::Sell, 64001.5, 0.01, 1700000000600}));
    EXPECT_EQ(std::get<primitives::Trade>(trades[1].payload).size, 0.03);

    auto bars = market(fixture("ws_chart.json"));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(std::get<primitives::Bar>(bars[0].payload),
              (primitives::Bar{64000.0, 64010.0, 63990.5, 64005.0, 0.05, 3200.25, 1700000040000, 1700000100000}));
    EXPECT_TRUE(market(R"({"method":"subscription","params":{"channel":"chart.trades.BTC_USDC-PERPETUAL.1","data":{"tick":1,"open":1,"high":1,"low":1}}})").empty());

    EXPECT_EQ(stream::market_channels({perp("btc", "usdc"), perp("eth", "btc", InstrumentKind::Spot)}, {0, 2, 7}),
              (std::vector<std::string>{"ticker.BTC_USDC-PERPETUAL.100ms", "chart.trades.BTC_USDC-PERPETUAL.1",
                                        "ticker.ETH_BTC.100ms", "chart.trades.ETH_BTC.1"}));
}

// Ticker notifications are read in place; any other message (or one shaped otherwise) is left
// to the document. Either way the records are those of market_dispatch, and a connection's
// kept list holds only the message at hand.
TEST(DeribitStreamFrames, TickerReadInPlaceAgreesWithTheDocumentReader) {
    const auto ticker = [](std::string_view data, std::string_view channel = "ticker.ETH_BTC.100ms") {
        return R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":")" + std::string(channel) +
               R"(","data":)" + std::string(data) + "}}";
    };
    const std::string eth_btc =
        R"({"timestamp":1700000000700,"stats":{"volume":10.5,"low":0.051,"high":0.053},"state":"open",)"
        R"("min_price":0.05,"max_price":0.055,"mark_price":0.05215,"last_price":0.0521,"instrument_name":"ETH_BTC",)"
        R"("index_price":0.0521,"estimated_delivery_price":0.0521,"best_bid_price":0.0521,"best_bid_amount":3,)"
        R"("best_ask_price":0.0522,"best_ask_amount":1.5e1})";
    struct Case {
        std::string text;
        bool in_place;
    };
    const Case cases[] = {
        {fixture("ws_ticker.json"), true},
        {ticker(eth_btc), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":null,"best_ask_price":0.0522,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":"0.0521","best_ask_price":0.0522,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":0.0521,"best_ask_price":0.0522})"), true},  // no time
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":1,"best_ask_price":2,"timestamp":1.5,"best_bid_amount":"3"})"), true},
        {ticker(R"({"instrument_name":"ETH\u005fBTC","best_bid_price":1,"best_ask_price":2,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":-0,"best_ask_price":2E0,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":1,"best_ask_price":2,"best_bid_amount":18446744073709551615,)"
                R"("best_ask_amount":123456789012345678901234567890,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"ETH_BTC","best_bid_price":1e999,"best_ask_price":2,"timestamp":1})"), true},
        {ticker(R"({"instrument_name":"BTC-PERPETUAL","best_bid_price":1,"best_ask_price":2,"timestamp":1})"), true},
        {ticker(R"({"best_bid_price":1,"best_ask_price":2,"timestamp":1})"), true},
        {ticker(R"([{"instrument_name":"ETH_BTC","best_bid_price":1,"best_ask_price":2}])"), false},
        {ticker("{}", "ticker."), true},
        {R"({"params":{"channel":"ticker.ETH_BTC.100ms","data":{"instrument_name":"ETH_BTC","best_bid_price":1,"best_ask_price":2,"timestamp":1}},"method":"subscription"})", false},
        {R"({"method":"subscription","params":{"data":{"instrument_name":"ETH_BTC","best_bid_price":1,"best_ask_price":2,"timestamp":1},"channel":"ticker.ETH_BTC.100ms"}})", false},
        {R"({"method":"subscription","params":{"channel":"ticker.ETH_BTC.100ms"}})", false},
        {fixture("ws_trades.json"), false},
        {fixture("ws_chart.json"), false},
        {R"({"jsonrpc":"2.0","method":"heartbeat","params":{"type":"test_request"}})", false},
        {R"({"jsonrpc":"2.0","id":3,"result":["ticker.ETH_BTC.100ms"]})", false},
        {"not json", false},
    };
    api::FrameParser parser;
    std::vector<DataMsg> kept;
    for (const Case& c : cases) {
        std::vector<DataMsg> want;
        boost::system::error_code ec;
        const boost::json::value doc = boost::json::parse(c.text, ec);
        if (!ec) want = stream::market_dispatch(doc, 99);
        const bool taken = stream::ticker_text(parser, c.text, 99, kept);
        EXPECT_EQ(taken, c.in_place) << c.text;
        if (taken) {
            EXPECT_EQ(kept, want) << c.text;
        }
    }
    ASSERT_TRUE(stream::ticker_text(parser, ticker(eth_btc), 99, kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(std::get<primitives::BookTicker>(kept[0].payload),
              (primitives::BookTicker{0.0521, 0.0522, 3, 15, std::nullopt, 1700000000700}));
}

TEST(DeribitStreamFrames, AccountChangesAreOrdersThenFillsThenPositionsAndPortfolioIsABalance) {
    auto events = stream::user_dispatch(json(fixture("ws_user_changes.json")), {});
    ASSERT_EQ(events.size(), 3u);
    const auto& order = *std::get<events::ev::OrderUpdate>(events[0]).order;
    EXPECT_EQ(order.status, primitives::OrderStatus::Filled);
    EXPECT_EQ(order.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(order.client_order_id, "cv-1");
    const auto& fill = *std::get<events::ev::OrderFill>(events[1]).order;
    EXPECT_EQ(fill.trade_id, "USDC-100");
    EXPECT_EQ(fill.last_executed_size, 0.1);
    EXPECT_EQ(fill.commission_size, -0.5);  // a rebate is a negative commission
    EXPECT_TRUE(fill.trade_is_maker_side);
    // The position is what the trade beside it left: it stands at that trade's venue time.
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(events[2]).position, (primitives::Position{0.1, 64000.0, 1700000001000}));
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(events[2]).position.update_ts_ms, fill.last_update_ts_ms);

    // The portfolio names no time: the balance and the spot holding it is are untimed.
    const stream::BaseAssetMap spot{{primitives::Asset::lowercased("btc"), Symbol{"btc", "usdc"}}};
    auto spot_events = stream::user_dispatch(json(fixture("ws_portfolio.json")), spot);
    ASSERT_EQ(spot_events.size(), 2u);
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>(spot_events[0]).balance, (primitives::Balance{0.25, 0}));
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(spot_events[1]).symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(spot_events[1]).position, (primitives::Position{0.25, 0.0, 0}));
    EXPECT_EQ(stream::user_dispatch(json(fixture("ws_portfolio.json")), {}).size(), 1u);
}

// A "user.changes" position takes the time of the latest trade listed beside it, whatever their
// order; with no trade (an order change alone) it is untimed.
TEST(DeribitStreamFrames, AChangesPositionStandsAtItsLatestTradesTime) {
    const auto trade = [](const char* id, std::int64_t ms) {
        return std::string(R"({"trade_seq":1,"trade_id":")") + id + R"(","timestamp":)" + std::to_string(ms) +
               R"(,"tick_direction":0,"state":"filled","reduce_only":false,"price":64000.0,"post_only":false,)"
               R"("order_type":"limit","order_id":"USDC-55","matching_id":null,"mark_price":64001.0,"liquidity":"T",)"
               R"("label":"cv-1","instrument_name":"BTC_USDC-PERPETUAL","index_price":64000.0,"fee_currency":"USDC",)"
               R"("fee":0.5,"direction":"buy","amount":0.05})";
    };
    const std::string position =
        R"({"total_profit_loss":0.0,"size_currency":0.1,"size":6400.0,"mark_price":64001.0,"kind":"future",)"
        R"("instrument_name":"BTC_USDC-PERPETUAL","index_price":64000.0,"direction":"buy","delta":0.1,"average_price":64000.0})";
    const auto changes = [&](const std::string& trades) {
        return json(R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"user.changes.future.USDC.raw",)"
                    R"("data":{"instrument_name":"BTC_USDC-PERPETUAL","trades":[)" + trades + R"(],"positions":[)" +
                    position + R"(],"orders":[]}}})");
    };
    struct Case {
        const char* name;
        std::string trades;
        std::int64_t want_ms;
    };
    const std::vector<Case> cases{
        {"one trade", trade("USDC-1", 1700000001000), 1700000001000},
        {"the latest of two, listed first", trade("USDC-2", 1700000001500) + "," + trade("USDC-1", 1700000001000),
         1700000001500},
        {"no trade", "", 0},
    };
    for (const Case& c : cases) {
        const auto events = stream::user_dispatch(changes(c.trades), {});
        ASSERT_FALSE(events.empty()) << c.name;
        const auto* update = std::get_if<events::ev::PositionUpdate>(&events.back());
        ASSERT_NE(update, nullptr) << c.name;
        EXPECT_EQ(update->position, (primitives::Position{0.1, 64000.0, c.want_ms})) << c.name;
    }
}

TEST(DeribitMarketStream, OneSubscriptionKeepaliveAndReconnectAfterSilence) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("deribit.live.ws", server.url());
    OwnedTask task(mkt_data_stream::deribit::spawn(
        pool.ex(), DeribitMarketStream({perp("btc", "usdc"), perp("eth", "usdc")}, {0, 2}, exec.tx(), false)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    EXPECT_EQ(server.connection(0).target, "/ws/api/v2");
    EXPECT_EQ(server.texts(0)[0],
              R"({"jsonrpc":"2.0","id":1,"method":"public/subscribe","params":{"channels":["ticker.BTC_USDC-PERPETUAL.100ms","chart.trades.BTC_USDC-PERPETUAL.1","ticker.ETH_USDC-PERPETUAL.100ms","chart.trades.ETH_USDC-PERPETUAL.1"]}})");
    server.send_text(0, fixture("ws_ticker.json"));
    server.send_text(0, R"({"jsonrpc":"2.0","method":"heartbeat","params":{"type":"test_request"}})");
    ASSERT_TRUE(exec.wait_for(1));
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.texts(0)[1], stream::kHeartbeatAnswer);

    // Both frames were read (the answer shows it): time may move.
    clock.advance(15s);
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.texts(0)[2], R"({"jsonrpc":"2.0","id":2,"method":"public/test","params":{}})");
    clock.advance(16s);  // 31 s without a frame
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
    // Ids keep rising across connections.
    const auto again = boost::json::parse(server.texts(1)[0]).as_object();
    EXPECT_EQ(again.at("method").as_string(), "public/subscribe");
    EXPECT_GE(again.at("id").as_int64(), 3);
}

TEST(DeribitMarketStream, NoChannelsNoRequest) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("deribit.testnet.ws", server.url());
    OwnedTask task(mkt_data_stream::deribit::spawn(pool.ex(), DeribitMarketStream({}, {0, 2}, exec.tx(), true)));
    ASSERT_TRUE(server.wait_for_connections(1));
    quiet_for(100ms);
    EXPECT_TRUE(server.texts(0).empty());
}

TEST(DeribitMarketStreamManager, ChunksOfFiftyTickerAndChartOnlyAndRefreshStartsAgain) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("deribit.live.ws", server.url());
    log::Capture cap;
    std::vector<primitives::Instrument> instruments;
    for (int i = 0; i < 101; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        instruments.push_back(perp(base.c_str(), "usdc"));
    }
    auto m = mkt_stream_manager::MktStreamManager::new_deribit(pool.ex(), exec.tx(), 50, false, instruments, {});
    ASSERT_TRUE(server.wait_for_connections(3));
    const auto spawned = cap.find("spawned deribit market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    std::vector<std::size_t> sizes;
    for (std::size_t c = 0; c < 3; ++c) {
        ASSERT_TRUE(server.wait_for_messages(c, 1));
        const auto sub = boost::json::parse(server.texts(c)[0]);
        sizes.push_back(sub.at("params").at("channels").as_array().size());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 100, 100}));  // ticker and chart per instrument
    EXPECT_TRUE(m.all_tasks_running());
    m.refresh(instruments);
    ASSERT_TRUE(server.wait_for_connections(6));
    EXPECT_EQ(cap.find("refreshing deribit market streams").at(0).field("old_count"), "101");
    m.shutdown();
    EXPECT_THROW(mkt_stream_manager::MktStreamManager::new_deribit(pool.ex(), exec.tx(), 0, false, instruments, {}),
                 std::invalid_argument);
}

class DeribitUserStreamTest : public ::testing::Test {
protected:
    void SetUp() override { endpoints.set("deribit.live.ws", server.url()); }

    // Logs in `login_ok`, confirms the subscription with `confirm` channels (all when empty).
    void script(bool login_ok, std::vector<std::string> confirm = {}) {
        server.set_handler([login_ok, confirm](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            const std::string method(v.at("method").as_string());
            const std::string id = json_text_of(v.at("id"));
            std::vector<WsAction> out;
            if (method == "public/auth") {
                out.push_back(WsAction::text(login_ok ? R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"access_token":"t","expires_in":900}})"
                                                      : R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":13004,"message":"invalid_credentials"}})"));
            } else if (method == "private/subscribe") {
                std::string list;
                const auto& wanted = v.at("params").at("channels").as_array();
                for (const auto& c : wanted) {
                    const std::string name(c.as_string());
                    if (!confirm.empty() && std::find(confirm.begin(), confirm.end(), name) == confirm.end()) continue;
                    if (!list.empty()) list.push_back(',');
                    list.append(json_text_of(c));
                }
                out.push_back(WsAction::text(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[)" + list + "]}"));
            } else {
                out.push_back(WsAction::text(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":"ok"})"));
            }
            return out;
        });
    }
    DeribitUserStream make(InstrumentKind kind, api_module::SharedSymbols symbols = nullptr) {
        return DeribitUserStream(test_credential(), false, kind, exec.tx(), std::move(symbols), ids);
    }

    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    ws_api::deribit::SharedOrderIds ids = ws_api::deribit::make_order_ids();
};

TEST_F(DeribitUserStreamTest, LogsInSubscribesPrivatelyAndHeartbeatsKeepAQuietAccountUp) {
    script(true);
    ids->insert("cv-1", "USDC-55");
    auto stream = make(InstrumentKind::Perpetual);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::deribit::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    const auto t = server.texts(0);
    EXPECT_EQ(t[0], R"({"jsonrpc":"2.0","id":1,"method":"public/auth","params":{"grant_type":"client_credentials","client_id":"fo7WAPRm4P","client_secret":"W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS"}})");
    EXPECT_EQ(t[1], R"({"jsonrpc":"2.0","id":2,"method":"public/set_heartbeat","params":{"interval":30}})");
    EXPECT_EQ(t[2], R"({"jsonrpc":"2.0","id":3,"method":"private/subscribe","params":{"channels":["user.changes.future.USDC.raw","user.portfolio.USDC"]}})");
    ASSERT_TRUE(exec.wait_for_connects(1));

    server.send_text(0, fixture("ws_user_changes.json"));
    ASSERT_TRUE(exec.wait_for(3));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderFill", "PositionUpdate"}));
    EXPECT_EQ(ids->size(), 0u);  // the filled order left the order-id map

    // Heartbeats every 30 s keep the stream well past 100 s.
    for (int i = 0; i < 5; ++i) {
        clock.advance(30s);
        // The heartbeat, and the venue's answer to the stream's reply, are both read at the new
        // time before time moves on.
        const auto frames = loop.frames();
        server.send_text(0, R"({"jsonrpc":"2.0","method":"heartbeat","params":{"type":"test_request"}})");
        ASSERT_TRUE(loop.frames_reach(frames + 2)) << i;
    }
    ASSERT_TRUE(server.wait_for_messages(0, 8));
    EXPECT_EQ(server.texts(0)[3], stream::kHeartbeatAnswer);
    EXPECT_EQ(server.connection_count(), 1u);
    // Silence beyond 100 s reconnects, logging in again under the next id.
    clock.advance(101s);
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 1));
    EXPECT_NE(server.texts(1)[0].find(R"("id":4,"method":"public/auth")"), std::string::npos);
}

TEST_F(DeribitUserStreamTest, ARefusedLoginIsWarnedAndAnIncompleteSubscriptionReconnects) {
    log::Capture cap;
    script(false);
    OwnedTask task(user_data_stream::deribit::spawn(pool.ex(), make(InstrumentKind::Spot)));
    ASSERT_TRUE(server.wait_for_messages(0, 1));
    ASSERT_TRUE(eventually([&] { return cap.count("deribit user stream login refused", log::Level::Warn) == 1; }));
    EXPECT_EQ(cap.find("deribit user stream login refused").at(0).field("code"), "13004");

    script(true, {"user.changes.spot.USDC.raw", "user.portfolio.any"});
    // The loop fixes the retry's time before it says it waits.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : cap.events())
            if (e.message.starts_with("connection failed, wait ")) return true;
        return false;
    }));
    clock.advance(2s);
    ASSERT_TRUE(server.wait_for_connections(2));
    ASSERT_TRUE(server.wait_for_messages(1, 3));
    EXPECT_EQ(server.texts(1)[2], R"({"jsonrpc":"2.0","id":4,"method":"private/subscribe","params":{"channels":["user.changes.spot.USDC.raw","user.changes.spot.USDT.raw","user.portfolio.any"]}})");
    ASSERT_TRUE(eventually([&] { return cap.count("deribit user stream subscription incomplete", log::Level::Warn) == 1; }));
    EXPECT_EQ(cap.find("deribit user stream subscription incomplete").at(0).field("missing"), "user.changes.spot.USDT.raw");
    ASSERT_TRUE(server.wait_for_closed(1));
    for (const auto& e : cap.events()) {
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kClientSecret), std::string::npos) << e.message;
    }
}

}  // namespace
}  // namespace corvanite::binance_stream_test
