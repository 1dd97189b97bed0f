// An order of unknown fate is asked of the venue by its client order id, whatever the venue:
// the venue's documented answer for a working order and for a filled one comes back as the order,
// its "order does not exist" answer as an unknown order, and a busy or failing venue is asked
// again until it answers. Each row is a loopback venue answering as its documentation shows.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/order_lookup.hpp"
#include "exchange_lib/api/bybit/order_lookup.hpp"
#include "exchange_lib/api/okx/order_lookup.hpp"
#include "executor/api_module/order_lookup.hpp"
#include "tests/conformance/loopback_venue.hpp"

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

namespace lv = loopback_venue;
using lv::kBtcUsdt;
using lv::param;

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
    lv::Reach reach;
    Expected working;
    Expected filled;
    std::string gone_id;  // an id the venue answers it does not know
    // The venue's answers: the lookup (by the client id it names), and anything else it is asked
    // (a log-in, the account type); nullopt for what the venue would not serve.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> answer;
    HttpResponse busy;  // a failing answer to the lookup
};

void PrintTo(const Venue& v, std::ostream* os) { *os << v.name; }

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

// ---- Aster: Binance's answers on its own paths (v1 and v3 futures, spot).
std::function<std::optional<HttpResponse>(const HttpRequest&)> aster_answers(std::string path, std::string working,
                                                                             std::string filled) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != path || r.method != "GET") return std::nullopt;
        const std::string id = param(r.query(), "origClientOrderId");
        if (id == "abc") return HttpResponse::json(200, working);
        if (id == "abd") return HttpResponse::json(200, filled);
        return HttpResponse::json(400, R"({"code":-2013,"msg":"Order does not exist."})");
    };
}

// Binance's spot example as Aster's spot host answers it, on BTCUSDT.
std::string aster_spot(std::string answer, const std::string& id) {
    for (const std::string from : {"LTCBTC"}) answer.replace(answer.find(from), from.size(), "BTCUSDT");
    const auto at = answer.find("myOrder");
    answer.replace(at, 8, id);
    return answer;
}

// ---- OKX: GET /api/v5/trade/order by instId and clOrdId; 51603 for an unknown order.
std::string okx_order(const std::string& inst_type, const std::string& inst_id, const std::string& cl_ord_id,
                      const std::string& ord_id, const std::string& px, const std::string& sz, const std::string& side,
                      const std::string& state, const std::string& acc_fill_sz, const std::string& avg_px,
                      const std::string& u_time) {
    return R"({"code":"0","msg":"","data":[{"instType":")" + inst_type + R"(","instId":")" + inst_id +
           R"(","tgtCcy":"","ccy":"","ordId":")" + ord_id + R"(","clOrdId":")" + cl_ord_id +
           R"(","tag":"","px":")" + px + R"(","pxUsd":"","pxVol":"","pxType":"","sz":")" + sz +
           R"(","pnl":"0","ordType":"post_only","side":")" + side +
           R"(","posSide":"net","tdMode":"cross","accFillSz":")" + acc_fill_sz + R"(","fillPx":"","tradeId":"","fillSz":"0","fillTime":"","avgPx":")" +
           avg_px + R"(","state":")" + state +
           R"(","lever":"3","attachAlgoClOrdId":"","tpTriggerPx":"","tpTriggerPxType":"","tpOrdPx":"","slTriggerPx":"","slTriggerPxType":"","slOrdPx":"","attachAlgoOrds":[],"linkedAlgoOrd":{"algoId":""},"stpId":"","stpMode":"cancel_maker","feeCcy":"USDT","fee":"0","rebateCcy":"USDT","source":"","rebate":"0","category":"normal","reduceOnly":"false","isTpLimit":"false","cancelSource":"","cancelSourceReason":"","quickMgnType":"","algoClOrdId":"","algoId":"","uTime":")" +
           u_time + R"(","cTime":"1708587373361"}]})";
}

std::function<std::optional<HttpResponse>(const HttpRequest&)> okx_answers(std::string working, std::string filled) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != "/api/v5/trade/order" || r.method != "GET") return std::nullopt;
        const std::string id = param(r.query(), "clOrdId");
        if (id == "b15") return HttpResponse::json(200, working);
        if (id == "b16") return HttpResponse::json(200, filled);
        return HttpResponse::json(200, R"({"code":"51603","msg":"Order does not exist","data":[]})");
    };
}

