// The Orderly public stream: its frames, the account's stream address, subscriptions, the
// server's ping answered, pings every 10 s on the test clock, and the manager's chunks and logs.
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/api/orderly/market_frames.hpp"
#include "exchange_lib/api/orderly/user_events.hpp"
#include "exchange_lib/primitives/encoding.hpp"
#include "exchange_lib/primitives/exchange/native_symbol.hpp"
#include "exchange_lib/ws_stream/user_data_stream/orderly.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/market_state/market_state.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/orderly.hpp"
#include "executor/mkt_stream_manager/orderly.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::binance_stream_test::orderly_streams_test {
namespace {

using namespace orderly_test;
namespace market = corvanite::orderly::market;
using primitives::Symbol;
using test_support::WsServer;

TEST(OrderlyMarketFrames, PushesPingsAndWhatIsLeftOut) {
    api::FrameParser parser;
    auto r = market::read_text(parser, fixture("ws_bbo.json"), 5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].exchange, primitives::Exchange::Orderly);
    EXPECT_EQ(r.msgs[0].symbol, (Symbol{"btc", "usdc"}));
    const auto& t = std::get<primitives::BookTicker>(r.msgs[0].payload);
    EXPECT_EQ(t.bid, 56324.9);
    EXPECT_EQ(t.ask, 56325.0);
    EXPECT_EQ(t.bid_size, 1.5);
    EXPECT_EQ(t.ts_ms, 1618820615000);
    EXPECT_FALSE(r.reply);

    r = market::read_text(parser, R"({"event":"ping","ts":1618820615000})", 5);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_EQ(r.reply, std::string(R"({"event":"pong","ts":1618820615000})"));

    r = market::read_text(
        parser, R"({"topic":"PERP_ETH_USDC@trade","ts":7,"data":{"symbol":"PERP_ETH_USDC","price":2000.5,"size":0.3,"side":"SELL"}})",
        5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(std::get<primitives::Trade>(r.msgs[0].payload), (primitives::Trade{primitives::Side::Sell, 2000.5, 0.3, 7}));

    // An empty side is read as written (market state leaves that quote out).
    r = market::read_text(
        parser, R"({"topic":"PERP_BTC_USDC@bbo","ts":1,"data":{"symbol":"PERP_BTC_USDC","ask":0,"askSize":0,"bid":1,"bidSize":1}})", 5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_FALSE(market_state::usable_quote(std::get<primitives::BookTicker>(r.msgs[0].payload)));
    for (const char* left_out :
         {R"({"topic":"PERP_BTC_USDC@bbo","ts":1,"data":{"symbol":"PERP_BTC_USDC","bid":1,"bidSize":1}})",
          R"({"id":"PERP_BTC_USDC@bbo","event":"subscribe","success":true,"ts":1})", "not json"}) {
        r = market::read_text(parser, left_out, 5);
        EXPECT_TRUE(r.msgs.empty()) << left_out;
        EXPECT_FALSE(r.reply) << left_out;
    }
}

// Orderly's documented one-minute kline push, and what leaves one out.
TEST(OrderlyMarketFrames, AKlinePushIsTheMinutesBar) {
    api::FrameParser parser;
    auto r = market::read_text(parser, R"({"topic":"PERP_NEAR_USDC@kline_1m","ts":1618822432146,"data":{
        "symbol":"PERP_NEAR_USDC","type":"1m","open":15.97,"close":14.76,"high":16.97,"low":14.06,
        "volume":44.00947568,"amount":2504584.9,"startTime":1618822380000,"endTime":1618822440000}})",
                               5);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_EQ(r.msgs[0].symbol, (Symbol{"near", "usdc"}));
    const auto& b = std::get<primitives::Bar>(r.msgs[0].payload);
    EXPECT_EQ((std::vector<double>{b.open, b.high, b.low, b.close}), (std::vector<double>{15.97, 16.97, 14.06, 14.76}));
    EXPECT_EQ(b.volume, 44.00947568);
    EXPECT_EQ(b.quote_volume, 2504584.9);
    EXPECT_EQ(b.open_ts_ms, 1618822380000);
    EXPECT_EQ(b.close_ts_ms, 1618822439999);
    for (const char* left_out :
         {R"({"topic":"PERP_NEAR_USDC@kline_1m","ts":1,"data":{"symbol":"PERP_NEAR_USDC","open":1,"close":1,"high":1,"low":1}})",
          R"({"topic":"PERP_NEAR_USDC@kline_1m","ts":1,"data":{"symbol":"PERP_NEAR_USDC","open":1,"high":1,"low":1,"startTime":60000}})",
          R"({"topic":"PERP_NEAR_USDC@kline_5m","ts":1,"data":{"symbol":"PERP_NEAR_USDC","type":"5m","open":1,"close":1,"high":1,"low":1,"startTime":60000}})"}) {
        EXPECT_TRUE(market::read_text(parser, left_out, 5).msgs.empty()) << left_out;
    }
}

