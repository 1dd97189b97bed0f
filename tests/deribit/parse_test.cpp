// Deribit REST results read into the shared records, and the queries that send them: which
// instruments are kept, how positions, orders and summaries read, and the spot account's value.
#include <gtest/gtest.h>

#include "exchange_lib/api/deribit/client.hpp"
#include "exchange_lib/api/deribit/parsers.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::deribit {
namespace {

using namespace deribit_test;
using namespace parsers;
using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::Symbol;
using primitives::TimeInForce;
using test_support::HttpResponse;

boost::json::value result_of(std::string_view name) { return fixture_json(name).as_object().at("result"); }

TEST(DeribitParse, InstrumentsKeepActiveLinearPerpetualsAndSpotPairsOnly) {
    InstrumentInfoMap infos;
    NativeNameMap names;
    ASSERT_TRUE(parse_instruments(result_of("http_instruments_future.json"), infos, names));
    // Inverse, dated and inactive instruments are left out.
    ASSERT_EQ(infos.size(), 2u);
    const auto& btc = infos.at(Symbol{"btc", "usdc"});
    EXPECT_EQ(btc.instrument.kind, InstrumentKind::Perpetual);
    EXPECT_EQ(btc.tick_size, 1.0);
    EXPECT_EQ(btc.lot_size, 0.0001);
    EXPECT_EQ(btc.min_order_size, 0.0001);
    EXPECT_EQ(btc.contract_value, 1.0);
    EXPECT_EQ(names.at(Symbol{"btc", "usdc"}), "BTC_USDC-PERPETUAL");
    // No min_trade_amount: the contract size.
    EXPECT_EQ(infos.at(Symbol{"sol", "usdc"}).min_order_size, 0.1);

    ASSERT_TRUE(parse_instruments(result_of("http_instruments_spot.json"), infos, names));
    // The spot pair of the same symbol replaces the perpetual; pairs quoted in BTC or USDT count.
    EXPECT_EQ(infos.at(Symbol{"btc", "usdc"}).instrument.kind, InstrumentKind::Spot);
    EXPECT_EQ(names.at(Symbol{"btc", "usdc"}), "BTC_USDC");
    EXPECT_EQ(names.at(Symbol{"eth", "btc"}), "ETH_BTC");
    EXPECT_EQ(names.at(Symbol{"usdc", "usdt"}), "USDC_USDT");
    EXPECT_EQ(infos.size(), 4u);

    EXPECT_EQ(parse_instruments(json(R"({"a":1})"), infos, names),
              tl::unexpected(ApiError::parse("get_instruments: result is not an array")));
}

TEST(DeribitParse, BookSummariesWithoutATwoSidedQuoteAreLeftOut) {
    BookTickerMap tickers;
    parse_book_summary(result_of("http_book_summary_spot_usdc.json"), tickers);
    ASSERT_EQ(tickers.size(), 1u);
    const auto& t = tickers.at(Symbol{"btc", "usdc"});
    EXPECT_EQ(t.bid, 64001.0);
    EXPECT_EQ(t.ask, 64002.0);
    EXPECT_EQ(t.bid_size, 0.0);
    EXPECT_EQ(t.ts_ms, 1700000000123);
    parse_book_summary(json(R"([{"instrument_name":"ETH_USDC","bid_price":0,"ask_price":3200},{"instrument_name":"X","bid_price":1,"ask_price":2}])"),
                       tickers);
    parse_book_summary(json("{}"), tickers);
    EXPECT_EQ(tickers.size(), 1u);
}

TEST(DeribitParse, SummariesPositionsAndCrossCollateral) {
    // Neither answer names the time its rows stand at: every row is untimed.
    auto balances = parse_account_summaries(result_of("http_account_summaries.json"));
    ASSERT_TRUE(balances);
    EXPECT_EQ(balances->at(primitives::Asset::lowercased("USDC")), (primitives::Balance{12.5, 0}));
    EXPECT_EQ(balances->at(primitives::Asset::lowercased("BTC")), (primitives::Balance{0.5, 0}));
    EXPECT_EQ(balances->at(primitives::Asset::lowercased("ETH")), (primitives::Balance{0.0, 0}));
    EXPECT_EQ(parse_account_summaries(json("{}")),
              tl::unexpected(ApiError::parse("get_account_summaries: missing summaries")));

    auto positions = parse_positions(result_of("http_positions.json"));
    ASSERT_TRUE(positions);
    // |size_currency|, signed by direction; zero and inverse positions left out.
    ASSERT_EQ(positions->size(), 2u);
    EXPECT_EQ(positions->at(Symbol{"btc", "usdc"}), (primitives::Position{0.5, 64000.0, 0, primitives::Product::Perpetual}));
    EXPECT_EQ(positions->at(Symbol{"eth", "usdc"}), (primitives::Position{-0.1, 3000.0, 0, primitives::Product::Perpetual}));

    EXPECT_FALSE(cross_collateral_enabled(result_of("http_account_summaries.json")));
    EXPECT_TRUE(cross_collateral_enabled(json(R"({"summaries":[{"currency":"USDC"},{"currency":"BTC","cross_collateral_enabled":true}]})")));
    EXPECT_FALSE(cross_collateral_enabled(json("{}")));
}

TEST(DeribitParse, OpenOrdersReadStatusTypeAndTimeInForce) {
    auto orders = parse_open_orders(result_of("http_open_orders.json"));
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 3u);
    const auto& a = (*orders)[0];
    EXPECT_EQ(a.symbol, (Symbol{"btc", "usdc"}));
    EXPECT_EQ(a.order_id, "USDC-1234567");
    EXPECT_EQ(a.client_order_id, "cv-1700000000001");
    EXPECT_EQ(a.status, OrderStatus::New);
    EXPECT_EQ(a.time_in_force, TimeInForce::PostOnly);
    EXPECT_EQ(a.create_ts_ms, 1700000000200);
    const auto& b = (*orders)[1];
    EXPECT_EQ(b.side, primitives::Side::Sell);
    EXPECT_EQ(b.status, OrderStatus::PartiallyFilled);
    EXPECT_EQ(b.time_in_force, TimeInForce::Ioc);
    EXPECT_TRUE(b.reduce_only);
    EXPECT_EQ(b.avg_price, 3100.5);
    // A spot pair quoted in BTC is kept; unknown texts stay as Other, no time in force is Gtc.
    const auto& c = (*orders)[2];
    EXPECT_EQ(c.symbol, (Symbol{"eth", "btc"}));
    EXPECT_EQ(c.status, OrderStatus::other("untriggered"));
    EXPECT_EQ(c.order_type, primitives::OrderType::other("stop_limit"));
    EXPECT_EQ(c.time_in_force, TimeInForce::Gtc);
}

