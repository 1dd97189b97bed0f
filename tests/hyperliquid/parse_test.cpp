// Hyperliquid reply readers over the venue's documented answers and the edge cases that
// change a trader's numbers: asset indices, spot aliases, NAV, filled sizes, error mapping.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "exchange_lib/api/hyperliquid/parsers.hpp"
#include "tests/support/fixture.hpp"

namespace corvanite::hyperliquid::parsers::parse_test {
namespace {

namespace json = boost::json;
using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::Symbol;

json::value fixture(std::string_view name) { return json::parse(test_support::fixture_text("hyperliquid", name)); }
json::value j(std::string_view text) { return json::parse(text); }

const Symbol kBtc{"btc", "usdc"};
const Symbol kEth{"eth", "usdc"};
const Symbol kPurr{"purr", "usdc"};
const Symbol kHfun{"hfun", "usdc"};

TEST(HyperliquidParse, PerpMetaCountsDelistedElementsInTheIndex) {
    auto meta = parse_perp_meta(fixture("http_meta.json"));
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->asset_indices.at(kBtc), 0u);
    EXPECT_EQ(meta->asset_indices.at(Symbol{"hpos", "usdc"}), 2u);
    EXPECT_FALSE(meta->instruments.contains(Symbol{"loom", "usdc"}));
    EXPECT_EQ(meta->coins_by_symbol.at(kEth), "ETH");
    EXPECT_EQ(meta->symbols_by_coin.at("BTC"), kBtc);
    const auto& eth = meta->instruments.at(kEth);
    EXPECT_DOUBLE_EQ(eth.lot_size, 0.0001);
    EXPECT_DOUBLE_EQ(eth.tick_size, 0.01);
    EXPECT_EQ(eth.instrument.kind, InstrumentKind::Perpetual);
    EXPECT_EQ(eth.price_sig_figs, 5u);
    EXPECT_DOUBLE_EQ(eth.min_notional, 10.0);
    const auto& hpos = meta->instruments.at(Symbol{"hpos", "usdc"});
    EXPECT_DOUBLE_EQ(hpos.lot_size, 1.0);
    EXPECT_DOUBLE_EQ(hpos.tick_size, 0.000001);

    // A delisted first element: the next one is asset 1, not 0.
    auto shifted = parse_perp_meta(
        j(R"({"universe":[{"name":"OLD","szDecimals":2,"isDelisted":true},{"name":"BTC","szDecimals":3},{"name":7}]})"));
    EXPECT_EQ(shifted->asset_indices.at(kBtc), 1u);
    EXPECT_DOUBLE_EQ(shifted->instruments.at(kBtc).lot_size, 0.001);
    EXPECT_DOUBLE_EQ(shifted->instruments.at(kBtc).tick_size, 0.001);
    EXPECT_EQ(shifted->instruments.size(), 1u);
    EXPECT_EQ(parse_perp_meta(j("{}")).error(), ApiError::parse("missing universe"));
}

TEST(HyperliquidParse, SpotMetaPairsAndTheirAliases) {
    auto meta = parse_spot_meta(fixture("http_spot_meta.json"));
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->asset_indices.at(kPurr), 10000u);
    EXPECT_EQ(meta->symbols_by_coin.at("PURR/USDC"), kPurr);
    EXPECT_EQ(meta->symbols_by_coin.at("@0"), kPurr);
    EXPECT_EQ(meta->symbols_by_coin.at("@1"), kHfun);
    EXPECT_EQ(meta->coins_by_symbol.at(kHfun), "@1");
    const auto& hfun = meta->instruments.at(kHfun);
    EXPECT_EQ(hfun.instrument.kind, InstrumentKind::Spot);
    EXPECT_DOUBLE_EQ(hfun.lot_size, 0.01);
    EXPECT_DOUBLE_EQ(hfun.tick_size, 0.000001);

