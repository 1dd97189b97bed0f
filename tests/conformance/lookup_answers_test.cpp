// An order of unknown fate is asked of the venue by its client order id, whatever the venue:
// the venue's documented answer for a working order and for a filled one comes back as the order,
// its "order does not exist" answer as an unknown order, and a busy or failing venue is asked
// again until it answers. Each row is a loopback venue answering as its documentation shows.
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::conformance::lookup_answers_test {
namespace {

using namespace std::chrono_literals;
using api_module::ApiModule;
using primitives::OrderStatus;
using primitives::Side;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
namespace asio = boost::asio;
namespace ev = events::ev;

constexpr const char* kNowhere = "ws://127.0.0.1:1";

std::string decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// One decoded parameter of a query or form text; "" when absent.
std::string param(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && decoded(pair.substr(0, eq)) == key) return decoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return {};
}

// What the order read from the venue's example must say.
struct Expected {
    std::string client_order_id;  // asked, and named in the answer
    OrderStatus::Kind status;
    double size;
    double filled;
    double avg_price;
    std::string order_id;
    Side side;
    std::int64_t update_ms;
};

struct Venue {
    const char* name;
    std::vector<const char*> endpoint_keys;  // pointed at the loopback server
    std::vector<const char*> ws_keys;        // pointed nowhere
    std::function<ApiModule(const std::string& url, events::EventSender, asio::any_io_executor)> make;
    Symbol symbol;
    Expected working;
    Expected filled;
    std::string gone_id;  // an id the venue answers it does not know
    // The venue's answers: the lookup (by the client id it names), and anything else it is asked
    // (a log-in, the account type); nullopt for what the venue would not serve.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> answer;
    HttpResponse busy;  // a failing answer to the lookup
};

// ---- Binance: GET /fapi/v1/order, /api/v3/order, /papi/v1/um/order; -2013 for an unknown order.
const char* const kBinanceFuturesWorking = R"({"avgPrice":"0.00000","clientOrderId":"abc","cumQuote":"0","executedQty":"0","orderId":1917641,"origQty":"0.40","origType":"LIMIT","price":"9300","reduceOnly":false,"side":"BUY","positionSide":"BOTH","status":"NEW","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT","time":1579276756075,"timeInForce":"GTC","type":"LIMIT","updateTime":1579276756075,"workingType":"CONTRACT_PRICE","priceProtect":false,"priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0})";
const char* const kBinanceFuturesFilled = R"({"avgPrice":"9299.90000","clientOrderId":"abd","cumQuote":"3719.96","executedQty":"0.40","orderId":1917642,"origQty":"0.40","origType":"LIMIT","price":"9300","reduceOnly":false,"side":"SELL","positionSide":"BOTH","status":"FILLED","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT","time":1579276756075,"timeInForce":"GTC","type":"LIMIT","updateTime":1579276757000,"workingType":"CONTRACT_PRICE","priceProtect":false,"priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0})";
const char* const kBinanceSpotWorking = R"({"symbol":"LTCBTC","orderId":1,"orderListId":-1,"clientOrderId":"myOrder1","price":"0.1","origQty":"1.0","executedQty":"0.0","cummulativeQuoteQty":"0.0","status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY","stopPrice":"0.0","icebergQty":"0.0","time":1499827319559,"updateTime":1499827319559,"isWorking":true,"workingTime":1499827319559,"origQuoteOrderQty":"0.000000","selfTradePreventionMode":"NONE"})";
const char* const kBinanceSpotFilled = R"({"symbol":"LTCBTC","orderId":2,"orderListId":-1,"clientOrderId":"myOrder2","price":"0.1","origQty":"1.0","executedQty":"1.0","cummulativeQuoteQty":"0.0995","status":"FILLED","timeInForce":"GTC","type":"LIMIT_MAKER","side":"SELL","stopPrice":"0.0","icebergQty":"0.0","time":1499827319559,"updateTime":1499827320000,"isWorking":true,"workingTime":1499827319559,"origQuoteOrderQty":"0.000000","selfTradePreventionMode":"NONE"})";

