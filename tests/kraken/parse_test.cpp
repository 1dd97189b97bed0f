// Kraken Futures reply readers, from the venue's documented answers and the edge cases that
// decide what an executor sees: tickers without a side, accounts without a flex account, order
// acknowledgements whose status is missing or unknown.
#include <gtest/gtest.h>

#include "exchange_lib/api/kraken/parse.hpp"
#include "exchange_lib/api/kraken/trades.hpp"
#include "tests/kraken/fixture.hpp"

namespace corvanite::kraken::parsers {
namespace {

using namespace kraken_test;
using primitives::ApiError;
using primitives::OrderStatus;
using primitives::TimeInForce;

const Symbol kBtcUsd{"btc", "usd"};

TEST(KrakenFuturesParse, TimeRule) {
    struct Case {
        const char* json;
        std::int64_t want;
    };
    const Case cases[] = {
        {R"("2024-05-01T10:00:00.123Z")", 1714557600123},
        {R"("2024-05-01t10:00:00Z")", 1714557600000},
        {R"("2024-05-01 12:00:00.5+02:00")", 1714557600500},
        {R"("1714557600123")", 1714557600123},
        {R"("+42")", 42},
        {R"("-42")", -42},
        {R"("12a")", 0},
        {R"("")", 0},
        {R"("-")", 0},
        {R"("99999999999999999999")", 0},
        {"1714557600123", 1714557600123},
        {"1.9", 1},
        {"-1.9", -1},
        {"18446744073709551615", 9223372036854775807},
        {"1e300", 9223372036854775807},
        {"null", 0},
        {"true", 0},
        {"[1]", 0},
    };
    for (const auto& c : cases) {
        const auto v = json(c.json);
        EXPECT_EQ(parse_time_ms(&v), c.want) << c.json;
    }
    EXPECT_EQ(parse_time_ms(nullptr), 0);
}

TEST(KrakenFuturesParse, CandlesSecondsOrMillisecondsOldestFirst) {
    auto bars = parse_candles(fixture_json("http_candles.json"), 60000);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->size(), 3u);  // the one without "close" is dropped
    EXPECT_EQ((*bars)[0].open_ts_ms, 1714557600000);  // seconds × 1000
    EXPECT_EQ((*bars)[0].close, 64010.5);
    EXPECT_EQ((*bars)[1].open_ts_ms, 1714557660000);
    EXPECT_EQ((*bars)[1].close_ts_ms, 1714557720000);
    EXPECT_EQ((*bars)[1].volume, 12.5);
    EXPECT_EQ((*bars)[2].volume, 0.0);  // no "volume"
    EXPECT_EQ(parse_candles(json(R"({"result":"success"})"), 60000).error(),
              ApiError::parse("candles: expected `candles` array"));
    // A time past the 64-bit range ends its bar at the top of the range, not before its start.
    const auto far = parse_candles(
        json(R"({"candles":[{"time":17145576600001714557780,"open":"1","high":"1","low":"1","close":"1"}]})"), 60000);
    ASSERT_TRUE(far);
    ASSERT_EQ(far->size(), 1u);
    EXPECT_GE((*far)[0].close_ts_ms, (*far)[0].open_ts_ms);
}

TEST(KrakenFuturesParse, TickersKeepOnlyTwoSidedPfQuotes) {
    auto t = parse_tickers(fixture_json("http_tickers.json"), 777);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 2u);
    const auto& btc = t->at(kBtcUsd);
    EXPECT_EQ(btc.bid, 64020);
    EXPECT_EQ(btc.ask, 64021);
    EXPECT_EQ(btc.bid_size, 0.4);
    EXPECT_EQ(btc.ask_size, 1.25);
    EXPECT_EQ(btc.ts_ms, 777);
    EXPECT_FALSE(btc.seq_num);
    EXPECT_EQ(t->at(Symbol{"eth", "usd"}).bid, 3100.5);  // numbers as strings
    // PF_SOLUSD has no ask and PF_ADAUSD a zero bid: left out, never quoted at 0.
    EXPECT_FALSE(t->count(Symbol{"sol", "usd"}));
    EXPECT_FALSE(t->count(Symbol{"ada", "usd"}));
    EXPECT_EQ(parse_tickers(json("null"), 0).error(), ApiError::parse("tickers: expected `tickers` array"));
}