// ---- Bybit: realtime lists the working order, history the ended one; an unknown id is an
// empty list on both.
std::string bybit_list(const std::string& category, const std::string& rows) {
    return R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + rows + R"(],"nextPageCursor":"","category":")" + category +
           R"("},"retExtInfo":{},"time":1684765770483})";
}

std::string bybit_order(const std::string& symbol, const std::string& link_id, const std::string& order_id,
                        const std::string& qty, const std::string& side, const std::string& status,
                        const std::string& cum_exec_qty, const std::string& avg_price, const std::string& updated) {
    return R"({"orderId":")" + order_id + R"(","orderLinkId":")" + link_id + R"(","blockTradeId":"","symbol":")" + symbol +
           R"(","price":"1600.00","qty":")" + qty + R"(","side":")" + side +
           R"(","isLeverage":"","positionIdx":0,"orderStatus":")" + status +
           R"(","cancelType":"UNKNOWN","rejectReason":"EC_NoError","avgPrice":")" + avg_price +
           R"(","leavesQty":"0","leavesValue":"0","cumExecQty":")" + cum_exec_qty +
           R"(","cumExecValue":"0","cumExecFee":"0","timeInForce":"PostOnly","orderType":"Limit","stopOrderType":"UNKNOWN","orderIv":"","triggerPrice":"0.00","takeProfit":"","stopLoss":"","tpTriggerBy":"","slTriggerBy":"","triggerDirection":0,"triggerBy":"UNKNOWN","lastPriceOnCreated":"","reduceOnly":false,"closeOnTrigger":false,"smpType":"None","smpGroup":0,"smpOrderId":"","tpslMode":"","tpLimitPrice":"","slLimitPrice":"","placeType":"","createdTime":"1684738540559","updatedTime":")" +
           updated + R"("})";
}

std::function<std::optional<HttpResponse>(const HttpRequest&)> bybit_answers(std::string category, std::string working,
                                                                             std::string filled) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        const bool realtime = r.path() == "/v5/order/realtime";
        if ((!realtime && r.path() != "/v5/order/history") || r.method != "GET") return std::nullopt;
        if (param(r.query(), "category") != category) return HttpResponse::json(200, R"({"retCode":10001,"retMsg":"params error: category","result":{},"retExtInfo":{},"time":1})");
        const std::string id = param(r.query(), "orderLinkId");
        if (realtime && id == "test-000005") return HttpResponse::json(200, bybit_list(category, working));
        if (!realtime && id == "test-000006") return HttpResponse::json(200, bybit_list(category, filled));
        return HttpResponse::json(200, bybit_list(category, ""));
    };
}

// ---- Orderly: GET /v1/client/order/{client_order_id}; -1006 for an unknown order.
std::string orderly_order(const std::string& client_order_id, const std::string& order_id, const std::string& status,
                          const std::string& executed, const std::string& avg, const std::string& updated) {
    return R"({"success":true,"timestamp":1702989203989,"data":{"order_id":)" + order_id +
           R"(,"user_id":12345,"price":0.67772,"type":"LIMIT","quantity":20,"amount":10,"executed_quantity":)" + executed +
           R"(,"total_executed_quantity":)" + executed + R"(,"visible_quantity":1,"symbol":"PERP_WOO_USDC","side":"BUY","status":")" +
           status + R"(","total_fee":0.5,"fee_asset":"WOO","client_order_id":)" + client_order_id +
           R"(,"average_executed_price":)" + avg + R"(,"created_time":1653563963000,"updated_time":)" + updated +
           R"(,"realized_pnl":0}})";
}

std::optional<HttpResponse> orderly_answer(const HttpRequest& r) {
    const std::string prefix = "/v1/client/order/";
    if (r.method != "GET" || r.path().rfind(prefix, 0) != 0) return std::nullopt;
    if (r.headers.get("orderly-signature").value_or("").empty()) return HttpResponse::json(401, R"({"success":false,"code":-1002,"message":"signature is missing"})");
    const std::string id = r.path().substr(prefix.size());
    if (id == "2") return HttpResponse::json(200, orderly_order("2", "78150", "NEW", "0", "0", "1653563963000"));
    if (id == "1") return HttpResponse::json(200, orderly_order("1", "78151", "FILLED", "20", "0.67772", "1653564213000"));
    return HttpResponse::json(400, R"({"success":false,"code":-1006,"message":"Your order and symbol are not valid or already canceled."})");
}