    // Index 5 is asset 10005, found under its name and "@5"; a pair without a name is named
    // after its base token; a pair naming an unknown token is left out.
    auto five = parse_spot_meta(j(R"({"tokens":[{"name":"USDC","szDecimals":8,"index":0},{"name":"BTC","szDecimals":5,"index":3},
        {"name":"UBTC","szDecimals":5,"index":4}],
        "universe":[{"name":"BTC/USDC","tokens":[3,0],"index":5},{"tokens":[4,0],"index":6},{"name":"X","tokens":[9,0],"index":7}]})"));
    ASSERT_TRUE(five);
    EXPECT_EQ(five->asset_indices.at(Symbol{"btc", "usdc"}), 10005u);
    EXPECT_EQ(five->symbols_by_coin.at("@5"), (Symbol{"btc", "usdc"}));
    EXPECT_EQ(five->symbols_by_coin.at("BTC/USDC"), (Symbol{"btc", "usdc"}));
    EXPECT_EQ(five->symbols_by_coin.at("UBTC"), (Symbol{"ubtc", "usdc"}));
    EXPECT_EQ(five->asset_indices.size(), 2u);
    EXPECT_EQ(parse_spot_meta(j(R"({"universe":[]})")).error(), ApiError::parse("missing tokens"));
    EXPECT_EQ(parse_spot_meta(j(R"({"tokens":[]})")).error(), ApiError::parse("missing universe"));
}

TEST(HyperliquidParse, MidsNameCoinsThroughTheMap) {
    const CoinMap coins = {{"@1", kHfun}, {"PURR/USDC", kPurr}};
    auto mids = parse_all_mids(j(R"({"BTC":"65000.5","@1":"12.5","@2":"3.0","PURR/USDC":"0.2","ETH":3000,"SOL":"nan"})"), coins);
    ASSERT_TRUE(mids);
    EXPECT_EQ(mids->size(), 3u);
    EXPECT_DOUBLE_EQ(mids->at(kBtc), 65000.5);
    EXPECT_DOUBLE_EQ(mids->at(kHfun), 12.5);
    EXPECT_DOUBLE_EQ(mids->at(kPurr), 0.2);
    EXPECT_EQ(parse_all_mids(j("[]"), coins).error(), ApiError::parse("expected object"));
}

TEST(HyperliquidParse, DecimalsMustBeStrings) {
    EXPECT_EQ(get_f64(j(R"({"x":1.5})"), "x").error(), ApiError::parse("missing x"));
    EXPECT_EQ(get_f64(j(R"({"x":null})"), "x").error(), ApiError::parse("missing x"));
    auto bad = get_f64(j(R"({"x":"1.5.5"})"), "x");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("invalid x: ")) << bad.error().text();
    EXPECT_DOUBLE_EQ(*get_f64(j(R"({"x":"-0.25"})"), "x"), -0.25);
}

TEST(HyperliquidParse, OpenOrders) {
    auto orders = parse_open_orders(fixture("http_frontend_open_orders.json"), {});
    ASSERT_TRUE(orders) << orders.error().message();
    ASSERT_EQ(orders->size(), 2u);
    const auto& btc = (*orders)[0];
    EXPECT_EQ(btc.symbol, kBtc);
    EXPECT_EQ(btc.side, primitives::Side::Sell);
    EXPECT_EQ(btc.order_id, "91490942");
    EXPECT_EQ(btc.client_order_id, "");
    EXPECT_EQ(btc.time_in_force, primitives::TimeInForce::Gtc);  // "tif": null
    EXPECT_EQ(btc.status, primitives::OrderStatus::New);
    EXPECT_DOUBLE_EQ(btc.filled_size, 0.0);
    EXPECT_EQ(btc.create_ts_ms, 1681247412573);
    const auto& purr = (*orders)[1];
    EXPECT_EQ(purr.symbol, kPurr);  // not in the map: split at "/"
    EXPECT_DOUBLE_EQ(purr.filled_size, 6.0);
    EXPECT_EQ(purr.status, primitives::OrderStatus::PartiallyFilled);
    EXPECT_EQ(purr.time_in_force, primitives::TimeInForce::PostOnly);
    EXPECT_EQ(purr.client_order_id, "0x00000000000000000000000000000001");

    // An "@n" coin the map does not know is skipped; one it knows is named.
    const std::string spot = R"([{"coin":"@1","oid":1,"side":"B","limitPx":"1","sz":"1"}])";
    EXPECT_TRUE(parse_open_orders(j(spot), {})->empty());
    EXPECT_EQ((*parse_open_orders(j(spot), {{"@1", kHfun}}))[0].symbol, kHfun);
    EXPECT_EQ(parse_open_orders(j(R"([{"coin":"BTC","oid":-1,"side":"B","limitPx":"1","sz":"1"}])"), {}).error(),
              ApiError::parse("missing oid"));
    EXPECT_EQ(parse_open_orders(j(R"([{"coin":"BTC","oid":1,"side":"b","limitPx":"1","sz":"1"}])"), {}).error(),
              ApiError::parse("invalid side"));
    EXPECT_EQ(parse_open_orders(j("{}"), {}).error(), ApiError::parse("expected order array"));
}

