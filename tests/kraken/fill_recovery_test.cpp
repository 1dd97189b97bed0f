// Fills missed while a Kraken private feed was away are read back over REST: futures fills and
// spot TradesHistory, only the executor's symbols and only since the last fill seen, each
// with the venue's trade id so that one already pushed is not counted twice.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/kraken/stream_frames.hpp"
#include "exchange_lib/api/kraken/trades.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "tests/binance/stream_fixture.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::kraken_test::fill_recovery_test {
namespace {

using namespace binance_stream_test;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

// Kraken's documented fills answer: newest first, symbols in lower case.
constexpr std::string_view kFills = R"({"result":"success","fills":[
 {"fill_id":"F3","symbol":"pf_xbtusd","side":"sell","order_id":"O2","cliOrdId":"C2","size":0.2,"price":64010,"fillTime":"2024-05-01T12:00:03.000Z","fillType":"taker"},
 {"fill_id":"F2","symbol":"PF_ETHUSD","side":"buy","order_id":"O9","size":1,"price":3000,"fillTime":"2024-05-01T12:00:02.000Z","fillType":"maker"},
 {"fill_id":"F1","symbol":"PF_XBTUSD","side":"buy","order_id":"O1","cliOrdId":"C1","size":0.5,"price":64000,"fillTime":"2024-05-01T12:00:01.000Z","fillType":"maker"},
 {"fill_id":"F0","symbol":"PF_XBTUSD","side":"buy","order_id":"O0","size":9,"price":1,"fillTime":"2024-05-01T11:00:00.000Z","fillType":"maker"}],
 "serverTime":"2024-05-01T12:00:05.000Z"})";

constexpr std::int64_t kSince = 1714564801000;  // 2024-05-01T12:00:01Z

TEST(KrakenFillRecovery, FuturesReadsTheAccountsFillsOnceForAllSymbols) {
    runtime::TestClock clock;
    Pool pool;
    Executor exec;
    HttpServer rest;
    rest.route("GET", "/derivatives/api/v3/fills", HttpResponse::json(200, std::string(kFills)));
    api_module::ApiModule api(api_module::kraken::new_adapter(futures_at(pool.ex(), rest.url()), exec.tx(), pool.ex()));
    // The pause's end is fixed when the read-back is asked for.
    api.recover_fills({Symbol{"btc", "usd"}}, kSince, true);
    clock.advance(2s);
    ASSERT_TRUE(exec.wait_for(2));
    // Its end mark follows every fill it posted.
    ASSERT_TRUE(eventually([&] {
        exec.drain();
        return exec.read_backs_done == 1;
    }));
    ASSERT_EQ(exec.seen.size(), 2u);
    EXPECT_EQ(rest.request_count(), 1u);
    EXPECT_TRUE(rest.request(0).headers.has("Authent"));
    const auto& first = *std::get<events::ev::OrderFill>(exec.seen[0]).order;
    const auto& second = *std::get<events::ev::OrderFill>(exec.seen[1]).order;
    EXPECT_EQ(first.trade_id, "F1");  // oldest first
    EXPECT_EQ(first.client_order_id, "C1");
    EXPECT_TRUE(first.trade_is_maker_side);
    EXPECT_EQ(first.info_source, primitives::InfoSource::QueryOrderApi);
    EXPECT_EQ(second.trade_id, "F3");
    EXPECT_EQ(second.side, primitives::Side::Sell);
    EXPECT_DOUBLE_EQ(second.last_executed_size, 0.2);
}

TEST(KrakenFillRecovery, SpotTradesHistoryFromTheLastFillByPairName) {
    const std::string doc = R"({"error":[],"result":{"trades":{
 "THVRQM-33VKH-UCI7BS":{"ordertxid":"OQCLML-BW3P3-BUCMWZ","postxid":"TKH2SE-M7IF5-CFI7LT","pair":"XXBTZUSD","time":1714564802.5,"type":"buy","ordertype":"limit","price":"64000.0","cost":"32000.0","fee":"51.2","vol":"0.5","margin":"0.0","misc":"","maker":true},
 "TCWJEG-FL4SZ-3FKGH6":{"ordertxid":"OX","pair":"XETHZUSD","time":1714564803,"type":"sell","price":"3000","fee":"1","vol":"1"},
 "TOLD00-00000-000000":{"ordertxid":"OY","pair":"XBTUSD","time":1714560000,"type":"sell","price":"1","fee":"0","vol":"1"}},"count":3}})";
    kraken::parsers_spot::AssetMap assets{{"XXBT", "btc"}, {"ZUSD", "usd"}, {"XETH", "eth"}};
    auto fills = kraken::parsers_spot::parse_trades_history(json(doc), assets, {Symbol{"btc", "usd"}}, kSince);
    ASSERT_TRUE(fills.has_value());
    ASSERT_EQ(fills->size(), 1u);
    const auto& f = fills->front();
    EXPECT_EQ(f.trade_id, "THVRQM-33VKH-UCI7BS");
    EXPECT_EQ(f.order_id, "OQCLML-BW3P3-BUCMWZ");
    EXPECT_EQ(f.last_update_ts_ms, 1714564802500);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.5);
    EXPECT_TRUE(f.trade_is_maker_side);
    EXPECT_FALSE(kraken::parsers_spot::parse_trades_history(json(R"({"error":[],"result":{}})"), assets, {}, 0));
}

