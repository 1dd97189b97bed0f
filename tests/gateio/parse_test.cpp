// Gate.io REST answers read into the shared records: the venue's documented examples, and the
// cases where a field is missing, mistyped or names another mode.
#include <gtest/gtest.h>

#include "exchange_lib/api/gateio/endpoints.hpp"
#include "exchange_lib/api/gateio/parse.hpp"
#include "exchange_lib/api/gateio/parse_common.hpp"
#include "exchange_lib/api/gateio/parse_spot.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "tests/gateio/fixture.hpp"

namespace corvanite::gateio {
namespace {

using namespace gateio_test;
using primitives::ApiError;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};
const Symbol kEthBtc{"eth", "btc"};

TEST(GateioFuturesParse, ContractsKeepTradingContractsInContracts) {
    auto m = parsers::parse_contracts(fixture_json("http_futures_contracts.json"));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->size(), 2u);  // delisting, no "_" and a bad multiplier left out
    const auto& btc = m->at(kBtc);
    EXPECT_EQ(btc.instrument.kind, primitives::InstrumentKind::Perpetual);
    EXPECT_DOUBLE_EQ(btc.tick_size, 0.1);
    EXPECT_DOUBLE_EQ(btc.lot_size, 1.0);
    EXPECT_DOUBLE_EQ(btc.min_order_size, 1.0);
    EXPECT_DOUBLE_EQ(btc.contract_value, 0.0001);
    EXPECT_DOUBLE_EQ(btc.min_notional, 0.0);
    auto no_min = parsers::parse_contracts(json(R"([{"name":"X_USDT","order_price_round":"0.1","quanto_multiplier":"0.0001"}])"));
    EXPECT_DOUBLE_EQ(no_min->at(Symbol{"x", "usdt"}).min_order_size, 1.0);
    EXPECT_EQ(parsers::parse_contracts(json("{}")).error(), ApiError::parse("contracts: expected JSON array"));
}

TEST(GateioFuturesParse, TickersPositionsAccountAndFee) {
    auto t = parsers::parse_tickers(fixture_json("http_futures_tickers.json"), 42);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->at(kBtc), (primitives::BookTicker{34089.7, 34217.9, 100, 1000, std::nullopt, 42}));

    auto p = parsers::parse_positions(fixture_json("http_futures_positions.json"));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);  // the flat ETH position is left out
    EXPECT_EQ(p->at(kBtc), (primitives::Position{-9440, 3779.55, 0}));
    EXPECT_EQ(p->at(Symbol{"sol", "usdt"}), (primitives::Position{3, 0, 0}));  // empty entry price reads 0

    // "update_time" is whole seconds: a change late in that second must not read as older than
    // a push of the same second, so the row stands at its last millisecond.
    struct TimeCase {
        const char* update_time;
        std::int64_t ms;
    };
    for (const TimeCase& c : {TimeCase{"1684994406", 1684994406999}, TimeCase{"1684994406123", 1684994406123},
                              TimeCase{"0", 0}, TimeCase{"-5", 0}, TimeCase{"\"x\"", 0}}) {
        const std::string row = std::string(R"([{"contract":"BTC_USDT","size":2,"update_time":)") + c.update_time + "}]";
        auto timed = parsers::parse_positions(json(row));
        ASSERT_TRUE(timed);
        EXPECT_EQ(timed->at(kBtc).update_ts_ms, c.ms) << c.update_time;
    }

    auto a = parsers::parse_account(fixture_json("http_futures_accounts.json"));
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->at(primitives::Asset::lowercased("usdt")).amount, 9707.803567115145, 1e-9);
    auto single = parsers::parse_account(json(R"({"margin_mode":3,"cross_available":"10","cross_initial_margin":5})"));
    EXPECT_DOUBLE_EQ(single->at(primitives::Asset::lowercased("usdt")).amount, 15);
    EXPECT_EQ(parsers::parse_account(json(R"({"margin_mode":0})")).error(), ApiError::parse("account: missing total"));

    auto fee = parsers::parse_fee(fixture_json("http_wallet_fee.json"));
    EXPECT_EQ(*fee, (primitives::FeeRate{0.0005, -0.0001}));  // the maker rebate stays one
    EXPECT_EQ(parsers::parse_fee(json(R"({"futures_maker_fee":"0"})")).error(),
              ApiError::parse("fee: missing futures_taker_fee"));
}

