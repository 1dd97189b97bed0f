// A trade the venue lists under its own order id alone is asked about by that id: on every venue
// whose trade lists name no client id, the executor asks the venue's order endpoint by the order
// id, as its documentation shows, and the answer names the client id the order was placed with;
// the venue's "no such order" answer is an unknown order. Each row is a loopback venue answering
// as its documentation shows; a request of any other form goes unanswered and fails the row.
#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executor/api_module/order_lookup.hpp"
#include "tests/conformance/loopback_venue.hpp"

namespace corvanite::conformance::lookup_by_id_test {
namespace {

using namespace std::chrono_literals;
using api_module::ApiModule;
using primitives::OrderStatus;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
namespace asio = boost::asio;
namespace ev = events::ev;

namespace lv = loopback_venue;
using lv::kBtcUsdt;
using lv::param;

using Answer = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

struct Venue {
    const char* name;
    lv::Reach reach;
    std::string order_id;         // asked
    std::string client_order_id;  // what the venue's answer names
    OrderStatus::Kind status;
    double size;
    double filled;
    std::string gone_id;  // an order id the venue answers it does not know
    // The venue's answers: the lookup asked by an order id, and anything else it is asked (the
    // account type); nullopt for any request of another form.
    Answer answer;
};

void PrintTo(const Venue& v, std::ostream* os) { *os << v.name; }

// ---- Binance and Aster: GET <order path>?symbol=…&orderId=…; -2013 for an unknown order.
const char* const kBinanceFutures = R"({"avgPrice":"0.00000","clientOrderId":"abc","cumQuote":"0","executedQty":"0","orderId":1917641,"origQty":"0.40","origType":"LIMIT","price":"9300","reduceOnly":false,"side":"BUY","positionSide":"BOTH","status":"NEW","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT","time":1579276756075,"timeInForce":"GTC","type":"LIMIT","updateTime":1579276756075,"workingType":"CONTRACT_PRICE","priceProtect":false,"priceMatch":"NONE","selfTradePreventionMode":"NONE","goodTillDate":0})";
const char* const kBinanceSpot = R"({"symbol":"LTCBTC","orderId":1,"orderListId":-1,"clientOrderId":"myOrder1","price":"0.1","origQty":"1.0","executedQty":"0.0","cummulativeQuoteQty":"0.0","status":"NEW","timeInForce":"GTC","type":"LIMIT","side":"BUY","stopPrice":"0.0","icebergQty":"0.0","time":1499827319559,"updateTime":1499827319559,"isWorking":true,"workingTime":1499827319559,"origQuoteOrderQty":"0.000000","selfTradePreventionMode":"NONE"})";

Answer binance_answers(std::string path, std::string order_id, std::string order, std::optional<bool> portfolio) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (portfolio && r.path() == "/sapi/v1/portfolio/account") {
            if (!*portfolio) return HttpResponse::json(400, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
            return HttpResponse::json(200, R"({"uniMMR":"5167.92171923","accountEquity":"122607.35137903","actualEquity":"73.47428058","accountMaintMargin":"23.72469206","accountStatus":"NORMAL","accountType":"PM_2"})");
        }
        if (r.path() != path || r.method != "GET" || param(r.query(), "signature").empty()) return std::nullopt;
        if (!param(r.query(), "origClientOrderId").empty() || param(r.query(), "symbol").empty()) return std::nullopt;
        if (param(r.query(), "orderId") == order_id) return HttpResponse::json(200, order);
        return HttpResponse::json(400, R"({"code":-2013,"msg":"Order does not exist."})");
    };
}

// ---- Bitget: the client-id reads take orderId in its place.
const char* const kBitgetError = R"(","requestTime":1695808949356,"data":null})";
HttpResponse bitget_ok(const std::string& data) {
    return HttpResponse::json(200, R"({"code":"00000","msg":"success","requestTime":1695808949356,"data":)" + data + "}");
}