TEST(KrakenFuturesParse, InstrumentsOnlyTradeablePfWithATick) {
    auto m = parse_instruments(fixture_json("http_instruments.json"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 3u);  // PF_XBTUSD, PF_ETHUSDT, pf_dogeusd
    const auto& btc = m->at(kBtcUsd);
    EXPECT_EQ(btc.instrument.kind, primitives::InstrumentKind::Perpetual);
    EXPECT_EQ(btc.tick_size, 0.5);
    EXPECT_DOUBLE_EQ(btc.lot_size, 0.0001);
    EXPECT_DOUBLE_EQ(btc.min_order_size, 0.0001);
    EXPECT_EQ(btc.contract_value, 1.0);
    const auto& eth = m->at(Symbol{"eth", "usdt"});
    EXPECT_EQ(eth.tick_size, 0.01);
    EXPECT_EQ(eth.lot_size, 100.0);  // precision -2
    EXPECT_EQ(m->at(Symbol{"doge", "usd"}).lot_size, 1.0);  // no precision
    EXPECT_EQ(parse_instruments(json("{}")).error(), ApiError::parse("instruments: expected `instruments` array"));
}

TEST(KrakenFuturesParse, AccountsAndMarginRatio) {
    const auto flex = fixture_json("http_accounts_flex.json");
    EXPECT_EQ(parse_accounts(flex)->at(primitives::Asset("usdt")).amount, 1000);
    EXPECT_DOUBLE_EQ(parse_margin_accounts(flex), 0.05);
    auto no_balance = json(R"({"accounts":{"flex":{"portfolioValue":1200,"totalUnrealized":200,"marginEquity":0}}})");
    EXPECT_EQ(parse_accounts(no_balance)->at(primitives::Asset("usdt")).amount, 1000);
    EXPECT_EQ(parse_margin_accounts(no_balance), 0.0);
    // Without a flex object, the first account carrying "balanceValue".
    auto first = json(R"({"accounts":{"cash":{"balances":{}},"m":{"balanceValue":"7","maintenanceMargin":1,"marginEquity":4}}})");
    EXPECT_EQ(parse_accounts(first)->at(primitives::Asset("usdt")).amount, 7);
    EXPECT_EQ(parse_margin_accounts(first), 0.25);
    const auto none = fixture_json("http_accounts_no_flex.json");
    EXPECT_EQ(parse_accounts(none).error(), ApiError::parse("accounts: no multi-collateral flex account"));
    EXPECT_EQ(parse_margin_accounts(none), 0.0);
    EXPECT_EQ(parse_accounts(json(R"({"accounts":{"flex":{"marginEquity":1}}})")).error(),
              ApiError::parse("accounts: flex account missing balanceValue/portfolioValue"));
}

TEST(KrakenFuturesParse, OpenPositionsSignedSizesAndTimes) {
    auto p = parse_open_positions(fixture_json("http_openpositions.json"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 3u);  // the zero-size one is left out
    EXPECT_EQ(p->at(kBtcUsd).size, -2.0);  // short
    EXPECT_EQ(p->at(kBtcUsd).update_ts_ms, 1714557600123);
    EXPECT_EQ(p->at(Symbol{"eth", "usdt"}).size, 10.0);  // any prefix, delivery date dropped
    EXPECT_EQ(p->at(Symbol{"eth", "usd"}).size, 1.5);
    EXPECT_EQ(p->at(Symbol{"eth", "usd"}).entry_price, 3100);
    EXPECT_EQ(p->at(Symbol{"eth", "usd"}).update_ts_ms, 1714557600123);  // digit string
    EXPECT_TRUE(parse_open_positions(json(R"({"openPositions":[]})"))->empty());
    EXPECT_EQ(parse_open_positions(json("null")).error(),
              ApiError::parse("openpositions: expected `openPositions` array"));
}

// One account holds multi-collateral perpetuals beside inverse and fixed-maturity contracts of
// the same pair: each record names the product its contract prefix says, and the perpetual's
// position is never hidden behind an inverse one of the same symbol.
TEST(KrakenFuturesParse, EveryListNamesTheProductOfItsContract) {
    using primitives::Product;
    auto positions = parse_open_positions(fixture_json("http_openpositions_mixed.json"));
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->at(kBtcUsd).size, 0.01);
    EXPECT_EQ(positions->at(kBtcUsd).product, Product::Perpetual);
    EXPECT_EQ(positions->at(Symbol{"eth", "usd"}).size, 300.0);
    EXPECT_EQ(positions->at(Symbol{"eth", "usd"}).product, Product::Inverse);
    // Whichever of them the list names first.
    auto reversed = parse_open_positions(json(R"({"openPositions":[
        {"side":"short","symbol":"PI_XBTUSD","size":500},{"side":"long","symbol":"PF_XBTUSD","size":0.01},
        {"side":"long","symbol":"FF_XBTUSD_240628","size":3}]})"));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->at(kBtcUsd), (primitives::Position{0.01, 0.0, 0, Product::Perpetual}));

    auto orders = parse_open_orders(fixture_json("http_openorders_mixed.json"));
    ASSERT_TRUE(orders);
    std::vector<std::pair<std::string, Product>> got;
    for (const auto& o : *orders) got.emplace_back(o.client_order_id, o.product);
    const std::vector<std::pair<std::string, Product>> want{
        {"manual-inverse", Product::Inverse}, {"manual-fixed", Product::Futures}, {"stray-perpetual", Product::Perpetual}};
    EXPECT_EQ(got, want);

    auto fills = parse_fills(fixture_json("http_fills_mixed.json"), {kBtcUsd}, 0);
    ASSERT_TRUE(fills);
    got.clear();
    for (const auto& f : *fills) got.emplace_back(f.client_order_id, f.product);
    const std::vector<std::pair<std::string, Product>> want_fills{
        {"manual-inverse", Product::Inverse}, {"manual-fixed", Product::Futures}, {"cv-perp", Product::Perpetual}};
    EXPECT_EQ(got, want_fills);
}

