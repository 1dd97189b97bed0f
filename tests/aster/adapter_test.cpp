// The Aster adapter behind ApiModule: admission (100 per 10 s, 1200 a minute), orders as
// signed REST requests with Binance's forms on Aster's paths, and the query tasks' events,
// against the loopback REST server.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/aster.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"

namespace corvanite::api_module::aster_adapter_test {
namespace {

using namespace std::chrono_literals;
using corvanite::aster::AsterClient;
using corvanite::aster::AsterSpotClient;
using corvanite::aster::AsterV1Client;
using primitives::ApiError;
using primitives::OrderRequest;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

constexpr std::string_view kAgentKey = "0x0123456789012345678901234567890123456789012345678901234567890123";

OrderRequest order(std::string cid, Symbol symbol, double size, double price, TimeInForce tif = TimeInForce::PostOnly,
                   bool reduce_only = false) {
    OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = std::move(symbol);
    o.time_in_force = std::move(tif);
    o.size = size;
    o.price = price;
    o.side = Side::Sell;
    o.reduce_only = reduce_only;
    return o;
}

// A futures placement answer with newOrderRespType=RESULT, as the venue documents it.
constexpr std::string_view kPlaced = R"({"clientOrderId":"c-1","cumQty":"0","cumQuote":"0","executedQty":"0",
  "orderId":22542179,"avgPrice":"0.00000","origQty":"0.010","price":"65000.5","reduceOnly":false,"side":"SELL",
  "positionSide":"BOTH","status":"NEW","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT","timeInForce":"GTX",
  "type":"LIMIT","origType":"LIMIT","updateTime":1566818724722,"workingType":"CONTRACT_PRICE","priceProtect":false})";

class AsterAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        std::tie(tx, rx) = events::event_channel();
        ASSERT_TRUE(endpoints::set_override("aster.futures.rest", server.url()));
        ASSERT_TRUE(endpoints::set_override("aster.spot.rest", server.url()));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    credential::AsterCredential wallet() const {
        return credential::AsterCredential{"aster-perp", "0x" + std::string(40, '2'), "0x" + std::string(40, '3'),
                                           std::string(kAgentKey), std::nullopt};
    }
    ApiModule v1() {
        return ApiModule(aster::new_adapter(
            AsterV1Client::create(io.ex(), credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false), nullptr,
            tx, io.ex()));
    }
    ApiModule v3() {
        return ApiModule(aster::new_adapter(AsterClient::create(io.ex(), wallet(), false), nullptr, tx, io.ex()));
    }
    // The traded pairs reach the adapter as the executor sets them.
    ApiModule spot(std::vector<Symbol> symbols) {
        ApiModule api(aster::new_adapter(AsterSpotClient::create(io.ex(), wallet(), false), nullptr, tx, io.ex()));
        api.set_symbols(std::move(symbols));
        return api;
    }
    std::optional<events::ExecutorEvent> next() { return test_support::recv_within(rx); }
    template <class T>
    std::optional<T> next_as() {
        auto e = next();
        EXPECT_TRUE(e.has_value()) << "no event";
        if (!e) return std::nullopt;
        EXPECT_TRUE(std::holds_alternative<T>(*e)) << "got " << events::event_name(*e);
        if (!std::holds_alternative<T>(*e)) return std::nullopt;
        return std::move(std::get<T>(*e));
    }

    test_support::IoThreads io{2};
    HttpServer server;
    events::EventSender tx;
    events::EventReceiver rx;
};