std::function<std::optional<HttpResponse>(const HttpRequest&)> binance_answers(std::string path, std::string working,
                                                                               std::string filled, bool portfolio) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() == "/sapi/v1/portfolio/account") {
            if (!portfolio) return HttpResponse::json(400, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
            return HttpResponse::json(200, R"({"uniMMR":"5167.92171923","accountEquity":"122607.35137903","actualEquity":"73.47428058","accountMaintMargin":"23.72469206","accountStatus":"NORMAL","accountType":"PM_2"})");
        }
        if (r.path() != path || r.method != "GET") return std::nullopt;
        const std::string id = param(r.query(), "origClientOrderId");
        if (param(r.query(), "signature").empty()) return HttpResponse::json(400, R"({"code":-1102,"msg":"Mandatory parameter 'signature' was not sent, was empty/null, or malformed."})");
        if (id == "abc" || id == "myOrder1") return HttpResponse::json(200, working);
        if (id == "abd" || id == "myOrder2") return HttpResponse::json(200, filled);
        return HttpResponse::json(400, R"({"code":-2013,"msg":"Order does not exist."})");
    };
}

const Symbol kBtcUsdt{"btc", "usdt"};

std::vector<Venue> venues() {
    std::vector<Venue> v;
    const Expected binance_working{"abc", OrderStatus::New, 0.4, 0, 0, "1917641", Side::Buy, 1579276756075};
    const Expected binance_filled{"abd", OrderStatus::Filled, 0.4, 0.4, 9299.9, "1917642", Side::Sell, 1579276757000};
    const HttpResponse binance_busy =
        HttpResponse::json(503, R"({"code":-1008,"msg":"Server is currently overloaded with other requests. Please try again in a few minutes."})");
    auto binance_futures = [](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
        return ApiModule(api_module::binance::new_futures(binance_rest_test::hmac_credential(), std::nullopt, std::move(tx),
                                                          std::move(ex), {}));
    };
    v.push_back({"binance futures",
                 {"binance.futures.rest", "binance.portfolio.rest", "binance.spot.rest"},
                 {"binance.futures.ws_api"},
                 binance_futures,
                 kBtcUsdt,
                 binance_working,
                 binance_filled,
                 "x-gone-1",
                 binance_answers("/fapi/v1/order", kBinanceFuturesWorking, kBinanceFuturesFilled, false),
                 binance_busy});
    v.push_back({"binance portfolio margin",
                 {"binance.futures.rest", "binance.portfolio.rest", "binance.spot.rest"},
                 {"binance.futures.ws_api"},
                 binance_futures,
                 kBtcUsdt,
                 binance_working,
                 binance_filled,
                 "x-gone-1",
                 binance_answers("/papi/v1/um/order", kBinanceFuturesWorking, kBinanceFuturesFilled, true),
                 binance_busy});
    v.push_back({"binance spot btc quoted",
                 {"binance.spot.rest"},
                 {"binance.spot.ws_api"},
                 [](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
                     return ApiModule(api_module::binance::new_spot(binance_rest_test::hmac_credential(),
                                                                    api_module::make_shared_symbols(), std::move(tx),
                                                                    std::move(ex), {}, false));
                 },
                 Symbol{"ltc", "btc"},
                 {"myOrder1", OrderStatus::New, 1.0, 0, 0, "1", Side::Buy, 1499827319559},
                 {"myOrder2", OrderStatus::Filled, 1.0, 1.0, 0.0995, "2", Side::Sell, 1499827320000},
                 "x-gone-1",
                 binance_answers("/api/v3/order", kBinanceSpotWorking, kBinanceSpotFilled, false),
                 binance_busy});
    return v;
}

