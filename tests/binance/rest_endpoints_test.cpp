#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::binance::rest_endpoints_test {
namespace {

using namespace binance_rest_test;
using primitives::Symbol;
using test_support::HttpResponse;
using test_support::HttpServer;

std::string err(const ApiError& e) { return primitives::debug_text(e); }

template <class T>
std::string outcome(const ApiResult<T>& r) {
    return r ? std::string() : err(r.error());
}

// Every client trades on `venue`; the fixed live spot host of two endpoints is `live_spot`.
class BinanceEndpoints : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(hosts_routed);
        spot.base_url = venue.url();
    }
    void TearDown() override { endpoints::reset(); }

    bool route_hosts() {
        bool ok = true;
        for (const char* key : {"binance.futures.rest", "binance.futures_mm.rest", "binance.futures_testnet.rest",
                                "binance.portfolio.rest"}) {
            ok = ok && endpoints::set_override(key, venue.url()).has_value();
        }
        return ok && endpoints::set_override("binance.spot.rest", live_spot.url()).has_value();
    }

    boost::asio::io_context ctx;
    HttpServer venue;
    HttpServer live_spot;
    bool hosts_routed = route_hosts();  // before the clients below read the table
    BinanceFuturesClient futures = BinanceFuturesClient::create(ctx.get_executor(), hmac_credential());
    BinanceSpotClient spot = BinanceSpotClient::create(ctx.get_executor(), hmac_credential());
    BinancePortfolioClient portfolio = BinancePortfolioClient::create(ctx.get_executor(), hmac_credential());
};

constexpr const char* kTs = "<timestamp>";
constexpr const char* kOrder = R"({"symbol":"BTCUSDT","orderId":42,"side":"BUY","status":"NEW","clientOrderId":"c-1"})";

enum class Host { Venue, LiveSpot };

struct Row {
    const char* name;
    std::function<std::string(BinanceEndpoints&)> call;  // "" on success, else the error
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> params;
    bool signed_;
    Host host;
    const char* answer;
};