TEST_F(AsterAdapterTest, OrdersEndInOneOutcomeEach) {
    server.route("POST", "/fapi/v1/order", HttpResponse::json(200, std::string(kPlaced)));
    auto api = v1();
    EXPECT_EQ(api.admission().window_10s_limit, 100u);
    EXPECT_EQ(api.admission().window_1m_limit, 1200u);
    ASSERT_TRUE(api.submit_order(order("c-1", Symbol{"btc", "usdt"}, 0.01, 65000.5, TimeInForce::PostOnly, true)));
    auto placed = next_as<ev::OrderResponse>();
    ASSERT_TRUE(placed && placed->order);
    EXPECT_EQ(placed->order->order_id, "22542179");
    EXPECT_EQ(placed->order->status, OrderStatus::New);
    EXPECT_EQ(placed->order->symbol, (Symbol{"btc", "usdt"}));
    const auto req = server.last_request();
    EXPECT_TRUE(req.query().starts_with("symbol=BTCUSDT&side=SELL&type=LIMIT&quantity=0.01&price=65000.5&"
                                        "timeInForce=GTX&reduceOnly=true&newClientOrderId=c-1&newOrderRespType=RESULT&"
                                        "recvWindow=5000&timestamp="))
        << req.query();
    EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), "k");

    // Venue refusals come back as the request's error, mapped.
    server.enqueue("POST", "/fapi/v1/order",
                   HttpResponse::json(400, R"({"code":-2019,"msg":"Margin is insufficient."})"));
    ASSERT_TRUE(api.submit_order(order("c-2", Symbol{"btc", "usdt"}, 0.01, 65000.5)));
    auto refused = next_as<ev::PlaceOrderError>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, ApiError::insufficient_margin());

    server.route("DELETE", "/fapi/v1/order", HttpResponse::json(400, R"({"code":-2011,"msg":"Unknown order sent."})"));
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "c-1"));
    auto cancel = next_as<ev::CancelOrderError>();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->error, ApiError::order_not_found());
    EXPECT_TRUE(server.last_request().query().starts_with("symbol=BTCUSDT&origClientOrderId=c-1&recvWindow=5000"));

    // No amendment on Aster: refused at admission, nothing sent.
    const auto before = server.request_count();
    EXPECT_FALSE(api.submit_amend(order("c-1", Symbol{"btc", "usdt"}, 0.02, 65001)));
    // A price the venue cannot take is refused before anything is signed.
    ASSERT_TRUE(api.submit_order(order("c-3", Symbol{"btc", "usdt"}, 0.01, 0.0)));
    auto bad = next_as<ev::PlaceOrderError>();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->error.kind(), ApiError::Parse);
    EXPECT_EQ(server.request_count(), before);
}

TEST_F(AsterAdapterTest, V3OrdersAreWalletSigned) {
    server.route("POST", "/fapi/v3/order", HttpResponse::json(200, std::string(kPlaced)));
    auto api = v3();
    ASSERT_TRUE(api.submit_order(order("c-1", Symbol{"btc", "usdt"}, 0.01, 65000.5)));
    ASSERT_TRUE(next_as<ev::OrderResponse>());
    const auto q = server.last_request().query();
    EXPECT_NE(q.find("&newOrderRespType=RESULT&asterChain=Mainnet&user=0x2222"), std::string::npos) << q;
    EXPECT_NE(q.find("&signature=0x"), std::string::npos);
}

TEST_F(AsterAdapterTest, FuturesAccountSnapshots) {
    server.route("GET", "/fapi/v4/account",
                 HttpResponse::json(200, R"({"totalMaintMargin":"10","totalMarginBalance":"1000",
                   "assets":[{"asset":"USDT","walletBalance":"1000","updateTime":5}]})"));
    server.route("GET", "/fapi/v2/positionRisk",
                 HttpResponse::json(200, R"([{"symbol":"ETHUSDT","positionAmt":"2","entryPrice":"3000","updateTime":7}])"));
    auto api = v1();
    api.refresh_account();
    auto balances = next_as<ev::BalanceSnapshot>();
    ASSERT_TRUE(balances);
    EXPECT_EQ(balances->balances.at("usdt").amount, 1000);
    auto margin = next_as<ev::MarginInfoSnapshot>();
    ASSERT_TRUE(margin);
    EXPECT_DOUBLE_EQ(margin->info.ratio, 0.01);
    auto positions = next_as<ev::PositionSnapshot>();
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->positions.at(Symbol{"eth", "usdt"}).size, 2);

    server.route("GET", "/fapi/v1/openOrders", HttpResponse::json(400, R"({"code":-1022,"msg":"Signature invalid."})"));
    api.refresh_open_orders();
    auto failed = next_as<ev::RestQueryError>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->operation, aster::kOpOpenOrders);
}