TEST(OrderlyMarketStream, AccountAddressSubscriptionsPongsAndPings) {
    EXPECT_EQ(mkt_data_stream::orderly::subscribe_frames({perp("btc", "usdc")}, {market::Topic::Bbo}),
              std::vector<std::string>{R"({"id":"PERP_BTC_USDC@bbo","topic":"PERP_BTC_USDC@bbo","event":"subscribe"})"});

    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("orderly.testnet.ws_stream", server.url());
    mkt_data_stream::orderly::OrderlyMarketStream stream({perp("btc", "usdc"), perp("eth", "usdc")}, {market::Topic::Bbo},
                                                         std::string(kAccountId), exec.tx(), true);
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(mkt_data_stream::orderly::spawn(pool.ex(), std::move(stream)));
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.connection(0).target, "/ws/stream/" + std::string(kAccountId));
    server.send_text(0, fixture("ws_bbo.json"));
    ASSERT_TRUE(exec.wait_for(1));
    EXPECT_EQ(exec.names(), (std::vector<std::string>{"MarketData"}));

    server.send_text(0, R"({"event":"ping","ts":42})");
    ASSERT_TRUE(server.wait_for_messages(0, 3));
    EXPECT_EQ(server.texts(0)[2], R"({"event":"pong","ts":42})");

    // Our pings every 10 s; the server's frames keep the connection alive.
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(server.wait_for_messages(0, static_cast<std::size_t>(4 + i)));
        EXPECT_EQ(server.texts(0)[static_cast<std::size_t>(3 + i)], R"({"event":"ping"})");
        // Read before time moves on.
        ASSERT_TRUE(loop.handles([&] { server.send_text(0, R"({"event":"pong","ts":1})"); })) << i;
    }
    quiet_for();
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(OrderlyMarketStreamManager, ChunksOfFiftyRefreshAndShutdown) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("orderly.testnet.ws_stream", server.url());
    log::Capture cap;
    std::vector<primitives::Instrument> list;
    for (int i = 0; i < 120; ++i) {
        std::string base = "c";
        base.append(std::to_string(i));
        list.push_back(primitives::Instrument{Symbol{base, "usdc"}, primitives::InstrumentKind::Swap});
    }
    auto m = mkt_stream_manager::orderly::new_manager(pool.ex(), exec.tx(), 50, true, std::string(kAccountId), list, {});
    const auto spawned = cap.find("spawned orderly market streams", log::Level::Info);
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0].field("lite_connections"), "3");
    EXPECT_EQ(spawned[0].field("full_connections"), "0");
    EXPECT_EQ(spawned[0].field("batch_size"), "50");
    EXPECT_EQ(spawned[0].field("testnet"), "true");
    ASSERT_TRUE(server.wait_for_connections(3));
    m.refresh({});
    const auto refreshed = cap.find("refreshing orderly market streams", log::Level::Info);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].field("old_count"), "120");
    EXPECT_EQ(refreshed[0].field("new_count"), "0");
    m.shutdown();
    EXPECT_EQ(cap.find("shutting down orderly market streams", log::Level::Info).size(), 1u);
    EXPECT_THROW(mkt_stream_manager::orderly::new_manager(pool.ex(), exec.tx(), 0, true, "a", list, {}),
                 std::invalid_argument);
}