TEST_F(BinanceEndpoints, EveryRowSendsItsMethodPathParametersAndSignature) {
    const Symbol btc{"btc", "usdt"};
    primitives::OrderRequest post_only{"c-1", btc, primitives::TimeInForce::PostOnly, 0.001, 25000.5,
                                       primitives::Side::Sell, false};
    const std::vector<Row> rows = {
        {"futures exchange info", [](auto& t) { return outcome(run(t.ctx, futures::get_exchange_info(t.futures))); },
         "GET", "/fapi/v1/exchangeInfo", {}, false, Host::Venue, R"({"symbols":[]})"},
        {"futures book ticker", [](auto& t) { return outcome(run(t.ctx, futures::get_book_ticker(t.futures))); },
         "GET", "/fapi/v1/ticker/bookTicker", {}, false, Host::Venue, "[]"},
        {"futures balance", [](auto& t) { return outcome(run(t.ctx, futures::get_balance(t.futures))); }, "GET",
         "/fapi/v3/balance", {{"timestamp", kTs}}, true, Host::Venue, "[]"},
        {"futures position risk", [](auto& t) { return outcome(run(t.ctx, futures::get_position_risk(t.futures))); },
         "GET", "/fapi/v3/positionRisk", {{"timestamp", kTs}}, true, Host::Venue, "[]"},
        {"futures account", [](auto& t) { return outcome(run(t.ctx, futures::get_account(t.futures))); }, "GET",
         "/fapi/v3/account", {{"timestamp", kTs}}, true, Host::Venue,
         R"({"totalMaintMargin":"0","totalMarginBalance":"0","assets":[]})"},
        {"futures open orders", [](auto& t) { return outcome(run(t.ctx, futures::get_open_orders(t.futures))); },
         "GET", "/fapi/v1/openOrders", {{"timestamp", kTs}, {"recvWindow", "3000"}}, true, Host::Venue, "[]"},
        {"futures commission rate",
         [](auto& t) { return outcome(run(t.ctx, futures::get_commission_rate(t.futures))); }, "GET",
         "/fapi/v1/commissionRate", {{"symbol", "BTCUSDT"}, {"timestamp", kTs}}, true, Host::Venue,
         R"({"symbol":"BTCUSDT","makerCommissionRate":"0.0002","takerCommissionRate":"0.0004"})"},
        {"futures funding income",
         [](auto& t) {
             return outcome(run(t.ctx, futures::get_funding_income(t.futures, 1700000000000, 1700000059999)));
         },
         "GET", "/fapi/v1/income",
         {{"incomeType", "FUNDING_FEE"},
          {"startTime", "1700000000000"},
          {"endTime", "1700000059999"},
          {"limit", "1000"},
          {"timestamp", kTs}},
         true, Host::Venue, "[]"},
        {"futures listen key", [](auto& t) { return outcome(run(t.ctx, futures::create_listen_key(t.futures))); },
         "POST", "/fapi/v1/listenKey", {}, true, Host::Venue, R"({"listenKey":"k"})"},
        {"futures listen key keepalive",
         [](auto& t) { return outcome(run(t.ctx, futures::keepalive_listen_key(t.futures))); }, "PUT",
         "/fapi/v1/listenKey", {}, true, Host::Venue, "{}"},
        {"futures position mode",
         [](auto& t) { return outcome(run(t.ctx, futures::get_position_side_dual(t.futures))); }, "GET",
         "/fapi/v1/positionSide/dual", {{"timestamp", kTs}}, true, Host::Venue, R"({"dualSidePosition":false})"},
        {"futures tradfi agreement",
         [](auto& t) { return outcome(run(t.ctx, futures::sign_tradfi_agreement(t.futures))); }, "POST",
         "/fapi/v1/stock/contract", {{"timestamp", kTs}}, true, Host::Venue, "not even json"},
        {"futures price history",
         [](auto& t) {
             return outcome(run(t.ctx, futures::get_continuous_klines(t.futures, Symbol{"aapl", "usdt"},
                                                                      primitives::InstrumentKind::TradFiPerpetual,
                                                                      1700000000000, 1700000600000, 10)));
         },
         "GET", "/fapi/v1/continuousKlines",
         {{"pair", "AAPLUSDT"},
          {"contractType", "TRADIFI_PERPETUAL"},
          {"interval", "1m"},
          {"startTime", "1700000000000"},
          {"endTime", "1700000600000"},
          {"limit", "10"}},
         false, Host::Venue, "[]"},
        {"spot exchange info", [](auto& t) { return outcome(run(t.ctx, spot::get_exchange_info(t.spot))); }, "GET",
         "/api/v3/exchangeInfo", {}, false, Host::Venue, R"({"symbols":[]})"},
        {"spot book ticker", [](auto& t) { return outcome(run(t.ctx, spot::get_book_ticker(t.spot))); }, "GET",
         "/api/v3/ticker/bookTicker", {}, false, Host::Venue, "[]"},
        {"spot account balances",
         [](auto& t) { return outcome(run(t.ctx, spot::get_account_balances(t.spot, {}))); }, "GET",
         "/api/v3/account", {{"omitZeroBalances", "true"}, {"timestamp", kTs}}, true, Host::Venue,
         R"({"canTrade":true,"balances":[]})"},
        {"spot can trade", [](auto& t) { return outcome(run(t.ctx, spot::check_can_trade(t.spot))); }, "GET",
         "/api/v3/account", {{"omitZeroBalances", "true"}, {"timestamp", kTs}}, true, Host::Venue,
         R"({"canTrade":true,"balances":[]})"},
        {"spot open orders", [](auto& t) { return outcome(run(t.ctx, spot::get_open_orders(t.spot))); }, "GET",
         "/api/v3/openOrders", {{"timestamp", kTs}, {"recvWindow", "5000"}}, true, Host::Venue, "[]"},
        {"spot account value (nothing valued: one request)",
         [](auto& t) {
             auto v = run(t.ctx, spot::get_nav_usdt(t.spot));
             return v == std::optional<double>(0.0) ? std::string() : std::string("not 0");
         },
         "POST", "/sapi/v1/asset/getUserAsset", {{"timestamp", kTs}}, true, Host::LiveSpot, "[]"},
        {"portfolio place",
         [post_only](auto& t) { return outcome(run(t.ctx, portfolio::place_um_order(t.portfolio, post_only))); },
         "POST", "/papi/v1/um/order",
         {{"symbol", "BTCUSDT"},
          {"side", "SELL"},
          {"type", "LIMIT"},
          {"quantity", "0.001"},
          {"price", "25000.5"},
          {"timeInForce", "GTX"},
          {"reduceOnly", "false"},
          {"newClientOrderId", "c-1"},
          {"newOrderRespType", "RESULT"},
          {"timestamp", kTs},
          {"recvWindow", "3000"}},
         true, Host::Venue, kOrder},
        {"portfolio cancel",
         [btc](auto& t) { return outcome(run(t.ctx, portfolio::cancel_um_order(t.portfolio, btc, "c-1"))); },
         "DELETE", "/papi/v1/um/order",
         {{"symbol", "BTCUSDT"}, {"origClientOrderId", "c-1"}, {"timestamp", kTs}, {"recvWindow", "3000"}}, true,
         Host::Venue, kOrder},
        {"portfolio modify",
         [btc](auto& t) {
             return outcome(run(t.ctx, portfolio::modify_um_order(t.portfolio, btc, "c-1", primitives::Side::Buy,
                                                                  24000.25, 0.5)));
         },
         "PUT", "/papi/v1/um/order",
         {{"symbol", "BTCUSDT"},
          {"origClientOrderId", "c-1"},
          {"side", "BUY"},
          {"quantity", "0.5"},
          {"price", "24000.25"},
          {"timestamp", kTs},
          {"recvWindow", "3000"}},
         true, Host::Venue, kOrder},
        {"portfolio balance", [](auto& t) { return outcome(run(t.ctx, portfolio::get_balance(t.portfolio))); },
         "GET", "/papi/v1/balance", {{"timestamp", kTs}}, true, Host::Venue, "[]"},
        {"portfolio position risk",
         [](auto& t) { return outcome(run(t.ctx, portfolio::get_um_position_risk(t.portfolio))); }, "GET",
         "/papi/v1/um/positionRisk", {{"timestamp", kTs}}, true, Host::Venue, "[]"},
        {"portfolio open orders",
         [](auto& t) { return outcome(run(t.ctx, portfolio::get_um_open_orders(t.portfolio))); }, "GET",
         "/papi/v1/um/openOrders", {{"timestamp", kTs}, {"recvWindow", "3000"}}, true, Host::Venue, "[]"},
        {"portfolio listen key",
         [](auto& t) { return outcome(run(t.ctx, portfolio::create_listen_key(t.portfolio))); }, "POST",
         "/papi/v1/listenKey", {}, true, Host::Venue, R"({"listenKey":"k"})"},
        {"portfolio listen key keepalive",
         [](auto& t) { return outcome(run(t.ctx, portfolio::keepalive_listen_key(t.portfolio))); }, "PUT",
         "/papi/v1/listenKey", {}, true, Host::Venue, "{}"},
        {"portfolio account type",
         [](auto& t) { return outcome(run(t.ctx, portfolio::get_account_type(t.portfolio))); }, "GET",
         "/sapi/v1/portfolio/account", {{"timestamp", kTs}}, true, Host::LiveSpot, R"({"accountType":"PM_2"})"},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        venue.clear();
        live_spot.clear();
        HttpServer& target = row.host == Host::Venue ? venue : live_spot;
        HttpServer& other = row.host == Host::Venue ? live_spot : venue;
        target.route(row.method, row.path, HttpResponse::json(200, row.answer));

        const std::int64_t before = utils::now_ms();
        EXPECT_EQ(row.call(*this), "");
        const std::int64_t after = utils::now_ms();

        ASSERT_EQ(target.request_count(), 1u);
        EXPECT_EQ(other.request_count(), 0u);
        const auto req = target.last_request();
        EXPECT_EQ(req.method, row.method);
        EXPECT_EQ(req.path(), row.path);
        ASSERT_TRUE(req.has_query());

        std::string query = req.query();
        std::string signature;
        if (row.signed_) {
            const auto at = query.rfind("&signature=");
            ASSERT_NE(at, std::string::npos);
            signature = query.substr(at + 11);
            query.resize(at);
            EXPECT_EQ(signature, credential::binance_signature(std::nullopt, kDocSecret, query));
            EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), kDocApiKey);
        } else {
            EXPECT_EQ(query.find("signature"), std::string::npos);
            EXPECT_FALSE(req.headers.has("X-MBX-APIKEY"));
        }

        const auto got = split_query(query);
        ASSERT_EQ(got.size(), row.params.size()) << query;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, row.params[i].first) << i;
            if (row.params[i].second == kTs) {
                const std::int64_t ts = std::stoll(got[i].second);
                EXPECT_GE(ts, before);
                EXPECT_LE(ts, after);
                EXPECT_EQ(std::to_string(ts), got[i].second);
            } else {
                EXPECT_EQ(got[i].second, row.params[i].second) << got[i].first;
            }
        }
    }
}