TEST_F(AsterAdapterTest, SpotAccountReportsBasesAsPositionsAndTheNav) {
    server.route("GET", "/api/v3/account",
                 HttpResponse::json(200, R"({"updateTime":9,"balances":[{"asset":"BTC","free":"0.5","locked":"0"},
                   {"asset":"USDT","free":"10","locked":"0"}]})"));
    server.route("GET", "/api/v3/ticker/bookTicker",
                 HttpResponse::json(200, R"([{"symbol":"BTCUSDT","bidPrice":"100","bidQty":"1","askPrice":"100","askQty":"1"}])"));
    auto api = spot({Symbol{"btc", "usdt"}, Symbol{"eth", "usdt"}, Symbol{"aster", "btc"}});
    EXPECT_TRUE(api.is_spot());
    api.refresh_account();
    ASSERT_TRUE(next_as<ev::BalanceSnapshot>());
    auto positions = next_as<ev::PositionSnapshot>();
    ASSERT_TRUE(positions);
    ASSERT_EQ(positions->positions.size(), 1u);
    EXPECT_EQ(positions->positions.at(Symbol{"btc", "usdt"}), (primitives::Position{0.5, 0.0, 9}));
    auto nav = next_as<ev::TotalEquityUpdate>();
    ASSERT_TRUE(nav);
    EXPECT_DOUBLE_EQ(nav->equity_usd, 60.0);
}

// A spot position is the base balance of each traded pair whatever its quote: ETHBTC and
// ETHUSDT both hold the ETH balance; BTC, only a quote here, is no position until a BTC pair is
// traded. Pairs the executor does not trade are not valued.
TEST_F(AsterAdapterTest, SpotPositionsFollowTheTradedPairsWhateverTheirQuote) {
    server.route("GET", "/api/v3/account",
                 HttpResponse::json(200, R"({"feeTier":0,"canTrade":true,"canDeposit":true,"canWithdraw":true,
                   "canBurnAsset":true,"updateTime":1700000000123,"balances":[
                   {"asset":"ETH","free":"2.5","locked":"0.5"},{"asset":"BTC","free":"0.1","locked":"0"},
                   {"asset":"ASTER","free":"7","locked":"0"},{"asset":"USDT","free":"10","locked":"0"}]})"));
    server.route("GET", "/api/v3/ticker/bookTicker",
                 HttpResponse::json(200, R"([{"symbol":"ETHUSDT","bidPrice":"2000","bidQty":"1","askPrice":"2000",
                   "askQty":"1"},{"symbol":"BTCUSDT","bidPrice":"60000","bidQty":"1","askPrice":"60000","askQty":"1"}])"));
    struct Case {
        std::vector<Symbol> traded;
        std::map<Symbol, double> positions;
    };
    const std::vector<Case> cases{
        {{Symbol{"eth", "btc"}, Symbol{"eth", "usdt"}}, {{Symbol{"eth", "btc"}, 3.0}, {Symbol{"eth", "usdt"}, 3.0}}},
        {{Symbol{"eth", "btc"}, Symbol{"btc", "usdt"}}, {{Symbol{"eth", "btc"}, 3.0}, {Symbol{"btc", "usdt"}, 0.1}}},
        {{Symbol{"sol", "btc"}}, {}},
        {{}, {}},
    };
    auto api = spot({});
    for (const Case& c : cases) {
        api.set_symbols(c.traded);
        api.refresh_account();
        ASSERT_TRUE(next_as<ev::BalanceSnapshot>());
        auto positions = next_as<ev::PositionSnapshot>();
        ASSERT_TRUE(positions);
        std::map<Symbol, double> got;
        for (const auto& [symbol, p] : positions->positions) {
            EXPECT_EQ(p.entry_price, 0.0);
            got.emplace(symbol, p.size);
        }
        EXPECT_EQ(got, c.positions) << "traded " << c.traded.size();
        ASSERT_TRUE(next_as<ev::TotalEquityUpdate>());
    }
}

}  // namespace
}  // namespace corvanite::api_module::aster_adapter_test