// The spot account's TradesHistory holds its margin trades too: each fill read back names its
// product from the trade's own fields, so the spot executor never books a margin fill.
TEST(KrakenFillRecovery, SpotTradesHistoryNamesMarginTrades) {
    using primitives::Product;
    kraken::parsers_spot::AssetMap assets{{"XXBT", "btc"}, {"ZUSD", "usd"}};
    auto fills = kraken::parsers_spot::parse_trades_history(fixture_json("spot_trades_history_margin.json"), assets,
                                                            {Symbol{"btc", "usd"}}, 0);
    ASSERT_TRUE(fills.has_value());
    std::map<std::string, Product> got;
    for (const auto& f : *fills) got.emplace(f.trade_id, f.product);
    const std::map<std::string, Product> want{{"THVRQM-33VKH-UCI7BS", Product::Spot},   // margin "0.00000"
                                              {"TCWJEG-FL4SZ-3FKGH6", Product::Margin},  // opened a position
                                              {"TZX2WP-XSEOP-FP7WYR", Product::Margin}}; // closed one
    EXPECT_EQ(got, want);

    // Each sign alone: a trade is spot only when none is there.
    struct Case {
        const char* fields;
        Product product;
    };
    const Case cases[] = {
        {R"("margin":"0.00000","misc":"")", Product::Spot},
        {R"("misc":"")", Product::Spot},
        {R"("margin":"12.50000","misc":"")", Product::Margin},
        {R"("margin":"0.00000","misc":"","posstatus":"closed")", Product::Margin},
        {R"("margin":"0.00000","misc":"closing")", Product::Margin},
        {R"("margin":"0.00000","misc":"liquidation,closing")", Product::Margin},
        {R"("margin":"0.00000","misc":"closingx")", Product::Spot},
    };
    for (const Case& c : cases) {
        const std::string doc = std::string(R"({"error":[],"result":{"trades":{"TX":{"ordertxid":"OX","pair":"XXBTZUSD",)") +
                                R"("time":1688667796.8802,"type":"buy","price":"30010.0","fee":"0","vol":"0.02",)" +
                                c.fields + "}},\"count\":1}}";
        auto one = kraken::parsers_spot::parse_trades_history(json(doc), assets, {Symbol{"btc", "usd"}}, 0);
        ASSERT_TRUE(one.has_value()) << c.fields;
        ASSERT_EQ(one->size(), 1u) << c.fields;
        EXPECT_EQ(one->front().product, c.product) << c.fields;
    }
}

// The read-back finds a pushed fill by its trade id: the executions feed's exec_id is the key of
// TradesHistory, and both name the fee in the pair's quote (BTC on ETH/XBT).
TEST(KrakenFillRecovery, SpotPushAndReadBackNameOneTradeAlike) {
    kraken::frames::SpotUserState st;
    auto pushed = st.handle(json(R"({"channel":"executions","type":"update","data":[{"order_id":"OQCLML-BW3P3-BUCMWZ","cl_ord_id":"C1","exec_id":"TZX2WP-XSEOP-FP7WYR","exec_type":"trade","trade_id":40274859,"symbol":"ETH/BTC","side":"buy","last_qty":0.5,"last_price":0.05,"liquidity_ind":"m","cost":0.025,"order_status":"filled","order_type":"limit","timestamp":"2024-05-01T12:00:02.500000Z","fees":[{"asset":"BTC","qty":0.00004}],"cum_qty":0.5,"avg_price":0.05}]})"),
                            {}, 1);
    ASSERT_EQ(pushed.size(), 2u);
    const auto& push = *std::get<events::ev::OrderFill>(pushed[1]).order;
    const std::string doc = R"({"error":[],"result":{"trades":{
 "TZX2WP-XSEOP-FP7WYR":{"ordertxid":"OQCLML-BW3P3-BUCMWZ","postxid":"TKH2SE-M7IF5-CFI7LT","pair":"XETHXXBT","time":1714564802.5,"type":"buy","ordertype":"limit","price":"0.05000","cost":"0.02500000","fee":"0.00004000","vol":"0.50000000","margin":"0.00000","misc":"","trade_id":40274859,"maker":true}},"count":1}})";
    kraken::parsers_spot::AssetMap assets{{"XXBT", "btc"}, {"XETH", "eth"}};
    auto read = kraken::parsers_spot::parse_trades_history(json(doc), assets, {Symbol{"eth", "btc"}}, kSince);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    const auto& back = read->front();
    EXPECT_EQ(back.trade_id, push.trade_id);
    EXPECT_EQ(back.order_id, push.order_id);
    EXPECT_EQ(back.symbol, push.symbol);
    EXPECT_EQ(back.commission_asset, std::optional<primitives::Asset>("btc"));
    EXPECT_EQ(back.commission_asset, push.commission_asset);
    EXPECT_DOUBLE_EQ(back.commission_size, push.commission_size);
    EXPECT_EQ(back.trade_is_maker_side, push.trade_is_maker_side);
}

}  // namespace
}  // namespace corvanite::kraken_test::fill_recovery_test
