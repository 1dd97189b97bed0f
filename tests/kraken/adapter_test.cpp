// The Kraken adapters behind ApiModule: admission (40 per 10 s, 200 a minute, the back-off),
// orders over the shared REST order path with Kraken's builders and readers, and the query
// tasks' events, against the loopback REST server.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/kraken/endpoints.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/io_threads.hpp"
#include "tests/support/quiet.hpp"

namespace corvanite::api_module {
namespace {

using namespace std::chrono_literals;
using namespace kraken_test;
using primitives::ApiError;
using primitives::OrderRequest;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using primitives::TimeInForce;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;

OrderRequest order(std::string cid, Symbol symbol, double size, double price, TimeInForce tif = TimeInForce::Gtc,
                   bool reduce_only = false) {
    OrderRequest o;
    o.client_order_id = std::move(cid);
    o.symbol = std::move(symbol);
    o.time_in_force = std::move(tif);
    o.size = size;
    o.price = price;
    o.side = Side::Buy;
    o.reduce_only = reduce_only;
    return o;
}

class KrakenAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        corvanite::kraken::client_spot::clear_unknown_pairs();
        std::tie(tx, rx) = events::event_channel();
    }
    void TearDown() override { api::host_backoff::clear(); }

    ApiModule futures() {
        return ApiModule(kraken::new_adapter(futures_at(io.ex(), server.url()), tx, io.ex()));
    }
    ApiModule spot(SharedSymbols symbols = make_shared_symbols()) {
        corvanite::kraken::parsers_spot::AssetMap assets{{"XXBT", primitives::Asset("btc")},
                                                        {"USDT", primitives::Asset("usdt")}};
        return ApiModule(kraken_spot::new_adapter(spot_at(io.ex(), server.url()), std::move(assets),
                                                  std::move(symbols), tx, io.ex()));
    }
    // The next event; none when it does not come.
    std::optional<events::ExecutorEvent> next() { return test_support::recv_within(rx); }
    // The next event as a T; none (with a failure) when it is something else or does not come.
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

TEST_F(KrakenAdapterTest, AdmissionWindowsAndBackOff) {
    server.set_default(HttpResponse::json(200, fixture("http_sendorder_placed.json")));
    EXPECT_EQ(spot().admission().window_10s_limit, 40u);
    EXPECT_EQ(spot().admission().window_1m_limit, 200u);
    auto api = futures();
    EXPECT_EQ(api.admission().window_10s_limit, 40u);
    EXPECT_EQ(api.admission().window_1m_limit, 200u);
    api.admission().window_10s_count = 39;
    EXPECT_TRUE(api.submit_order(order("1", Symbol{"btc", "usd"}, 1, 100)));
    EXPECT_EQ(api.admission().window_10s_count, 40u);
    EXPECT_EQ(api.admission().window_1m_count, 1u);
    EXPECT_FALSE(api.submit_order(order("2", Symbol{"btc", "usd"}, 1, 100)));
    EXPECT_FALSE(api.submit_amend(order("1", Symbol{"btc", "usd"}, 1, 101)));
    ASSERT_TRUE(server.wait_for_requests(1));

    // A back-off: a reduce-only place still goes, a plain one, a cancel and the polls do not.
    api.reset_window_10s();
    api.block_until(utils::now_ms() + 60000);
    server.clear();
    EXPECT_TRUE(api.submit_order(order("3", Symbol{"btc", "usd"}, 1, 100, TimeInForce::Gtc, true)));
    EXPECT_FALSE(api.submit_order(order("4", Symbol{"btc", "usd"}, 1, 100)));
    EXPECT_FALSE(api.submit_cancel(Symbol{"btc", "usd"}, "3"));
    api.refresh_account();
    api.refresh_open_orders();
    ASSERT_TRUE(server.wait_for_requests(1));
    test_support::quiet_for();
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.request(0).path(), "/derivatives/api/v3/sendorder");
    EXPECT_TRUE(server.request(0).query().ends_with("&cliOrdId=3&reduceOnly=true"));

    // Exhausted windows refuse even reduce-only orders; cancels pass once the back-off is over.
    auto fresh = futures();
    fresh.exhaust_rate_windows();
    EXPECT_FALSE(fresh.submit_order(order("5", Symbol{"btc", "usd"}, 1, 100, TimeInForce::Gtc, true)));
    EXPECT_TRUE(fresh.submit_cancel(Symbol{"btc", "usd"}, "5"));
}