class OrderLookupConformance : public ::testing::TestWithParam<Venue> {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        std::tie(tx, rx) = events::event_channel();
        for (const char* key : GetParam().endpoint_keys) ASSERT_TRUE(endpoints::set_override(key, http.url()));
        for (const char* key : GetParam().ws_keys) ASSERT_TRUE(endpoints::set_override(key, kNowhere));
        // The first lookup of `busy_id` gets the venue's failure, the next ones the working order.
        http.set_handler([this](const HttpRequest& r) -> std::optional<HttpResponse> {
            const Venue& v = GetParam();
            if (r.target.find(busy_id) != std::string::npos || r.body.find(busy_id) != std::string::npos) {
                if (busy_answers++ == 0) return v.busy;
                HttpRequest as_working = r;
                const auto at = as_working.target.find(busy_id);
                if (at != std::string::npos) as_working.target.replace(at, busy_id.size(), v.working.client_order_id);
                const auto in_body = as_working.body.find(busy_id);
                if (in_body != std::string::npos) as_working.body.replace(in_body, busy_id.size(), v.working.client_order_id);
                if (auto a = v.answer(as_working)) return a;
            }
            if (auto a = v.answer(r)) return a;
            return HttpResponse::json(200, "{}");
        });
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }

    // Asks about one order and lets the venue's clock run until the answer is posted; the errors
    // posted before it are counted.
    std::optional<primitives::Order> look_up(ApiModule& api, const std::string& id, bool& answered, int& errors,
                                             std::optional<primitives::ApiError>* first_error = nullptr) {
        answered = false;
        errors = 0;
        EXPECT_TRUE(api.look_up_order(GetParam().symbol, id));
        std::optional<primitives::Order> order;
        const bool done = pool_test::eventually([&] {
            while (auto e = rx.try_recv()) {
                if (auto* got = std::get_if<ev::OrderLookedUp>(&*e)) {
                    EXPECT_EQ(got->client_order_id, id);
                    EXPECT_EQ(got->symbol, GetParam().symbol);
                    if (got->order) order = *got->order;
                    answered = true;
                } else if (auto* err = std::get_if<ev::RestQueryError>(&*e)) {
                    EXPECT_EQ(err->operation, api_module::kOpLookUpOrder);
                    if (first_error != nullptr && !*first_error) *first_error = err->error;
                    ++errors;
                    clock.advance(2s);
                }
            }
            return answered;
        });
        EXPECT_TRUE(done) << "no answer about " << id;
        return order;
    }

    void expect_order(const std::optional<primitives::Order>& got, const Expected& want) {
        ASSERT_TRUE(got.has_value()) << want.client_order_id;
        EXPECT_EQ(got->client_order_id, want.client_order_id);
        EXPECT_EQ(got->status.kind(), want.status) << got->status.name();
        EXPECT_DOUBLE_EQ(got->size, want.size);
        EXPECT_DOUBLE_EQ(got->filled_size, want.filled);
        EXPECT_NEAR(got->avg_price, want.avg_price, 1e-9);
        EXPECT_EQ(got->order_id, want.order_id);
        EXPECT_EQ(got->symbol, GetParam().symbol);
        EXPECT_EQ(got->side, want.side);
        EXPECT_EQ(got->last_update_ts_ms, want.update_ms);
        EXPECT_EQ(got->info_source, primitives::InfoSource::QueryOrderApi);
    }

    runtime::TestClock clock;
    test_support::HttpServer http;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
    std::string busy_id = "x-busy-7";
    std::atomic<int> busy_answers{0};
};

TEST_P(OrderLookupConformance, TheVenuesAnswerIsTheOrderOrUnknownAndAFailureIsAskedAgain) {
    const Venue& v = GetParam();
    ApiModule api = v.make(http.url(), tx, rt.ex());
    bool answered = false;
    int errors = 0;

    expect_order(look_up(api, v.working.client_order_id, answered, errors), v.working);
    EXPECT_EQ(errors, 0);
    expect_order(look_up(api, v.filled.client_order_id, answered, errors), v.filled);
    EXPECT_EQ(errors, 0);

    EXPECT_FALSE(look_up(api, v.gone_id, answered, errors).has_value()) << "the venue does not know it";
    EXPECT_TRUE(answered);
    EXPECT_EQ(errors, 0);

    std::optional<primitives::ApiError> refusal;
    const auto after_busy = look_up(api, busy_id, answered, errors, &refusal);
    EXPECT_EQ(errors, 1) << "the failing answer told nothing and was asked again";
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->kind(), primitives::ApiError::OrderNotFound) << refusal->message();
    ASSERT_TRUE(after_busy.has_value());
    EXPECT_EQ(after_busy->status.kind(), v.working.status);
}

INSTANTIATE_TEST_SUITE_P(Venues, OrderLookupConformance, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace corvanite::conformance::lookup_answers_test