TEST(GateioFuturesParse, OpenOrders) {
    auto o = parsers::parse_open_orders(fixture_json("http_futures_orders.json"));
    ASSERT_TRUE(o) << o.error().message();
    ASSERT_EQ(o->size(), 2u);  // the order without id is skipped, not the list
    const auto& sell = (*o)[0];
    EXPECT_EQ(sell.order_id, "15675394");
    EXPECT_EQ(sell.client_order_id, "t-1700000000000000001");
    EXPECT_EQ(sell.side, Side::Sell);
    EXPECT_DOUBLE_EQ(sell.size, 10);
    EXPECT_DOUBLE_EQ(sell.filled_size, 6);
    EXPECT_EQ(sell.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(sell.time_in_force, TimeInForce::PostOnly);
    EXPECT_TRUE(sell.reduce_only);
    EXPECT_EQ(sell.create_ts_ms, 1546569968500);
    EXPECT_EQ(sell.last_update_ts_ms, 1546569968500);  // no update_time
    const auto& filled = (*o)[1];
    EXPECT_EQ(filled.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(filled.filled_size, 3);
    EXPECT_EQ(filled.order_type, primitives::OrderType::Market);  // price 0
    EXPECT_EQ(filled.create_ts_ms, 12500);

    auto cancelled = parsers::parse_open_orders(
        json(R"([{"id":"9","contract":"BTC_USDT","size":-10,"left":10,"price":"1","status":"finished","finish_as":"cancelled","tif":"weird"}])"));
    EXPECT_EQ((*cancelled)[0].status, OrderStatus::Canceled);
    EXPECT_DOUBLE_EQ((*cancelled)[0].filled_size, 0);
    EXPECT_EQ((*cancelled)[0].order_id, "9");
    EXPECT_EQ((*cancelled)[0].time_in_force, TimeInForce::other("weird"));
}

TEST(GateioFuturesParse, AccountModeCheck) {
    const std::string margin_tail =
        ") is unsupported — corvanite supports only classic (0) and single_currency (3); switch the account out of "
        "cross-currency/combined/portfolio margin mode";
    const std::string dual =
        "gateio account position_mode=dual is unsupported — corvanite supports one-way (single) mode only; set the "
        "account to one-way";
    struct Case {
        const char* body;
        ApiResult<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {R"({})", 0},
        {R"({"margin_mode":3,"position_mode":"single"})", 3},
        {R"({"margin_mode":0,"in_dual_mode":false})", 0},
        {R"({"margin_mode":1})", tl::unexpected(ApiError::parse("gateio account margin_mode=1 (unknown" + margin_tail))},
        {R"({"margin_mode":2,"margin_mode_name":"cross_currency","position_mode":"dual"})",
         tl::unexpected(ApiError::parse("gateio account margin_mode=2 (cross_currency" + margin_tail))},
        {R"({"in_dual_mode":true})", tl::unexpected(ApiError::parse(dual))},
        {R"({"position_mode":"dual","in_dual_mode":false})", tl::unexpected(ApiError::parse(dual))},
        {R"({"position_mode":"single","in_dual_mode":true})", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(parsers::parse_position_mode(json(k.body)), k.want) << k.body;

    EXPECT_EQ(*parsers::parse_user_id(json(R"({"user":12345})")), "12345");
    EXPECT_EQ(*parsers::parse_user_id(json(R"({"user":"12345"})")), "12345");
    EXPECT_EQ(parsers::parse_user_id(json(R"({"user":1.5})")).error(), ApiError::parse("futures/accounts: missing user"));
}

TEST(GateioSpotParse, CurrencyPairsTickersAccounts) {
    auto m = parsers_spot::parse_currency_pairs(fixture_json("http_spot_currency_pairs.json"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 2u);  // not tradable and mistyped precisions left out
    const auto& eth = m->at(kEth);
    EXPECT_EQ(eth.instrument.kind, primitives::InstrumentKind::Spot);
    // The decimal's own double, as every venue's step is: a binary remainder shows in `check`.
    EXPECT_EQ(eth.tick_size, 0.000001);
    EXPECT_EQ(eth.lot_size, 0.001);
    EXPECT_DOUBLE_EQ(eth.min_order_size, 0.001);
    EXPECT_DOUBLE_EQ(eth.min_notional, 1.0);
    const auto& eth_btc = m->at(kEthBtc);  // a pair quoted in BTC trades like any other
    EXPECT_EQ(eth_btc.tick_size, 0.00001);
    EXPECT_EQ(eth_btc.lot_size, 0.0001);
    EXPECT_EQ(eth_btc.min_order_size, 0.0001);  // no min_base_amount: one lot

    auto t = parsers_spot::parse_tickers(fixture_json("http_spot_tickers.json"), 7);
    EXPECT_EQ(t->at(kEthBtc), (primitives::BookTicker{0.0499, 0.0501, 0, 0, std::nullopt, 7}));

    auto a = parsers_spot::parse_accounts(fixture_json("http_spot_accounts.json"));
    ASSERT_EQ(a->size(), 2u);
    EXPECT_DOUBLE_EQ(a->at(primitives::Asset::lowercased("usdt")).amount, 125.5);
    auto pos = parsers_spot::positions_from_balances(*a, {kEth, kBtc});
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(pos.at(kEth), (primitives::Position{968.8, 0, 0}));
}

TEST(GateioSpotParse, OpenOrdersSkipAnUnreadableOrderOnly) {
    auto o = parsers_spot::parse_open_orders(fixture_json("http_spot_open_orders.json"));
    ASSERT_TRUE(o) << o.error().message();
    ASSERT_EQ(o->size(), 2u);
    const auto& buy = (*o)[0];
    EXPECT_EQ(buy.symbol, kEthBtc);
    EXPECT_EQ(buy.order_id, "12332324");
    EXPECT_EQ(buy.side, Side::Buy);
    EXPECT_DOUBLE_EQ(buy.filled_size, 0.6);
    EXPECT_EQ(buy.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(buy.create_ts_ms, 1548000000000);
    EXPECT_EQ(buy.last_update_ts_ms, 1548000100000);
    const auto& closed = (*o)[1];
    EXPECT_EQ(closed.symbol, kBtc);  // from the group
    EXPECT_EQ(closed.status, OrderStatus::Filled);
    EXPECT_DOUBLE_EQ(closed.filled_size, 0.1);
    EXPECT_EQ(closed.time_in_force, TimeInForce::PostOnly);

    EXPECT_EQ(parsers_spot::parse_order(json(R"({"id":"1","side":"BUY"})"), kBtc).error(),
              ApiError::parse(R"(spot order: bad side Some("BUY"))"));
    EXPECT_EQ(parsers_spot::parse_order(json(R"({"id":"1"})"), kBtc).error(), ApiError::parse("spot order: bad side None"));
    EXPECT_EQ(parsers_spot::parse_order(json(R"({"side":"buy"})"), kBtc).error(), ApiError::parse("spot order: missing id"));
}

TEST(GateioTradesParse, FillsReadBackAsThePrivateStreamGivesThem) {
    auto f = parsers::parse_futures_trades(
        json(R"([{"id":121234231,"create_time":1514764800.123,"contract":"BTC_USDT","order_id":"21893289839","size":-3,"price":"100.123","text":"t-1","fee":"0.01","point_fee":"0","role":"maker"}])"),
        kBtc);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size(), 1u);
    const auto& fill = (*f)[0];
    EXPECT_EQ(fill.trade_id, "121234231");
    EXPECT_EQ(fill.order_id, "21893289839");
    EXPECT_EQ(fill.client_order_id, "t-1");
    EXPECT_EQ(fill.side, Side::Sell);
    EXPECT_DOUBLE_EQ(fill.last_executed_size, 3);
    EXPECT_DOUBLE_EQ(fill.last_executed_price, 100.123);
    EXPECT_DOUBLE_EQ(fill.commission_size, 0.01);
    EXPECT_TRUE(fill.trade_is_maker_side);
    EXPECT_EQ(fill.last_update_ts_ms, 1514764800123);
    EXPECT_EQ(fill.info_source, primitives::InfoSource::QueryOrderApi);

    auto s = parsers::parse_spot_trades(
        json(R"([{"id":"1232893232","create_time":"1548000000","create_time_ms":"1548000000123.456","currency_pair":"ETH_BTC","side":"buy","role":"taker","amount":"0.15","price":"0.03","order_id":"4128442423","fee":"0.0005","fee_currency":"ETH","text":"t-2"}])"),
        kEthBtc);
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ((*s)[0].commission_asset, std::optional<primitives::Asset>(primitives::Asset::lowercased("eth")));
    EXPECT_EQ((*s)[0].last_update_ts_ms, 1548000000123);
    EXPECT_FALSE((*s)[0].trade_is_maker_side);
    // The list is asked of the spot account; its rows name none.
    EXPECT_EQ((*s)[0].product, events::Product::Spot);
}

// An order's answer carries its last change: an answer that an order ended must not read as older
// than the pushes that came before its end.
TEST(GateioOrderTime, AnAnswerCarriesTheOrdersLastChange) {
    struct Case {
        const char* order;
        std::int64_t want;
    };
    for (const Case& c : {Case{R"({"create_time":1700000000.25})", 1700000000250},
                          Case{R"({"create_time":"1700000000","update_time":"1700000001"})", 1700000001000},
                          Case{R"({"create_time":"1700000000","update_time":"1700000001","update_time_ms":"1700000001234"})",
                               1700000001234},
                          Case{R"({"create_time":1700000000.25,"finish_time":1700000002,"finish_time_ms":1700000002345})",
                               1700000002345},
                          Case{R"({"create_time_ms":"1700000000123.456","finish_time":1700000000.1})", 1700000000123},
                          Case{R"({})", 0}}) {
        EXPECT_EQ(detail::order_changed_ms(json(c.order).as_object()), c.want) << c.order;
    }
}

}  // namespace
}  // namespace corvanite::gateio