TEST_F(BinanceEndpoints, AccountValueOnTestnetSendsNothing) {
    endpoints::reset();
    auto testnet = BinanceSpotClient::create_testnet(ctx.get_executor(), hmac_credential());
    EXPECT_EQ(run(ctx, spot::get_nav_usdt(testnet)), std::nullopt);
    EXPECT_EQ(venue.request_count() + live_spot.request_count(), 0u);
}

TEST_F(BinanceEndpoints, AccountValueSumsBtcValuationsAtTheBtcPrice) {
    log::Capture logs;
    live_spot.route("POST", "/sapi/v1/asset/getUserAsset",
                    HttpResponse::json(200, R"([{"asset":"BTC","btcValuation":"0.5"},
                                                {"asset":"ETH","btcValuation":"0.25"},
                                                {"asset":"X"},
                                                {"asset":"Y","btcValuation":1},
                                                {"asset":"Z","btcValuation":"abc"},
                                                {"asset":"N","btcValuation":"nan"}])"));
    live_spot.route("GET", "/api/v3/ticker/price", HttpResponse::json(200, R"({"symbol":"BTCUSDT","price":"40000"})"));
    EXPECT_EQ(run(ctx, spot::get_nav_usdt(spot)), std::optional<double>(30000.0));
    ASSERT_EQ(live_spot.request_count(), 2u);
    EXPECT_EQ(live_spot.request(1).target, "/api/v3/ticker/price?symbol=BTCUSDT");
    EXPECT_FALSE(live_spot.request(1).headers.has("X-MBX-APIKEY"));
    EXPECT_EQ(venue.request_count(), 0u);
    EXPECT_TRUE(logs.at_least(log::Level::Warn).empty());
}

