// Fills read back after a private-stream gap: each client reads its own trade list (v1 HMAC,
// v3 and spot wallet-signed) for every symbol since the gap, and the fills come out once,
// oldest first; a failed symbol is reported and the others still go out.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/api/binance/trades.hpp"
#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/executor_event.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/api_module/fill_recovery.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/framework/read_back_fixture.hpp"
#include "tests/support/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::api_module::aster_fill_recovery_test {
namespace {

using namespace std::chrono_literals;
using corvanite::aster::AsterClient;
using corvanite::aster::AsterClientKind;
using corvanite::aster::AsterSpotClient;
using corvanite::aster::AsterV1Client;
using primitives::ApiError;
using primitives::Order;
using primitives::Symbol;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
namespace ev = events::ev;
using read_back_test::trade_ids;

constexpr std::string_view kAgentKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
const Symbol kBtc{"btc", "usdt"};
const Symbol kEth{"eth", "usdt"};

std::string fixture(std::string_view name) { return test_support::fixture_text("aster", name); }

// One futures trade as userTrades lists it.
std::string trade(std::int64_t id, std::int64_t time) {
    std::string out = R"({"buyer":true,"commission":"0.01","commissionAsset":"USDT","id":)";
    out += std::to_string(id);
    out += R"(,"maker":true,"orderId":7,"price":"100","qty":"0.5","quoteQty":"50","realizedPnl":"0","side":"BUY",)";
    out += R"("positionSide":"BOTH","symbol":"X","time":)";
    out += std::to_string(time);
    out += "}";
    return out;
}

std::map<std::string, std::string> split_query(std::string_view q) {
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const auto part = q.substr(0, amp);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos) out[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

class AsterRecoveryTest : public read_back_test::ReadBackTest {
protected:
    void SetUp() override {
        api::host_backoff::clear();
        ASSERT_TRUE(endpoints::set_override("aster.futures.rest", http.url()));
        ASSERT_TRUE(endpoints::set_override("aster.spot.rest", http.url()));
    }
    void TearDown() override {
        endpoints::reset();
        api::host_backoff::clear();
    }

    credential::AsterCredential wallet() const {
        return credential::AsterCredential{"aster-perp", "0x" + std::string(40, '2'), "0x" + std::string(40, '3'),
                                           std::string(kAgentKey), std::nullopt};
    }
    AsterClientKind client(int tag) {
        switch (tag) {
            case 0:
                return AsterV1Client::create(rt.ex(), credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false);
            case 1: return AsterClient::create(rt.ex(), wallet(), false);
            default: return AsterSpotClient::create(rt.ex(), wallet(), false);
        }
    }

    // Answers each symbol's list from `lists` (native symbol -> JSON array text) on `path`.
    void answer(std::string path, std::map<std::string, std::string> lists) {
        http.set_handler([path = std::move(path), lists = std::move(lists)](
                             const HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.method != "GET" || r.path() != path) return std::nullopt;
            const auto q = split_query(r.query());
            const auto it = q.find("symbol");
            if (it == q.end()) return std::nullopt;
            const auto list = lists.find(it->second);
            if (list != lists.end()) return HttpResponse::json(200, list->second);
            return HttpResponse::json(400, R"({"code":-1121,"msg":"Invalid symbol."})");
        });
    }
};

TEST_F(AsterRecoveryTest, EachClientReadsItsTradeListAndPostsTheFillsOldestFirst) {
    struct Case {
        int tag;
        const char* path;
        const char* signed_tail;  // a key the signature form always carries
    };
    for (const Case c : {Case{0, "/fapi/v1/userTrades", "recvWindow"}, Case{1, "/fapi/v3/userTrades", "signer"},
                         Case{2, "/api/v3/userTrades", "signer"}}) {
        SCOPED_TRACE(c.path);
        http.clear();
        std::string btc = "[" + trade(11, 3000) + "," + trade(12, 5000) + "]";
        std::string eth = "[" + trade(21, 4000) + "]";
        answer(c.path, {{"BTCUSDT", btc}, {"ETHUSDT", eth}});
        ApiModule api(aster::new_adapter(client(c.tag), {}, tx, rt.ex()));
        api.recover_fills({kBtc, kEth}, 1'700'000'000'000, true);
        const auto got = after_settle(3);
        EXPECT_EQ(trade_ids(got), (std::vector<std::string>{"11", "21", "12"}));
        for (const auto& e : got) {
            ASSERT_TRUE(std::holds_alternative<ev::OrderFill>(e)) << events::event_name(e);
            const Order& f = *std::get<ev::OrderFill>(e).order;
            EXPECT_EQ(f.info_source, primitives::InfoSource::QueryOrderApi);
            EXPECT_EQ(f.symbol, f.trade_id == "21" ? kEth : kBtc);
            EXPECT_EQ(f.order_id, "7");
        }
        ASSERT_EQ(http.request_count(), 2u);
        const auto q = split_query(http.last_request().query());
        EXPECT_EQ(q.at("startTime"), "1700000000000");
        EXPECT_EQ(q.at("limit"), "1000");
        EXPECT_TRUE(q.count(c.signed_tail));
        EXPECT_TRUE(q.count("signature"));
    }
}

TEST_F(AsterRecoveryTest, AFailedSymbolIsReportedOnceAndTheOthersStillGoOut) {
    answer("/fapi/v1/userTrades", {{"ETHUSDT", "[" + trade(21, 4000) + "]"}});
    ApiModule api(aster::new_adapter(client(0), {}, tx, rt.ex()));
    api.recover_fills({kBtc, kEth}, 1, true);
    const auto got = after_settle(2);
    ASSERT_EQ(got.size(), 2u);
    const auto* err = std::get_if<ev::RestQueryError>(&got[0]);
    ASSERT_NE(err, nullptr) << events::event_name(got[0]);
    EXPECT_EQ(err->operation, kOpUserTrades);
    EXPECT_EQ(err->error.code(), -1121);
    EXPECT_EQ(trade_ids(got), (std::vector<std::string>{"21"}));
}

TEST(AsterTradeList, DocumentedAnswersReadAsFills) {
    const Symbol aster_btc{"aster", "btc"};
    namespace parsers = corvanite::binance::parsers;
    auto perp = parsers::parse_account_trades(boost::json::parse(fixture("http_futures_user_trades.json")), kBtc);
    ASSERT_TRUE(perp) << perp.error().message();
    ASSERT_EQ(perp->size(), 1u);
    EXPECT_EQ(perp->front().side, primitives::Side::Sell);
    EXPECT_FALSE(perp->front().trade_is_maker_side);
    EXPECT_DOUBLE_EQ(perp->front().commission_size, -0.0781901);

    // Spot names the side and the maker flag as futures do, on a pair quoted in BTC.
    auto spot = parsers::parse_account_trades(boost::json::parse(fixture("http_spot_user_trades.json")), aster_btc);
    ASSERT_TRUE(spot) << spot.error().message();
    ASSERT_EQ(spot->size(), 1u);
    const Order& s = spot->front();
    EXPECT_EQ(s.symbol, aster_btc);
    EXPECT_EQ(s.trade_id, "1002");
    EXPECT_EQ(s.order_id, "266358");
    EXPECT_EQ(s.side, primitives::Side::Buy);
    EXPECT_TRUE(s.trade_is_maker_side);
    EXPECT_DOUBLE_EQ(s.last_executed_size, 200.0);
    EXPECT_DOUBLE_EQ(s.last_executed_price, 0.0000121);
    EXPECT_EQ(s.commission_asset, primitives::Asset("aster"));
    EXPECT_EQ(s.last_update_ts_ms, 1755656788798);
}

}  // namespace
}  // namespace corvanite::api_module::aster_fill_recovery_test