class DeribitQueryTest : public ::testing::Test {
protected:
    DeribitQueryTest() {
        api::host_backoff::clear();
        server.route("GET", "/api/v2/public/auth", HttpResponse::json(200, auth_reply("tok", 900)));
    }
    template <class A>
    auto run(A&& op) {
        return runtime::block_on(io.ex(), std::forward<A>(op));
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
    test_support::IoThreads io;
    test_support::HttpServer server;
    DeribitClient c = client_at(io.ex(), server.url());
};

TEST_F(DeribitQueryTest, QueriesAskForTheirKindAndSpotBooksInBothStablecoins) {
    server.route("GET", "/api/v2/public/get_instruments", HttpResponse::json(200, fixture("http_instruments_spot.json")));
    server.route("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDC&kind=spot",
                 HttpResponse::json(200, fixture("http_book_summary_spot_usdc.json")));
    server.route("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDT&kind=spot",
                 HttpResponse::json(200, fixture("http_book_summary_spot_usdt.json")));
    server.route("GET", "/api/v2/private/get_open_orders", HttpResponse::json(200, fixture("http_open_orders.json")));
    ASSERT_TRUE(run(client::get_instruments(c, InstrumentKind::Spot)));
    auto books = run(client::get_book_summary_by_currency(c, InstrumentKind::Spot));
    ASSERT_TRUE(books);
    EXPECT_EQ(books->size(), 2u);
    ASSERT_TRUE(run(client::get_open_orders(c, InstrumentKind::Perpetual)));
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/api/v2/public/get_instruments?currency=any&kind=spot&expired=false",
                             "/api/v2/public/get_book_summary_by_currency?currency=USDC&kind=spot",
                             "/api/v2/public/get_book_summary_by_currency?currency=USDT&kind=spot",
                             "/api/v2/public/auth?grant_type=client_credentials&client_id=" + std::string(kClientId) +
                                 "&client_secret=" + std::string(kClientSecret),
                             "/api/v2/private/get_open_orders?kind=future"}));
}