// The book's connection also carries the one-minute klines, so the bars of the market state keep
// moving after the warm-up's history: the forming minute is replaced, the next one added.
TEST(OrderlyMarketStreamManager, BarsMoveWithTheKlineStream) {
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
    endpoints.set("orderly.live.ws_stream", server.url());
    auto m = mkt_stream_manager::orderly::new_manager(pool.ex(), exec.tx(), 50, false, std::string(kAccountId),
                                                      {perp("eth", "usdc")}, {});
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.texts(0), (std::vector<std::string>{
                                   R"({"id":"PERP_ETH_USDC@bbo","topic":"PERP_ETH_USDC@bbo","event":"subscribe"})",
                                   R"({"id":"PERP_ETH_USDC@kline_1m","topic":"PERP_ETH_USDC@kline_1m","event":"subscribe"})"}));
    const auto push = [&](std::int64_t start, double close) {
        server.send_text(0, R"({"topic":"PERP_ETH_USDC@kline_1m","ts":)" + std::to_string(start + 30000) +
                                R"(,"data":{"symbol":"PERP_ETH_USDC","type":"1m","open":2000,"close":)" +
                                std::to_string(close) + R"(,"high":2010,"low":1990,"volume":3,"amount":6000,"startTime":)" +
                                std::to_string(start) + R"(,"endTime":)" + std::to_string(start + 60000) + "}}");
    };
    auto state = market_state::MarketState::create(primitives::InstrumentInfo{});
    // The warm-up's last closed minute.
    primitives::Bar warm;
    warm.open_ts_ms = 1618822320000;
    warm.close = 1999;
    state.bars.push_front(warm);
    push(1618822380000, 2001);
    push(1618822380000, 2003);
    push(1618822440000, 2004);
    ASSERT_TRUE(exec.wait_for(3));
    for (const auto& e : exec.seen) state.update(std::get<events::ev::MarketData>(e).msg);
    ASSERT_EQ(state.bars.size(), 3u);
    EXPECT_EQ(state.bars[0].open_ts_ms, 1618822440000);
    EXPECT_EQ(state.bars[0].close, 2004);
    EXPECT_EQ(state.bars[1].open_ts_ms, 1618822380000);
    EXPECT_EQ(state.bars[1].close, 2003);  // the later push of the minute won
    EXPECT_EQ(state.bars[2].close, 1999);
    m.shutdown();
}

}  // namespace
}  // namespace corvanite::binance_stream_test::orderly_streams_test

