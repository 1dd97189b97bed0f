// Bitget stream messages: the login and subscription frames byte for byte, the public pushes of
// both account modes, and the private pushes to events (fees, balances, the positions merge).
#include <cmath>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/market_state/quotes.hpp"
#include "exchange_lib/api/bitget/market_frames.hpp"
#include "exchange_lib/api/bitget/parsers.hpp"
#include "exchange_lib/api/bitget/user_events.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/primitives/exchange/registry.hpp"
#include "tests/bitget/fixture.hpp"

namespace corvanite::bitget_test::stream_messages_test {
namespace {

namespace market = bitget::market;
namespace user = bitget::user;
using market::BitgetMarketTopic;
using primitives::Instrument;
using primitives::InstrumentKind;
using primitives::Symbol;

Instrument perp(std::string base, std::string quote = "usdt") {
    return Instrument{Symbol{std::move(base), std::move(quote)}, InstrumentKind::Perpetual};
}

std::vector<std::string> names(const user::Events& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(events::event_name(e));
    return out;
}

TEST(BitgetLogin, SignatureAndFrameAreByteExact) {
    // printf '1700000000GET/user/verify' | openssl dgst -sha256 -hmac "$SECRET" -binary | base64
    const std::string sign = user::login_sign(kApiSecret, 1700000000);
    EXPECT_EQ(sign, "iN/GVlDpZarjE5NIGS9Lccakwvpv8pWtM5JJRnKwxUo=");
    EXPECT_EQ(sign.size(), 44u);
    EXPECT_EQ(user::login_frame(test_credential(), 1700000000),
              R"({"op":"login","args":[{"apiKey":"bg_4f1e2d3c4b5a69788796a5b4c3d2e1f0","passphrase":"pass phrase 7",)"
              R"("timestamp":"1700000000","sign":"iN/GVlDpZarjE5NIGS9Lccakwvpv8pWtM5JJRnKwxUo="}]})");
}

TEST(BitgetLogin, OnlyCodeZeroAsTextOrIntegerIsAccepted) {
    struct Row {
        const char* frame;
        std::optional<bool> accepted;
    };
    const Row rows[] = {
        {R"({"event":"login","code":0})", true},
        {R"({"event":"login","code":"0"})", true},
        {R"({"event":"login","code":"30005","msg":"bad sign"})", false},
        {R"({"event":"login","code":0.0})", false},
        {R"({"event":"login"})", false},
        {R"({"event":"error","code":30006,"msg":"request too many"})", false},
        {R"({"event":"subscribe","arg":{"channel":"orders"}})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const Row& r : rows) {
        const auto reply = user::login_reply(json(r.frame));
        ASSERT_EQ(reply.has_value(), r.accepted.has_value()) << r.frame;
        if (reply) {
            EXPECT_EQ(reply->accepted, *r.accepted) << r.frame;
        }
    }
    EXPECT_EQ(user::login_reply(json(R"({"event":"login","code":"30005","msg":"bad sign"})"))->code, "30005");
}

TEST(BitgetSubscriptions, PrivateFramesForEachModeAndMarket) {
    EXPECT_EQ(user::subscription_frame(true),
              R"({"op":"subscribe","args":[{"instType":"SPOT","channel":"orders","instId":"default"},)"
              R"({"instType":"SPOT","channel":"fill","instId":"default"},{"instType":"SPOT","channel":"account","coin":"default"}]})");
    const auto futures = json(user::subscription_frame(false)).at("args").as_array();
    ASSERT_EQ(futures.size(), 8u);
    EXPECT_EQ(futures[0].at("instType").as_string(), "USDT-FUTURES");
    EXPECT_EQ(futures[2].at("channel").as_string(), "positions");
    EXPECT_EQ(futures[3].at("coin").as_string(), "default");
    EXPECT_EQ(futures[4].at("instType").as_string(), "USDC-FUTURES");
    EXPECT_EQ(user::uta_subscription_frame(false),
              R"({"op":"subscribe","args":[{"instType":"UTA","topic":"order"},{"instType":"UTA","topic":"fill"},)"
              R"({"instType":"UTA","topic":"position"},{"instType":"UTA","topic":"account"}]})");
    EXPECT_EQ(json(user::uta_subscription_frame(true)).at("args").as_array().size(), 3u);
}

TEST(BitgetSubscriptions, PublicFramesAreSymbolMajorWithTheModesTexts) {
    const std::vector<BitgetMarketTopic> lite{BitgetMarketTopic::Ticker, BitgetMarketTopic::Candle};
    EXPECT_EQ(*market::subscription_frame({perp("btc"), perp("eth", "usdc")}, lite, false, false),
              R"({"op":"subscribe","args":[{"instType":"USDT-FUTURES","channel":"ticker","instId":"BTCUSDT"},)"
              R"({"instType":"USDT-FUTURES","channel":"candle1m","instId":"BTCUSDT"},)"
              R"({"instType":"USDC-FUTURES","channel":"ticker","instId":"ETHPERP"},)"
              R"({"instType":"USDC-FUTURES","channel":"candle1m","instId":"ETHPERP"}]})");
    EXPECT_EQ(*market::subscription_frame({perp("btc"), perp("eth", "usdc")}, lite, false, true),
              R"({"op":"subscribe","args":[{"instType":"usdt-futures","topic":"ticker","symbol":"BTCUSDT"},)"
              R"({"instType":"usdt-futures","topic":"kline","symbol":"BTCUSDT","interval":"1m"},)"
              R"({"instType":"usdc-futures","topic":"ticker","symbol":"ETHPERP"},)"
              R"({"instType":"usdc-futures","topic":"kline","symbol":"ETHPERP","interval":"1m"}]})");
    // Spot: base and quote run together for every quote.
    const auto spot = json(*market::subscription_frame({perp("eth", "btc"), perp("eth", "usdc")},
                                                       {BitgetMarketTopic::Trade, BitgetMarketTopic::Books}, true, false));
    EXPECT_EQ(spot.at("args").at(0).at("instType").as_string(), "SPOT");
    EXPECT_EQ(spot.at("args").at(0).at("channel").as_string(), "trade");
    EXPECT_EQ(spot.at("args").at(2).at("instId").as_string(), "ETHUSDC");
    EXPECT_EQ(json(*market::subscription_frame({perp("eth")}, {BitgetMarketTopic::Trade}, true, true))
                  .at("args").at(0).at("topic").as_string(), "publicTrade");
    EXPECT_FALSE(market::subscription_frame({}, lite, false, false));
    EXPECT_FALSE(market::subscription_frame({perp("btc")}, {}, false, true));
}

TEST(BitgetMarketPushes, VenueExamplesBecomeRecords) {
    auto one = [](const std::string& text, bool spot, bool uta) {
        return market::dispatch(json(text), spot, uta, 5);
    };
    const auto t = one(fixture("ws_ticker.json"), false, false);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].symbol, (Symbol{"btc", "usdt"}));
    EXPECT_EQ(std::get<primitives::BookTicker>(t[0].payload),
              (primitives::BookTicker{27000, 27000.5, 2.71, 8.76, std::nullopt, 1695715383021}));
    const auto u = one(fixture("ws_uta_ticker.json"), false, true);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(std::get<primitives::BookTicker>(u[0].payload).ask, 61501);
    // A spot pair quoted in BTC is known once the symbol list has registered it. The registry is
    // the process's and keeps what earlier tests registered (ETHBTC among them), so the unknown
    // pair is one that nothing registers.
    std::string unlisted = fixture("ws_spot_candle.json");
    unlisted.replace(unlisted.find("\"ETHBTC\""), 8, "\"UNLISTEDBTC\"");
    ASSERT_FALSE(registry::lookup(primitives::Exchange::Bitget, "UNLISTEDBTC"));
    EXPECT_TRUE(one(unlisted, true, false).empty());
    registry::register_symbol(primitives::Exchange::Bitget, "ETHBTC", Symbol{"eth", "btc"});
    const auto c = one(fixture("ws_spot_candle.json"), true, false);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(std::get<primitives::Bar>(c[0].payload),
              (primitives::Bar{0.05215, 0.05222, 0.05211, 0.05219, 2.0314, 0.10596, 1695685500000, 1695685560000}));
}

TEST(BitgetMarketPushes, HandlerEdgeCases) {
    const Symbol btc{"btc", "usdt"};
    // Ticker: a missing price gives nothing (a zero one is read, and market state leaves it
    // out); missing sizes are 0; ts falls back to the message.
    const auto zero = market::parse_ticker(json(R"({"bidPr":"0","askPr":"1"})"), btc, 1, 0);
    ASSERT_TRUE(zero);
    EXPECT_FALSE(market_state::usable_quote(std::get<primitives::BookTicker>(zero->payload)));
    EXPECT_FALSE(market::parse_ticker(json(R"({"bidPr":"1"})"), btc, 1, 0));
    const auto tk = market::parse_ticker(json(R"({"bidPr":"1","askPr":"2"})"), btc, 77, 0);
    ASSERT_TRUE(tk);
    EXPECT_EQ(std::get<primitives::BookTicker>(tk->payload), (primitives::BookTicker{1, 2, 0, 0, std::nullopt, 77}));
    // Candles: seven entries at least; an unreadable volume is 0.
    EXPECT_FALSE(market::parse_candles(json(R"(["1","2","3","1","2","5"])"), btc, 0));
    const auto bar = market::parse_candles(json(R"(["60000","2","3","1","2","x","9"])"), btc, 0);
    ASSERT_TRUE(bar);
    EXPECT_EQ(std::get<primitives::Bar>(bar->payload), (primitives::Bar{2, 3, 1, 2, 0, 9, 60000, 120000}));
    // Trades: exact side text and a time of their own, or the element is skipped.
    const auto trades = market::parse_trades(
        json(R"([{"side":"Sell","price":"1","size":"1","ts":"1"},{"side":"buy","price":"1","size":"1"},)"
             R"({"side":"sell","price":"3","size":"0.5","ts":"9"}])"),
        btc, 0);
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(std::get<primitives::Trade>(trades[0].payload), (primitives::Trade{primitives::Side::Sell, 3, 0.5, 9}));
    // Books: five levels of texts; numbers are not levels; any "books…" channel is a book.
    const auto books = market::dispatch(
        json(R"({"arg":{"channel":"books15","instId":"BTCPERP"},"data":[{"bids":[[1,2]],"asks":[["3","4"]]}],"ts":"8"})"),
        false, false, 0);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].symbol, (Symbol{"btc", "usdc"}));
    const auto& l2 = std::get<primitives::BookL2>(books[0].payload);
    EXPECT_TRUE(l2.is_snapshot);
    EXPECT_EQ(l2.n_level, 5u);
    EXPECT_TRUE(l2.bids.empty());
    EXPECT_EQ(l2.asks.size(), 1u);
    EXPECT_EQ(l2.ts_ms, 8);
    EXPECT_TRUE(market::dispatch(json(R"({"arg":{"channel":"book","instId":"BTCUSDT"},"data":[{}]})"), false, false, 0).empty());
    EXPECT_TRUE(market::dispatch(json(R"({"arg":{"channel":"ticker","instId":"BTCUSDT"},"data":[]})"), false, false, 0).empty());
    // Unified: kline without turnover, trades by S/p/v/T.
    const auto k = market::parse_kline(json(R"({"start":"60000","open":"1","high":"2","low":"0.5","close":"1.5","volume":"3"})"), btc, 0);
    ASSERT_TRUE(k);
    EXPECT_EQ(std::get<primitives::Bar>(k->payload), (primitives::Bar{1, 2, 0.5, 1.5, 3, 0, 60000, 120000}));
    EXPECT_FALSE(market::parse_kline(json(R"({"start":"1","open":"1","high":"2","close":"1"})"), btc, 0));
    EXPECT_EQ(market::parse_trades_uta(json(R"([{"S":"Buy","p":"1","v":"1","T":"1"},{"S":"buy","p":"2","v":"1","T":"4"}])"), btc, 0)
                  .size(), 1u);
}