Answer bitget_answers(std::string path, std::string expected_query, std::string order_id, std::string order,
                      HttpResponse gone) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        if (r.path() != path || r.method != "GET" || r.headers.value("ACCESS-SIGN").empty()) return std::nullopt;
        if (!param(r.query(), "clientOid").empty()) return std::nullopt;
        if (param(r.query(), "orderId") == order_id) {
            if (r.query() != expected_query) return std::nullopt;
            return bitget_ok(order);
        }
        return gone;
    };
}

// ---- KuCoin: GET /api/v1/orders/{orderId} on both markets.
HttpResponse kucoin_ok(const std::string& data) {
    return HttpResponse::json(200, R"({"code":"200000","data":)" + data + "}");
}

Answer kucoin_answers(std::string order_id, std::string order, HttpResponse gone) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        const std::string prefix = "/api/v1/orders/";
        if (r.method != "GET" || r.path().rfind(prefix, 0) != 0 || r.headers.value("KC-API-SIGN").empty()) return std::nullopt;
        const std::string id = r.path().substr(prefix.size());
        if (id == order_id) return kucoin_ok(order);
        return gone;
    };
}

// ---- Orderly: GET /v1/order/{order_id}.
Answer orderly_answers(std::string order_id, std::string order) {
    return [=](const HttpRequest& r) -> std::optional<HttpResponse> {
        const std::string prefix = "/v1/order/";
        if (r.method != "GET" || r.path().rfind(prefix, 0) != 0) return std::nullopt;
        if (r.headers.get("orderly-signature").value_or("").empty()) return std::nullopt;
        if (r.path().substr(prefix.size()) == order_id) return HttpResponse::json(200, order);
        return HttpResponse::json(500, R"({"success":false,"code":-1000,"message":"The data does not exist."})");
    };
}

lv::Reach kucoin_spot() {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, asio::any_io_executor ex) {
                return ApiModule(api_module::kucoin::make(kucoin_test::client_at(ex, url), true,
                                                          api_module::make_shared_symbols(), std::move(tx), ex,
                                                          api_module::ApiSettings{}));
            },
            Symbol{"eth", "btc"}};
}