TEST_F(KrakenAdapterTest, FuturesOrdersEndInOneOutcomeEach) {
    server.route("POST", "/derivatives/api/v3/sendorder", HttpResponse::json(200, fixture("http_sendorder_placed.json")));
    server.route("POST", "/derivatives/api/v3/editorder", HttpResponse::json(200, fixture("http_editorder.json")));
    server.route("POST", "/derivatives/api/v3/cancelorder", HttpResponse::json(200, R"({"result":"success"})"));
    auto api = futures();
    ASSERT_TRUE(api.submit_order(order("123", Symbol{"btc", "usd"}, 0.5, 250.5)));
    auto placed = next_as<ev::OrderResponse>();
    ASSERT_TRUE(placed && placed->order);
    EXPECT_EQ(placed->order->order_id, "179f9af8-e45e-469d-b3e9-2fd4675cb7d0");
    EXPECT_EQ(placed->order->status, OrderStatus::New);
    EXPECT_EQ(placed->order->info_source, primitives::InfoSource::NewOrderApi);
    EXPECT_EQ(server.last_request().query(),
              "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=0.5&limitPrice=250.5&cliOrdId=123&reduceOnly=false");

    ASSERT_TRUE(api.submit_amend(order("123", Symbol{"btc", "usd"}, 0.25, 251)));
    auto edited = next_as<ev::OrderResponse>();
    ASSERT_TRUE(edited && edited->order);
    EXPECT_EQ(edited->order->info_source, primitives::InfoSource::ModifyOrderApi);
    EXPECT_EQ(edited->order->size, 0.25);
    EXPECT_EQ(server.last_request().query(), "cliOrdId=123&size=0.25&limitPrice=251");

    // A cancel answer without cancelStatus does not say what happened.
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usd"}, "123"));
    auto cancel = next_as<ev::CancelOrderError>();
    EXPECT_EQ(cancel->client_order_id, "123");
    EXPECT_EQ(cancel->error.kind(), ApiError::Parse);
    EXPECT_EQ(server.last_request().query(), "cliOrdId=123");

    // The venue's rate limit comes back as the place's error.
    server.enqueue("POST", "/derivatives/api/v3/sendorder",
                   HttpResponse::json(200, R"({"result":"error","error":"apiLimitExceeded"})"));
    ASSERT_TRUE(api.submit_order(order("124", Symbol{"btc", "usd"}, 0.5, 250.5)));
    auto limited = next_as<ev::PlaceOrderError>();
    EXPECT_EQ(limited->error, ApiError::rate_limited());
}

TEST_F(KrakenAdapterTest, FuturesAccountWithoutFlexAccount) {
    server.route("GET", "/derivatives/api/v3/accounts", HttpResponse::json(200, fixture("http_accounts_no_flex.json")));
    server.route("GET", "/derivatives/api/v3/openpositions", HttpResponse::json(200, fixture("http_openpositions.json")));
    auto api = futures();
    api.refresh_account();
    std::optional<ev::RestQueryError> account_error;
    std::optional<ev::PositionSnapshot> positions;
    int margin = 0;
    for (int i = 0; i < 2; ++i) {
        auto e = next();
        ASSERT_TRUE(e);
        if (auto* q = std::get_if<ev::RestQueryError>(&*e)) account_error = std::move(*q);
        if (auto* p = std::get_if<ev::PositionSnapshot>(&*e)) positions = std::move(*p);
        margin += std::holds_alternative<ev::MarginInfoSnapshot>(*e);
    }
    ASSERT_TRUE(account_error);
    EXPECT_EQ(account_error->operation, "get_account_snapshot");
    EXPECT_EQ(account_error->error, ApiError::parse("accounts: no multi-collateral flex account"));
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->positions.at(Symbol{"btc", "usd"}).size, -2.0);
    EXPECT_TRUE(test_support::stays_empty(rx));
    EXPECT_EQ(margin, 0);

    server.route("GET", "/derivatives/api/v3/accounts", HttpResponse::json(200, fixture("http_accounts_flex.json")));
    kraken::refresh_account(api.adapter<kraken::KrakenFuturesAdapter>());
    std::vector<std::string> kinds;
    std::optional<ev::BalanceSnapshot> balances;
    std::optional<ev::MarginInfoSnapshot> ratio;
    for (int i = 0; i < 3; ++i) {
        auto e = next();
        ASSERT_TRUE(e);
        kinds.emplace_back(events::event_name(*e));
        if (auto* b = std::get_if<ev::BalanceSnapshot>(&*e)) balances = std::move(*b);
        if (auto* m = std::get_if<ev::MarginInfoSnapshot>(&*e)) ratio = *m;
    }
    ASSERT_TRUE(balances && ratio);
    EXPECT_EQ(balances->balances.at(primitives::Asset("usdt")).amount, 1000);
    EXPECT_DOUBLE_EQ(ratio->info.ratio, 0.05);
}