std::vector<Venue> venues() {
    std::vector<Venue> v;
    const Expected binance_working{"abc", OrderStatus::New, 0.4, 0, 0, "1917641", Side::Buy, 1579276756075};
    const Expected binance_filled{"abd", OrderStatus::Filled, 0.4, 0.4, 9299.9, "1917642", Side::Sell, 1579276757000};
    const HttpResponse binance_busy =
        HttpResponse::json(503, R"({"code":-1008,"msg":"Server is currently overloaded with other requests. Please try again in a few minutes."})");
    v.push_back({"binance futures",
                 lv::binance_futures(),
                 binance_working,
                 binance_filled,
                 "x-gone-1",
                 binance_answers("/fapi/v1/order", kBinanceFuturesWorking, kBinanceFuturesFilled, false),
                 binance_busy});
    v.push_back({"binance portfolio margin",
                 lv::binance_futures(),
                 binance_working,
                 binance_filled,
                 "x-gone-1",
                 binance_answers("/papi/v1/um/order", kBinanceFuturesWorking, kBinanceFuturesFilled, true),
                 binance_busy});
    v.push_back({"binance spot btc quoted",
                 lv::binance_spot(Symbol{"ltc", "btc"}),
                 {"myOrder1", OrderStatus::New, 1.0, 0, 0, "1", Side::Buy, 1499827319559},
                 {"myOrder2", OrderStatus::Filled, 1.0, 1.0, 0.0995, "2", Side::Sell, 1499827320000},
                 "x-gone-1",
                 binance_answers("/api/v3/order", kBinanceSpotWorking, kBinanceSpotFilled, false),
                 binance_busy});

    const credential::AsterCredential aster_wallet{"aster-perp", "0x" + std::string(40, '2'), "0x" + std::string(40, '3'),
                                                   "0x0123456789012345678901234567890123456789012345678901234567890123",
                                                   std::nullopt};
    const HttpResponse aster_busy = HttpResponse::text(502, "<html><body><h1>502 Bad Gateway</h1></body></html>");
    v.push_back({"aster v1", lv::aster_v1(), binance_working, binance_filled, "x-gone-1",
                 aster_answers("/fapi/v1/order", kBinanceFuturesWorking, kBinanceFuturesFilled), aster_busy});
    v.push_back({"aster v3",
                 lv::Reach{{"aster.futures.rest"},
                 {},
                 [aster_wallet](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
                     return ApiModule(api_module::aster::new_adapter(
                         corvanite::aster::AsterClient::create(ex, aster_wallet, false), nullptr, std::move(tx), ex));
                 },
                 kBtcUsdt},
                 binance_working,
                 binance_filled,
                 "x-gone-1",
                 aster_answers("/fapi/v3/order", kBinanceFuturesWorking, kBinanceFuturesFilled),
                 aster_busy});
    v.push_back({"aster spot",
                 lv::Reach{{"aster.spot.rest"},
                 {},
                 [aster_wallet](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
                     auto wallet = aster_wallet;
                     wallet.source = "aster-spot";
                     return ApiModule(api_module::aster::new_adapter(
                         corvanite::aster::AsterSpotClient::create(ex, wallet, false), api_module::make_shared_symbols(),
                         std::move(tx), ex));
                 },
                 kBtcUsdt},
                 {"abc", OrderStatus::New, 1.0, 0, 0, "1", Side::Buy, 1499827319559},
                 {"abd", OrderStatus::Filled, 1.0, 1.0, 0.0995, "2", Side::Sell, 1499827320000},
                 "x-gone-1",
                 aster_answers("/api/v3/order", aster_spot(kBinanceSpotWorking, "abc"), aster_spot(kBinanceSpotFilled, "abd")),
                 aster_busy});

    const HttpResponse okx_busy =
        HttpResponse::json(503, R"({"code":"50001","msg":"Service temporarily unavailable. Please try again later.","data":[]})");
    v.push_back({"okx swap",
                 lv::okx_swap(),
                 {"b15", OrderStatus::New, 2, 0, 0, "680800019749904384", Side::Buy, 1708587373361},
                 {"b16", OrderStatus::Filled, 2, 2, 51858, "680800019749904385", Side::Sell, 1708587373362},
                 "b17",
                 okx_answers(okx_order("SWAP", "BTC-USDT-SWAP", "b15", "680800019749904384", "51000", "2", "buy", "live", "0", "",
                                       "1708587373361"),
                             okx_order("SWAP", "BTC-USDT-SWAP", "b16", "680800019749904385", "51000", "2", "sell", "filled", "2",
                                       "51858", "1708587373362")),
                 okx_busy});
    v.push_back({"okx spot btc quoted",
                 lv::Reach{{"okx.live.rest"},
                 {"okx.live.ws"},
                 [](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
                     return ApiModule(api_module::okx::new_spot(okx_test::test_credential(), api_module::make_shared_symbols(),
                                                                std::move(tx), std::move(ex), api_module::ApiSettings{},
                                                                {{Symbol{"eth", "btc"}, 12}}, false));
                 },
                 Symbol{"eth", "btc"}},
                 {"b15", OrderStatus::PartiallyFilled, 1.5, 0.5, 0.0521, "680800019749904384", Side::Buy, 1708587373361},
                 {"b16", OrderStatus::Filled, 1.5, 1.5, 0.0522, "680800019749904385", Side::Sell, 1708587373362},
                 "b17",
                 okx_answers(okx_order("SPOT", "ETH-BTC", "b15", "680800019749904384", "0.0521", "1.5", "buy",
                                       "partially_filled", "0.5", "0.0521", "1708587373361"),
                             okx_order("SPOT", "ETH-BTC", "b16", "680800019749904385", "0.0521", "1.5", "sell", "filled", "1.5",
                                       "0.0522", "1708587373362")),
                 okx_busy});

    const HttpResponse bybit_busy =
        HttpResponse::json(200, R"({"retCode":10016,"retMsg":"Internal server error.","result":{},"retExtInfo":{},"time":1684765770483})");
    v.push_back({"bybit linear",
                 lv::bybit_linear(Symbol{"eth", "usdt"}),
                 {"test-000005", OrderStatus::New, 0.1, 0, 0, "fd4300ae-7847-404e-b947-b46980a4d140", Side::Buy, 1684738540561},
                 {"test-000006", OrderStatus::Filled, 0.1, 0.1, 1599.5, "fd4300ae-7847-404e-b947-b46980a4d141", Side::Sell,
                  1684738541000},
                 "test-000007",
                 bybit_answers("linear",
                               bybit_order("ETHUSDT", "test-000005", "fd4300ae-7847-404e-b947-b46980a4d140", "0.10", "Buy", "New",
                                           "0.00", "0", "1684738540561"),
                               bybit_order("ETHUSDT", "test-000006", "fd4300ae-7847-404e-b947-b46980a4d141", "0.10", "Sell",
                                           "Filled", "0.10", "1599.5", "1684738541000")),
                 bybit_busy});
    v.push_back({"bybit spot btc quoted",
                 lv::Reach{{"bybit.live.rest"},
                 {"bybit.live.ws_api"},
                 [](const std::string&, events::EventSender tx, asio::any_io_executor ex) {
                     return ApiModule(api_module::bybit::new_spot(bybit_test::test_credential(), api_module::make_shared_symbols(),
                                                                  std::move(tx), std::move(ex), api_module::ApiSettings{}, false));
                 },
                 Symbol{"eth", "btc"}},
                 {"test-000005", OrderStatus::PartiallyFilled, 0.1, 0.04, 0.0521, "1468264727470772224", Side::Buy, 1684738540561},
                 {"test-000006", OrderStatus::Filled, 0.1, 0.1, 0.0522, "1468264727470772225", Side::Sell, 1684738541000},
                 "test-000007",
                 bybit_answers("spot",
                               bybit_order("ETHBTC", "test-000005", "1468264727470772224", "0.10", "Buy", "PartiallyFilled",
                                           "0.04", "0.0521", "1684738540561"),
                               bybit_order("ETHBTC", "test-000006", "1468264727470772225", "0.10", "Sell", "Filled", "0.10",
                                           "0.0522", "1684738541000")),
                 bybit_busy});

    v.push_back({"orderly",
                 lv::orderly(Symbol{"woo", "usdc"}),
                 {"2", OrderStatus::New, 20, 0, 0, "78150", Side::Buy, 1653563963000},
                 {"1", OrderStatus::Filled, 20, 20, 0.67772, "78151", Side::Buy, 1653564213000},
                 "3",
                 orderly_answer,
                 HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"An unknown error occurred while processing the request."})")});
    return v;
}

