// The REST cancel of every venue whose cancels go over an order-entry connection, taken when no
// connection can take a cancel: one row per venue, fed through that venue's own adapter. Each
// row checks the request as the venue documents it (method, path, parameters, its signature),
// that the venue's "no such order" answer comes back as the cancel's OrderNotFound, and that an
// accepted cancel comes back as the connection's answer would: the order where the venue's
// answer names it, nothing where the private stream tells the rest.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/bybit/sign.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/api/okx/sign.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/ws_api/hyperliquid/msg.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/rest_orders.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::api_module::cancel_road_test {
namespace {

using namespace std::chrono_literals;
using primitives::ApiError;
using primitives::InstrumentKind;
using primitives::OrderStatus;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

constexpr std::string_view kNoWhere = "ws://127.0.0.1:1";
constexpr std::string_view kHlKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr std::string_view kHlAddress = "0x14791697260e4c9a71f18484c9f997b308e59325";
constexpr std::string_view kDeribitToken = "1582628593469.1MbQ-J_4.ZUz0o7gq";

credential::HyperliquidCredential hl_credential() {
    return credential::HyperliquidCredential{"hyperliquid-perp", std::string(kHlAddress), std::string(kHlKey),
                                             std::nullopt, std::nullopt};
}

// One venue's REST cancel.
struct Row {
    std::string name;
    std::string rest_key;  // the endpoints entry of its REST host
    std::string ws_key;    // and of its order-entry connection
    std::function<ApiModule(events::EventSender, boost::asio::any_io_executor)> adapter;
    std::function<std::shared_ptr<const rest_orders::RestVenue>(boost::asio::any_io_executor)> venue;
    Symbol symbol;
    std::string client_order_id;
    std::string method;
    std::string path;
    // Checks the rest of the request: parameters, body and signature as the venue documents them.
    std::function<void(const HttpRequest&)> check;
    std::string fixtures;  // tests/data/<fixtures>/
    std::string accepted;  // the answer to a cancel that went through
    std::string gone;      // and to one of an order the venue does not hold
    int gone_status = 200;
    // An accepted cancel's answer names the order (its filled size); none: no event.
    std::optional<double> filled;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The query of a Binance request without its signature, and that signature.
std::pair<std::string, std::string> split_signature(const std::string& query) {
    const auto at = query.rfind("&signature=");
    if (at == std::string::npos) return {query, ""};
    return {query.substr(0, at), query.substr(at + std::string_view("&signature=").size())};
}

void check_binance(const HttpRequest& req, const std::string& cid) {
    const auto [signed_part, signature] = split_signature(req.query());
    EXPECT_TRUE(signed_part.starts_with("symbol=BTCUSDT&origClientOrderId=" + cid + "&timestamp=")) << signed_part;
    EXPECT_TRUE(signed_part.ends_with("&recvWindow=3000")) << signed_part;
    EXPECT_EQ(signature, corvanite::binance::Signer(binance_rest_test::hmac_credential()).sign(signed_part));
    EXPECT_EQ(req.headers.value("X-MBX-APIKEY"), binance_rest_test::kDocApiKey);
    EXPECT_EQ(req.body, "");
}

std::vector<Row> rows() {
    const std::string binance_futures_id = "x-cv-1718000000000003";
    const std::string binance_spot_id = "x-cv-1718000000000004";
    return {
        {"binance futures", "binance.futures_testnet.rest", "binance.futures_testnet.ws_api",
         [](auto tx, auto ex) {
             return ApiModule(binance::new_futures_testnet(binance_rest_test::hmac_credential(), std::nullopt, tx, ex, {}));
         },
         [](auto ex) {
             return binance::cancel_venue(
                 corvanite::binance::BinanceFuturesClient::create_testnet(ex, binance_rest_test::hmac_credential()), false);
         },
         Symbol{"btc", "usdt"}, binance_futures_id, "DELETE", "/fapi/v1/order",
         [binance_futures_id](const HttpRequest& r) { check_binance(r, binance_futures_id); }, "binance",
         "http_futures_order_cancel.json", "http_unknown_order.json", 400, 0.003},
        {"binance spot", "binance.spot.rest", "binance.spot.ws_api",
         [](auto tx, auto ex) {
             return ApiModule(
                 binance::new_spot(binance_rest_test::hmac_credential(), make_shared_symbols(), tx, ex, {}, false));
         },
         [](auto ex) {
             return binance::cancel_venue(
                 corvanite::binance::BinanceSpotClient::create(ex, binance_rest_test::hmac_credential()), true);
         },
         Symbol{"btc", "usdt"}, binance_spot_id, "DELETE", "/api/v3/order",
         [binance_spot_id](const HttpRequest& r) { check_binance(r, binance_spot_id); }, "binance",
         "http_spot_order_cancel.json", "http_unknown_order.json", 400, 0.0},
        {"okx swap", "okx.live.rest", "okx.live.ws",
         [](auto tx, auto ex) { return ApiModule(okx::new_swap(okx_test::test_credential(), tx, ex, {}, {}, false)); },
         [](auto ex) {
             return okx::cancel_venue(
                 std::make_shared<const corvanite::okx::OkxClient>(
                     corvanite::okx::OkxClient::create(ex, okx_test::test_credential())),
                 InstrumentKind::Swap);
         },
         Symbol{"btc", "usdt"}, "oktswap6", "POST", "/api/v5/trade/cancel-order",
         [](const HttpRequest& r) {
             EXPECT_EQ(r.body, R"({"instId":"BTC-USDT-SWAP","clOrdId":"oktswap6"})");
             EXPECT_EQ(r.headers.value("OK-ACCESS-KEY"), okx_test::kApiKey);
             EXPECT_EQ(r.headers.value("OK-ACCESS-PASSPHRASE"), okx_test::kPassphrase);
             const std::string ts = r.headers.value("OK-ACCESS-TIMESTAMP");
             EXPECT_EQ(r.headers.value("OK-ACCESS-SIGN"),
                       corvanite::okx::sign(okx_test::kApiSecret, ts + "POST/api/v5/trade/cancel-order" + r.body));
         },
         "okx", "http_cancel_order.json", "http_cancel_order_gone.json", 200, std::nullopt},
        {"okx spot", "okx.live.rest", "okx.live.ws",
         [](auto tx, auto ex) {
             return ApiModule(okx::new_spot(okx_test::test_credential(), make_shared_symbols(), tx, ex, {}, {}, false));
         },
         [](auto ex) {
             return okx::cancel_venue(
                 std::make_shared<const corvanite::okx::OkxClient>(
                     corvanite::okx::OkxClient::create(ex, okx_test::test_credential())),
                 InstrumentKind::Spot);
         },
         Symbol{"eth", "btc"}, "oktswap6", "POST", "/api/v5/trade/cancel-order",
         [](const HttpRequest& r) { EXPECT_EQ(r.body, R"({"instId":"ETH-BTC","clOrdId":"oktswap6"})"); }, "okx",
         "http_cancel_order.json", "http_cancel_order_gone.json", 200, std::nullopt},
        {"bybit linear", "bybit.live.rest", "bybit.live.ws_api",
         [](auto tx, auto ex) { return ApiModule(bybit::new_linear(bybit_test::test_credential(), tx, ex, {}, false)); },
         [](auto ex) {
             return bybit::cancel_venue(std::make_shared<const corvanite::bybit::RestClient>(
                                            corvanite::bybit::BybitClient::create(ex, bybit_test::test_credential())),
                                        false);
         },
         Symbol{"btc", "usdt"}, "linear-004", "POST", "/v5/order/cancel",
         [](const HttpRequest& r) {
             EXPECT_EQ(r.body, R"({"category":"linear","symbol":"BTCUSDT","orderLinkId":"linear-004"})");
             EXPECT_EQ(r.headers.value("X-BAPI-API-KEY"), bybit_test::kApiKey);
             const std::string ts = r.headers.value("X-BAPI-TIMESTAMP");
             EXPECT_EQ(r.headers.value("X-BAPI-SIGN"),
                       corvanite::bybit::sign(bybit_test::test_credential(), std::stoll(ts),
                                              r.headers.value("X-BAPI-RECV-WINDOW"), r.body));
         },
         "bybit", "http_order_cancel.json", "http_order_cancel_gone.json", 200, std::nullopt},
        {"bybit spot", "bybit.live.rest", "bybit.live.ws_api",
         [](auto tx, auto ex) {
             return ApiModule(bybit::new_spot(bybit_test::test_credential(), make_shared_symbols(), tx, ex, {}, false));
         },
         [](auto ex) {
             return bybit::cancel_venue(std::make_shared<const corvanite::bybit::RestClient>(
                                            corvanite::bybit::BybitSpotClient::create(ex, bybit_test::test_credential())),
                                        true);
         },
         Symbol{"btc", "usdt"}, "spot-004", "POST", "/v5/order/cancel",
         [](const HttpRequest& r) {
             EXPECT_EQ(r.body, R"({"category":"spot","symbol":"BTCUSDT","orderLinkId":"spot-004"})");
         },
         "bybit", "http_order_cancel.json", "http_order_cancel_gone_spot.json", 200, std::nullopt},
        {"hyperliquid", "hyperliquid.live.rest", "hyperliquid.live.ws",
         [](auto tx, auto ex) {
             return ApiModule(hyperliquid::make(hl_credential(), tx, ex, {}, InstrumentKind::Perpetual, false, false,
                                                {{Symbol{"btc", "usdc"}, 0}}));
         },
         [](auto ex) {
             auto assets = std::make_shared<ws_api::hyperliquid::AssetMap>();
             assets->replace({{Symbol{"btc", "usdc"}, 0}});
             return hyperliquid::cancel_venue(
                 corvanite::hyperliquid::HyperliquidClient::create(ex, hl_credential(), false), hl_credential(),
                 assets, false);
         },
         Symbol{"btc", "usdc"}, "0x1234567890abcdef1234567890abcdef", "POST", "/exchange",
         [](const HttpRequest& r) {
             // The signed cancelByCloid action, as the post frame carries it, under its own nonce.
             const auto nonce = boost::json::parse(r.body).as_object().at("nonce").to_number<std::uint64_t>();
             auto want = ws_api::hyperliquid::msg::cancel_order_body(nonce, 0, "0x1234567890abcdef1234567890abcdef",
                                                                     hl_credential(), false);
             ASSERT_TRUE(want.has_value());
             EXPECT_EQ(r.body, *want);
             EXPECT_TRUE(r.body.starts_with(
                 R"({"action":{"type":"cancelByCloid","cancels":[{"asset":0,"cloid":"0x1234567890abcdef1234567890abcdef"}]},"nonce":)"))
                 << r.body;
         },
         "hyperliquid", "http_cancel_success.json", "http_cancel_never_placed.json", 200, std::nullopt},
        {"deribit", "deribit.live.rest", "deribit.live.ws",
         [](auto tx, auto ex) {
             return ApiModule(deribit::new_adapter(deribit_test::test_credential(), tx, ex, {}, false,
                                                   InstrumentKind::Perpetual));
         },
         [](auto ex) {
             return deribit::cancel_venue(corvanite::deribit::client::new_mainnet(ex, deribit_test::test_credential()),
                                          nullptr);
         },
         Symbol{"btc", "usdc"}, "1718000000000005", "GET", "/api/v2/private/cancel_by_label",
         [](const HttpRequest& r) {
             EXPECT_EQ(r.query(), "label=1718000000000005");
             EXPECT_EQ(r.headers.value("Authorization"), "Bearer " + std::string(kDeribitToken));
         },
         "deribit", "http_cancel_by_label.json", "http_cancel_by_label_none.json", 200, std::nullopt},
    };
}

class CancelRoad : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override(GetParam().rest_key, server.url()));
        ASSERT_TRUE(endpoints::set_override(GetParam().ws_key, std::string(kNoWhere)));
        std::tie(tx, rx) = events::event_channel();
        // A venue whose private calls need a session token gets one.
        server.route("GET", "/api/v2/public/auth", HttpResponse::json(200, deribit_test::auth_reply(kDeribitToken, 900)));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }
    std::string answer(const std::string& name) const { return test_support::fixture_text(GetParam().fixtures, name); }
    std::optional<events::ExecutorEvent> next() { return test_support::recv_within(rx); }
    // The venue's cancel request among what the server saw.
    std::optional<HttpRequest> cancel_request() const {
        for (const auto& r : server.requests()) {
            if (r.path() == GetParam().path) return r;
        }
        return std::nullopt;
    }

    HttpServer server;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