TEST_F(DeribitQueryTest, CrossCollateralRefusesThePerpetualAccount) {
    server.enqueue("GET", "/api/v2/private/get_account_summaries",
                   HttpResponse::json(200, R"({"result":{"summaries":[{"currency":"ETH","cross_collateral_enabled":true}]}})"));
    auto refused = run(client::get_usdc_cash(c));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "API error 0: " + std::string(client::kCrossCollateralText));
    server.enqueue("GET", "/api/v2/private/get_account_summaries", HttpResponse::json(200, fixture("http_account_summaries.json")));
    EXPECT_TRUE(run(client::get_usdc_cash(c)));
}

TEST_F(DeribitQueryTest, SpotNavPricesBalancesByTheSpotBooksAndIsUnsetWhenAReadFails) {
    server.route("GET", "/api/v2/private/get_account_summaries",
                 HttpResponse::json(200, R"({"result":{"summaries":[{"currency":"USDC","balance":100},{"currency":"BTC","balance":0.5}]}})"));
    server.enqueue("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDC&kind=spot",
                   HttpResponse::json(200, fixture("http_book_summary_spot_usdc.json")));
    server.enqueue("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDT&kind=spot",
                   HttpResponse::json(200, fixture("http_book_summary_spot_usdt.json")));
    EXPECT_EQ(run(client::get_account_state(c)), std::optional<double>(100 + 0.5 * 64001.5));
    // USDC answered, USDT failed: no value at all rather than a partial one.
    server.enqueue("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDC&kind=spot",
                   HttpResponse::json(200, fixture("http_book_summary_spot_usdc.json")));
    server.enqueue("GET", "/api/v2/public/get_book_summary_by_currency?currency=USDT&kind=spot",
                   HttpResponse::json(500, R"({"error":{"code":11094,"message":"internal_server_error"}})"));
    EXPECT_EQ(run(client::get_account_state(c)), std::nullopt);
}

TEST_F(DeribitQueryTest, AnEmptyAccountIsWorthZeroWithoutABookRequest) {
    server.route("GET", "/api/v2/private/get_account_summaries", HttpResponse::json(200, R"({"result":{"summaries":[]}})"));
    EXPECT_EQ(run(client::get_account_state(c)), std::optional<double>(0.0));
    for (const auto& t : targets()) EXPECT_EQ(t.find("get_book_summary"), std::string::npos);
}

TEST_F(DeribitQueryTest, UserTradesAreTheFillsTheyReport) {
    server.route("GET", "/api/v2/private/get_user_trades_by_instrument_and_time",
                 HttpResponse::json(200, fixture("http_user_trades.json")));
    auto fills = run(client::get_user_trades(c, Symbol{"btc", "usdc"}, InstrumentKind::Perpetual, 1700000000000));
    ASSERT_TRUE(fills) << fills.error().message();
    ASSERT_EQ(fills->size(), 2u);
    const auto& maker = (*fills)[0];
    EXPECT_EQ(maker.trade_id, "USDC-2436803");
    EXPECT_EQ(maker.client_order_id, "cv-1700000000001");
    EXPECT_EQ(maker.last_executed_size, 0.05);
    EXPECT_TRUE(maker.trade_is_maker_side);
    EXPECT_EQ(maker.info_source, primitives::InfoSource::QueryOrderApi);
    EXPECT_EQ((*fills)[1].commission_size, 1.6);
    EXPECT_EQ((*fills)[1].commission_asset, primitives::Asset::lowercased("USDC"));
    const auto req = server.last_request().target;
    EXPECT_TRUE(req.starts_with("/api/v2/private/get_user_trades_by_instrument_and_time?instrument_name=BTC_USDC-PERPETUAL&start_timestamp=1700000000000&end_timestamp="))
        << req;
    EXPECT_TRUE(req.ends_with("&count=1000&sorting=asc")) << req;
}

}  // namespace
}  // namespace corvanite::deribit