TEST_F(KrakenAdapterTest, SpotOrders) {
    server.route("POST", "/0/private/AddOrder", HttpResponse::json(200, fixture("spot_add_order.json")));
    auto api = spot();
    ASSERT_TRUE(api.submit_order(order("77", Symbol{"btc", "usdt"}, 0.5, 64000.0, TimeInForce::PostOnly)));
    auto placed = next_as<ev::OrderResponse>();
    ASSERT_TRUE(placed && placed->order);
    EXPECT_EQ(placed->order->order_id, "OUF4EM-FRGI2-MQMWZD");
    const std::string body = server.last_request().body;
    EXPECT_TRUE(body.substr(body.find('&') + 1)
                    .starts_with("pair=XBTUSDT&type=buy&ordertype=limit&price=64000&volume=0.5&cl_ord_id=77"
                                 "&oflags=post%2Cfciq&deadline="))
        << body;

    // An accepted answer without a transaction id: the order's fate is unknown (Parse).
    server.enqueue("POST", "/0/private/AddOrder", HttpResponse::json(200, R"({"error":[],"result":{}})"));
    ASSERT_TRUE(api.submit_order(order("78", Symbol{"btc", "usdt"}, 0.5, 64000.0)));
    auto unknown = next_as<ev::PlaceOrderError>();
    EXPECT_EQ(unknown->error, ApiError::parse("AddOrder: missing result.txid"));
    EXPECT_FALSE(unknown->unsent);

    // Fill-or-kill is not a Kraken spot order: refused before anything is sent.
    server.clear();
    ASSERT_TRUE(api.submit_order(order("79", Symbol{"btc", "usdt"}, 0.5, 64000.0, TimeInForce::Fok)));
    auto refused = next_as<ev::PlaceOrderError>();
    EXPECT_EQ(refused->error.kind(), ApiError::Parse);
    EXPECT_TRUE(refused->unsent);
    EXPECT_EQ(server.request_count(), 0u);

    server.route("POST", "/0/private/CancelOrder", HttpResponse::json(200, R"({"error":["EOrder:Unknown order"]})"));
    ASSERT_TRUE(api.submit_cancel(Symbol{"btc", "usdt"}, "77"));
    EXPECT_EQ(next_as<ev::CancelOrderError>()->error, ApiError::order_not_found());
    server.route("POST", "/0/private/AmendOrder", HttpResponse::json(200, R"({"error":[],"result":{"amend_id":"A"}})"));
    ASSERT_TRUE(api.submit_amend(order("77", Symbol{"btc", "usdt"}, 0.25, 64100)));
    auto amended = next_as<ev::OrderResponse>();
    ASSERT_TRUE(amended && amended->order);
    EXPECT_EQ(amended->order->price, 64100);
    EXPECT_TRUE(server.last_request()
                    .body.substr(server.last_request().body.find('&') + 1)
                    .starts_with("cl_ord_id=77&order_qty=0.25&limit_price=64100&deadline="))
        << server.last_request().body;
}

TEST_F(KrakenAdapterTest, SpotAccountState) {
    server.route("POST", "/0/private/Balance",
                 HttpResponse::json(200, R"({"error":[],"result":{"USDT":"100","XXBT":"0.25"}})"));
    server.route("GET", "/0/public/Assets", HttpResponse::json(200, fixture("spot_assets.json")));
    server.route("GET", "/0/public/Ticker",
                 HttpResponse::json(200, R"({"error":[],"result":{"XBTUSDT":{"a":["60002","1","1"],"b":["59998","1","1"]}}})"));
    auto symbols = make_shared_symbols();
    auto api = spot(symbols);
    api.set_symbols({Symbol{"btc", "usdt"}, Symbol{"btc", "usd"}, Symbol{"eth", "usdt"}});
    api.refresh_account();
    auto balances = next_as<ev::BalanceSnapshot>();
    EXPECT_EQ(balances->balances.at(primitives::Asset("btc")).amount, 0.25);
    auto positions = next_as<ev::PositionSnapshot>();
    EXPECT_EQ(positions->positions.size(), 2u);  // both btc symbols, not eth
    EXPECT_EQ(positions->positions.at(Symbol{"btc", "usdt"}).size, 0.25);
    EXPECT_EQ(positions->positions.at(Symbol{"btc", "usdt"}).entry_price, 0.0);
    EXPECT_DOUBLE_EQ(next_as<ev::TotalEquityUpdate>()->equity_usd, 100 + 0.25 * 60000);

    // A failed first balance read is reported and the account value is still tried.
    server.clear();
    server.enqueue("POST", "/0/private/Balance", HttpResponse::json(200, R"({"error":["EAPI:Invalid nonce"]})"));
    api.refresh_account();
    auto failed = next_as<ev::RestQueryError>();
    EXPECT_EQ(failed->operation, "get_spot_account_state");
    EXPECT_EQ(failed->error, ApiError::api(200, "auth: EAPI:Invalid nonce"));
    EXPECT_DOUBLE_EQ(next_as<ev::TotalEquityUpdate>()->equity_usd, 100 + 0.25 * 60000);
    bool assets_asked = false;
    for (const auto& r : server.requests()) assets_asked = assets_asked || r.path() == "/0/public/Assets";
    EXPECT_TRUE(assets_asked);
}

}  // namespace
}  // namespace corvanite::api_module