std::vector<Venue> venues() {
    std::vector<Venue> v;
    v.push_back({"binance futures", lv::binance_futures(), "1917641", "abc", OrderStatus::New, 0.4, 0, "1917699",
                 binance_answers("/fapi/v1/order", "1917641", kBinanceFutures, false)});
    v.push_back({"binance portfolio margin", lv::binance_futures(), "1917641", "abc", OrderStatus::New, 0.4, 0, "1917699",
                 binance_answers("/papi/v1/um/order", "1917641", kBinanceFutures, true)});
    v.push_back({"binance spot btc quoted", lv::binance_spot(Symbol{"ltc", "btc"}), "1", "myOrder1", OrderStatus::New, 1.0,
                 0, "9", binance_answers("/api/v3/order", "1", kBinanceSpot, std::nullopt)});
    v.push_back({"aster v1", lv::aster_v1(), "1917641", "abc", OrderStatus::New, 0.4, 0, "1917699",
                 binance_answers("/fapi/v1/order", "1917641", kBinanceFutures, std::nullopt)});

    const std::string detail =
        R"({"symbol":"BTCUSDT","size":"0.5","orderId":"1116513546823917568","clientOid":"cv-b-1","baseVolume":"0.2","fee":"0","price":"60000","priceAvg":"60000","state":"partially_filled","side":"sell","force":"gtc","totalProfits":"0","posSide":"net","marginCoin":"USDT","quoteVolume":"0","orderType":"limit","leverage":"20","marginMode":"crossed","reduceOnly":"NO","enterPointSource":"API","tradeSide":"sell_single","posMode":"one_way_mode","orderSource":"normal","cancelReason":"","cTime":"1627293504612","uTime":"1627293505612"})";
    v.push_back({"bitget classic futures", lv::bitget_futures(bitget::BitgetAccountMode::Classic), "1116513546823917568",
                 "cv-b-1", OrderStatus::PartiallyFilled, 0.5, 0.2, "1116513546823917999",
                 bitget_answers("/api/v2/mix/order/detail", "symbol=BTCUSDT&productType=USDT-FUTURES&orderId=1116513546823917568",
                                "1116513546823917568", detail,
                                HttpResponse::json(400, std::string(R"({"code":"40109","msg":"The data of the order cannot be found, please confirm the order number)") + kBitgetError))});
    const std::string info =
        R"([{"userId":"1234567890","symbol":"BTCUSDT","orderId":"2222222","clientOid":"cv-b-2","price":"60000","size":"0.5","orderType":"limit","side":"buy","status":"filled","priceAvg":"60000","baseVolume":"0.5","quoteVolume":"30000","enterPointSource":"API","feeDetail":"","orderSource":"normal","cancelReason":"","cTime":"1695808949356","uTime":"1695808949356"}])";
    v.push_back({"bitget classic spot", lv::bitget_spot(), "2222222", "cv-b-2", OrderStatus::Filled, 0.5, 0.5, "2222999",
                 bitget_answers("/api/v2/spot/trade/orderInfo", "orderId=2222222", "2222222", info,
                                HttpResponse::json(400, std::string(R"({"code":"43001","msg":"The order does not exist)") + kBitgetError))});
    const std::string uta =
        R"({"orderId":"1234567890","clientOid":"cv-b-3","category":"USDT-FUTURES","symbol":"BTCUSDT","orderType":"limit","side":"buy","price":"60000","qty":"0.5","amount":"0","cumExecQty":"0","cumExecValue":"0","avgPrice":"0","timeInForce":"gtc","orderStatus":"live","posSide":"","holdMode":"one_way_mode","tradeSide":"","reduceOnly":"no","stpMode":"none","feeDetail":[],"cancelReason":"","execType":"normal","createdTime":"1730185560000","updatedTime":"1730185561000"})";
    v.push_back({"bitget unified futures", lv::bitget_futures(bitget::BitgetAccountMode::Uta), "1234567890", "cv-b-3",
                 OrderStatus::New, 0.5, 0, "1234567999",
                 bitget_answers("/api/v3/trade/order-info", "orderId=1234567890", "1234567890", uta,
                                HttpResponse::json(400, std::string(R"({"code":"25204","msg":"Order does not exist)") + kBitgetError))});

    const std::string kucoin_futures_order =
        R"({"id":"5cdfc138b21023a909e5ad55","symbol":"XBTUSDTM","type":"limit","side":"buy","price":"3600","size":20000,"value":"56.68197134","dealValue":"0","dealSize":0,"stp":"","stop":"","stopPriceType":"","stopTriggered":false,"stopPrice":null,"timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":"20","forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":"cv-k-1","remark":null,"tags":null,"isActive":true,"cancelExist":false,"createdAt":1558167872000,"updatedAt":1558167875000,"endAt":null,"orderTime":1558167872000000000,"settleCurrency":"USDT","marginMode":"CROSS","avgDealPrice":"0","status":"open","filledValue":"0","filledSize":0,"reduceOnly":false})";
    v.push_back({"kucoin futures", lv::kucoin_futures(), "5cdfc138b21023a909e5ad55", "cv-k-1", OrderStatus::New, 20000, 0,
                 "5cdfc138b21023a909e5ad99", kucoin_answers("5cdfc138b21023a909e5ad55", kucoin_futures_order, kucoin_ok("null"))});
    const std::string kucoin_spot_order =
        R"({"id":"5c35c02703aa673ceec2a168","symbol":"ETH-BTC","opType":"DEAL","type":"limit","side":"sell","price":"0.0521","size":"2","funds":"0","dealFunds":"0.1042","dealSize":"2","fee":"0","feeCurrency":"BTC","stp":"","stop":"","stopTriggered":false,"stopPrice":"0","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"visibleSize":"0","cancelAfter":0,"channel":"API","clientOid":"cv-k-2","remark":"","tags":"","isActive":false,"cancelExist":false,"createdAt":1547026471000,"tradeType":"TRADE"})";
    v.push_back({"kucoin spot btc quoted", kucoin_spot(), "5c35c02703aa673ceec2a168", "cv-k-2", OrderStatus::Filled, 2, 2,
                 "5c35c02703aa673ceec2a199",
                 kucoin_answers("5c35c02703aa673ceec2a168", kucoin_spot_order,
                                HttpResponse::json(400, R"({"code":"400100","msg":"order not exist."})"))});

    const std::string orderly_order =
        R"({"success":true,"timestamp":1702989203989,"data":{"order_id":78151,"user_id":12345,"price":0.67772,"type":"LIMIT","quantity":20,"amount":10,"executed_quantity":20,"total_executed_quantity":20,"visible_quantity":1,"symbol":"PERP_WOO_USDC","side":"BUY","status":"FILLED","total_fee":0.5,"fee_asset":"WOO","client_order_id":"cv-o-1","average_executed_price":0.67772,"created_time":1653563963000,"updated_time":1653564213000,"realized_pnl":0}})";
    v.push_back({"orderly", lv::orderly(Symbol{"woo", "usdc"}), "78151", "cv-o-1", OrderStatus::Filled, 20, 20, "78199",
                 orderly_answers("78151", orderly_order)});
    return v;
}

class OrderIdLookupConformance : public ::testing::TestWithParam<Venue>, protected lv::Loopback {
protected:
    void SetUp() override {
        ASSERT_TRUE(point(GetParam().reach));
        http.set_handler([this](const HttpRequest& r) -> std::optional<HttpResponse> {
            if (auto a = GetParam().answer(r)) return a;
            if (r.target.find(GetParam().order_id) != std::string::npos ||
                r.target.find(GetParam().gone_id) != std::string::npos) {
                ++unexpected;
                ADD_FAILURE() << "not the documented lookup: " << r.method << " " << r.target;
            }
            return HttpResponse::json(200, "{}");
        });
    }

    // Asks about one order id and lets the venue's clock run until the answer is posted.
    std::optional<ev::OrderLookedUp> look_up(ApiModule& api, const std::string& order_id) {
        EXPECT_TRUE(api.look_up_order_id(GetParam().reach.symbol, order_id)) << "no lookup by order id";
        std::optional<ev::OrderLookedUp> answer;
        const bool done = pool_test::eventually([&] {
            while (auto e = rx.try_recv()) {
                if (auto* got = std::get_if<ev::OrderLookedUp>(&*e)) {
                    answer = std::move(*got);
                } else if (std::holds_alternative<ev::RestQueryError>(*e)) {
                    clock.advance(2s);
                }
            }
            return answer.has_value() || unexpected > 0;
        });
        EXPECT_TRUE(done) << "no answer about " << order_id;
        return answer;
    }

    std::atomic<int> unexpected{0};
};

TEST_P(OrderIdLookupConformance, TheAnswerNamesTheClientIdAndAnUnknownIdIsUnknown) {
    const Venue& v = GetParam();
    ApiModule api = v.reach.make(http.url(), tx, rt.ex());

    const auto found = look_up(api, v.order_id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->order_id, v.order_id);
    EXPECT_EQ(found->client_order_id, v.client_order_id);
    EXPECT_EQ(found->symbol, v.reach.symbol);
    ASSERT_TRUE(found->order);
    EXPECT_EQ(found->order->client_order_id, v.client_order_id);
    EXPECT_EQ(found->order->order_id, v.order_id);
    EXPECT_EQ(found->order->symbol, v.reach.symbol);
    EXPECT_EQ(found->order->status.kind(), v.status) << found->order->status.name();
    EXPECT_DOUBLE_EQ(found->order->size, v.size);
    EXPECT_DOUBLE_EQ(found->order->filled_size, v.filled);
    EXPECT_EQ(found->order->info_source, primitives::InfoSource::QueryOrderApi);

    const auto gone = look_up(api, v.gone_id);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->order_id, v.gone_id);
    EXPECT_FALSE(gone->order) << "the venue does not know it";
    EXPECT_TRUE(gone->client_order_id.empty());
    EXPECT_EQ(unexpected, 0);
}

INSTANTIATE_TEST_SUITE_P(Venues, OrderIdLookupConformance, ::testing::ValuesIn(venues()),
                         [](const ::testing::TestParamInfo<Venue>& info) { return lv::test_name(info.param.name); });

}  // namespace
}  // namespace corvanite::conformance::lookup_by_id_test