TEST(BitgetClassicUser, FillFeesOrdersAndAccount) {
    const auto fills = user::dispatch_futures(json(fixture("ws_fill.json")));
    ASSERT_TRUE(fills);
    ASSERT_EQ(fills->size(), 1u);
    const auto& fill = *std::get<events::ev::OrderFill>((*fills)[0]).order;
    EXPECT_NEAR(fill.commission_size, 0.12, 1e-12);
    EXPECT_EQ(fill.commission_asset, primitives::Asset("usdt"));
    EXPECT_EQ(fill.trade_id, "222");
    EXPECT_TRUE(fill.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(fill.last_executed_size, 0.01);
    EXPECT_DOUBLE_EQ(fill.last_executed_price, 51000.5);

    // The venue's own example spells the client id clientOId.
    const auto orders = user::dispatch_futures(json(fixture("ws_orders.json")));
    ASSERT_TRUE(orders);
    const auto& order = *std::get<events::ev::OrderUpdate>((*orders)[0]).order;
    EXPECT_EQ(order.client_order_id, "c-1");
    EXPECT_EQ(order.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_DOUBLE_EQ(order.filled_size, 0.01);
    EXPECT_FALSE(order.reduce_only);

    const auto account = user::dispatch_futures(
        json(R"({"arg":{"instType":"USDT-FUTURES","channel":"account","coin":"default"},)"
             R"("data":[{"marginCoin":"USDT","equity":"100","unrealizedPL":-5},{"marginCoin":"USDC"}],"ts":"42"})"));
    ASSERT_TRUE(account);
    ASSERT_EQ(account->size(), 1u);
    const auto& bal = std::get<events::ev::BalanceUpdate>((*account)[0]);
    EXPECT_EQ(bal.asset, primitives::Asset("usdt"));
    EXPECT_EQ(bal.balance, (primitives::Balance{105, 42}));
}

TEST(BitgetClassicUser, StatusReduceOnlyAndIntegerRules) {
    struct Row {
        const char* entry;
        primitives::OrderStatus status;
        bool reduce_only;
    };
    const Row rows[] = {
        {R"({"instId":"BTCUSDT","status":"partially_filled","accBaseVolume":"0"})", primitives::OrderStatus::PartiallyFilled, false},
        {R"({"instId":"BTCUSDT","status":"odd","accBaseVolume":0.5,"reduceOnly":true})", primitives::OrderStatus::PartiallyFilled, true},
        {R"({"instId":"BTCUSDT","status":"odd","reduceOnly":"YES"})", primitives::OrderStatus::New, true},
        {R"({"instId":"BTCUSDT","status":"cancelled","reduceOnly":"Yes"})", primitives::OrderStatus::Canceled, false},
    };
    for (const Row& r : rows) {
        boost::json::array data{json(r.entry)};
        const auto ev = user::parse_order(data);
        ASSERT_EQ(ev.size(), 1u) << r.entry;
        const auto& o = *std::get<events::ev::OrderUpdate>(ev[0]).order;
        EXPECT_EQ(o.status, r.status) << r.entry;
        EXPECT_EQ(o.reduce_only, r.reduce_only) << r.entry;
        EXPECT_EQ(o.order_type, primitives::OrderType::Limit);
        EXPECT_EQ(o.time_in_force, primitives::TimeInForce::Gtc);
    }
    EXPECT_EQ(user::get_i64(json(R"({"t":"+12"})"), "t"), 12);
    EXPECT_FALSE(user::get_i64(json(R"({"t":1.5})"), "t"));
    EXPECT_FALSE(user::get_i64(json(R"({"t":"1a"})"), "t"));
    // An order on a symbol that does not convert is skipped with a WARN naming it.
    log::Capture cap;
    boost::json::array bad{json(R"({"instId":"BTCUSDC","symbol":"BTCUSDT"})")};
    EXPECT_TRUE(user::parse_order(bad).empty());
    EXPECT_EQ(cap.find("bitget order: unparseable symbol", log::Level::Warn).size(), 1u);
}

TEST(BitgetClassicUser, PositionsMergeClosesWhatASnapshotLacks) {
    user::SymbolSet remembered;
    const auto push = [&](const std::string& type, const std::string& data) {
        return user::handle_futures(json(R"({"arg":{"instType":")" + type + R"(","channel":"positions","instId":"default"},"data":)" +
                                         data + R"(,"ts":1})"),
                                    remembered);
    };
    EXPECT_EQ(names(push("USDT-FUTURES", R"([{"instId":"BTCUSDT","total":"2","holdSide":"short","openPriceAvg":"100"}])")),
              std::vector<std::string>{"PositionUpdate"});
    EXPECT_EQ(names(push("USDC-FUTURES", R"([{"instId":"ETHPERP","total":"1","holdSide":"long"}])")),
              std::vector<std::string>{"PositionUpdate"});
    // A push of two unreadable entries changes nothing (and says so).
    log::Capture cap;
    EXPECT_TRUE(push("USDT-FUTURES", R"([{"instId":"??"},{"total":"1"}])").empty());
    EXPECT_EQ(cap.find("bitget positions push with unreadable entries, not reconciled", log::Level::Warn).size(), 1u);
    // The empty USDT list closes the USDT symbol only, once.
    const auto closed = push("USDT-FUTURES", "[]");
    ASSERT_EQ(closed.size(), 1u);
    const auto& up = std::get<events::ev::PositionUpdate>(closed[0]);
    EXPECT_EQ(up.symbol, (Symbol{"btc", "usdt"}));
    // At the push's own time.
    EXPECT_EQ(up.position, (primitives::Position{0, 0, 1}));
    EXPECT_TRUE(push("USDT-FUTURES", "[]").empty());
    EXPECT_TRUE(remembered.contains(Symbol{"eth", "usdc"}));
    // lower-case usdc-futures is the USDC list: it closes ETHPERP.
    EXPECT_EQ(push("usdc-futures", "[]").size(), 1u);
    // A data object is no snapshot.
    EXPECT_FALSE(user::classify(json(R"({"arg":{"channel":"positions"},"data":{}})")));
}

TEST(BitgetClassicUser, SpotAccountReportsTradedBasesAsPositions) {
    user::BaseMap traded{{primitives::Asset("btc"), Symbol{"btc", "usdt"}}};
    const auto frame = json(R"({"arg":{"instType":"SPOT","channel":"account","coin":"default"},)"
                            R"("data":[{"coin":"BTC","available":"1","frozen":"0.5","uTime":"7"},{"coin":"ETH","available":"2"}]})");
    const auto ev = user::dispatch_spot(frame, traded);
    EXPECT_EQ(names(ev), (std::vector<std::string>{"BalanceUpdate", "PositionUpdate", "BalanceUpdate"}));
    EXPECT_EQ(std::get<events::ev::PositionUpdate>(ev[1]).position, (primitives::Position{1.5, 0, 7}));
    EXPECT_TRUE(user::dispatch_spot(json(R"({"arg":{"channel":"positions"},"data":[{"instId":"BTCUSDT"}]})"), traded).empty());
}

// The classic stream writes a charge negative and a rebate positive, the unified one a charge
// positive: both come out as a charge positive and a maker rebate negative.
TEST(BitgetUser, FeesKeepMakerRebatesAsNegativeCommissions) {
    struct Case {
        const char* name;
        bool uta;
        const char* fee_detail;
        double commission;
    };
    const Case cases[] = {
        {"classic charge", false, R"([{"feeCoin":"USDT","totalFee":"-0.12"}])", 0.12},
        {"classic rebate", false, R"([{"feeCoin":"USDT","totalFee":"0.05"}])", -0.05},
        {"unified charge", true, R"([{"feeCoin":"USDT","fee":"0.12"}])", 0.12},
        {"unified rebate", true, R"([{"feeCoin":"USDT","fee":"-0.05"}])", -0.05},
        {"unified nothing", true, R"([{"feeCoin":"USDT","fee":"0"}])", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double commission = 0.0;
        if (c.uta) {
            boost::json::array fills{json(std::string(R"({"symbol":"BTCUSDT","execId":"e1","execQty":"1","execPrice":"2","execTime":"5","feeDetail":)") +
                                          c.fee_detail + "}")};
            const auto f = user::uta::parse_fill(fills, false);
            ASSERT_EQ(f.size(), 1u);
            commission = std::get<events::ev::OrderFill>(f[0]).order->commission_size;
        } else {
            commission = user::parse_fee_detail(json(std::string(R"({"feeDetail":)") + c.fee_detail + "}")).first;
        }
        EXPECT_NEAR(commission, c.commission, 1e-12);
        EXPECT_FALSE(std::signbit(commission) && commission == 0.0);
    }
}

TEST(BitgetUtaUser, AccountFeesStatusesAndProfit) {
    const auto acct = user::uta::dispatch_futures(json(fixture("ws_uta_account.json")));
    ASSERT_TRUE(acct);
    ASSERT_EQ(acct->size(), 2u);
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>((*acct)[0]).balance.amount, 750);
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>((*acct)[1]).asset, primitives::Asset("usdc"));
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>((*acct)[1]).balance.amount, 200);
    const auto neg = user::uta::dispatch_futures(json(
        R"({"arg":{"topic":"account"},"data":[{"totalEquity":"1000","unrealisedPnl":"1200","coin":[]}]})"));
    EXPECT_EQ(std::get<events::ev::BalanceUpdate>((*neg)[0]).balance.amount, 0);

    boost::json::array fills{json(R"({"symbol":"BTCUSDT","execId":"e1","feeDetail":[{"feeCoin":"USDT","fee":"0.1"},{"fee":"x","totalFee":0.2}],"execQty":"1","execPrice":"2","execTime":"5"})")};
    const auto f = user::uta::parse_fill(fills, false);
    ASSERT_EQ(f.size(), 1u);
    const auto& fill = *std::get<events::ev::OrderFill>(f[0]).order;
    EXPECT_NEAR(fill.commission_size, 0.3, 1e-12);
    EXPECT_EQ(fill.last_update_ts_ms, 5);
    EXPECT_EQ(fill.trade_id, "e1");

    EXPECT_EQ(user::uta::parse_order_status("live", 0.5), primitives::OrderStatus::New);
    EXPECT_EQ(user::uta::parse_order_status(std::nullopt, 0.5), primitives::OrderStatus::PartiallyFilled);
    EXPECT_EQ(user::uta::parse_order_status("filled", 0), primitives::OrderStatus::Filled);
    boost::json::array orders{json(R"({"symbol":"ETHPERP","qty":"1","orderStatus":"cancelled","totalProfit":"3.5","reduceOnly":"yes"})")};
    const auto o = user::uta::parse_order(orders);
    const auto& order = *std::get<events::ev::OrderUpdate>(o[0]).order;
    EXPECT_EQ(order.symbol, (Symbol{"eth", "usdc"}));
    EXPECT_EQ(order.realized_profit, 3.5);
    EXPECT_EQ(order.status, primitives::OrderStatus::Canceled);
    EXPECT_TRUE(order.reduce_only);
    // The account's pushes carry every category: each executor is handed its own market's elements.
    const auto handed = [](std::vector<events::ExecutorEvent> all, events::Product own) {
        std::erase_if(all, [&](const events::ExecutorEvent& e) { return !events::in_scope(e, own); });
        return all;
    };
    const auto mixed = json(R"({"arg":{"instType":"UTA","topic":"order"},"data":[{"category":"spot","symbol":"BTCUSDT","qty":"1"},)"
                            R"({"category":"usdt-futures","symbol":"BTCUSDT","qty":"2"}]})");
    auto read_fut = user::uta::dispatch_futures(mixed);
    ASSERT_TRUE(read_fut);
    const auto fut = handed(std::move(*read_fut), events::Product::Perpetual);
    ASSERT_EQ(fut.size(), 1u);
    EXPECT_EQ(std::get<events::ev::OrderUpdate>(fut[0]).order->size, 2);
    const auto spot = handed(user::uta::dispatch_spot(mixed, {}), events::Product::Spot);
    ASSERT_EQ(spot.size(), 1u);
    EXPECT_EQ(std::get<events::ev::OrderUpdate>(spot[0]).order->size, 1);
    // A spot stream gets no positions.
    EXPECT_TRUE(user::uta::dispatch_spot(json(R"({"arg":{"topic":"position"},"data":[{"symbol":"BTCUSDT"}]})"), {}).empty());
}