namespace corvanite::binance_stream_test::orderly_user_stream_test {
namespace {

using namespace orderly_test;
namespace user = corvanite::orderly::user;
using test_support::WsAction;
using test_support::WsMessage;
using test_support::WsServer;
using user_data_stream::orderly::OrderlyUserStream;

bool signature_verifies(std::string_view sig_b64url, std::string_view message) {
    const auto sig = encoding::base64_decode(sig_b64url, encoding::Base64Alphabet::UrlSafe, false);
    const auto pk = encoding::base58_decode(kPublicB58);
    if (!sig || !pk || sig->size() != 64 || pk->size() != 32) return false;
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk->data()) == 0;
}

struct PrivateVenue {
    explicit PrivateVenue(bool accept = true) {
        server.set_handler([accept](std::size_t, const WsMessage& m) {
            const auto v = boost::json::parse(m.data).as_object();
            if (v.at("event").as_string() == "auth") {
                return std::vector<WsAction>{WsAction::text(
                    accept ? R"({"id":"auth","event":"auth","success":true,"ts":1})"
                           : R"({"id":"auth","event":"auth","success":false,"code":-1002,"errorMsg":"orderly key error"})")};
            }
            if (v.at("event").as_string() == "ping") return std::vector<WsAction>{WsAction::text(R"({"event":"pong","ts":1})")};
            return std::vector<WsAction>{
                WsAction::text(R"({"id":"executionreport","event":"subscribe","success":true,"ts":1})")};
        });
        endpoints.set("orderly.live.ws_user", server.url());
    }
    Pool pool;
    Executor exec;
    WsServer server;
    Endpoints endpoints;
};

TEST(OrderlyUserStream, AuthenticatesSubscribesAndTurnsEachElementIntoAnEvent) {
    runtime::TestClock clock;
    PrivateVenue venue;
    log::Capture cap;
    OrderlyUserStream stream(test_credential(), false, venue.exec.tx());
    const LoopWatch loop = LoopWatch::of(stream);
    OwnedTask task(user_data_stream::orderly::spawn(venue.pool.ex(), std::move(stream)));
    ASSERT_TRUE(venue.server.wait_for_messages(0, 3));
    EXPECT_EQ(venue.server.connection(0).target, "/v2/ws/private/stream/" + std::string(kAccountId));
    const auto auth = boost::json::parse(venue.server.texts(0)[0]).as_object();
    const auto& params = auth.at("params").as_object();
    EXPECT_EQ(params.at("orderly_key").as_string(), "ed25519:" + std::string(kPublicB58));
    // The time goes as a number, as in the venue's example, and is what the key signs.
    ASSERT_TRUE(params.at("timestamp").is_int64());
    EXPECT_TRUE(signature_verifies(std::string(params.at("sign").as_string()),
                                   std::to_string(params.at("timestamp").as_int64())));
    EXPECT_EQ(venue.server.texts(0)[1], user::subscribe_frame());
    EXPECT_EQ(venue.server.texts(0)[2], user::position_subscribe_frame());
    ASSERT_TRUE(venue.exec.wait_for_connects(1));

    venue.server.send_text(0, fixture("ws_executionreport_two.json"));
    ASSERT_TRUE(venue.exec.wait_for(3));
    EXPECT_EQ(venue.exec.names(), (std::vector<std::string>{"OrderUpdate", "OrderUpdate", "OrderFill"}));
    const auto& fill = *std::get<events::ev::OrderFill>(venue.exec.seen[2]).order;
    EXPECT_EQ(fill.client_order_id, "cv-2");
    EXPECT_EQ(fill.trade_id, "99");
    EXPECT_DOUBLE_EQ(fill.last_executed_size, 0.5);
    EXPECT_TRUE(fill.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(fill.avg_price, 1750.5);
    // Lower-cased as every other venue's fee asset, or the fee would not count as quote.
    EXPECT_EQ(fill.commission_asset, primitives::Asset("usdc"));

    // A quiet account: pongs to our 10 s pings keep the connection for a minute.
    for (int i = 0; i < 6; ++i) {
        // Each pong is read before time moves on.
        const auto frames = loop.frames();
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(venue.server.wait_for_messages(0, static_cast<std::size_t>(4 + i)));
        ASSERT_TRUE(loop.frames_reach(frames + 1)) << i;
    }
    quiet_for();
    EXPECT_EQ(venue.server.connection_count(), 1u);
    for (const auto& e : cap.events()) {
        EXPECT_EQ(e.message.find(kSeedB58), std::string::npos);
        for (const auto& f : e.fields) EXPECT_EQ(f.second.find(kSeedB58), std::string::npos) << e.message;
    }
}

TEST(OrderlyUserStream, ARefusedAuthenticationIsLoggedAndRetriedLater) {
    runtime::TestClock clock;
    PrivateVenue venue(false);
    log::Capture cap;
    OwnedTask task(user_data_stream::orderly::spawn(venue.pool.ex(),
                                                    OrderlyUserStream(test_credential(), false, venue.exec.tx())));
    ASSERT_TRUE(eventually([&] { return !cap.find("orderly user stream authentication refused", log::Level::Warn).empty(); }));
    const auto warn = cap.find("orderly user stream authentication refused", log::Level::Warn).at(0);
    EXPECT_EQ(warn.field("code"), "-1002");
    EXPECT_EQ(warn.field("msg"), "orderly key error");
    // The loop fixes the retry's time before it says it waits.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : cap.events())
            if (e.message.starts_with("connection failed, wait ")) return true;
        return false;
    }));
    // Not again at once: the next try waits out the growing delay.
    quiet_for(std::chrono::milliseconds(200));
    EXPECT_EQ(venue.server.connection_count(), 1u);
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(venue.server.wait_for_connections(2));
    EXPECT_EQ(venue.exec.connects, 0u);
}