TEST(HyperliquidParse, FeesFundingCandles) {
    auto perp = parse_user_fees(fixture("http_user_fees.json"), InstrumentKind::Perpetual);
    EXPECT_EQ(*perp, (primitives::FeeRate{0.000315, 0.000105}));
    auto spot = parse_user_fees(fixture("http_user_fees.json"), InstrumentKind::Spot);
    EXPECT_EQ(*spot, (primitives::FeeRate{0.00049, 0.00028}));
    EXPECT_EQ(parse_user_fees(j("{}"), InstrumentKind::Spot).error(), ApiError::parse("missing userSpotCrossRate"));

    auto funding = parse_funding_history(fixture("http_user_funding.json"));
    ASSERT_TRUE(funding);
    ASSERT_EQ(funding->size(), 1u);  // the deposit is not funding
    EXPECT_EQ((*funding)[0].symbol, kEth);
    EXPECT_DOUBLE_EQ((*funding)[0].amount, -3.625312);
    EXPECT_EQ((*funding)[0].asset, primitives::Asset("usdc"));
    EXPECT_EQ((*funding)[0].ts_ms, 1681222254710);
    EXPECT_EQ((*funding)[0].tran_id, "0xa166e3fa63c25663024b03f2e0da011a00307e4017465df020210d3d432e7cb8-ETH");

    auto bars = parse_candles(fixture("http_candle_snapshot.json"));
    ASSERT_TRUE(bars);
    EXPECT_EQ((*bars)[0].open_ts_ms, 1681923600000);
    EXPECT_EQ((*bars)[0].close_ts_ms, 1681924499999);
    EXPECT_DOUBLE_EQ((*bars)[0].open, 29295.0);
    EXPECT_DOUBLE_EQ((*bars)[0].quote_volume, 29258.0 * 0.98639);
    EXPECT_EQ(parse_candles(j(R"([{"T":1,"c":"1","v":"1","o":"1","h":"1","l":"1"}])")).error(), ApiError::parse("missing t"));
    EXPECT_EQ(parse_candles(j(R"([{"t":1,"T":2,"c":"1","v":1}])")).error(), ApiError::parse("missing v"));
}

TEST(HyperliquidParse, AccountState) {
    const auto state = fixture("http_clearinghouse_state.json");
    auto balances = parse_account_value(state);
    ASSERT_TRUE(balances);
    ASSERT_EQ(balances->size(), 1u);
    // Account value less the open positions' unrealized PnL.
    EXPECT_DOUBLE_EQ(balances->at(primitives::Asset("usdc")).amount, 13109.482328 + 0.0134);
    EXPECT_EQ(balances->at(primitives::Asset("usdc")).update_ts_ms, 1708622398623);
    auto positions = parse_positions(state);
    EXPECT_EQ(positions->at(kEth), (primitives::Position{0.0335, 2986.3, 1708622398623, primitives::Product::Perpetual}));
    EXPECT_DOUBLE_EQ(parse_margin_summary(state)->ratio, 0.0);
    auto cross = cross_unrealized_pnl(state);
    EXPECT_EQ(*cross, (std::pair<double, bool>{0.0, true}));  // the ETH position is isolated

    auto value = parse_account_value(j(R"({"marginSummary":{"accountValue":"1000"},"assetPositions":[
        {"position":{"coin":"BTC","szi":"0.1","unrealizedPnl":"-50"}},{"position":{"coin":"SOL","szi":"0","unrealizedPnl":"7"}}]})"));
    EXPECT_DOUBLE_EQ(value->at(primitives::Asset("usdc")).amount, 1050.0);
    EXPECT_EQ(parse_account_value(j("{}")).error(), ApiError::parse("missing accountValue"));
    EXPECT_DOUBLE_EQ(parse_margin_summary(j(R"({"marginSummary":{"accountValue":"0"},"crossMaintenanceMarginUsed":"5"})"))->ratio, 0.0);
    EXPECT_DOUBLE_EQ(
        parse_margin_summary(j(R"({"crossMarginSummary":{"accountValue":"200"},"crossMaintenanceMarginUsed":"5"})"))->ratio, 0.025);
    EXPECT_EQ(parse_positions(j(R"({"assetPositions":[{"position":{"coin":"BTC","szi":"0"}}]})"))->size(), 0u);
    EXPECT_EQ(parse_positions(j("{}")).error(), ApiError::parse("missing assetPositions"));

    auto spot = parse_spot_balances(fixture("http_spot_clearinghouse_state.json"), 42);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->size(), 2u);  // the zero HFUN total is left out
    EXPECT_EQ(spot->at(primitives::Asset("purr")), (primitives::Balance{2000.0, 42}));
    const std::vector<Symbol> symbols = {kPurr, kHfun, Symbol{"purr", "usdt"}};
    auto spot_positions = spot_positions_from_balances(*spot, symbols);
    ASSERT_EQ(spot_positions.size(), 1u);
    EXPECT_EQ(spot_positions.at(kPurr), (primitives::Position{2000.0, 0.0, 42, primitives::Product::Spot}));
    EXPECT_EQ(parse_spot_balances(j("{}"), 0).error(), ApiError::parse("missing balances"));
}