TEST(KrakenFuturesParse, OpenOrders) {
    auto orders = parse_open_orders(fixture_json("http_openorders.json"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 3u);
    const auto& a = (*orders)[0];
    EXPECT_EQ(a.order_id, "59302619-41d2-4f0b-941f-7e7914760ad3");
    EXPECT_EQ(a.client_order_id, "1714557600000");
    EXPECT_EQ(a.side, Side::Sell);
    EXPECT_EQ(a.size, 4.0);
    EXPECT_EQ(a.filled_size, 1.0);
    EXPECT_EQ(a.status, OrderStatus::PartiallyFilled);  // untouched but filled 1
    EXPECT_TRUE(a.reduce_only);
    EXPECT_EQ(a.create_ts_ms, 1714557600000);
    EXPECT_EQ(a.last_update_ts_ms, 1714557900000);
    const auto& b = (*orders)[1];
    EXPECT_EQ(b.status, OrderStatus::New);
    EXPECT_EQ(b.time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(b.order_type, primitives::OrderType::Limit);
    EXPECT_EQ(b.price, 3000);
    const auto& c = (*orders)[2];
    EXPECT_EQ(c.order_id, "c0000000-0000-4000-8000-000000000002");  // "orderId"
    EXPECT_EQ(c.status, OrderStatus::other("somethingNew"));
}

TEST(KrakenFuturesParse, SendStatusTable) {
    struct Case {
        const char* status;
        std::optional<OrderStatus> ack;
        double filled;
        std::optional<ApiError> error;
    };
    const Case cases[] = {
        {"placed", OrderStatus::New, 0, {}},
        {"partiallyFilled", OrderStatus::PartiallyFilled, 0, {}},
        {"filled", OrderStatus::Filled, 0.5, {}},
        {"cancelled", OrderStatus::Canceled, 0, {}},
        {"tooManyOrders", {}, 0, ApiError::too_many_orders()},
        {"postWouldExecute", {}, 0, ApiError::post_only_rejected()},
        // An IOC that found nothing to fill is a refusal with its text, not a post-only one.
        {"iocWouldNotExecute", {}, 0, ApiError::api(0, "sendStatus: iocWouldNotExecute")},
        {"insufficientAvailableFunds", {}, 0, ApiError::insufficient_margin()},
        {"marketSuspended", {}, 0, ApiError::api(0, "sendStatus: marketSuspended")},
        {"", {}, 0, ApiError::api(0, "sendStatus: ")},
    };
    for (const auto& c : cases) {
        const auto doc = json(std::string(R"({"result":"success","sendStatus":{"order_id":"oid","status":")") +
                              c.status + "\"}}");
        auto r = parse_send_status(doc, kBtcUsd, Side::Buy, "123", 0.5, 250.5);
        if (c.ack) {
            ASSERT_TRUE(r) << c.status;
            EXPECT_EQ(r->status, *c.ack) << c.status;
            EXPECT_EQ(r->filled_size, c.filled) << c.status;
            EXPECT_EQ(r->order_id, "oid");
            EXPECT_EQ(r->client_order_id, "123");
            EXPECT_EQ(r->size, 0.5);
            EXPECT_EQ(r->price, 250.5);
            EXPECT_EQ(r->time_in_force, TimeInForce::Gtc);
        } else {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error(), *c.error) << c.status;
        }
    }
    // No status at all: the order's fate is unknown, never an acceptance or a plain refusal.
    EXPECT_EQ(parse_send_status(json(R"({"result":"success"})"), kBtcUsd, Side::Buy, "1", 1, 1).error().kind(),
              ApiError::Parse);
    EXPECT_EQ(parse_send_status(fixture_json("http_sendorder_placed.json"), kBtcUsd, Side::Buy, "123", 0.5, 250.5)
                  ->order_id,
              "179f9af8-e45e-469d-b3e9-2fd4675cb7d0");
}

TEST(KrakenFuturesParse, EditAndCancelStatus) {
    auto edited = parse_edit_status(fixture_json("http_editorder.json"), kBtcUsd, Side::Sell, "123", 0.25, 251);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->order_id, "022774bc-2c4a-4f26-9317-436c8d85746d");  // "orderId"
    EXPECT_EQ(edited->size, 0.25);
    EXPECT_EQ(edited->side, Side::Sell);
    EXPECT_EQ(parse_edit_status(json(R"({"editStatus":{"status":"placed","order_id":"x"}})"), kBtcUsd, Side::Buy,
                                "1", 1, 1)
                  ->order_id,
              "");
    EXPECT_EQ(parse_edit_status(json(R"({"editStatus":{"status":"orderForEditNotFound"}})"), kBtcUsd, Side::Buy, "1",
                                1, 1)
                  .error(),
              ApiError::order_not_found());
    EXPECT_EQ(parse_edit_status(json(R"({"editStatus":{"status":"x"}})"), kBtcUsd, Side::Buy, "1", 1, 1).error(),
              ApiError::api(0, "editStatus: x"));

    auto cancelled = parse_cancel_status(fixture_json("http_cancelorder.json"), kBtcUsd, "123");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, OrderStatus::Canceled);
    EXPECT_EQ(cancelled->order_id, "cb4e34f6-4eb3-4d4b-9724-4c3035b99d47");
    EXPECT_EQ(cancelled->size, 0.0);
    EXPECT_EQ(parse_cancel_status(json(R"({"cancelStatus":{"status":"filled"}})"), kBtcUsd, "1")->status,
              OrderStatus::Filled);
    EXPECT_EQ(parse_cancel_status(json(R"({"cancelStatus":{"status":"notFound"}})"), kBtcUsd, "1").error(),
              ApiError::order_not_found());
    EXPECT_EQ(parse_cancel_status(json(R"({"cancelStatus":{"status":"weird"}})"), kBtcUsd, "1")->status,
              OrderStatus::other("weird"));
    // No cancelStatus: unknown, not a cancel with an empty status.
    EXPECT_EQ(parse_cancel_status(json(R"({"result":"success"})"), kBtcUsd, "1").error().kind(), ApiError::Parse);
}