TEST(OrderlyUserFrames, AnExecutionGivesTheOrdersStateThenTheFill) {
    // The venue's documented report, paid in USDC: without the state the order table never saw
    // the order fill and kept buying.
    const auto events = user::dispatch(boost::json::parse(R"({"topic":"executionreport","ts":1618757714353,"data":{
        "symbol":"PERP_WOO_USDC","clientOrderId":"testid","orderId":4506424,"type":"LIMIT","side":"BUY",
        "quantity":750127.1,"price":0.354,"tradeId":1870568,"executedPrice":0.3525,"executedQuantity":6620.6,
        "fee":1.98618,"feeAsset":"USDC","totalExecutedQuantity":720891.2,"avgExecutedPrice":0.31344,
        "status":"PARTIAL_FILLED","reason":"","totalFee":216.26736,"visibleQuantity":750127.1,
        "timestamp":1618757714353,"brokerId":"broker","maker":false,"seq":1730181536341943600}})"));
    ASSERT_EQ(events.size(), 2u);
    const auto& state = *std::get<events::ev::OrderUpdate>(events[0]).order;
    EXPECT_EQ(state.client_order_id, "testid");
    EXPECT_EQ(state.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(state.filled_size, 720891.2);
    EXPECT_DOUBLE_EQ(state.avg_price, 0.31344);
    EXPECT_DOUBLE_EQ(state.last_executed_size, 0.0);
    EXPECT_TRUE(state.trade_id.empty());
    const auto& fill = *std::get<events::ev::OrderFill>(events[1]).order;
    EXPECT_DOUBLE_EQ(fill.last_executed_size, 6620.6);
    EXPECT_DOUBLE_EQ(fill.last_executed_price, 0.3525);
    EXPECT_DOUBLE_EQ(fill.commission_size, 1.98618);
    ASSERT_TRUE(fill.commission_asset);
    EXPECT_EQ(*fill.commission_asset, "usdc");
    EXPECT_EQ(fill.trade_id, "1870568");
}

TEST(OrderlyUserFrames, APositionPushGivesOnePositionUpdatePerPosition) {
    const auto events = user::dispatch(boost::json::parse(R"({"topic":"position","ts":1684926050966,"data":{"positions":[
        {"symbol":"PERP_ETH_USDC","positionQty":3.1408,"costPosition":5706.51952,"averageOpenPrice":1804.51490427,
         "unsettledPnl":-2.79856,"markPrice":1816.2,"timestamp":1685429350571,"marginMode":"CROSS"},
        {"symbol":"PERP_BTC_USDC","positionQty":0,"averageOpenPrice":0,"timestamp":1685429350572},
        {"symbol":"BAD","positionQty":1}]}})"));
    ASSERT_EQ(events.size(), 2u);
    const auto& eth = std::get<events::ev::PositionUpdate>(events[0]);
    EXPECT_EQ(eth.symbol, *exchange::orderly::symbol_from_native("PERP_ETH_USDC"));
    EXPECT_DOUBLE_EQ(eth.position.size, 3.1408);
    EXPECT_DOUBLE_EQ(eth.position.entry_price, 1804.51490427);
    EXPECT_EQ(eth.position.update_ts_ms, 1685429350571);
    EXPECT_DOUBLE_EQ(std::get<events::ev::PositionUpdate>(events[1]).position.size, 0.0);
}