TEST(HyperliquidParse, ErrorTextTable) {
    const std::vector<std::pair<std::string, ApiError>> cases = {
        {"Order was never placed, already canceled, or filled.", ApiError::order_not_found()},
        {"Cannot cancel: Already Cancelled", ApiError::order_not_found()},
        {"Post only order would have immediately matched, bbo was 1.0@1.1", ApiError::post_only_rejected()},
        {"Insufficient margin to place order.", ApiError::insufficient_margin()},
        {"Insufficient spot balance asset=10000", ApiError::insufficient_margin()},
        {"Insufficient liquidity", ApiError::api(0, "Insufficient liquidity")},
        {"Rate limit exceeded", ApiError::rate_limited()},
        {"TOO MANY REQUESTS", ApiError::rate_limited()},
        {"Too many cumulative requests sent (1000 > 999) for cumulative volume traded.", ApiError::rate_limited()},
        {"Too many open orders", ApiError::too_many_orders()},
        {"Reached maximum number of open orders", ApiError::too_many_orders()},
        {"Order must have minimum value of $10.", ApiError::api(0, "Order must have minimum value of $10.")},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(map_error_text(text), error) << text;
}

TEST(HyperliquidParse, ExchangeStatusesAndOrderReplies) {
    EXPECT_TRUE(parse_exchange_status(j(R"({"status":"ok","response":{"type":"default"}})")));
    EXPECT_EQ(parse_exchange_status(j(R"({"status":"err","response":{"x":1}})")).error(), ApiError::api(0, "unknown error"));
    EXPECT_EQ(parse_exchange_status(j(R"({"status":"err","response":"User or API Wallet 0xabc does not exist."})")).error(),
              ApiError::api(0, "User or API Wallet 0xabc does not exist."));
    EXPECT_EQ(parse_exchange_status(j(R"({"status":"pending"})")).error(),
              ApiError::parse(R"(invalid exchange status: {"status":"pending"})"));

    auto statuses = parse_order_response(fixture("http_order_statuses.json"));
    ASSERT_TRUE(statuses) << statuses.error().message();
    ASSERT_EQ(statuses->size(), 3u);
    EXPECT_EQ(std::get<HlResting>((*statuses)[0]).oid, 77738308u);
    EXPECT_EQ(std::get<HlFilled>((*statuses)[1]), (HlFilled{77747314, std::nullopt, 0.02, 1891.4}));
    EXPECT_EQ(std::get<HlError>((*statuses)[2]).text, "Order must have minimum value of $10.");
    EXPECT_EQ(std::get<HlError>(*parse_order_status(j(R"("success")"))).text, "unexpected status: success");
    EXPECT_EQ(parse_order_status(j(R"({"resting":{"oid":"1"}})")).error(), ApiError::parse("resting.oid"));
    EXPECT_EQ(parse_order_status(j(R"({"filled":{"oid":1,"totalSz":"1"}})")).error(), ApiError::parse("missing avgPx"));
    EXPECT_EQ(parse_order_status(j(R"({"waiting":{}})")).error(), ApiError::parse(R"(unknown order status: {"waiting":{}})"));
    EXPECT_EQ(parse_order_response(j(R"({"status":"ok","response":{"type":"order"}})")).error(), ApiError::parse("missing statuses"));

    EXPECT_TRUE(parse_cancel_response(fixture("http_cancel_success.json")));
    EXPECT_EQ(parse_cancel_response(j(R"({"status":"ok","response":{"data":{"statuses":["success",{"error":"Order was never placed, already canceled, or filled."}]}}})"))
                  .error(),
              ApiError::order_not_found());
    EXPECT_EQ(parse_cancel_response(j(R"({"status":"ok","response":{"data":{"statuses":[{"error":5}]}}})")).error(),
              ApiError::api(0, "cancel failed"));
}

}  // namespace
}  // namespace corvanite::hyperliquid::parsers::parse_test