// A unified account's position names its entry price openPriceAvg (Bitget's position channel),
// older writings avgPrice: either is the entry, so unrealised PnL is not counted from 0. The
// REST reader and the push reader agree.
TEST(BitgetUtaMessages, PositionEntryPriceFromEitherName) {
    const struct {
        const char* fields;
        double entry;
    } cases[] = {
        {R"("openPriceAvg":"94987.1")", 94987.1},
        {R"("avgPrice":"90500.1")", 90500.1},
        {R"("openPriceAvg":"94987.1","avgPrice":"1")", 94987.1},
        {R"("openPriceAvg":"","avgPrice":"90500.1")", 90500.1},
        {R"("marginMode":"crossed")", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string row = R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","marginCoin":"USDT","posSide":"short",)"
                                R"("total":"0.1","size":"0.1","updatedTime":"1736378720620",)" +
                                std::string(c.fields) + "}";
        const auto rest = bitget::parsers_uta::parse_positions(json(R"({"list":[)" + row + "]}"));
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest.at(Symbol{"btc", "usdt"}).entry_price, c.entry);
        const auto pushed = user::uta::dispatch_futures(json(R"({"arg":{"instType":"UTA","topic":"position"},"data":[)" + row + "]}"));
        ASSERT_TRUE(pushed);
        ASSERT_EQ(pushed->size(), 1u);
        const auto& up = std::get<events::ev::PositionUpdate>((*pushed)[0]);
        EXPECT_EQ(up.position, (primitives::Position{-0.1, c.entry, 1736378720620}));
    }
}

}  // namespace
}  // namespace corvanite::bitget_test::stream_messages_test