TEST_F(BinanceEndpoints, AccountValueFailuresWarnAndGiveNothing) {
    struct Case {
        const char* name;
        HttpResponse assets;
        std::optional<HttpResponse> price;
        const char* warning;
        const char* err_holds;
    };
    const Case cases[] = {
        {"assets not an array", HttpResponse::json(200, R"({"a":1})"), std::nullopt,
         "getUserAsset failed, NAV will be 0", "getUserAsset: expected array"},
        {"assets refused", HttpResponse::json(400, R"({"code":-1022,"msg":"Signature invalid."})"), std::nullopt,
         "getUserAsset failed, NAV will be 0", "Signature invalid."},
        {"price refused", HttpResponse::json(200, R"([{"btcValuation":"1"}])"),
         HttpResponse::json(500, R"({"code":-1016,"msg":"down"})"), "BTCUSDT price fetch failed, NAV will be 0",
         "ServiceUnavailable"},
        {"price missing", HttpResponse::json(200, R"([{"btcValuation":"1"}])"),
         HttpResponse::json(200, R"({"price":40000})"), "BTCUSDT price fetch failed, NAV will be 0",
         "missing price in BTCUSDT ticker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        live_spot.route("POST", "/sapi/v1/asset/getUserAsset", c.assets);
        if (c.price) live_spot.route("GET", "/api/v3/ticker/price", *c.price);
        EXPECT_EQ(run(ctx, spot::get_nav_usdt(spot)), std::nullopt);
        const auto warned = logs.find(c.warning, log::Level::Warn);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].field("err").find(c.err_holds), std::string::npos) << warned[0].field("err");
    }
}