TEST(OrderlyUserFrames, ASingleReportAndFramesWithoutEvents) {
    auto one = user::dispatch(boost::json::parse(
        R"({"topic":"executionreport","ts":1,"data":{"symbol":"PERP_BTC_USDC","clientOrderId":"c","orderId":5,"type":"LIMIT","side":"BUY","quantity":1,"price":1,"executedQuantity":0,"status":"CANCELLED","timestamp":1}})"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::get<events::ev::OrderUpdate>(one[0]).order->status, primitives::OrderStatus::Canceled);
    EXPECT_TRUE(user::dispatch(boost::json::parse(R"({"event":"pong","ts":1})")).empty());
    EXPECT_TRUE(user::dispatch(boost::json::parse(R"({"topic":"executionreport","data":[{"symbol":"BAD"}]})")).empty());
    // The venue's documented error form has no code: its text stands in for one.
    const auto refused = user::auth_answer(
        boost::json::parse(R"({"id":"auth","event":"auth","success":false,"ts":1614141150601,"errorMsg":"auth failed"})"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->accepted);
    EXPECT_EQ(refused->code, "auth failed");
    EXPECT_EQ(refused->msg, "auth failed");
    EXPECT_FALSE(user::auth_answer(boost::json::parse(R"({"event":"subscribe","success":true})")));
}

TEST(OrderlyUserFrames, TheDocumentedOneBrokerReportIsAFill) {
    auto got = user::dispatch(fixture_json("ws_executionreport_single.json"));
    // The order's state first, then its fill.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<events::ev::OrderUpdate>(got[0]).order->status, primitives::OrderStatus::PartiallyFilled);
    const auto& f = *std::get<events::ev::OrderFill>(got[1]).order;
    EXPECT_EQ(f.symbol, (primitives::Symbol{"woo", "usdc"}));
    EXPECT_EQ(f.client_order_id, "testid");
    EXPECT_EQ(f.order_id, "4506424");
    EXPECT_EQ(f.trade_id, "1870568");
    EXPECT_EQ(f.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 6620.6);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 0.3525);
    EXPECT_DOUBLE_EQ(f.filled_size, 720891.2);
    EXPECT_DOUBLE_EQ(f.avg_price, 0.31344);
    EXPECT_DOUBLE_EQ(f.commission_size, 1.98618);
    EXPECT_EQ(f.commission_asset, primitives::Asset("woo"));
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_EQ(f.last_update_ts_ms, 1618757714353);
    // Algo reports are another topic and carry no order of ours.
    EXPECT_TRUE(user::dispatch(boost::json::parse(
                                   R"({"topic":"algoexecutionreport","data":[{"symbol":"PERP_NEAR_USDC","executedQuantity":3}]})"))
                    .empty());
}

// A report that leaves out its fee costs the account's rate, marked so (a copy from the trade list
// that names the fee corrects it); a fee it names, 0 or a rebate included, is the venue's.
TEST(OrderlyUserFrames, AnExecutionWithoutItsFeeIsBookedAtTheRate) {
    struct Case {
        const char* name;
        std::vector<const char*> removed;
        const char* fee;  // replaces "fee" where set
        bool at_rate;
        double commission;
    };
    const Case cases[] = {
        {"fee named", {}, nullptr, false, 1.98618},
        {"fee and asset left out", {"fee", "feeAsset"}, nullptr, true, 0.0},
        {"fee left out", {"fee"}, nullptr, true, 0.0},
        {"an amount without its asset", {"feeAsset"}, nullptr, true, 0.0},
        {"a named fee of 0", {}, "0", false, 0.0},
        {"a rebate", {}, "-0.5", false, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = fixture_json("ws_executionreport_single.json");
        auto& data = frame.as_object().at("data").as_object();
        for (const char* key : c.removed) data.erase(key);
        if (c.fee != nullptr) data["fee"] = boost::json::parse(c.fee);
        const auto got = user::dispatch(frame);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FALSE(std::get<events::ev::OrderUpdate>(got[0]).order->commission_at_rate);
        const auto& f = *std::get<events::ev::OrderFill>(got[1]).order;
        EXPECT_EQ(f.commission_at_rate, c.at_rate);
        EXPECT_DOUBLE_EQ(f.commission_size, c.commission);
        EXPECT_EQ(f.trade_id, "1870568");
    }
}

}  // namespace
}  // namespace corvanite::binance_stream_test::orderly_user_stream_test