class OrderLookupConformance : public ::testing::TestWithParam<Venue>, protected lv::Loopback {
protected:
    void SetUp() override {
        ASSERT_TRUE(point(GetParam().reach));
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
    // Asks about one order and lets the venue's clock run until the answer is posted; the errors
    // posted before it are counted.
    std::optional<primitives::Order> look_up(ApiModule& api, const std::string& id, bool& answered, int& errors,
                                             std::optional<primitives::ApiError>* first_error = nullptr) {
        answered = false;
        errors = 0;
        EXPECT_TRUE(api.look_up_order(GetParam().reach.symbol, id));
        std::optional<primitives::Order> order;
        const bool done = pool_test::eventually([&] {
            while (auto e = rx.try_recv()) {
                if (auto* got = std::get_if<ev::OrderLookedUp>(&*e)) {
                    EXPECT_EQ(got->client_order_id, id);
                    EXPECT_EQ(got->symbol, GetParam().reach.symbol);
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
        EXPECT_EQ(got->symbol, GetParam().reach.symbol);
        EXPECT_EQ(got->side, want.side);
        EXPECT_EQ(got->last_update_ts_ms, want.update_ms);
        EXPECT_EQ(got->info_source, primitives::InfoSource::QueryOrderApi);
    }

    std::string busy_id = "x-busy-7";
    std::atomic<int> busy_answers{0};
};

TEST_P(OrderLookupConformance, TheVenuesAnswerIsTheOrderOrUnknownAndAFailureIsAskedAgain) {
    const Venue& v = GetParam();
    ApiModule api = v.reach.make(http.url(), tx, rt.ex());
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

// What an answer says decides between an order, an unknown order and no answer: an entry the
// reader cannot place is never taken for "the venue does not know it".
TEST(OrderLookupAnswers, OnlyTheVenuesUnknownOrderAnswerReadsAsUnknown) {
    enum class Want { Order, Unknown, Error };
    using Read = std::function<primitives::ApiResult<std::optional<primitives::Order>>()>;
    const Symbol eth_btc{"eth", "btc"};
    struct Row {
        const char* name;
        Read read;
        Want want;
    };
    const Row rows[] = {
        {"binance -2013", [] { return binance::queried_order_of(tl::unexpected(primitives::ApiError::order_not_found()),
                                                                 primitives::Exchange::Binance, Symbol{"ltc", "btc"}); },
         Want::Unknown},
        {"binance timestamp refusal",
         [] {
             return binance::queried_order_of(tl::unexpected(primitives::ApiError::api(-1021, "Timestamp for this request is outside of the recvWindow.")),
                                              primitives::Exchange::Binance, Symbol{"ltc", "btc"});
         },
         Want::Error},
        {"binance answer on a pair we cannot name",
         [] {
             return binance::queried_order_of(boost::json::parse(kBinanceSpotWorking), primitives::Exchange::Binance,
                                              Symbol{"eth", "btc"});
         },
         Want::Error},
        {"okx empty data", [] { return okx::parsers::parse_queried_order(boost::json::parse(R"({"code":"0","msg":"","data":[]})")); },
         Want::Unknown},
        {"okx entry on an instrument we cannot name",
         [] {
             return okx::parsers::parse_queried_order(boost::json::parse(okx_order("SPOT", "NOTANINSTRUMENT", "b15", "1", "1", "1", "buy",
                                                                                   "live", "0", "", "1708587373361")));
         },
         Want::Error},
        {"bybit empty list", [eth_btc] { return bybit::parsers::parse_queried_order(boost::json::parse(bybit_list("spot", "")).at("result"), true, eth_btc); },
         Want::Unknown},
        {"bybit spot pair read as asked",
         [eth_btc] {
             return bybit::parsers::parse_queried_order(
                 boost::json::parse(bybit_list("spot", bybit_order("ETHBTC", "l1", "1", "0.1", "Buy", "New", "0", "0", "1")))
                     .at("result"),
                 true, eth_btc);
         },
         Want::Order},
        {"bybit entry on a pair we cannot name",
         [eth_btc] {
             return bybit::parsers::parse_queried_order(
                 boost::json::parse(bybit_list("spot", bybit_order("SOLBTC", "l1", "1", "0.1", "Buy", "New", "0", "0", "1")))
                     .at("result"),
                 true, eth_btc);
         },
         Want::Error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = row.read();
        switch (row.want) {
            case Want::Order: ASSERT_TRUE(got.has_value() && got->has_value()) << (got ? "unknown" : got.error().message()); break;
            case Want::Unknown: ASSERT_TRUE(got.has_value() && !got->has_value()) << (got ? "an order" : got.error().message()); break;
            case Want::Error: EXPECT_FALSE(got.has_value()); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Venues, OrderLookupConformance, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return lv::test_name(info.param.name); });

}  // namespace
}  // namespace corvanite::conformance::lookup_answers_test