TEST_F(BinanceEndpoints, CanTradeOnlyWithTheJsonValueTrue) {
    struct Case {
        const char* body;
        bool ok;
    };
    const Case cases[] = {
        {R"({"canTrade":true})", true},
        {R"({"canTrade":false})", false},
        {R"({"canTrade":"true"})", false},
        {R"({"canTrade":1})", false},
        {R"({})", false},
        {R"([])", false},
    };
    for (const auto& c : cases) {
        venue.route("GET", "/api/v3/account", HttpResponse::json(200, c.body));
        auto r = run(ctx, spot::check_can_trade(spot));
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        if (!r) {
            EXPECT_EQ(r.error(), ApiError::api(0, std::string(spot::kCannotTradeMessage))) << c.body;
        }
    }
    venue.route("GET", "/api/v3/account", HttpResponse::json(401, R"({"code":-2015,"msg":"Invalid API-key."})"));
    auto refused = run(ctx, spot::check_can_trade(spot));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ApiError::api(-2015, "Invalid API-key."));
}

TEST_F(BinanceEndpoints, SpotAccountGivesBalancesAndBasePositions) {
    venue.route("GET", "/api/v3/account", HttpResponse::json(200, R"({"balances":[
        {"asset":"BTC","free":"0.4","locked":"0.1"},
        {"asset":"USDT","free":"100","locked":"0"}]})"));
    auto r = run(ctx, spot::get_account_balances(spot, {Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}}));
    ASSERT_TRUE(r) << err(r.error());
    EXPECT_EQ(r->balances.size(), 2u);
    ASSERT_EQ(r->balances.count(primitives::Asset("btc")), 1u);
    EXPECT_DOUBLE_EQ(r->balances.at(primitives::Asset("btc")).amount, 0.5);
    ASSERT_EQ(r->positions.size(), 1u);
    EXPECT_DOUBLE_EQ(r->positions.at(Symbol{"btc", "usdt"}).size, 0.5);

    venue.route("GET", "/api/v3/account", HttpResponse::json(429, "").with_header("Retry-After", "3"));
    auto limited = run(ctx, spot::get_account_balances(spot, {Symbol{"btc", "usdt"}}));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), ApiError::rate_limited(3000));
}

TEST_F(BinanceEndpoints, PortfolioAccountTypeIsOneOfThreeExactTexts) {
    using T = portfolio::PortfolioAccountType;
    struct Case {
        const char* body;
        ApiResult<T> want;
    };
    const Case cases[] = {
        {R"({"accountType":"PM_1"})", T::Pm1},
        {R"({"accountType":"PM_2"})", T::Pm2},
        {R"({"accountType":"PM_3"})", T::Pm3},
        {R"({"accountType":"PM_4"})", tl::unexpected(ApiError::parse("unknown accountType: PM_4"))},
        {R"({"accountType":"pm_2"})", tl::unexpected(ApiError::parse("unknown accountType: pm_2"))},
        {R"({"accountType":"PM_2 "})", tl::unexpected(ApiError::parse("unknown accountType: PM_2 "))},
        {R"({"accountType":2})", tl::unexpected(ApiError::parse("missing accountType"))},
        {R"({})", tl::unexpected(ApiError::parse("missing accountType"))},
        {R"([])", tl::unexpected(ApiError::parse("missing accountType"))},
    };
    for (const auto& c : cases) {
        live_spot.route("GET", "/sapi/v1/portfolio/account", HttpResponse::json(200, c.body));
        EXPECT_EQ(run(ctx, portfolio::get_account_type(portfolio)), c.want) << c.body;
    }
    EXPECT_EQ(venue.request_count(), 0u);
}

}  // namespace
}  // namespace corvanite::binance::rest_endpoints_test