// An instrument's rates: the tier of the schedule it names for the account's 30-day volume on that
// schedule, in percent on the wire.
TEST(KrakenFuturesParse, FeeRatesFromTheInstrumentsScheduleAndVolume) {
    const auto instruments = fixture_json("http_instruments.json");
    const auto schedules = fixture_json("http_feeschedules.json");
    const auto documented = parse_fee_rates(instruments, schedules, fixture_json("http_feeschedules_volumes.json"));
    ASSERT_TRUE(documented);
    // PF_XBTUSD alone names a schedule; the inverse contract is not this executor's.
    ASSERT_EQ(documented->size(), 1u);
    EXPECT_DOUBLE_EQ(documented->at(kBtcUsd).maker, 0.0002);
    EXPECT_DOUBLE_EQ(documented->at(kBtcUsd).taker, 0.0005);
    struct Case {
        const char* name;
        const char* volumes;
        double maker, taker;
    };
    const Case cases[] = {
        {"the tier the volume reaches", R"({"volumesByFeeSchedule":{"eef90775-995b-4596-9257-0917f6134766":150000.5}})",
         0.00015, 0.0004},
        {"a tier's minimum reached exactly", R"({"volumesByFeeSchedule":{"eef90775-995b-4596-9257-0917f6134766":5000000}})",
         0.0001, 0.00025},
        {"the top tier", R"({"volumesByFeeSchedule":{"eef90775-995b-4596-9257-0917f6134766":250000000}})", 0.0, 0.0001},
        {"no volume on any schedule: from nothing", R"({"volumesByFeeSchedule":{}})", 0.0002, 0.0005},
        {"the volume named as text", R"({"volumesByFeeSchedule":{"eef90775-995b-4596-9257-0917f6134766":"1000000"}})",
         0.000125, 0.0003},
        // The schedule listed first has the volume; the instrument names the other one.
        {"a volume on another schedule only: from nothing",
         R"({"volumesByFeeSchedule":{"7fc4d7c0-464f-4029-a9bb-55856d0c5247":250000000}})", 0.0002, 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_fee_rates(instruments, schedules, json(c.volumes));
        ASSERT_TRUE(got);
        ASSERT_TRUE(got->contains(kBtcUsd));
        EXPECT_NEAR(got->at(kBtcUsd).maker, c.maker, 1e-15);
        EXPECT_NEAR(got->at(kBtcUsd).taker, c.taker, 1e-15);
    }
    // An answer of another shape tells no rate.
    const auto volumes = fixture_json("http_feeschedules_volumes.json");
    EXPECT_EQ(parse_fee_rates(json(R"({"result":"success"})"), schedules, volumes).error(),
              ApiError::parse("instruments: expected `instruments` array"));
    EXPECT_EQ(parse_fee_rates(instruments, json(R"({"result":"success"})"), volumes).error(),
              ApiError::parse("feeschedules: expected feeSchedules array"));
    EXPECT_EQ(parse_fee_rates(instruments, schedules, json(R"({"result":"success"})")).error(),
              ApiError::parse("feeschedules/volumes: expected volumesByFeeSchedule object"));
    const auto one_instrument = json(R"({"instruments":[{"symbol":"PF_XBTUSD","tradeable":true,"feeScheduleUid":"u"}]})");
    const char* infinite = R"({"feeSchedules":[{"uid":"u","tiers":[{"makerFee":"1e999","takerFee":0.05,"usdVolume":0}]}]})";
    EXPECT_EQ(parse_fee_rates(one_instrument, json(infinite), json(R"({"volumesByFeeSchedule":{"u":0}})")).error().kind(),
              ApiError::Parse);
    EXPECT_EQ(parse_fee_rates(one_instrument, json(R"({"feeSchedules":[{"uid":"u","tiers":[{"makerFee":0.02}]}]})"),
                              json(R"({"volumesByFeeSchedule":{"u":0}})"))
                  .error()
                  .kind(),
              ApiError::Parse);
    // A schedule nobody names gives no rate.
    EXPECT_EQ(parse_fee_rates(json(R"({"instruments":[{"symbol":"PF_XBTUSD","tradeable":true,"feeScheduleUid":"v"}]})"),
                              schedules, volumes)
                  .error()
                  .kind(),
              ApiError::Parse);
}

// Two instruments on two schedules, the account trading on both: each takes its own schedule's
// tier, and an executor's one rate is that of its own instruments.
TEST(KrakenFuturesParse, InstrumentsOfTwoSchedulesTakeEachItsOwn) {
    const Symbol eth{"eth", "usd"};
    const auto instruments = json(R"({"result":"success","instruments":[
        {"symbol":"PF_XBTUSD","type":"flexible_futures","tradeable":true,"tickSize":0.5,"contractSize":1,
         "feeScheduleUid":"eef90775-995b-4596-9257-0917f6134766"},
        {"symbol":"PF_ETHUSD","type":"flexible_futures","tradeable":true,"tickSize":0.1,"contractSize":1,
         "feeScheduleUid":"7fc4d7c0-464f-4029-a9bb-55856d0c5247"},
        {"symbol":"PF_SOLUSD","type":"flexible_futures","tradeable":false,"tickSize":0.01,
         "feeScheduleUid":"7fc4d7c0-464f-4029-a9bb-55856d0c5247"}]})");
    const auto rates = parse_fee_rates(instruments, fixture_json("http_feeschedules.json"),
                                       json(R"({"volumesByFeeSchedule":{"7fc4d7c0-464f-4029-a9bb-55856d0c5247":1000000,
                                                "eef90775-995b-4596-9257-0917f6134766":150000.5}})"));
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->size(), 2u);  // the instrument not trading is left out
    EXPECT_NEAR(rates->at(kBtcUsd).maker, 0.00015, 1e-15);
    EXPECT_NEAR(rates->at(kBtcUsd).taker, 0.0004, 1e-15);
    EXPECT_NEAR(rates->at(eth).maker, 0.000125, 1e-15);
    EXPECT_NEAR(rates->at(eth).taker, 0.0003, 1e-15);

    struct Case {
        const char* name;
        std::vector<Symbol> own;
        double maker, taker;
    };
    const Case cases[] = {
        {"its one instrument", {kBtcUsd}, 0.00015, 0.0004},
        {"the other", {eth}, 0.000125, 0.0003},
        {"instruments of both: the higher of each", {eth, kBtcUsd}, 0.00015, 0.0004},
        {"one not listed beside a listed one", {Symbol{"sol", "usd"}, eth}, 0.000125, 0.0003},
        {"none listed: every instrument counts", {Symbol{"sol", "usd"}}, 0.00015, 0.0004},
        {"no symbols yet: every instrument counts", {}, 0.00015, 0.0004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = rate_for(*rates, c.own);
        ASSERT_TRUE(got);
        EXPECT_NEAR(got->maker, c.maker, 1e-15);
        EXPECT_NEAR(got->taker, c.taker, 1e-15);
    }
    EXPECT_FALSE(rate_for({}, {kBtcUsd}));
}

}  // namespace
}  // namespace corvanite::kraken::parsers
