// Fills read back after a user-stream gap: the documented trade lists read as fill records,
// and the adapter's read-back against a loopback REST server (which endpoint each account
// reads, what it asks, the order the fills come out in, and a failed symbol).
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/binance/trades.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/binance/ws_fixture.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/framework/read_back_fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::api_module::binance::fill_recovery_test {
namespace {

using namespace std::chrono_literals;
using binance_ws_test::fixture_text;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;
using read_back_test::trade_ids;
namespace parsers = corvanite::binance::parsers;

const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};
const Symbol kBnbBtc{"bnb", "btc"};

TEST(BinanceTradeList, DocumentedAnswersReadAsFills) {
    auto futures = parsers::parse_account_trades(boost::json::parse(fixture_text("http_futures_user_trades.json")), kBtc);
    ASSERT_TRUE(futures) << futures.error().message();
    ASSERT_EQ(futures->size(), 1u);
    const Order& f = futures->front();
    EXPECT_EQ(f.symbol, kBtc);
    EXPECT_EQ(f.order_id, "25851813");
    EXPECT_EQ(f.trade_id, "698759");
    EXPECT_EQ(f.client_order_id, "");
    EXPECT_EQ(f.side, primitives::Side::Sell);
    EXPECT_DOUBLE_EQ(f.last_executed_size, 0.002);
    EXPECT_DOUBLE_EQ(f.last_executed_price, 7819.01);
    EXPECT_DOUBLE_EQ(f.commission_size, -0.0781901);
    EXPECT_EQ(f.commission_asset, primitives::Asset("usdt"));
    EXPECT_FALSE(f.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(f.realized_profit, -0.91539999);
    EXPECT_EQ(f.last_update_ts_ms, 1569514978020);
    EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);

    // A spot pair quoted in BTC, the fee in BNB; spot says isBuyer / isMaker.
    auto spot = parsers::parse_account_trades(boost::json::parse(fixture_text("http_spot_my_trades.json")), kBnbBtc);
    ASSERT_TRUE(spot) << spot.error().message();
    ASSERT_EQ(spot->size(), 1u);
    const Order& s = spot->front();
    EXPECT_EQ(s.symbol, kBnbBtc);
    EXPECT_EQ(s.order_id, "100234");
    EXPECT_EQ(s.trade_id, "28457");
    EXPECT_EQ(s.side, primitives::Side::Buy);
    EXPECT_DOUBLE_EQ(s.last_executed_size, 12.0);
    EXPECT_DOUBLE_EQ(s.last_executed_price, 4.000001);
    EXPECT_DOUBLE_EQ(s.commission_size, 10.1);
    EXPECT_EQ(s.commission_asset, primitives::Asset("bnb"));
    EXPECT_EQ(s.last_update_ts_ms, 1499865549590);
}

TEST(BinanceTradeList, AnUnusableAnswerIsAParseErrorNeverAPartialList) {
    const char* bad[] = {
        R"({"code":0})",
        R"([{"orderId":1,"time":1,"qty":"1","price":"1","commission":"0","side":"BUY","maker":true}])",
        R"([{"id":1,"orderId":1,"time":1,"qty":"1","price":"1","commission":"0","side":"HOLD","maker":true}])",
        R"([{"id":1,"orderId":1,"time":1,"qty":"1","price":"1","commission":"0","side":"BUY"}])",
        R"([{"id":1,"orderId":1,"time":1,"qty":"","price":"1","commission":"0","isBuyer":true,"isMaker":true}])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto r = parsers::parse_account_trades(boost::json::parse(text), kBtc);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ApiError::Parse);
    }
}

// One futures trade of `symbol` as userTrades lists it.
std::string trade(std::int64_t id, std::int64_t order_id, std::int64_t time, const char* qty) {
    // Appended piece by piece: g++ 12 warns falsely on chains of string additions.
    std::string out = R"({"buyer":true,"commission":"0.01","commissionAsset":"USDT","id":)";
    out += std::to_string(id);
    out += R"(,"maker":true,"orderId":)";
    out += std::to_string(order_id);
    out += R"(,"price":"100","qty":")";
    out += qty;
    out += R"(","quoteQty":"1","realizedPnl":"0","side":"BUY","positionSide":"BOTH","symbol":"X","time":)";
    out += std::to_string(time);
    out += "}";
    return out;
}

// "[a,b]" of trade texts.
std::string list_of(std::initializer_list<std::string> trades) {
    std::string out = "[";
    for (const auto& t : trades) {
        if (out.size() > 1) out += ',';
        out += t;
    }
    out += ']';
    return out;
}