// No order-entry connection has opened yet: the adapter's cancel leaves over REST at once.
TEST_P(CancelRoad, WithoutAConnectionTheCancelGoesOverRestAndAnUnknownOrderIsOrderNotFound) {
    const Row& row = GetParam();
    server.route(row.method, row.path, HttpResponse::json(row.gone_status, answer(row.gone)));
    auto api = row.adapter(tx, rt.ex());
    ASSERT_TRUE(api.submit_cancel(row.symbol, row.client_order_id));
    auto event = next();
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(std::holds_alternative<events::ev::CancelOrderError>(*event)) << events::event_name(*event);
    const auto& refused = std::get<events::ev::CancelOrderError>(*event);
    EXPECT_EQ(refused.client_order_id, row.client_order_id);
    EXPECT_EQ(refused.error.kind(), ApiError::OrderNotFound) << refused.error.message();

    const auto req = cancel_request();
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->method, row.method);
    row.check(*req);
}

TEST_P(CancelRoad, AnAcceptedCancelIsAnsweredAsTheConnectionWould) {
    const Row& row = GetParam();
    server.route(row.method, row.path, HttpResponse::json(200, answer(row.accepted)));
    runtime::block_on(rt.ex(), rest_orders::run_request(row.venue(rt.ex()),
                                                        ws_api::req::Cancel{row.symbol, row.client_order_id}, tx));
    ASSERT_TRUE(cancel_request().has_value());
    auto event = rx.try_recv();
    if (!row.filled) {
        EXPECT_FALSE(event.has_value()) << events::event_name(*event);
        return;
    }
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(std::holds_alternative<events::ev::OrderResponse>(*event)) << events::event_name(*event);
    const auto& order = *std::get<events::ev::OrderResponse>(*event).order;
    EXPECT_EQ(order.client_order_id, row.client_order_id);
    EXPECT_EQ(order.symbol, row.symbol);
    EXPECT_EQ(order.status, OrderStatus::Canceled);
    EXPECT_NEAR(order.filled_size, *row.filled, 1e-12);
    EXPECT_EQ(order.info_source, primitives::InfoSource::CancelOrderApi);
    EXPECT_FALSE(rx.try_recv().has_value());
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string out;
    for (char c : info.param.name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return out;
}

INSTANTIATE_TEST_SUITE_P(Venues, CancelRoad, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace corvanite::api_module::cancel_road_test