class BinanceRecoveryTest : public read_back_test::ReadBackTest {
protected:
    void SetUp() override {
        for (const char* key : {"binance.spot.rest", "binance.futures.rest", "binance.portfolio.rest"}) {
            ASSERT_TRUE(endpoints::set_override(key, http.url()));
        }
    }
    void TearDown() override {
        endpoints::reset();
        log::reset_filter();
    }

    BinanceAdapter futures(PortfolioAccountKind kind) {
        const char* answer = kind == PortfolioAccountKind::Pm2Or3 ? R"({"accountType":"PM_2"})" : R"({})";
        http.route("GET", "/sapi/v1/portfolio/account", HttpResponse::json(200, answer));
        log::add_directive("corvanite::api_module=error");
        auto a = new_futures(binance_rest_test::hmac_credential(), std::nullopt, tx, rt.ex(), {});
        log::reset_filter();
        http.clear();
        return a;
    }

    // Answers each symbol's list from `lists` (native symbol -> JSON array text).
    void answer(std::map<std::string, std::string> lists) {
        http.set_handler([lists = std::move(lists)](const HttpRequest& r) -> std::optional<HttpResponse> {
            for (const auto& [k, v] : binance_rest_test::split_query(r.query())) {
                if (k != "symbol") continue;
                auto it = lists.find(v);
                if (it != lists.end()) return HttpResponse::json(200, it->second);
                return HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})");
            }
            return std::nullopt;
        });
    }
};

TEST_F(BinanceRecoveryTest, FuturesReadsEachSymbolSinceTheGapAndPostsFillsOldestFirst) {
    auto a = futures(PortfolioAccountKind::Unknown);
    answer({{"BTCUSDT", list_of({trade(11, 1, 3000, "0.1"), trade(12, 1, 5000, "0.2")})},
            {"ETHUSDT", list_of({trade(21, 2, 4000, "1")})}});
    ApiModule api(std::move(a));
    api.recover_fills({kBtc, kEth}, 1'700'000'000'000, true);
    const auto got = after_settle(3);
    EXPECT_EQ(trade_ids(got), (std::vector<std::string>{"11", "21", "12"}));
    for (const auto& e : got) {
        const auto& f = *std::get<ev::OrderFill>(e).order;
        EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);
        EXPECT_EQ(f.symbol, f.trade_id == "21" ? kEth : kBtc);
    }
    ASSERT_EQ(http.request_count(), 2u);
    for (const auto& r : http.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path(), "/fapi/v1/userTrades");
        const auto q = binance_rest_test::split_query(r.query());
        ASSERT_GE(q.size(), 5u);
        EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"startTime", "1700000000000"}));
        EXPECT_EQ(q[2], (std::pair<std::string, std::string>{"limit", "1000"}));
        EXPECT_EQ(q.back().first, "signature");
        EXPECT_EQ(r.headers.value("X-MBX-APIKEY"), std::string(binance_rest_test::kDocApiKey));
    }
}

TEST_F(BinanceRecoveryTest, EachAccountKindReadsItsOwnTradeList) {
    struct Case {
        const char* name;
        std::string path;
    };
    for (const Case& c : {Case{"portfolio margin", "/papi/v1/um/userTrades"}, Case{"spot", "/api/v3/myTrades"}}) {
        SCOPED_TRACE(c.name);
        http.clear();
        const bool spot = c.path == "/api/v3/myTrades";
        BinanceAdapter a = spot ? new_spot(binance_rest_test::hmac_credential(), make_shared_symbols(), tx, rt.ex(), {},
                                           false)
                                : futures(PortfolioAccountKind::Pm2Or3);
        answer({{spot ? "BNBBTC" : "BTCUSDT",
                 spot ? fixture_text("http_spot_my_trades.json") : fixture_text("http_futures_user_trades.json")}});
        ApiModule api(std::move(a));
        api.recover_fills({spot ? kBnbBtc : kBtc}, 1000, true);
        const auto got = after_settle(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(trade_ids(got), (std::vector<std::string>{spot ? "28457" : "698759"}));
        ASSERT_EQ(http.request_count(), 1u);
        EXPECT_EQ(http.request(0).path(), c.path);
    }
}

TEST_F(BinanceRecoveryTest, AFailedSymbolIsReportedAndTheOthersStillArrive) {
    auto a = futures(PortfolioAccountKind::Unknown);
    answer({{"ETHUSDT", list_of({trade(21, 2, 4000, "1")})}});
    ApiModule api(std::move(a));
    api.recover_fills({kBtc, kEth}, 1000, true);
    const auto got = after_settle(2);
    ASSERT_EQ(got.size(), 2u);
    const auto* err = std::get_if<ev::RestQueryError>(&got[0]);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->operation, kOpUserTrades);
    EXPECT_EQ(trade_ids(got), (std::vector<std::string>{"21"}));
}

}  // namespace
}  // namespace corvanite::api_module::binance::fill_recovery_test
